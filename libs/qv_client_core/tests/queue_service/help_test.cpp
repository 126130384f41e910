// Whether this computer helps move teammates' streams through the merge
// queue: the choice as the store keeps it, what any stored value means, and a
// store that does not take the change or does not read.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/queue_service/help.hpp"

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
      auto set = queue_service::set_helps_queue(engine(), *step.helps);
      ASSERT_TRUE(set) << set.error().text();
    }
    if (step.written) {
      ASSERT_TRUE(engine().store().set_setting("queue_help_off", *step.written));
    }
    EXPECT_EQ(queue_service::helps_queue(engine()), step.then_helps);
    EXPECT_EQ(stored(), step.then_stored);
  }
}

TEST_F(QueueHelp, TheChoiceOutlivesTheProgram) {
  ASSERT_TRUE(queue_service::set_helps_queue(engine(), false));
  start();
  EXPECT_FALSE(queue_service::helps_queue(engine()));
}

TEST_F(QueueHelp, AStoreThatRefusesTheChangeSaysWhyAndKeepsTheChoiceBefore) {
  run_beside(
      "CREATE TRIGGER full_in BEFORE INSERT ON meta WHEN new.key = 'queue_help_off' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  auto refused = queue_service::set_helps_queue(engine(), false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("database or disk is full"), std::string::npos) << refused.error().text();
  EXPECT_TRUE(queue_service::helps_queue(engine()));

  run_beside("DROP TRIGGER full_in;");
  ASSERT_TRUE(queue_service::set_helps_queue(engine(), false));
  run_beside(
      "CREATE TRIGGER full_out BEFORE DELETE ON meta WHEN old.key = 'queue_help_off' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  refused = queue_service::set_helps_queue(engine(), true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("database or disk is full"), std::string::npos) << refused.error().text();
  EXPECT_FALSE(queue_service::helps_queue(engine()));
}

TEST_F(QueueHelp, AStoreThatDoesNotReadCountsAsHelping) {
  ASSERT_TRUE(queue_service::set_helps_queue(engine(), false));
  run_beside("ALTER TABLE meta RENAME TO meta_elsewhere;");
  ASSERT_FALSE(engine().store().setting("queue_help_off")) << "the setting still reads";
  EXPECT_TRUE(queue_service::helps_queue(engine()));
}

}  // namespace
}  // namespace qv_client_core
