// Whether this computer helps move teammates' streams through the merge
// queue: the choice as the store keeps it, what any stored value means, and a
// store that does not take the change or does not read.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_fixture.hpp"

namespace qv_client_core {
namespace {

using testing::EngineFixture;

class QueueHelp : public EngineFixture {
 protected:
  std::optional<std::string> stored() {
    auto value = engine().store().setting("queue_help_off");
    EXPECT_TRUE(value) << value.error().text();
    return value ? *value : std::nullopt;
  }
  // Another connection to the store file, as a failing disk or a damaged file would be.
  void run_beside(const std::string& sql) {
    auto connection = qv_store::open_file(file());
    ASSERT_TRUE(connection) << connection.error().text();
    ASSERT_TRUE(connection->execute_batch(sql));
  }
};

TEST_F(QueueHelp, TheChoiceIsKeptAsThePresenceOfTheSetting) {
  struct Step {
    std::optional<bool> helps;            // the choice made, or
    std::optional<std::string> written;   // a value found stored instead
    bool then_helps;
    std::optional<std::string> then_stored;
  };
  const std::vector<Step> steps = {
      {std::nullopt, std::nullopt, true, std::nullopt},  // a fresh store helps
      {false, std::nullopt, false, "1"},
      {false, std::nullopt, false, "1"},
      {true, std::nullopt, true, std::nullopt},
      {true, std::nullopt, true, std::nullopt},
      {std::nullopt, "0", false, "0"},  // any value at all counts as off
      {std::nullopt, "", false, ""},
      {true, std::nullopt, true, std::nullopt},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.helps) {
      auto set = engine().set_helps_queue(*step.helps);
      ASSERT_TRUE(set) << set.error().text();
    }
    if (step.written) {
      ASSERT_TRUE(engine().store().set_setting("queue_help_off", *step.written));
    }
    EXPECT_EQ(engine().helps_queue(), step.then_helps);
    EXPECT_EQ(stored(), step.then_stored);
  }
}

TEST_F(QueueHelp, TheChoiceOutlivesTheProgram) {
  ASSERT_TRUE(engine().set_helps_queue(false));
  start();
  EXPECT_FALSE(engine().helps_queue());
}

TEST_F(QueueHelp, AStoreThatRefusesTheChangeSaysWhyAndKeepsTheChoiceBefore) {
  run_beside(
      "CREATE TRIGGER full_in BEFORE INSERT ON meta WHEN new.key = 'queue_help_off' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  auto refused = engine().set_helps_queue(false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("database or disk is full"), std::string::npos) << refused.error().text();
  EXPECT_TRUE(engine().helps_queue());

  run_beside("DROP TRIGGER full_in;");
  ASSERT_TRUE(engine().set_helps_queue(false));
  run_beside(
      "CREATE TRIGGER full_out BEFORE DELETE ON meta WHEN old.key = 'queue_help_off' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  refused = engine().set_helps_queue(true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("database or disk is full"), std::string::npos) << refused.error().text();
  EXPECT_FALSE(engine().helps_queue());
}

TEST_F(QueueHelp, AStoreThatDoesNotReadCountsAsHelping) {
  ASSERT_TRUE(engine().set_helps_queue(false));
  run_beside("ALTER TABLE meta RENAME TO meta_elsewhere;");
  ASSERT_FALSE(engine().store().setting("queue_help_off")) << "the setting still reads";
  EXPECT_TRUE(engine().helps_queue());
}

}  // namespace
}  // namespace qv_client_core
