/*
 * Checks how background tasks become JSON and are read back, and how the engine's settings keep
 * such a list per stream. The JSON tests call read_tasks and tasks_json directly, while the
 * fixture tests go through keep_background and kept_background and use the store under the key
 * "background:" plus the stream id. The two layers answer bad text differently: read_tasks returns
 * an error, kept_background an empty list.
 */
#include "qv_client_core/background/kept.hpp"
#include "qv_client_core/background/task.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../engine/engine_fixture.hpp"

namespace qv_client_core::background {
namespace {

TEST(BackgroundTaskJson, ReadsObjectsAndArrays) {
  struct Case {
    const char* text;
    std::optional<std::vector<BackgroundTask>> expected;  // none: refused
  };
  // The array form holds pid, command, time and turn in that order, and the turn may be left off:
  // [8,"y",6] is a task, [7,"x"] is not. Unknown keys are skipped, but a repeated one refuses the
  // list. A pid must fit 32 unsigned bits, so -1 and 4294967296 are refused.
  const Case cases[] = {
      {R"([{"pid":7,"command":"npm run dev","sinceMs":5,"turn":"t1"}])",
       std::vector<BackgroundTask>{{.pid = 7, .command = "npm run dev", .since_ms = 5, .turn = "t1"}}},
      {R"([{"pid":7,"command":"x","sinceMs":5,"turn":null,"other":[1]}])",
       std::vector<BackgroundTask>{{.pid = 7, .command = "x", .since_ms = 5}}},
      {R"([{"pid":7,"command":"x","sinceMs":5}])", std::vector<BackgroundTask>{{.pid = 7, .command = "x", .since_ms = 5}}},
      {R"([{"pid":7,"command":"x","sinceMs":5,"started":"b:12"}])",
       std::vector<BackgroundTask>{{.pid = 7, .command = "x", .since_ms = 5, .started = "b:12"}}},
      {R"([[7,"x",5,"t1"],[8,"y",6]])",
       std::vector<BackgroundTask>{{.pid = 7, .command = "x", .since_ms = 5, .turn = "t1"},
                                   {.pid = 8, .command = "y", .since_ms = 6}}},
      {"[]", std::vector<BackgroundTask>{}},
      {R"([{"pid":7,"pid":8,"command":"x","sinceMs":5}])", std::nullopt},
      {R"([{"command":"x","sinceMs":5}])", std::nullopt},
      {R"([{"pid":7,"sinceMs":5}])", std::nullopt},
      {R"([{"pid":7,"command":"x"}])", std::nullopt},
      {R"([{"pid":-1,"command":"x","sinceMs":5}])", std::nullopt},
      {R"([{"pid":4294967296,"command":"x","sinceMs":5}])", std::nullopt},
      {R"([[7,"x"]])", std::nullopt},
      {R"({"pid":7,"command":"x","sinceMs":5})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_tasks(c.text);
    if (!c.expected) {
      EXPECT_FALSE(read.has_value()) << c.text;
      continue;
    }
    // Asserted because the next check dereferences the result.
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
    EXPECT_EQ(*read, *c.expected) << c.text;
  }
}

TEST(BackgroundTaskJson, WritesKeysInOrderAndReadsThemBack) {
  std::vector<BackgroundTask> tasks = {{.pid = 9, .command = "a 'b'", .since_ms = 10, .turn = "t"},
                                       {.pid = 12, .command = "c", .since_ms = 11, .started = "boot:99"}};
  std::string text = tasks_json(tasks);
  // A missing turn is written as null, while a missing start stamp leaves its key out.
  EXPECT_EQ(text,
            R"([{"pid":9,"command":"a 'b'","sinceMs":10,"turn":"t"},)"
            R"({"pid":12,"command":"c","sinceMs":11,"turn":null,"started":"boot:99"}])");
  EXPECT_EQ(read_tasks(text), tasks);
}

using KeptBackground = qv_client_core::testing::EngineFixture;

TEST_F(KeptBackground, KeepsTheListPerStreamAndAnEmptyListRemovesIt) {
  std::string stream = new_stream();
  std::vector<BackgroundTask> tasks = {{.pid = 41, .command = "sleep 600", .since_ms = 3, .turn = "t1"}};
  ASSERT_TRUE(background::keep_background(engine(), stream, tasks).has_value());
  EXPECT_EQ(background::kept_background(engine(), stream), tasks);
  EXPECT_TRUE(background::kept_background(engine(), "another").empty());

  ASSERT_TRUE(background::keep_background(engine(), stream, {}).has_value());
  // The outer value says the read worked, the inner one whether anything is stored, so an empty
  // list must remove the setting and not store "[]".
  auto setting = engine().store().setting("background:" + stream);
  ASSERT_TRUE(setting.has_value());
  EXPECT_FALSE(setting->has_value());
  EXPECT_TRUE(background::kept_background(engine(), stream).empty());
}

TEST_F(KeptBackground, ATextThatIsNoListOfTasksReadsAsNone) {
  for (const char* text : {"{}", "[{\"pid\":1}]", "garbage", "[1,2]"}) {
    // Written straight to the store, since keep_background takes tasks and could not be handed
    // such text.
    ASSERT_TRUE(engine().store().set_setting("background:s", text).has_value());
    EXPECT_TRUE(background::kept_background(engine(), "s").empty()) << text;
  }
}

}  // namespace
}  // namespace qv_client_core::background
