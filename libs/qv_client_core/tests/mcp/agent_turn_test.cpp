// The scripted agent calling the tool server during real turns through the
// hub, with the session entry the hub gives it, as a real agent would.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/mcp/server.hpp"
#include "qv_client_core/questions/questions.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/check_run.hpp"

namespace qv_client_core::testing {
namespace {

class AgentTurnTools : public HubFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // A hub over the scripted agent (in this process, or as a child process)
  // whose sessions get this server's entries.
  std::shared_ptr<AgentHub> make_tools_hub() {
    auto started = mcp::ToolServer::start(engine_);
    if (!started) throw std::runtime_error(started.error());
    server_ = *started;
    auto hub = make_hub_over(GetParam());
    hub->give_agents(server_, std::nullopt);
    return hub;
  }
  // The agent's words from the sink's line `from` on, every message delta of every block joined.
  std::string said_since(std::size_t from) {
    std::vector<std::string> lines = sink_->lines();
    std::string said;
    for (std::size_t at = from; at < lines.size(); ++at) {
      std::size_t kind = lines[at].find(' ', 12);
      if (!lines[at].starts_with("agent-delta ") || kind == std::string::npos) continue;
      if (lines[at].compare(kind, 9, " message ") == 0) said += lines[at].substr(kind + 9);
    }
    return said;
  }
  // The agent's words in the first finished turn.
  std::string said_in_turn(const std::shared_ptr<AgentHub>& hub, const std::string& prompt) {
    if (!AgentHub::start_turn(hub, stream_, prompt, {})) return "the turn did not start";
    if (!sink_->wait_for_outcomes(1)) return "the turn did not end";
    return said_since(0);
  }
  std::vector<engine::questions::Question> posted() {
    auto engine = engine_->lock();
    return engine::questions::questions_of(**engine->log(stream_));
  }

  std::shared_ptr<mcp::ToolServer> server_;
};

TEST_P(AgentTurnTools, ACheckInReadsTheStreamAndItsReviewAndItsQuestionReachesTheWindow) {
  auto hub = make_tools_hub();
  std::string said = said_in_turn(hub, "check_in Which name shall the notes file have?");

  // Each answer is said in order, each from the tool itself rather than a refusal.
  std::size_t read = said.find("read_stream: ");
  std::size_t review = said.find("review_status: ");
  std::size_t asked = said.find("post_questions: ");
  ASSERT_NE(read, std::string::npos) << said;
  ASSERT_NE(review, std::string::npos) << said;
  ASSERT_NE(asked, std::string::npos) << said;
  EXPECT_LT(read, review);
  EXPECT_LT(review, asked);
  EXPECT_NE(said.find("check_in Which name"), std::string::npos) << "the stream read shows the turn's own prompt";
  EXPECT_EQ(said.find("failed: "), std::string::npos) << said;

  std::vector<engine::questions::Question> questions = posted();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, "Which name shall the notes file have?");
  // With nothing working on after the turn, its unanswered question is settled into it.
  EXPECT_EQ(questions[0].state, engine::questions::Question::State::moved);
  EXPECT_NE(said.find(questions[0].id), std::string::npos) << "the tool answers with the question's id";
  EXPECT_TRUE(sink_->has_line("stream-changed " + stream_));
  // The calls are the turn's own tool calls, as the window shows them.
  std::vector<std::string> kinds = kinds_since("turn_start");
  EXPECT_EQ(std::ranges::count(kinds, "tool_call"), 3);
}

TEST_P(AgentTurnTools, OneToolCallSaysWhatTheServerAnswered) {
  struct Case {
    std::string prompt;
    std::string said;  // the start of what the agent says
  } cases[] = {
      {"tool ping_nothing", "ping_nothing failed: no tool ping_nothing"},
      // A plain turn cannot pass the stream's own gates.
      {R"(tool report_check {"check":"tests","verdict":"pass","summary":"fine"})", "report_check failed: only a run of the check"},
      {"tool review_status {\"x\"", "the arguments are not a JSON object"},
  };
  auto hub = make_tools_hub();
  std::size_t ended = 0;
  for (const Case& c : cases) {
    std::size_t seen = sink_->lines().size();
    ASSERT_TRUE(AgentHub::start_turn(hub, stream_, c.prompt, {})) << c.prompt;
    ASSERT_TRUE(sink_->wait_for_outcomes(++ended)) << c.prompt;
    std::string said = said_since(seen);
    EXPECT_TRUE(said.starts_with(c.said)) << c.prompt << " said " << said;
  }
}

TEST_P(AgentTurnTools, ACheckRunsAllowedReportReachesTheServerAndPassesTheGate) {
  auto hub = make_tools_hub();
  std::string policy = "[[check]]\nname = \"tests\"\ninstructions = 'fake verdict pass \"all green\".'\n";
  qv_model::BranchHead head{.branch = "feature", .target = "main", .head = "c0ffee", .base = "b", .head_tree = "t1",
                            .base_tree = "t0", .fingerprint = "fp", .policy = policy};
  ASSERT_TRUE(engine_->lock()->record(stream_, head, qv_model::TxnId::new_(), 2000));
  auto run = review::check_run(*engine_->lock(), stream_, "tests");
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_TRUE(AgentHub::start_check(hub, stream_, *run, land::check_ends()));
  ASSERT_TRUE(sink_->wait_for_permission());
  hub->answer_permission(sink_->permissions().front()["id"], "allow");
  ASSERT_TRUE(sink_->wait_for_outcomes(1));

  std::vector<qv_model::GateResult> results = records<qv_model::GateResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].verdict, "pass");
  EXPECT_EQ(results[0].summary, "all green");
  EXPECT_EQ(said_since(0), "reported pass");
}

TEST_P(AgentTurnTools, WithoutAToolServerTheAgentSaysItHasNone) {
  auto hub = make_hub_over(GetParam());
  EXPECT_EQ(said_in_turn(hub, "tool stream_info"), "stream_info unreachable: no quorvell tool server");
}

INSTANTIATE_TEST_SUITE_P(InProcessAndChild, AgentTurnTools, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Child" : "InProcess"; });

}  // namespace
}  // namespace qv_client_core::testing
