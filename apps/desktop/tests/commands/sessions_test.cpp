// A stream's agent session through the page's commands: the preview before an
// agent runs, and the session the agent opens when it is asked to start, told
// by "session-changed" since the command itself never waits for the start.

#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;

class CommandsSessions : public CommandsFixture {
 protected:
  // Asks for the stream's session and waits until its agent has opened it.
  Json opened(const std::string& stream) {
    std::size_t before = sink_->lines().size();
    answer("agent_session", {{"stream", stream}});
    EXPECT_TRUE(sink_->wait_for([&](const auto& lines) { return lines.size() > before && lines.back() == "session-changed"; }));
    return answer("agent_session", {{"stream", stream}});
  }
};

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
  Json known = answer("agent_session", {{"stream", stream}});
  EXPECT_EQ(known["started"], false) << "the answer does not wait for the agent";
  EXPECT_EQ(known["agentId"], "fake");
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) { return !lines.empty(); }));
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

TEST_F(CommandsSessions, ASettingValueIsATextOrASwitchAndNothingElse) {
  std::string stream = new_stream();
  opened(stream);
  std::size_t heard = sink_->lines().size();
  for (auto [value, shown] : std::vector<std::pair<Json, std::string>>{
           {0.5, "0.5"}, {3, "3"}, {nullptr, "null"}, {Json::array(), "[]"}, {Json::object(), "{}"}}) {
    EXPECT_EQ(call("set_agent_option", {{"stream", stream}, {"id", "fast"}, {"value", value}}),
              std::unexpected("unsupported setting value " + shown));
  }
  EXPECT_EQ(sink_->lines().size(), heard) << "the hub was not asked";

  // The scripted agent takes only a switch value for its switch.
  EXPECT_EQ(call("set_agent_option", {{"stream", stream}, {"id", "fast"}, {"value", "true"}}),
            std::unexpected(std::string(
                "agent rejected session/set_config_option (-32602): unknown option or value")));
  Json set = answer("set_agent_option", {{"stream", stream}, {"id", "fast"}, {"value", true}});
  ASSERT_TRUE(set.is_object());
  EXPECT_EQ(set["config"][2]["id"], "fast");
  EXPECT_EQ(set["config"][2]["current"], true);
  // The agent's own report of its new settings comes too.
  EXPECT_GT(sink_->lines().size(), heard);
  EXPECT_EQ(sink_->lines().back(), "session-changed");
}

TEST_F(CommandsSessions, SettingTheAgentAgainStillStartsItFresh) {
  std::string stream = new_stream();
  Json live = opened(stream);
  ASSERT_TRUE(live.is_object());
  std::size_t heard = sink_->lines().size();
  Json switched = answer("set_agent", {{"stream", stream}, {"agent", "fake"}});
  ASSERT_TRUE(switched.is_object());
  EXPECT_EQ(switched["started"], false) << "the session was dropped";
  EXPECT_EQ(switched["session"], "");
  EXPECT_EQ(switched["config"], live["config"]) << "as the agent showed them last";
  EXPECT_EQ(sink_->lines().size(), heard + 1);
  EXPECT_EQ(answer("session_preview", {{"stream", stream}}), switched);
}

TEST_F(CommandsSessions, AStreamWhoseAgentRanNoOtherAgentsHasNoRuns) {
  EXPECT_EQ(answer("stream_agents", {{"stream", new_stream()}}), Json::array());
}

TEST_F(CommandsSessions, AnUnknownStreamIsNamed) {
  for (std::string name : {"agent_session", "session_preview", "stream_agents"}) {
    EXPECT_EQ(call(name, {{"stream", "nope"}}), std::unexpected(std::string("unknown stream nope"))) << name;
  }
}

}  // namespace
}  // namespace quorvell::commands
