// Review and checks through the page's commands: a reviewer's verdict on a
// teammate's stream, the refusals, and a check the stream's agent runs and
// reports, which the review status then shows.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/commands_fixture.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/check_run.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;
using namespace qv_model;
using qv_log::StreamLog;

const std::string kPolicy = "[review]\napprovals = 1\n\n[[check]]\nname = \"tests\"\nrun = \"manual\"\n"
                            "instructions = 'fake verdict pass \"all green\".'\n";

BranchHead head_with(std::optional<std::string> policy) {
  return BranchHead{.branch = "feature", .target = "main", .head = "c0ffee", .base = "b", .head_tree = "t1",
                    .base_tree = "t0", .fingerprint = "fp", .policy = std::move(policy)};
}

class CommandsReview : public CommandsFixture {
 protected:
  // A teammate's stream as the team server would have brought it: made on
  // another computer by "ada", with her branch's head when one is given.
  std::string teammate_stream(std::optional<BranchHead> head) {
    StreamLog stream_log(StreamId::new_());
    std::vector<std::pair<Event, Payload>> sealed;
    auto seal = [&](const auto& body) {
      auto next = stream_log.seal_next(teammate_, *to_payload(body), std::decay_t<decltype(body)>::KIND, "ada",
                                       TxnId::new_(), 1000);
      if (!next || !stream_log.ingest(next->first, next->second)) throw std::runtime_error("not sealed");
      sealed.push_back(std::move(*next));
    };
    seal(StreamMeta{.title = "Theirs"});
    if (head) seal(*head);
    for (auto& [event, payload] : sealed) {
      if (!engine_->lock()->store().save(event, &payload)) throw std::runtime_error("not saved");
    }
    restart();
    return stream_log.stream().to_string();
  }
  // The engine read back from its store, as the program's next start would, with a hub of its own.
  void restart() {
    auto connection = qv_store::open_file(data_.path() / "quorvell.sqlite3");
    auto store = qv_store::Store::init(std::move(*connection));
    auto loaded = store->load_streams();
    if (!loaded) throw std::runtime_error(loaded.error().text());
    engine_ = std::make_shared<qv_model::Locked<qv_client_core::Engine>>(
        "engine lock", qv_client_core::Engine(std::move(*store), "me", std::nullopt, std::move(loaded->logs)));
    hub_ = qv_client_core::AgentHub::new_(engine_, sink_, true);
    dispatcher_.set_state(std::make_shared<AppState>(
        AppState{.data_folder = data_.path(), .engine = engine_, .hub = hub_, .sink = nullptr}));
  }
  // A stream of this computer whose branch watcher has seen its head.
  std::string own_stream(std::optional<std::string> policy = kPolicy) {
    std::string stream = new_stream();
    EXPECT_TRUE(engine_->lock()->record(stream, head_with(std::move(policy)), TxnId::new_(), 2000));
    return stream;
  }
  Reply review(const std::string& stream, const std::string& verdict, const Json& note = nullptr) {
    return call("review_stream", {{"stream", stream}, {"verdict", verdict}, {"note", note}});
  }
  std::size_t count_of(const std::string& stream, KnownKind kind) {
    auto log = engine_->lock()->log(stream);
    return log ? (*log)->count_of(kind) : 0;
  }
  // The prompt texts of the stream's check turns.
  std::vector<std::string> check_prompts(const std::string& stream) {
    std::vector<std::string> texts;
    auto engine = engine_->lock();
    const StreamLog& stream_log = **engine->log(stream);
    for (const Event* event : stream_log.ordered_of(KnownKind::prompt)) {
      auto prompt = qv_log::decoded<Prompt>(stream_log, *event);
      if (prompt && prompt->check) texts.push_back(prompt->text);
    }
    return texts;
  }

  DeviceId teammate_ = DeviceId::new_();
};

TEST_F(CommandsReview, AReviewersVerdictIsRecordedAndShownInTheStatus) {
  std::string theirs = teammate_stream(head_with(kPolicy));
  Json status = answer("review_stream", {{"stream", theirs}, {"verdict", "approve"}, {"note", "   "}});
  ASSERT_EQ(status["reviews"].size(), 1u) << status.dump();
  Json review = status["reviews"][0];
  EXPECT_EQ(review["by"], "me");
  EXPECT_EQ(review["verdict"], "approve");
  EXPECT_EQ(review["note"], nullptr);
  EXPECT_EQ(review["current"], true);
  EXPECT_TRUE(sink_->has_line("stream-changed " + theirs));
  // Read again, the status shows the same verdict.
  EXPECT_EQ(answer("review_status", {{"stream", theirs}})["reviews"], status["reviews"]);

  Json changes = answer("review_stream", {{"stream", theirs}, {"verdict", "request_changes"}, {"note", " Split it. "}});
  ASSERT_EQ(changes["reviews"].size(), 1u) << changes.dump();
  EXPECT_EQ(changes["reviews"][0]["verdict"], "request_changes");
  EXPECT_EQ(changes["reviews"][0]["note"], "Split it.");
  EXPECT_EQ(count_of(theirs, KnownKind::review), 2u);
}

TEST_F(CommandsReview, VerdictsThatCannotBeGivenAreRefusedAndRecordNothing) {
  std::string theirs = teammate_stream(head_with(kPolicy));
  std::string headless = teammate_stream(std::nullopt);
  std::string mine = own_stream();
  struct Case {
    std::string stream;
    std::string verdict;
    Json note;
    std::string error;
  };
  const std::vector<Case> cases = {
      {theirs, "approved", nullptr, "unknown verdict approved"},
      {"nope", "Approve", nullptr, "unknown verdict Approve"},  // the verdict is tested first
      {"nope", "approve", nullptr, "unknown stream nope"},
      {mine, "approve", nullptr, "you drive this stream; reviewers approve it"},
      {headless, "approve", nullptr, "the branch has no commits to review yet"},
      {theirs, "request_changes", " \n ", "say what should change"},
      {theirs, "request_changes", nullptr, "say what should change"},
      {theirs, "approve", 5, "invalid args `note` for command `review_stream`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(review(c.stream, c.verdict, c.note), std::unexpected(c.error)) << c.error;
  }
  for (const std::string& stream : {theirs, headless, mine}) EXPECT_EQ(count_of(stream, KnownKind::review), 0u);
  EXPECT_FALSE(sink_->has_line("stream-changed " + theirs));
  // The author sees the status of a stream without commits: no head yet.
  EXPECT_EQ(answer("review_status", {{"stream", new_stream()}})["head"], nullptr);
}

TEST_F(CommandsReview, RunCheckStartsTheChecksTurnAndItsReportBecomesTheGate) {
  std::string stream = own_stream();
  ASSERT_EQ(call("run_check", {{"stream", stream}, {"check", "tests"}}), Reply("null"));
  // The agent calls its report tool; the report is recorded as the tool server will record it.
  ASSERT_TRUE(sink_->wait_for_permission());
  ASSERT_TRUE(qv_client_core::review::record_report(*engine_->lock(), stream, "tests", {.verdict = "pass", .summary = "all green"},
                                             qv_client_core::now_ms()));
  hub_->answer_permission(sink_->permissions().front()["id"], "allow");
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes().front().error, std::nullopt);

  auto run = qv_client_core::review::check_run(*engine_->lock(), stream, "tests");
  ASSERT_TRUE(run);
  run->by_hand = true;
  auto prompts = check_prompts(stream);
  EXPECT_EQ(prompts, std::vector<std::string>{qv_client_core::review::check_prompt(*engine_->lock(), stream, *run)});
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].starts_with("Run the Quorvell check \"tests\" for commit c0ffee of branch feature, which lands on "
                                     "main. This run was started by hand, with Run now"))
      << prompts[0];

  Json status = answer("review_status", {{"stream", stream}});
  ASSERT_EQ(status["checks"].size(), 1u) << status.dump();
  EXPECT_EQ(status["checks"][0]["name"], "tests");
  EXPECT_EQ(status["checks"][0]["state"], "pass");
  EXPECT_EQ(status["checks"][0]["summary"], "all green");
  EXPECT_EQ(status["checks"][0]["turn"], sink_->outcomes().front().turn);
  bool gate_passes = std::ranges::any_of(status["gates"], [](const Json& gate) {
    return gate["id"] == "check:tests" && gate["state"] == "pass";
  });
  EXPECT_TRUE(gate_passes) << status["gates"].dump();
  EXPECT_EQ(count_of(stream, KnownKind::gate_result), 1u);
}

TEST_F(CommandsReview, ChecksThatCannotStartAreRefusedBeforeTheAgentIsAsked) {
  std::string stream = own_stream();
  std::string headless = new_stream();
  struct Case {
    std::string command;
    Json arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"run_check", {{"stream", stream}, {"check", "lint"}}, "the policy has no check lint"},
      {"run_check", {{"stream", stream}, {"check", "landing"}}, "the policy names no landing skill ([land])"},
      {"run_check", {{"stream", headless}, {"check", "tests"}}, "the branch has no commits yet"},
      {"run_check", {{"stream", "nope"}, {"check", "tests"}}, "unknown stream nope"},
      {"resolve_conflicts", {{"stream", headless}, {"files", Json::array()}}, "the branch has no commits yet"},
      {"resolve_conflicts", {{"stream", stream}},
       "invalid args `files` for command `resolve_conflicts`: command resolve_conflicts missing required key files"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.arguments), std::unexpected(c.error)) << c.error;
  EXPECT_TRUE(sink_->outcomes().empty());

  // A stream whose agent works refuses a check.
  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "wait"}, {"attachments", Json::array()}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) {
    return std::ranges::find(lines, "agent-delta 0 message waiting") != lines.end();
  }));
  EXPECT_EQ(call("run_check", {{"stream", stream}, {"check", "tests"}}),
            std::unexpected(std::string("the agent is already working on this stream")));
  ASSERT_EQ(call("cancel_turn", {{"stream", stream}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(count_of(stream, KnownKind::gate_result), 0u);
}

TEST_F(CommandsReview, AConflictResolutionNamesItsFilesToTheAgentOnlyWhenThereAreAny) {
  std::string stream = own_stream(std::nullopt);
  // After the turn, the run looks at the checkout before it lets the stream go.
  auto settled = [&] {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         hub_->is_busy(stream) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !hub_->is_busy(stream);
  };
  ASSERT_EQ(call("resolve_conflicts", {{"stream", stream}, {"files", Json::array({"a.txt", "lib/b.c"})}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  ASSERT_TRUE(settled());
  ASSERT_EQ(call("resolve_conflicts", {{"stream", stream}, {"files", Json::array()}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  ASSERT_TRUE(settled());
  auto prompts = check_prompts(stream);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(prompts[0].find("It conflicts in a.txt, lib/b.c."), std::string::npos) << prompts[0];
  EXPECT_EQ(prompts[1].find("It conflicts in"), std::string::npos) << prompts[1];
  EXPECT_TRUE(prompts[1].starts_with("Rebase the branch feature onto main")) << prompts[1];
}

TEST_F(CommandsReview, SetReviewersNeedsTheTeamServer) {
  std::string stream = own_stream();
  EXPECT_EQ(call("set_reviewers", {{"stream", stream}, {"invite", Json::array({"acc-1"})}, {"uninvite", Json::array()}}),
            std::unexpected(std::string("the team server is not set up")));
  EXPECT_EQ(answer("review_status", {{"stream", stream}})["inReview"], false);
}

}  // namespace
}  // namespace quorvell::commands
