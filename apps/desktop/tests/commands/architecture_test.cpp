// The architecture's read-ahead and progress through the page's commands: a
// request is refused by the shell without its text id, answers null at once
// otherwise, and the progress is null while nothing is read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands_fixture.hpp"
#include "qv_client_core/architecture/prefill.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;

class CommandsArchitecture : public CommandsFixture {};

TEST_F(CommandsArchitecture, AReadAheadWithoutAStreamIdIsRefusedByTheShell) {
  const std::string why = "invalid args `stream` for command `prefill_architecture`: ";
  struct Case {
    Json arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::object(), why + "command prefill_architecture missing required key stream"},
      {{{"stream", 7}}, why + "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("prefill_architecture", c.arguments), Reply(std::unexpected(c.error))) << c.arguments.dump();
  }
}

TEST_F(CommandsArchitecture, AnUnknownStreamAnswersNullAndNothingIsRead) {
  EXPECT_EQ(answer("prefill_architecture", {{"stream", "no-such-stream"}}), nullptr);
  qv_client_core::architecture::read_ahead().wait_until_idle();
  EXPECT_EQ(answer("architecture_progress", Json::object()), nullptr);
}

}  // namespace
}  // namespace quorvell::commands
