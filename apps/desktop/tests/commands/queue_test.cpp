// Helping the merge queue through the page's commands: the answer follows the
// switch, a switch without its boolean is refused before it changes anything,
// and a store that does not take the change answers with its own words.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands_fixture.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;

class CommandsQueueHelp : public CommandsFixture {};

TEST_F(CommandsQueueHelp, TheAnswerFollowsTheSwitch) {
  struct Step {
    Json switched;  // the arguments of set_queue_help, or null for none
    Json helps;
  };
  const std::vector<Step> steps = {
      {nullptr, true},  // a fresh store helps
      {{{"on", false}}, false},
      {{{"on", false}}, false},
      {{{"on", true}}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.switched.dump());
    if (!step.switched.is_null()) EXPECT_EQ(call("set_queue_help", step.switched), Reply("null"));
    EXPECT_EQ(answer("queue_help", Json::object()), step.helps);
  }
}

TEST_F(CommandsQueueHelp, ASwitchWithoutABooleanIsRefusedAndChangesNothing) {
  const std::string why = "invalid args `on` for command `set_queue_help`: ";
  struct Case {
    Json arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::object(), why + "command set_queue_help missing required key on"},
      {{{"on", "false"}}, why + "invalid type: string \"false\", expected a boolean"},
      {{{"on", 0}}, why + "invalid type: integer `0`, expected a boolean"},
      {{{"on", nullptr}}, why + "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("set_queue_help", c.arguments), Reply(std::unexpected(c.error))) << c.arguments.dump();
  }
  EXPECT_EQ(answer("queue_help", Json::object()), true);
}

TEST_F(CommandsQueueHelp, AStoreThatRefusesTheSwitchAnswersWithItsError) {
  auto beside = qv_store::open_file(data_.path() / "quorvell.sqlite3");
  ASSERT_TRUE(beside) << beside.error().text();
  ASSERT_TRUE(beside->execute_batch(
      "CREATE TRIGGER full BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
  Reply refused = call("set_queue_help", {{"on", false}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("database or disk is full"), std::string::npos) << refused.error().text();
  EXPECT_EQ(answer("queue_help", Json::object()), true);
}

}  // namespace
}  // namespace quorvell::commands
