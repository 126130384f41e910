// A stream's agent session through the page's commands: the preview before an
// agent runs, and the session the agent opens when it is asked to start.

#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;

class CommandsSessions : public CommandsFixture {};

TEST_F(CommandsSessions, APreviewBeforeAnyAgentRanHasEveryKeyAndStartsNothing) {
  std::string stream = new_stream();
  EXPECT_EQ(call("session_preview", {{"stream", stream}}),
            Reply(R"({"stream":")" + stream + R"(","session":"","agent":null,"config":[],"usage":null,)"
                  R"("acceptsImages":false,"acceptsFiles":false,"started":false,"agentId":"fake",)"
                  R"("agents":[{"id":"fake","name":"Test agent","source":"built-in","available":true,"note":null}]})"));
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(CommandsSessions, AgentSessionStartsTheAgentOnceAndThePreviewThenShowsItsSession) {
  std::string stream = new_stream();
  Json opened = answer("agent_session", {{"stream", stream}});
  ASSERT_TRUE(opened.is_object());
  EXPECT_EQ(opened["started"], true);
  EXPECT_NE(opened["session"], "");
  EXPECT_EQ(opened["agentId"], "fake");
  EXPECT_EQ(opened["config"].size(), 3u);
  EXPECT_EQ(sink_->lines(), std::vector<std::string>{"session-changed"});

  EXPECT_EQ(answer("agent_session", {{"stream", stream}}), opened);
  EXPECT_EQ(answer("session_preview", {{"stream", stream}}), opened);
  EXPECT_EQ(sink_->lines().size(), 1u) << "the agent was running already";
}

TEST_F(CommandsSessions, AnUnknownStreamIsNamed) {
  for (std::string name : {"agent_session", "session_preview"}) {
    EXPECT_EQ(call(name, {{"stream", "nope"}}), std::unexpected(std::string("unknown stream nope"))) << name;
  }
}

}  // namespace
}  // namespace quorvell::commands
