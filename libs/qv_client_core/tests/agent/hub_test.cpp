// One stream's agent through the hub: turns started, run, recorded between two
// snapshots and reported; permissions, cancels and the agent's slot.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_git/repo.hpp"
#include "qv_testing/scoped_env.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_client_core/agent/choices.hpp"
#include "qv_client_core/agent/continuing.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core {
namespace {

using namespace std::chrono_literals;
using testing::HubFixture;



// Whether the process runs: a zombie has ended, whoever reaps it.
bool running(pid_t pid) {
  // Once a process has ended and been reaped, its stat file can no longer be opened, so the read
  // fails and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // In a line such as "412 (stub) S 1 ..." the search lands on the closing parenthesis, so the
  // character two places on is the state letter, here S.
  auto state = line.find(") ");
  return state != std::string::npos && line[state + 2] != 'Z';
}

// Polls for a process id that another process writes to the file: 200 tries 20 ms apart, about 4
// s. The file is opened anew each time because it may not exist yet or may still be empty. Returns
// 0 when no positive number turns up, so callers must check for that before they use the result.
pid_t pid_in(const std::filesystem::path& file) {
  for (int tries = 0; tries < 200; ++tries) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

// Adds to the fixture a way to start a turn on the stub agent and learn the pid of a child that
// the agent leaves running. Tests use that child to see whether ending an agent ends its process
// group too.
class Hub : public HubFixture {
 protected:
  // A turn of the stub agent told by `env`, which leaves a child in its group:
  // the hub, once the agent runs, and that child.
  std::pair<std::shared_ptr<AgentHub>, pid_t> stub_turn(qv_agent::catalog::Environment env,
                                                        std::chrono::milliseconds limit = AgentHub::kStartLimit) {
    // The counter gives each call its own file. A test that loops over cases would otherwise read
    // the pid left by the case before and watch a process that has already gone.
    const std::filesystem::path child_file = folder_.path() / ("child-" + std::to_string(++turns_) + ".pid");
    env["STUB_CHILD_PID"] = child_file.string();
    auto hub = make_stub_hub(env);
    // Set before the turn starts, because the turn is what launches the agent that this limit
    // applies to.
    hub->set_start_limit(limit);
    // The blanks around the prompt are deliberate: tests expect "build it" back in the outcome.
    // The check is an EXPECT because an ASSERT returns without a value, which a function with a
    // result does not allow.
    EXPECT_TRUE(AgentHub::start_turn(hub, stream_, "  build it\n", {}));
    // Waiting for the pid means the agent process is up when the caller gets the hub, even if it
    // never answers its handshake. The pid is 0 if the stub did not write one in time.
    return {hub, pid_in(child_file)};
  }
  int turns_ = 0;
};

// The scripted agent inside the program, and as a program of its own.
class HubOverBoth : public HubFixture, public ::testing::WithParamInterface<bool> {};
// The parameter goes to make_hub_over: false runs the scripted agent inside the test program, true
// runs it as a child process. The lambda puts those words in the test names in place of the
// indexes 0 and 1.
INSTANTIATE_TEST_SUITE_P(Agents, HubOverBoth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "process" : "in_process"; });

TEST_F(Hub, StartTurnRefusesAnEmptyPromptAndABusyStreamRecordingNothing) {
  auto hub = make_hub();
  std::size_t before = event_count();
  auto empty = AgentHub::start_turn(hub, stream_, " \n\t ", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "prompt is empty");

  // "hang" makes the scripted agent say "almost done" and then stay in its turn, which gives the
  // second prompt a busy stream to run into.
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hang", {}));
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) {
    return std::ranges::any_of(lines, [](const std::string& line) { return line == "agent-delta 0 message almost done"; });
  }));
  // Counted after the agent has been heard, so the turn's opening records are already in the log
  // and a difference later could only come from the refused prompt.
  std::size_t during = event_count();
  auto busy = AgentHub::start_turn(hub, stream_, "hello", {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "the agent is already working on this stream");
  EXPECT_EQ(event_count(), during);
  EXPECT_GT(during, before);
  // The hanging turn would not end by itself. It is cancelled and its outcome awaited so that no
  // turn is still running when the test is torn down.
  ASSERT_TRUE(hub->cancel(stream_));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
}

TEST_P(HubOverBoth, ATurnRecordsItsStepsUnderOneTransactionAndReportsTheOutcomeLast) {
  auto hub = make_hub_over(GetParam());
  // Runs the turn to its end on this thread and returns the outcome, so the log and the sink can
  // be read straight afterwards. The scripted agent takes the word after "write" as the file and
  // the rest, "two words", as its content.
  auto outcome = hub->turns().run_turn_as(stream_, "  write notes.md two words  ", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->stop_reason, "end_turn");
  EXPECT_EQ(outcome->changed_files, 1u);
  EXPECT_EQ(testing::read_file(repo_ / "notes.md"), "two words");

  // The order is part of the contract: the prompt comes right after the turn's start, the title
  // taken from it follows, and the file changes come after the agent's last message, just before
  // the turn's end.
  EXPECT_EQ(kinds_since("turn_start"),
            (std::vector<std::string>{"turn_start", "prompt", "stream_meta", "tool_call", "tool_call", "tool_result", "agent_message",
                                      "file_change", "turn_end"}));
  // Collecting the ids in a set folds equal ones together, so one element at the end means that
  // the events looked at share a transaction. Its id is the turn's own id. Stream metas are left
  // out because the one from the stream's creation belongs to an earlier transaction.
  std::set<std::string> txns;
  {
    // The lock is held for this block alone. records() below takes the same lock, so it has to be
    // free again by then.
    auto engine = engine_->lock();
    for (const auto* event : (*engine->log(stream_))->ordered()) {
      if (event->header().kind.as_str() != "stream_meta") txns.insert(event->header().txn.to_string());
    }
  }
  EXPECT_EQ(txns, std::set<std::string>{outcome->turn});
  // The first stream meta is the stream's creation; the second, its title from the prompt.
  auto metas = records<qv_model::StreamMeta>();
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[1].title, "write notes.md two words");
  EXPECT_EQ(records<qv_model::Prompt>().at(0).text, "write notes.md two words");
  EXPECT_EQ(records<qv_model::FileChange>().at(0).path, "notes.md");

  auto lines = sink_->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "session-changed");
  // The ordered variant keeps keys as they are inserted. The plain json type would sort them, and
  // the text compared with the sink's line below would no longer match.
  nlohmann::ordered_json finished = {{"stream", stream_},         {"turn", outcome->turn},
                                     {"stopReason", "end_turn"},   {"error", nullptr},
                                     {"changedFiles", 1},          {"skipped", nlohmann::json::array()}};
  EXPECT_EQ(lines.back(), "turn-finished " + finished.dump());
  // The change to the stream is announced before the turn is reported finished, so a listener that
  // acts on the last line has already been told that the log moved.
  EXPECT_EQ(lines[lines.size() - 2], "stream-changed " + stream_);
}

TEST_F(Hub, TheSnapshotRefEndsAtTheTurnsEndOverItsStartAndTheUsersGitIsUntouched) {
  // A file staged before the turn gives the index something to lose: if snapshots were built in
  // the user's own index, the name-status listing taken here would differ afterwards.
  testing::write_file(repo_ / "staged.txt", "staged\n");
  testing::git(repo_, {"add", "staged.txt"});
  std::string index_before = testing::git(repo_, {"diff", "--cached", "--name-status"});
  // Branches and tags alone are compared. The turn is expected to write a ref under
  // refs/quorvell/streams/, so a listing of the whole ref space would change.
  std::string refs_before = testing::git(repo_, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags"});

  auto hub = make_hub();
  auto outcome = hub->turns().run_turn_as(stream_, "write made.txt by the agent", {});
  ASSERT_TRUE(outcome) << outcome.error().text();

  auto start = records<qv_model::TurnStart>().at(0);
  auto end = records<qv_model::TurnEnd>().at(0);
  ASSERT_TRUE(start.snapshot_before && end.snapshot_after);
  EXPECT_EQ(testing::git(repo_, {"rev-parse", "refs/quorvell/streams/" + stream_}), *end.snapshot_after);
  // The caret names the first parent, so this checks that the closing snapshot is a commit
  // directly on top of the opening one, with nothing in between.
  EXPECT_EQ(testing::git(repo_, {"rev-parse", *end.snapshot_after + "^"}), *start.snapshot_before);
  EXPECT_EQ(testing::git(repo_, {"show", *end.snapshot_after + ":made.txt"}), "by the agent");
  EXPECT_EQ(testing::git(repo_, {"diff", "--cached", "--name-status"}), index_before);
  EXPECT_EQ(testing::git(repo_, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags"}),
            refs_before);
}

TEST_F(Hub, AttachmentsAreCheckedBeforeAnythingIsRecorded) {
  struct Case {
    session::AttachmentInput input;
    std::string error;
  };
  const Case cases[] = {
      {{.name = "a.bin", .mime = "application/octet-stream", .data = "/w=="}, "attachment: a.bin is a binary file; only images and text files can be attached"},
      {{.name = "x.png", .mime = "image/png", .data = "not base64"}, "attachment: x.png could not be read"},
  };
  auto hub = make_hub();
  // Besides the error text, two things must hold after a refusal: the log has not grown, and the
  // stream is free again. A stream left busy would turn away the good attachment sent below.
  for (const Case& c : cases) {
    std::size_t before = event_count();
    auto outcome = hub->turns().run_turn_as(stream_, "hello", {c.input});
    ASSERT_FALSE(outcome) << c.input.name;
    EXPECT_EQ(outcome.error().text(), c.error);
    EXPECT_EQ(event_count(), before) << c.input.name;
    EXPECT_FALSE(hub->is_busy(stream_));
  }
  // A text file the agent takes as an embedded resource is recorded and sent.
  auto outcome = hub->turns().run_turn_as(stream_, "attachments", {{.name = "n.txt", .mime = "text/plain", .data = "aGk="}});
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto attachment = records<qv_model::Attachment>().at(0);
  EXPECT_EQ(attachment.name, "n.txt");
  // The input carries base64 text, while the record holds the decoded bytes: "aGk=" went in and
  // "hi" is stored.
  EXPECT_EQ(std::string(attachment.data.begin(), attachment.data.end()), "hi");
}

TEST_P(HubOverBoth, PermissionsAreAnsweredRefusedAndNeverPassOnAnOptionNotOffered) {
  struct Case {
    std::optional<std::string> option;
    std::string said;
    std::string stop;
  };
  // Both offered options reach the agent as chosen, and refusing still ends the turn normally. An
  // option that was not offered is treated like no answer at all: the agent hears a cancelled
  // question and the turn stops as cancelled.
  const Case cases[] = {
      {"allow", "permission: allow", "end_turn"},
      {"reject", "permission: reject", "end_turn"},
      {"made-up", "permission: cancelled", "cancelled"},
      {std::nullopt, "permission: cancelled", "cancelled"},
  };
  for (const Case& c : cases) {
    // A new sink for each case, put in place before the hub is made because the hub is built over
    // it. With a shared sink, waiting for one outcome would succeed at once from the second case
    // on, and front() would return the first case's permission and outcome.
    sink_ = std::make_shared<testing::RecordingSink>();
    auto sink = sink_;
    auto hub = make_hub_over(GetParam());
    ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "ask", {}));
    ASSERT_TRUE(sink->wait_for_permission());
    // The id ties the question to its answer, and the same id must appear in the permission-closed
    // line so that a window knows which question to take down.
    std::string id = sink->permissions().front()["id"];
    hub->answer_permission(id, c.option);
    ASSERT_TRUE(sink->wait_for_outcomes(1));
    EXPECT_EQ(sink->outcomes().front().stop_reason, c.stop) << c.option.value_or("none");
    auto lines = sink->lines();
    EXPECT_TRUE(std::ranges::find(lines, "agent-delta 0 message " + c.said) != lines.end()) << c.said;
    EXPECT_TRUE(std::ranges::find(lines, "permission-closed " + id) != lines.end());
  }
}

TEST_P(HubOverBoth, CancelKillsAnAgentThatIgnoresItAndTheNextPromptStartsAFreshOne) {
  auto hub = make_hub_over(GetParam());
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hang", {}));
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) {
    return std::ranges::any_of(lines, [](const std::string& line) { return line == "agent-delta 0 message almost done"; });
  }));
  // Asking for the slot while the turn runs yields the agent already at work. It is kept until the
  // end of the test, to be compared with the slot that the next prompt uses.
  auto first = hub->slots().slot(stream_, repo_);
  ASSERT_TRUE(first);
  ASSERT_TRUE(hub->cancel(stream_));
  // The agent ignores the cancel, so the outcome arrives after the fixture's grace of 300 ms has
  // run out and the agent has been killed. The kill must not show as an error: the user asked for
  // the stop.
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  auto outcome = sink_->outcomes().front();
  EXPECT_EQ(outcome.stop_reason, "cancelled");
  EXPECT_EQ(outcome.error, std::nullopt);

  auto next = hub->turns().run_turn_as(stream_, "hello", {});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->stop_reason, "end_turn");
  auto second = hub->slots().slot(stream_, repo_);
  ASSERT_TRUE(second);
  // A different slot object shows that the killed agent was replaced and not handed out again.
  EXPECT_NE(first->get(), second->get());
}

TEST_P(HubOverBoth, ASteeredFollowUpIsRecordedInTheRunningTurnWithItsFiles) {
  auto hub = make_hub_over(GetParam());
  // The follow-up can be steered only into a turn that is under way, so the test first waits until
  // the agent has spoken.
  start_and_hear(hub, "wait", "waiting");
  auto steered = AgentHub::follow_up_with(hub, stream_, " go on ",
                                          {{.name = "notes.txt", .mime = "text/plain", .data = "aGk="}});
  ASSERT_TRUE(steered) << steered.error().text();
  EXPECT_EQ(*steered, FollowUp::steered);
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  const std::string turn = sink_->outcomes().front().turn;

  auto prompts = records<qv_model::Prompt>();
  ASSERT_EQ(prompts.size(), 2u);
  // The steered prompt carries the id of the running turn, is trimmed like a first prompt, and
  // lists its attachment by name. The bytes sit in a separate attachment record, checked below.
  EXPECT_EQ(prompts[1], (qv_model::Prompt{.turn_id = turn, .text = "go on", .attachments = {"notes.txt"}, .steered = true}));
  auto attachment = records<qv_model::Attachment>().at(0);
  EXPECT_EQ(attachment.turn_id, turn);
  EXPECT_EQ(std::string(attachment.data.begin(), attachment.data.end()), "hi");
  // The agent's answer to it follows the prompt, in the same turn.
  auto kinds = kinds_since("prompt");
  // Guards the iterator arithmetic that follows, since end() - 4 needs at least four elements.
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 4, kinds.end()),
            (std::vector<std::string>{"prompt", "attachment", "agent_message", "turn_end"}));
  EXPECT_TRUE(records<qv_model::AgentMessage>().back().text.starts_with("steered: go on"));
  // A steered message has gone to the agent already. If it also stood in the queue, it would be
  // sent a second time after the turn.
  EXPECT_EQ(hub->queued(stream_), std::vector<std::string>{});
}

TEST_F(Hub, TheWatchdogOfACancelLeavesTheNextTurnAlone) {
  auto hub = make_hub();
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "wait", {}));
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) {
    return std::ranges::any_of(lines, [](const std::string& line) { return line == "agent-delta 0 message waiting"; });
  }));
  ASSERT_TRUE(hub->cancel(stream_));  // the agent obeys at once; its watchdog wakes 300 ms later
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes().front().stop_reason, "cancelled");
  auto next = hub->turns().run_turn_as(stream_, "busy 800", {});  // still running when the watchdog wakes
  ASSERT_TRUE(next) << next.error().text();
  // The new turn lasts about 800 ms and the old watchdog wakes after 300 ms, in the middle of it.
  // A watchdog that looked only at whether the stream is busy would stop this turn, and it could
  // not end normally.
  EXPECT_EQ(next->stop_reason, "end_turn");
  EXPECT_EQ(next->error, std::nullopt);
}

TEST_F(Hub, AnAgentThatHasGoneIsNeverHandedToTheNextTurn) {
  auto hub = make_hub();
  // A finished turn leaves its agent idle in the slot, ready for reuse. That idle agent is the one
  // killed below.
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
  // As a cancel's watchdog leaves it: killed between turns, before anyone noticed.
  auto slot = hub->slots().slot(stream_, repo_);
  ASSERT_TRUE(slot);
  (*slot)->client->kill();
  // The slot still refers to the dead client, so this turn succeeds only if the hub notices that
  // and starts another agent.
  auto next = hub->turns().run_turn_as(stream_, "hello", {});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->error, std::nullopt);
  EXPECT_EQ(next->stop_reason, "end_turn");
}

TEST_F(Hub, ACancelWhileTheTurnIsPreparedCancelsThatTurn) {
  auto hub = make_hub();
  // Marks the stream as being prepared, which holds the next turn back until end_preparing. This
  // opens a window in which a turn exists but its prompt has not reached an agent.
  hub->continuing().begin_preparing(stream_, "continuing");
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
  std::this_thread::sleep_for(50ms);  // the turn is waiting for the preparation
  // The cancel comes while there is no running prompt to stop, so it has to be remembered for the
  // waiting turn. It must precede end_preparing, which lets that turn go on.
  ASSERT_TRUE(hub->cancel(stream_));
  hub->continuing().end_preparing(stream_);
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes().front().stop_reason, "cancelled");
  // No message from the agent may be in the log. The count is also 0 if the turn left no start
  // there, since kinds_since then returns an empty list.
  EXPECT_EQ(std::ranges::count(kinds_since("turn_start"), "agent_message"), 0);

  // The mark is spent: the next turn runs.
  auto next = hub->turns().run_turn_as(stream_, "hello", {});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->stop_reason, "end_turn");
}

TEST_F(Hub, AnAgentThatNeverGetsReadyKeepsTheStreamBusyUntilStopEndsIt) {
  struct Case {
    std::string name;
    qv_agent::catalog::Environment env;
  };
  const std::vector<Case> cases = {
      {"no answer to initialize", {{"STUB_INIT_HANG", "1"}}},
      {"no answer to session/new", {{"STUB_HANG_ON", "session/new"}}},
  };
  // The sink is shared by the cases and keeps earlier outcomes, so each case waits for one more
  // than the last and reads back() instead of front().
  std::size_t ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = event_count();
    auto [hub, child] = stub_turn(c.env);
    ASSERT_GT(child, 0);

    EXPECT_TRUE(hub->is_busy(stream_));
    EXPECT_EQ(hub->activity(stream_).detail, "Starting the agent");
    // A stream whose agent is still starting counts as busy, so a second prompt gets the same
    // refusal as during a running turn.
    auto second = AgentHub::start_turn(hub, stream_, "hello again", {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "the agent is already working on this stream");

    ASSERT_TRUE(hub->cancel(stream_));
    ASSERT_TRUE(sink_->wait_for_outcomes(++ended));
    EXPECT_EQ(sink_->outcomes().back().stop_reason, "cancelled");
    EXPECT_EQ(sink_->outcomes().back().error, std::nullopt);
    // Nothing of it was recorded, so the window is given back its prompt.
    EXPECT_EQ(sink_->outcomes().back().prompt, "build it");
    EXPECT_FALSE(hub->is_busy(stream_));
    EXPECT_EQ(event_count(), before);  // a turn that never started leaves no record
    // The agent's whole group went with it.
    for (int tries = 0; tries < 250 && running(child); ++tries) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(running(child));
  }
}

TEST_F(Hub, APromptWhoseAgentFailsToStartComesBackWithTheFailure) {
  // A key at hand is the one sign-in tried by itself.
  qv_testing::ScopedEnv key;
  // Set before the stubs run, because the third case depends on it: its sign-in method lists
  // QV_STUB_KEY among its variables, so the hub tries that method without asking and then waits on
  // it. The last case's method names no variable, so it is reported at once.
  key.set("QV_STUB_KEY", "sk-1");
  const std::string signs_in = R"({"protocolVersion":1,"authMethods":[{"id":"key","vars":[{"name":"QV_STUB_KEY"}]}]})";
  struct Case {
    std::string name;
    qv_agent::catalog::Environment env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the agent refuses the session",
       {{"STUB_REFUSE_NEW", "Gemini API key is missing or not configured."}},
       "agent rejected session/new (-32000): Gemini API key is missing or not configured."},
      {"a silent agent", {{"STUB_INIT_HANG", "1"}}, "the agent did not start within 2 s"},
      {"a sign-in that never ends",
       {{"STUB_INIT", signs_in}, {"STUB_AUTH_FIRST", "1"}, {"STUB_HANG_ON", "authenticate"}},
       "the agent did not finish signing in within 2 s"},
      // It would wait on a login page nobody opened: the start ends at once and names it.
      {"a sign-in that needs its user",
       {{"STUB_INIT", R"({"protocolVersion":1,"authMethods":[{"id":"chat","name":"ChatGPT",)"
                      R"("description":"Use your ChatGPT login"}]})"},
        {"STUB_AUTH_FIRST", "1"},
        {"STUB_HANG_ON", "authenticate"}},
       "the agent needs you to sign in: ChatGPT (Use your ChatGPT login)"},
  };
  std::size_t ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = event_count();
    // The limit is 1500 ms, while the messages in the table speak of 2 s: the text gives whole
    // seconds. Changing this number can therefore change the expected errors.
    auto [hub, child] = stub_turn(c.env, 1500ms);  // time to start on a loaded machine
    ASSERT_GT(child, 0);

    ASSERT_TRUE(sink_->wait_for_outcomes(++ended));
    const TurnOutcome outcome = sink_->outcomes().back();
    // No turn was recorded, so the outcome has no turn id. It carries the prompt and the agent
    // instead, which is what a window needs to restore the text and say which agent failed.
    EXPECT_EQ(outcome.turn, "");
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.prompt, "build it");
    EXPECT_TRUE(outcome.agent);
    EXPECT_EQ(outcome.agent, agent::agent_of(hub->core(), stream_));
    EXPECT_EQ(event_count(), before);
    EXPECT_FALSE(hub->is_busy(stream_));
    for (int tries = 0; tries < 250 && running(child); ++tries) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(running(child)) << "the agent's group was ended";
  }
}

TEST_F(Hub, AnAgentsSessionIsAnsweredAtOnceWhileItsAgentStarts) {
  const std::filesystem::path child_file = folder_.path() / "child.pid";
  // The stub never answers initialize, so a call that waited for the agent would block here until
  // the start limit.
  auto hub = make_stub_hub({{"STUB_INIT_HANG", "1"}, {"STUB_CHILD_PID", child_file.string()}});
  hub->set_start_limit(1500ms);
  // Each call answers what is known while the agent has not answered its handshake.
  for (int call = 0; call < 3; ++call) {
    auto view = hub->open_session(stream_);
    ASSERT_TRUE(view) << view.error().text();
    EXPECT_FALSE(view->started);
    EXPECT_EQ(view->agent_id, agent::agent_of(hub->core(), stream_));
  }
  pid_t child = pid_in(child_file);
  ASSERT_GT(child, 0);
  // The three calls were answered from what is already known. An agent that is not ready has no
  // session to announce, so the sink must not have heard of one.
  EXPECT_EQ(std::ranges::count(sink_->lines(), "session-changed"), 0);
  // The start behind the answers has the start limit too.
  for (int tries = 0; tries < 250 && running(child); ++tries) std::this_thread::sleep_for(20ms);
  // The loop allows about 5 s, well beyond the 1500 ms limit, for the abandoned start to be ended
  // together with the child.
  EXPECT_FALSE(running(child));
}

TEST_F(Hub, EscOnAPermissionEndsTheTurnAndADifferentPromptFoldsNothing) {
  auto hub = make_hub();
  escape_the_question(hub);
  // The earlier turn ended at its question, and this prompt differs from "ask", so no detour may
  // be recorded for the pair.
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
  EXPECT_EQ(records<qv_model::Detour>(), std::vector<qv_model::Detour>{});
}

TEST_F(Hub, StopTellsTheAgentBeforeItAnswersItsPendingQuestion) {
  // The stub writes the messages it receives to this file, one JSON object per line in order of
  // arrival, so the order can be read back after the turn.
  const std::filesystem::path heard = folder_.path() / "heard.jsonl";
  nlohmann::json ask = {{"request",
                         {{"method", "session/request_permission"},
                          {"params",
                           {{"toolCall", {{"toolCallId", "t1"}, {"title", "Write notes"}}},
                            {"options", {{{"optionId", "yes"}, {"name", "Yes"}, {"kind", "allow_once"}}}}}}}}};
  // The stub's script for the prompt has two steps: ask for a permission, then wait for the
  // cancel. The question is thus still open when the turn is stopped.
  auto hub = make_stub_hub({{"STUB_PROMPT", nlohmann::json::array({ask, {{"wait_cancel", true}}}).dump()},
                            {"STUB_RECORD", heard.string()}});
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) { return std::ranges::count(lines, "permission-request") > 0; }));
  ASSERT_TRUE(hub->cancel(stream_));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes().front().stop_reason, "cancelled");

  std::vector<std::string> order;
  std::ifstream in(heard);
  for (std::string line; std::getline(in, line);) {
    auto message = nlohmann::json::parse(line);
    if (message.value("method", "") == "session/cancel") order.push_back("cancel");
    // "stub-1" is the id of the stub's own request, so a message with that id is the hub's answer
    // to the question. A message without an id yields null here and does not match.
    if (message.value("id", nlohmann::json()) == "stub-1") {
      order.push_back("answer " + message["result"]["outcome"].value("outcome", ""));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"cancel", "answer cancelled"}));
}

// Another connection makes every write of events and settings to the store
// fail while it lives, as a full disk would.
class FullDisk {
 public:
  explicit FullDisk(const std::filesystem::path& store) {
    EXPECT_EQ(sqlite3_open(store.c_str(), &other_), SQLITE_OK);
    // The engine may be writing as the triggers come or go: wait for its lock.
    sqlite3_busy_timeout(other_, 30000);
    // The triggers are stored in the database itself and not in this connection, which is how they
    // also hit the engine's inserts. RAISE(ABORT) fails the statement with the given text, the one
    // the tests search for. Reads are unaffected.
    run("CREATE TRIGGER full_events BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
        "CREATE TRIGGER full_meta BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  }
  ~FullDisk() {
    // Closing the connection would leave the triggers in the file and the store would go on
    // failing, so they are dropped first.
    run("DROP TRIGGER full_events; DROP TRIGGER full_meta;");
    sqlite3_close(other_);
  }
  // A copy would share the handle, and the second destructor would drop triggers that are gone and
  // close a closed connection.
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  void run(const char* sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(other_, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // SQLite allocates the message when a statement fails, and the caller has to free it. After a
    // success it is still null, which sqlite3_free accepts.
    sqlite3_free(message);
  }
  sqlite3* other_ = nullptr;
};

TEST_F(Hub, AStoreThatCannotWriteEndsTheTurnWithItsErrorAndRefusesTheNextUntilItWritesAgain) {
  auto hub = make_hub();
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
  std::size_t kept = event_count();

  // Held in an optional so that the failure can be ended in the middle of the test: reset() runs
  // the destructor, and the store can write again.
  auto full = std::make_optional<FullDisk>(folder_.path() / "quorvell.sqlite3");

  // The prompt is kept before it is answered, so the store's refusal is the answer.
  auto unkept = AgentHub::start_turn(hub, stream_, "write notes.md two words", {});
  ASSERT_FALSE(unkept);
  EXPECT_NE(unkept.error().text().find("database or disk is full"), std::string::npos) << unkept.error().text();
  EXPECT_FALSE(hub->is_busy(stream_));

  auto refused = AgentHub::start_turn(hub, stream_, "hello", {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("database or disk is full"), std::string::npos) << refused.error().text();

  full.reset();
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
  // Two outcomes, from the first turn and this one. The two refused prompts reported theirs to the
  // caller and sent none to the sink.
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  EXPECT_EQ(sink_->outcomes().back().error, std::nullopt);
  EXPECT_EQ(sink_->outcomes().back().stop_reason, "end_turn");
  EXPECT_GT(event_count(), kept);  // nothing kept before the failure is gone
}

// The store starts failing while the agent works: the first thing of the turn
// that cannot be recorded ends it, with the store's error, and the next prompt
// is refused until the store writes again.
TEST_F(Hub, AWriteThatFailsMidTurnEndsTheTurnAtOnce) {
  auto hub = make_hub();
  start_and_hear(hub, "wait", "waiting");
  auto full = std::make_optional<FullDisk>(folder_.path() / "quorvell.sqlite3");
  // The agent answers what is steered into its turn, which can no longer be recorded.
  (void)AgentHub::follow_up_with(hub, stream_, "say something", {});
  ASSERT_TRUE(sink_->wait_for_outcomes(1)) << "the turn went on";
  auto ended = sink_->outcomes().back();
  ASSERT_TRUE(ended.error);
  EXPECT_NE(ended.error->find("database or disk is full"), std::string::npos) << *ended.error;
  EXPECT_FALSE(hub->is_busy(stream_));
  auto refused = AgentHub::start_turn(hub, stream_, "hello", {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("database or disk is full"), std::string::npos) << refused.error().text();

  // Once the store writes again the ended turn is recorded as ended, before the next one starts.
  full.reset();
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  // The end of the first turn could not be written when it happened. Two starts and two ends in
  // the log show that it was caught up on, with the store's error kept in it.
  auto starts = records<qv_model::TurnStart>();
  auto ends = records<qv_model::TurnEnd>();
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].turn_id, starts[0].turn_id);
  EXPECT_NE(ends[0].error.value_or("").find("database or disk is full"), std::string::npos);
  // The list begins at the first turn_end, so index 1 is the event right after it. A turn_start
  // there proves that the late end was written before the new turn opened.
  EXPECT_EQ(kinds_since("turn_end").at(1), "turn_start") << "the lost end comes before the next turn";
}

// A store that opened for reading only takes no prompt: each is refused with
// the store's error, and no turn runs.
TEST_F(Hub, AStoreOpenedForReadingOnlyRefusesEveryPrompt) {
  // What the store holds so far moves into its main file, which a reading-only connection reads.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder_.path() / "quorvell.sqlite3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  auto connection = qv_store::open_file_read_only(folder_.path() / "quorvell.sqlite3");
  ASSERT_TRUE(connection) << connection.error().text();
  auto store = qv_store::Store::init(std::move(*connection));
  ASSERT_TRUE(store) << store.error().text();
  ASSERT_TRUE(store->read_only());
  auto loaded = store->load_streams();
  ASSERT_TRUE(loaded);
  // A second engine beside the fixture's own, given the loaded logs so that it knows the stream.
  // make_hub() would use the writable engine, which is why the hub is built directly below.
  auto reading = std::make_shared<qv_model::Locked<Engine>>(
      "engine lock", Engine(std::move(*store), "me", std::nullopt, std::move(loaded->logs)));
  auto hub = AgentHub::new_(reading, sink_, true);
  // Asked twice, so that a first refusal which left the stream busy would show up as a different
  // error the second time.
  for (int prompt = 0; prompt < 2; ++prompt) {
    auto refused = AgentHub::start_turn(hub, stream_, "hello", {});
    ASSERT_FALSE(refused) << "prompt " << prompt;
    EXPECT_NE(refused.error().text().find("readonly"), std::string::npos) << refused.error().text();
    EXPECT_FALSE(hub->is_busy(stream_));
  }
  EXPECT_TRUE(sink_->outcomes().empty());
}

TEST_F(Hub, AFolderReachedThroughALinkKeepsItsAgent) {
  std::filesystem::create_directory_symlink(repo_, home_.path() / "link");
  auto hub = make_hub();
  auto first = hub->slots().slot(stream_, repo_);
  auto again = hub->slots().slot(stream_, home_.path() / "link");
  // Appending "." and an empty part spells the same folder with a trailing "/./". Slots must be
  // matched by the folder reached, not by the text of its path.
  auto dotted = hub->slots().slot(stream_, repo_ / "." / "");
  ASSERT_TRUE(first && again && dotted);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(first->get(), dotted->get());
  // One announcement for three requests: the later two found the agent of the first and started
  // nothing.
  EXPECT_EQ(std::ranges::count(sink_->lines(), std::string("session-changed")), 1);
}

TEST_F(Hub, BusyTestsOfAStreamWithoutAnAgentAreFalse) {
  auto hub = make_hub();
  EXPECT_FALSE(hub->is_busy(stream_));
  EXPECT_FALSE(hub->slots().slot_busy(stream_));
  EXPECT_FALSE(hub->slots().own_turn(stream_));
  // Cancelling a stream with nothing to stop counts as success and tells the window nothing.
  EXPECT_TRUE(hub->cancel(stream_));
  EXPECT_TRUE(sink_->lines().empty());
}

}  // namespace
}  // namespace qv_client_core

namespace qv_client_core::testing {
namespace {

TEST_F(HubFixture, AHubWithSummariesHandsItsTurnsOnAndItsThreadEndsWithIt) {
  // A hub made by new_ has no summaries, which sets the baseline for the hub made by
  // with_summaries below.
  EXPECT_FALSE(make_hub()->core().summaries.has_value());
  auto hub = AgentHub::with_summaries(engine_, sink_, true);
  ASSERT_TRUE(hub) << hub.error();
  EXPECT_TRUE((*hub)->core().summaries.has_value());
  auto outcome = (*hub)->turns().run_turn_as(stream_, "hello", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  // The hub's end closes the channel, so the thread ends and is joined here.
  hub->reset();
}

}  // namespace
}  // namespace qv_client_core::testing

namespace qv_client_core::testing {
namespace {

// A stream without a project has no snapshots: what its agent wrote through
// the client is what its turn reports, made or changed.
TEST_F(HubFixture, ATurnInTheScratchFolderReportsTheFilesItsAgentWrote) {
  // Set before the stream is made, because a stream without a repository needs a place for its
  // files, and this one lies inside the test's temporary folder.
  engine_->lock()->set_personal_root(folder_.path() / "data" / "projects");
  auto made = engine_->lock()->create_stream("", std::nullopt, 1000);
  ASSERT_TRUE(made) << made.error().text();
  auto hub = make_hub();
  struct Case {
    std::string prompt;
    std::uint64_t changed;
    std::vector<std::pair<std::string, std::string>> changes;  // op, path
  };
  // The cases build on each other in one stream. `changed` counts the files of the latest turn,
  // while `changes` lists the file changes of the whole log: after "hello" the count is 0, yet the
  // A and M from the two turns before are still there.
  for (const Case& c : std::vector<Case>{
           {"write notes.md two words", 1, {{"A", "notes.md"}}},
           {"write notes.md three more words", 1, {{"A", "notes.md"}, {"M", "notes.md"}}},
           {"hello", 0, {{"A", "notes.md"}, {"M", "notes.md"}}},
       }) {
    auto outcome = hub->turns().run_turn_as(made->id, c.prompt, {});
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->error, std::nullopt) << c.prompt;
    EXPECT_EQ(outcome->changed_files, c.changed) << c.prompt;
    std::vector<std::pair<std::string, std::string>> changes;
    // Taken after the turn has returned and released at the end of each pass, since the next turn
    // needs the engine to record its events.
    auto engine = engine_->lock();
    const StreamLog& log = **engine->log(made->id);
    for (const auto* event : log.ordered_of(qv_model::FileChange::KIND)) {
      if (auto change = qv_log::decoded<qv_model::FileChange>(log, *event)) changes.emplace_back(change->op, change->path);
    }
    EXPECT_EQ(changes, c.changes) << c.prompt;
  }
}

}  // namespace
}  // namespace qv_client_core::testing
