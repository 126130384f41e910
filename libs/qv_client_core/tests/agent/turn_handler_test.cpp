/*
 * Drives a TurnHandler as an agent connection would and checks what it reports to the window, what
 * it writes to the stream's log and what it answers. The fixture joins a real engine over a
 * temporary store with a Recorder in place of the window, and send feeds session updates in. A
 * turn runs from begin to finish: text gathers in numbered blocks, tool calls stay open until they
 * end, and finish records what is still pending. Updates that arrive between turns are either kept
 * for a woken turn or dropped. Permission requests block their caller, so those tests ask on a
 * second thread and answer from the first.
 */
#include "qv_client_core/agent/turn_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_fixture.hpp"

namespace qv_client_core {
namespace {

namespace acp = qv_agent::acp;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Update = acp::SessionUpdate;

// What the window would have heard, one line per report.
class Recorder : public Sink {
 public:
  void stream_changed(const std::string&) override { add("stream-changed"); }
  void agent_delta(const std::string&, const std::string& turn, std::uint32_t block, std::string_view kind,
                   const std::string& text) override {
    add("delta " + turn + " " + std::to_string(block) + " " + std::string(kind) + " " + text);
  }
  // Does not go through add: the request and its line must appear under one hold of the lock, and
  // locking this mutex twice on a thread is not allowed. The notification releases a test that
  // waits in request.
  void permission_requested(const PermissionView& view) override {
    std::lock_guard guard(lock_);
    requests_.push_back(view);
    lines_.push_back("permission-request " + view.id);
    changed_.notify_all();
  }
  void permission_closed(const std::string& id) override { add("permission-closed " + id); }
  void turn_finished(const TurnOutcome&) override { add("turn-finished"); }
  void session_changed(const SessionView& view) override {
    std::lock_guard guard(lock_);
    sessions_.push_back(view);
    lines_.push_back("session-changed");
  }
  // These two reports leave no line, so the exact comparisons of lines() do not depend on them.
  void sync_status(const nlohmann::ordered_json&) override {}
  void workspace_changed(const nlohmann::ordered_json&) override {}

  // Returns a copy made under the lock, because a permission request reports from another thread
  // while the test reads.
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<SessionView> sessions() {
    std::lock_guard guard(lock_);
    return sessions_;
  }
  // Forgets the lines only. Requests and session views stay, so the numbering used by request goes
  // on from the start of the test.
  void clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }
  // The `count`th request shown, waiting for it; a failed test rather than a hung one if it never comes.
  PermissionView request(std::size_t count = 1) {
    // The wait gives up the lock while it sleeps, which needs a unique_lock. The condition is
    // tested before sleeping, so a request shown earlier is found at once. count starts at 1.
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, std::chrono::seconds(20), [&] { return requests_.size() >= count; })) {
      throw std::runtime_error("no permission request was shown");
    }
    return requests_[count - 1];
  }

 private:
  void add(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<PermissionView> requests_;
  std::vector<SessionView> sessions_;
};

Update::AgentMessageChunk say(std::string text, std::optional<std::string> message_id = std::nullopt) {
  return {.text = std::move(text), .message_id = std::move(message_id)};
}
Update::AgentThoughtChunk think(std::string text) { return {.text = std::move(text)}; }
acp::ToolCall call(std::string id, std::string title) {
  return {.tool_call_id = std::move(id), .title = std::move(title)};
}
acp::ToolCallUpdate change(std::string id) { return {.tool_call_id = std::move(id)}; }
// Puts the tool name where the handler looks for it, under claudeCode in the call's meta.
Json tool_meta(const std::string& tool_name) { return Json{{"claudeCode", {{"toolName", tool_name}}}}; }

// Any outcome other than a selected option reads as nullopt, so a cancelled request is tested by
// comparing with nullopt.
std::optional<std::string> chosen(const acp::PermissionOutcome& outcome) {
  if (const auto* selected = std::get_if<acp::PermissionOutcome::Selected>(&outcome.value)) return selected->option_id;
  return std::nullopt;
}

// Holds one stream with its engine, sink, permissions and session state, all shared with the
// handler. A test can therefore replace the handler and go on with the same log.
class TurnHandlerTest : public ::testing::Test {
 protected:
  // The stream has to exist in the engine before a handler can record to it. Making it writes a
  // stream_meta event, which kinds and txns leave out. The slot's session is named "main", the
  // session that send uses unless told otherwise.
  TurnHandlerTest() {
    qv_store::Store store = testing::open_store(store_folder_.path() / "quorvell.sqlite3");
    engine_ =
        std::make_shared<qv_model::Locked<Engine>>("engine lock", Engine(std::move(store), "me", std::nullopt, {}));
    auto made = engine_->lock()->new_stream("a stream", std::nullopt, std::nullopt, std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    stream_ = made->id;
    session_->lock()->session = "main";
    handler_ = make_handler(stream_);
  }

  // The new handler starts without a turn and without runs but writes to the same log, so records
  // of an earlier handler remain. The root is made canonical because paths are compared with it by
  // component, and the tests build their file paths from the same canonical form.
  std::shared_ptr<TurnHandler> make_handler(const std::string& stream, bool relayed = false) {
    return std::make_shared<TurnHandler>(stream, fs::canonical(work_.path()), engine_, sink_, permissions_, session_,
                                         relayed);
  }

  // Wraps one kind of update in the variant and delivers it on the calling thread, so its effects
  // can be checked as soon as this returns.
  template <class T>
  void send(T update, const std::string& session = "main") {
    handler_->on_update(session, Update{.value = std::move(update)});
  }

  // Uses the fixture's one transaction id for whichever turn it begins. A test that must tell two
  // turns apart by transaction calls the handler's own begin.
  void begin(const std::string& turn_id = "t1", bool read_only = false) { handler_->begin(turn_id, txn_, read_only); }

  // Decodes the events of one record type in log order. The log is a reference into the engine, so
  // the lock is held until the copies are made; the caller gets values that later events do not
  // change.
  template <class R>
  std::vector<R> records() {
    auto engine = engine_->lock();
    const StreamLog& log = **engine->log(stream_);
    std::vector<R> found;
    for (const Event* event : log.ordered_of(R::KIND)) found.push_back(*qv_log::decoded<R>(log, *event));
    return found;
  }

  // The kinds of the events recorded after the stream was made, in log order.
  std::vector<std::string> kinds() {
    auto engine = engine_->lock();
    std::vector<std::string> found;
    for (const Event* event : (*engine->log(stream_))->ordered()) {
      if (event->header().kind != qv_model::KnownKind::stream_meta) found.emplace_back(event->header().kind.as_str());
    }
    return found;
  }

  // Skips the same events as kinds, so the two lists match position by position.
  std::vector<TxnId> txns() {
    auto engine = engine_->lock();
    std::vector<TxnId> found;
    for (const Event* event : (*engine->log(stream_))->ordered()) {
      if (event->header().kind != qv_model::KnownKind::stream_meta) found.push_back(event->header().txn);
    }
    return found;
  }

  // Members are destroyed in reverse order, so the folders declared first outlive the engine and
  // the handler that work in them.
  qv_testing::TempDir store_folder_;
  qv_testing::TempDir work_;
  SharedEngine engine_;
  std::string stream_;
  std::shared_ptr<Recorder> sink_ = std::make_shared<Recorder>();
  std::shared_ptr<Permissions> permissions_ = std::make_shared<Permissions>();
  std::shared_ptr<qv_model::Locked<SessionState>> session_ =
      std::make_shared<qv_model::Locked<SessionState>>("session lock");
  std::shared_ptr<TurnHandler> handler_;
  TxnId txn_ = TxnId::new_();
};

// Text

TEST_F(TurnHandlerTest, TextIsShownAsItComesAndRecordedPerBlock) {
  begin();
  send(say("Hel"));
  send(say("lo"));
  EXPECT_TRUE(records<qv_model::AgentMessage>().empty()) << "a block is recorded when it ends";
  // A thought after message text ends the message block: "Hello" is recorded as block 0 and the
  // thought opens block 1. No further message text is needed for that; finish does the same for
  // the thought.
  send(think("hm"));
  handler_->finish();

  EXPECT_EQ(sink_->lines(), (std::vector<std::string>{"delta t1 0 message Hel", "delta t1 0 message lo",
                                                      "stream-changed", "delta t1 1 thought hm", "stream-changed"}));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"agent_message", "thought"}));
  EXPECT_EQ(records<qv_model::AgentMessage>(),
            (std::vector<qv_model::AgentMessage>{{.turn_id = "t1", .block = 0, .text = "Hello"}}));
  EXPECT_EQ(records<qv_model::Thought>(),
            (std::vector<qv_model::Thought>{{.turn_id = "t1", .block = 1, .text = "hm"}}));
  // Both records carry the transaction given to begin, although one was written in the middle of
  // the turn and the other at its end.
  EXPECT_EQ(txns(), (std::vector<TxnId>{txn_, txn_}));
}

// An open block with no text differs from no block at all: the first is recorded as an empty
// message, the second leaves nothing.
TEST_F(TurnHandlerTest, AnEmptyChunkStillOpensABlock) {
  begin();
  send(say(""));
  handler_->finish();
  EXPECT_EQ(records<qv_model::AgentMessage>(),
            (std::vector<qv_model::AgentMessage>{{.turn_id = "t1", .block = 0, .text = ""}}));
}

TEST_F(TurnHandlerTest, KeepsTheLastMessageIdUntilTheNextTurn) {
  begin();
  send(say("a", "m1"));
  // A chunk without an id leaves the one seen before, so "m1" still holds after it.
  send(say("b"));
  EXPECT_EQ(*handler_->message_id.lock(), "m1");
  send(say("c", "m2"));
  handler_->finish();
  EXPECT_EQ(*handler_->message_id.lock(), "m2") << "the turn's end reads it after finish";
  // finish leaves the id in place for its reader and only the next begin resets it. Clearing it in
  // finish would lose "m2" before it could be read.
  begin("t2");
  EXPECT_EQ(*handler_->message_id.lock(), std::nullopt);
}

// Turns

TEST_F(TurnHandlerTest, FinishingTwiceRecordsOnce) {
  begin();
  send(say("x"));
  auto first = handler_->finish();
  std::uint64_t finished = handler_->finished_ms.load();
  EXPECT_NE(finished, 0u);
  auto events = kinds().size();
  // The second finish finds no turn: it returns no files, adds no event and leaves the time of the
  // first one standing.
  EXPECT_TRUE(handler_->finish().empty());
  EXPECT_EQ(kinds().size(), events);
  EXPECT_EQ(handler_->finished_ms.load(), finished);
  EXPECT_EQ(handler_->current(), std::nullopt);
}

TEST_F(TurnHandlerTest, BeginningAgainDropsTheOpenTurnUnrecorded) {
  begin("t1");
  send(say("lost"));
  // The call ends the text block before it, so this first text does reach the log. What the second
  // begin drops is the text sent after the call and the result that finish would have written for
  // c1.
  send(call("c1", "Read a.rs"));
  auto before = kinds();
  EXPECT_EQ(before, (std::vector<std::string>{"agent_message", "tool_call"}));
  send(say("also lost"));

  TxnId second = TxnId::new_();
  // Takes a transaction of its own, so that current can show that both the turn id and the
  // transaction were replaced.
  handler_->begin("t2", second, false);
  EXPECT_EQ(handler_->current(), (std::pair{std::string("t2"), second}));
  handler_->finish();
  EXPECT_EQ(kinds(), before) << "neither the pending text nor the open call of t1 is recorded";
}

TEST_F(TurnHandlerTest, TakesInASteeredPromptAfterThePendingText) {
  begin();
  send(say("working"));
  sink_->clear();
  TxnId steer = TxnId::new_();
  // The text gathered so far is recorded before the prompt, so the log keeps the order in which
  // things were said. That text belongs to the turn's transaction, while the prompt and its
  // attachments share the one passed in here.
  auto taken = handler_->took_in(
      qv_model::Prompt{.turn_id = "t1", .text = "also this", .attachments = {"a.txt", "b.txt"}, .steered = true},
      {qv_model::Attachment{.turn_id = "t1", .name = "a.txt", .data = {'a'}},
       qv_model::Attachment{.turn_id = "t1", .name = "b.txt", .data = {'b'}}},
      steer);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(kinds(), (std::vector<std::string>{"agent_message", "prompt", "attachment", "attachment"}));
  EXPECT_EQ(txns(), (std::vector<TxnId>{txn_, steer, steer, steer}));
  EXPECT_EQ(sink_->lines(), (std::vector<std::string>{"stream-changed", "stream-changed"}))
      << "one for the flushed text, one for the prompt with its attachments";
  // The flushed text was block 0, so text after the steered prompt opens block 1 instead of
  // joining "working".
  send(say("more"));
  handler_->finish();
  EXPECT_EQ(records<qv_model::AgentMessage>().back().block, 1u);

  // This handler names a stream the engine does not hold, and the failure comes back as an error
  // value, not as an exception.
  auto lost = make_handler("no-such-stream")->took_in(qv_model::Prompt{.turn_id = "t1", .text = "x"}, {}, steer);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), EngineError::Kind::UnknownStream);
}

TEST_F(TurnHandlerTest, TheTurnsActivityNamesAnOpenCallAndTheCommandItRuns) {
  EXPECT_FALSE(handler_->activity()) << "no turn under way";
  begin();
  auto quiet = handler_->activity();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->turn_id, "t1");
  EXPECT_GT(quiet->started_ms, 0u);
  EXPECT_EQ(quiet->call, std::nullopt);

  send(call("c0", ""));
  EXPECT_EQ(handler_->activity()->call, "c0") << "without a title the call's id is shown";
  acp::ToolCall shell = call("c1", "Run the tests");
  shell.raw_input = Json{{"command", "make test > build.log"}};
  // c0 is still open as well. c1 is shown, which here is both the call opened last and the last by
  // id. The command is the text of the input's command member, unshortened.
  send(shell);
  auto running = handler_->activity();
  EXPECT_EQ(running->call, "Run the tests");
  EXPECT_EQ(running->command, "make test > build.log");
  handler_->finish();
  EXPECT_FALSE(handler_->activity());
}

// Session state

TEST_F(TurnHandlerTest, UsageAndSettingsOfTheSlotsOwnSession) {
  // No turn is begun in this test: usage and settings belong to the session and take effect
  // outside turns too.
  Update::UsageUpdate usage{.used = 10, .size = 100};
  send(usage);
  EXPECT_EQ(session_->lock()->usage, UsageView::from_update(usage));
  send(Update::UsageUpdate{.used = 99, .size = 100}, "other");
  EXPECT_EQ(session_->lock()->usage, UsageView::from_update(usage)) << "another session's usage is not the slot's";
  send(Update::UsageUpdate{.used = 20, .size = 100}, "");
  EXPECT_EQ(session_->lock()->usage->context_used, 20u) << "an update without a session id is the slot's";

  acp::ConfigOption mode{.id = "mode", .name = "Mode", .kind = {acp::ConfigKind::Boolean{.current = true}}};
  send(Update::ConfigOptionUpdate{.options = {mode}});
  // An empty option list does not wipe the settings known so far, and a list from another session
  // is ignored like its usage.
  send(Update::ConfigOptionUpdate{.options = {}});
  send(Update::ConfigOptionUpdate{.options = {acp::ConfigOption{.id = "other"}}}, "other");
  EXPECT_EQ(session_->lock()->config, std::vector<acp::ConfigOption>{mode});

  // Six updates were sent and three took effect: usage 10, usage 20 and the one option. An ignored
  // update must not report a change either.
  EXPECT_EQ(sink_->lines(), (std::vector<std::string>(3, "session-changed")));
  auto views = sink_->sessions();
  EXPECT_EQ(views.back().stream, stream_);
  EXPECT_EQ(views.back().config, std::vector<acp::ConfigOption>{mode});

  // The relayed handler shares the session state, so usage still moves to 30, but the number of
  // reported lines stays at 3.
  handler_ = make_handler(stream_, true);
  send(Update::UsageUpdate{.used = 30, .size = 100});
  EXPECT_EQ(session_->lock()->usage->context_used, 30u);
  EXPECT_EQ(sink_->lines().size(), 3u) << "a relayed session shows no session view";
}

// The session "sub" was never spawned as a subagent, so its text and call are filed as the main
// agent's own, without a parent. Its usage is dropped, since it would overwrite the figures of the
// slot's session.
TEST_F(TurnHandlerTest, AnUnannouncedSessionWorksAsTheMainAgentButSetsNoUsage) {
  begin();
  send(Update::UsageUpdate{.used = 5, .size = 10}, "sub");
  send(say("from a subagent"), "sub");
  send(call("c1", "Read"), "sub");
  handler_->finish();
  EXPECT_EQ(session_->lock()->usage, std::nullopt);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"agent_message", "tool_call", "tool_result"}));
}

// Each update sets heard_ms, but only work by the agent, meaning text, thoughts, tool calls and
// plans, clears nudged. Usage, settings, the author's own text and unknown kinds show that the
// connection lives, not that the agent has moved on.
TEST_F(TurnHandlerTest, ActivityAnswersANudge) {
  struct Case {
    const char* what;
    Update update;
    bool clears;
  };
  const std::vector<Case> cases = {
      {"message", {say("x")}, true},
      {"thought", {think("x")}, true},
      {"tool call", {call("c", "t")}, true},
      {"plan", {Update::Plan{.update = Json::object()}}, true},
      {"usage", {Update::UsageUpdate{}}, false},
      {"settings", {Update::ConfigOptionUpdate{}}, false},
      {"the author's own text", {Update::UserMessageChunk{.text = "x"}}, false},
      {"an unknown kind", {Update::Other{.kind = "new_thing"}}, false},
  };
  begin();
  for (const Case& c : cases) {
    // Both marks are put back before each case, since all cases run in one turn and a value left
    // by the case before would hide a failure.
    handler_->nudged = true;
    handler_->heard_ms = 0;
    handler_->on_update("main", c.update);
    EXPECT_EQ(handler_->nudged.load(), !c.clears) << c.what;
    EXPECT_NE(handler_->heard_ms.load(), 0u) << c.what;
  }
  // Beginning a turn clears the mark too, so a nudge given in the old turn does not carry over.
  handler_->nudged = true;
  begin("t2");
  EXPECT_FALSE(handler_->nudged.load());
}

// Between turns

TEST_F(TurnHandlerTest, UpdatesBetweenTurnsWakeTheHubOnceAndWaitForItsTurn) {
  int wakes = 0;
  // Having a wake callback is what makes the handler keep updates between turns. The return value
  // tells whether this callback was taken; a second one is refused and never called here.
  EXPECT_TRUE(handler_->set_wake([&] { ++wakes; }));
  EXPECT_FALSE(handler_->set_wake([] {})) << "the first callback stays";
  send(say("a"));
  send(Update::UsageUpdate{.used = 1, .size = 2});  // taken as it comes, not kept for the turn
  send(say("b"));
  send(say("c"));
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(handler_->wake_pending.load());
  EXPECT_EQ(sink_->lines(), std::vector<std::string>{"session-changed"}) << "no text is shown between turns";

  // The kept chunks run through the new turn in the order they came, so they are shown under "own"
  // and join into the single block "abc". The usage line is not repeated, because that update was
  // applied on arrival.
  begin("own");
  handler_->finish();
  EXPECT_EQ(sink_->lines(),
            (std::vector<std::string>{"session-changed", "delta own 0 message a", "delta own 0 message b",
                                      "delta own 0 message c", "stream-changed"}));
  EXPECT_EQ(records<qv_model::AgentMessage>(),
            (std::vector<qv_model::AgentMessage>{{.turn_id = "own", .block = 0, .text = "abc"}}));
}

// Without a callback nobody would begin a turn for these updates, so they are not kept, and the
// turn begun later starts empty.
TEST_F(TurnHandlerTest, UpdatesBetweenTurnsAreDroppedWithoutAWake) {
  send(say("a"));
  send(call("c1", "Read"));
  begin();
  handler_->finish();
  EXPECT_TRUE(kinds().empty());
  EXPECT_FALSE(handler_->wake_pending.load());
}

// Files

TEST_F(TurnHandlerTest, AReadOnlyTurnReadsButDoesNotWrite) {
  fs::path file = fs::canonical(work_.path()) / "a.txt";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the handler reads it.
  std::ofstream(file) << "before\n";
  begin("t1", true);
  auto refused = handler_->write_text_file({.path = file.string(), .content = "after\n"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "this turn answers a teammate's question: files may be read, not written");
  auto read = handler_->read_text_file({.path = file.string()});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "before\n");
  // The refused write is not noted, so the turn reports no written files.
  EXPECT_TRUE(handler_->finish().empty());
}

TEST_F(TurnHandlerTest, NotesEachWrittenPathOnce) {
  fs::path root = fs::canonical(work_.path());
  // Served but not noted, as no turn is open. It also makes the file exist, which is why the
  // turn's own write to it is later reported as a change and not as a new file.
  ASSERT_TRUE(handler_->write_text_file({.path = (root / "early.txt").string(), .content = "x"}))
      << "a write between turns is served";
  begin();
  // The first write makes the file, and its folder with it. The second finds the file there, yet
  // the note must still say that this turn made it, so it is the first write that decides.
  ASSERT_TRUE(handler_->write_text_file({.path = (root / "src/a.txt").string(), .content = "1"}));
  ASSERT_TRUE(handler_->write_text_file({.path = (root / "src/a.txt").string(), .content = "2"}));
  ASSERT_TRUE(handler_->write_text_file({.path = (root / "early.txt").string(), .content = "y"}));
  auto outside = handler_->write_text_file({.path = "/elsewhere/b.txt", .content = "x"});
  EXPECT_FALSE(outside);
  // A relative path is refused outright and not resolved against the working folder.
  auto relative = handler_->write_text_file({.path = "b.txt", .content = "x"});
  EXPECT_FALSE(relative);
  // Made by this turn, though written twice; changed by it, made before.
  EXPECT_EQ(handler_->finish(), (WrittenFiles{{"early.txt", false}, {"src/a.txt", true}}));
  EXPECT_EQ(*handler_->read_text_file({.path = (root / "src/a.txt").string()}), "2");
}

// Comparing text would place /a/bc inside /a/b, since one string begins with the other; by
// components b and bc differ. The root itself gives an empty path, not nullopt, and a trailing or
// doubled slash makes no difference.
TEST(TurnHandlerRelative, ComparesWholeComponents) {
  struct Case {
    fs::path root;
    fs::path path;
    std::optional<std::string> relative;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a/b/c/d.txt", "c/d.txt"},   {"/a/b", "/a/bc", std::nullopt},
      {"/a/b", "/a/b", ""},                  {"/a/b/", "/a/b//c", "c"},
      {"/a/b", "/a", std::nullopt},          {"/a/b", "/x/a/b/c", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TurnHandler::relative(c.root, c.path), c.relative) << c.path;
}

// Tool calls

TEST_F(TurnHandlerTest, AProgressUpdateRecordsNothing) {
  begin();
  send(call("c1", "Read a.rs"));
  auto progress = change("c1");
  // This status does not end the call, and the update brings no new title or input, so there is
  // nothing to announce or to close.
  progress.status = "in_progress";
  send(progress);
  EXPECT_EQ(records<qv_model::ToolCall>(),
            (std::vector<qv_model::ToolCall>{{.turn_id = "t1", .call_id = "c1", .title = "Read a.rs"}}));
  EXPECT_TRUE(records<qv_model::ToolResult>().empty());
}

// A call is announced again only if an update really changes what the announcement shows. Each new
// record is written from the merged state, so calls[1] still has the kind and input that the
// retitling update did not carry.
TEST_F(TurnHandlerTest, ANewTitleOrInputAnnouncesTheCallAgain) {
  begin();
  auto first = call("c1", "Edit");
  first.kind = "edit";
  first.raw_input = Json{{"path", "a.rs"}};
  send(first);

  auto untitled = change("c1");
  untitled.title = "";
  untitled.raw_input = Json::object();
  send(untitled);
  // The diff is merged into the open call without a record. It comes to light only in the result
  // below, because the completing update has no content of its own.
  auto content_only = change("c1");
  content_only.content = std::vector<Json>{Json{{"type", "diff"}, {"path", "a.rs"}, {"newText", "new"}}};
  send(content_only);
  EXPECT_EQ(records<qv_model::ToolCall>().size(), 1u) << "an empty title, an empty input and content change nothing";

  auto retitled = change("c1");
  retitled.title = "Edit a.rs";
  send(retitled);
  auto new_input = change("c1");
  new_input.raw_input = Json{{"path", "b.rs"}};
  send(new_input);
  auto calls = records<qv_model::ToolCall>();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (qv_model::ToolCall{.turn_id = "t1",
                                          .call_id = "c1",
                                          .title = "Edit a.rs",
                                          .tool_kind = "edit",
                                          .input = R"({"path":"a.rs"})"}));
  EXPECT_EQ(calls[2].input, R"({"path":"b.rs"})");

  auto done = change("c1");
  done.status = "completed";
  send(done);
  auto results = records<qv_model::ToolResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].diffs, (std::vector<qv_model::ToolDiff>{{.path = "a.rs", .new_text = "new"}}))
      << "the content of the earlier update";
  EXPECT_EQ(results[0].status, "completed");
}

TEST_F(TurnHandlerTest, AnEndingUpdateRecordsTheResult) {
  struct Case {
    const char* what;
    std::string status;
    std::optional<Json> raw_output;
    std::optional<std::string> output;
  };
  const std::vector<Case> cases = {
      {"text members", "completed", Json{{"stdout", "a"}, {"stderr", "b"}, {"exit", 1}}, "a\nb"},
      {"no text member", "failed", Json{{"exit", 1}}, R"({"exit":1})"},
      {"null output", "completed", Json(nullptr), "from content"},
  };
  begin();
  for (const Case& c : cases) {
    // The case name doubles as the call id, so each case opens a new call and back() below is the
    // result just written.
    auto opened = call(c.what, "Run");
    // Every call has this text, but only the null output falls back to it. With {"exit":1} the raw
    // output is dumped as JSON and the content is ignored.
    opened.content = {Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", "from content"}}}}};
    send(opened);
    auto ended = change(c.what);
    ended.status = c.status;
    ended.raw_output = c.raw_output;
    send(ended);
    auto result = records<qv_model::ToolResult>().back();
    EXPECT_EQ(result.call_id, c.what);
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.output, c.output) << c.what;
  }
  handler_->finish();
  EXPECT_EQ(records<qv_model::ToolResult>().size(), cases.size()) << "ended calls are not closed again";
}

// The calls are opened as b, a, z and closed as a, b, z, so the order comes from the ids and not
// from the time of opening.
TEST_F(TurnHandlerTest, FinishClosesOpenCallsInIdOrder) {
  begin();
  send(call("b", "second"));
  send(call("a", "first"));
  auto other_case = change("b");
  // Status is compared exactly, so the capital letter leaves b open until finish closes it.
  other_case.status = "Completed";  // not an end
  send(other_case);
  // An update for an id never announced opens the call, writing a tool_call record first so that
  // its later result has a call to belong to.
  auto unannounced = change("z");
  unannounced.title = "Found late";
  send(unannounced);
  EXPECT_EQ(records<qv_model::ToolCall>().back(),
            (qv_model::ToolCall{.turn_id = "t1", .call_id = "z", .title = "Found late"}));
  EXPECT_TRUE(records<qv_model::ToolResult>().empty());

  handler_->finish();
  auto results = records<qv_model::ToolResult>();
  ASSERT_EQ(results.size(), 3u);
  // A call left open by the agent is closed as completed, with no output.
  EXPECT_EQ(results[0],
            (qv_model::ToolResult{.turn_id = "t1", .call_id = "a", .status = "completed", .title = "first"}));
  EXPECT_EQ(results[1].call_id, "b");
  EXPECT_EQ(results[2].call_id, "z");
}

// Announcements and results take the tool name from different places: the second tool_call record
// reads its own meta and says Grep, while the merged state keeps Read from the first. The title
// follows the usual rule, so the newer one wins.
TEST_F(TurnHandlerTest, ARepeatedCallKeepsTheFirstToolName) {
  begin();
  auto first = call("c1", "Read");
  first.meta = tool_meta("Read");
  send(first);
  auto again = call("c1", "Read again");
  again.meta = tool_meta("Grep");
  send(again);
  auto calls = records<qv_model::ToolCall>();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].tool_name, "Grep") << "each announcement names its own tool";
  handler_->finish();
  EXPECT_EQ(records<qv_model::ToolResult>().at(0).tool_name, "Read");
  EXPECT_EQ(records<qv_model::ToolResult>().at(0).title, "Read again");
}

TEST_F(TurnHandlerTest, ACallEndsTheTextBlockBeforeIt) {
  begin();
  send(say("looking"));
  auto planned = call("c1", "Plan");
  planned.raw_input = Json{{"plan", "1. read\n2. fix"}};
  send(planned);
  send(say("done"));
  handler_->finish();
  // The call stays open past the second text, so its result comes last, from finish. Calls take no
  // block number: the texts are blocks 0 and 1.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"agent_message", "tool_call", "agent_message", "tool_result"}));
  EXPECT_EQ(records<qv_model::ToolCall>().at(0).plan, "1. read\n2. fix");
  EXPECT_EQ(records<qv_model::AgentMessage>().at(1).block, 1u);
}

// A SendMessage call need not get an ending update, so the next text from the same scope closes
// it. m2 has a parent and is in that parent's scope: opening it does not close m1, and the main
// agent's text does not close m2.
TEST_F(TurnHandlerTest, AMessageCallIsClosedWhenTheAgentMovesOn) {
  begin();
  auto message = call("m1", "SendMessage");
  message.meta = tool_meta("SendMessage");
  send(message);
  auto nested = call("m2", "SendMessage");
  nested.meta = Json{{"claudeCode", {{"toolName", "SendMessage"}, {"parentToolUseId", "agent:s1"}}}};
  send(nested);
  EXPECT_TRUE(records<qv_model::ToolResult>().empty()) << "the calls are of different scopes";
  send(say("answered"));
  auto results = records<qv_model::ToolResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].call_id, "m1");
  EXPECT_EQ(results[0].status, "completed");
}

// Subagents

Update::SubagentSpawned spawn(std::string session, std::string name, std::optional<std::string> prompt = std::nullopt) {
  return {.subagent_session_id = std::move(session), .name = std::move(name), .task = "find the parser",
          .prompt = std::move(prompt)};
}
Update::SubagentStateUpdate ended(std::string session, std::string state = "completed") {
  return {.subagent_session_id = std::move(session), .state = std::move(state)};
}
// Builds a message whose addressee is in the input's "to" member, the member matched against a
// subagent's session and name. It has no parent, so its scope comes from the session it is sent
// under.
acp::ToolCall message_to(std::string id, std::string to) {
  auto message = call(std::move(id), "SendMessage");
  message.meta = tool_meta("SendMessage");
  message.raw_input = Json{{"to", std::move(to)}, {"message", "go on"}};
  return message;
}

// Spawning writes an ordinary tool_call whose id is "agent:" and the session id, so s1 becomes
// agent:s1. The input is made up from the task and the prompt, and a missing prompt is written as
// null, not left out.
TEST_F(TurnHandlerTest, ASpawnedSubagentIsRecordedAsACallOfItsOwn) {
  struct Case {
    std::optional<std::string> prompt;
    std::string input;
  };
  const Case cases[] = {
      {"look in src", R"({"description":"find the parser","prompt":"look in src"})"},
      {std::nullopt, R"({"description":"find the parser","prompt":null})"},
  };
  for (const Case& c : cases) {
    // A new handler starts with no runs, so the count of 1 holds for both cases. The log is
    // shared, which is why the newest call is looked up with back().
    handler_ = make_handler(stream_);
    begin();
    send(spawn("s1", "explorer", c.prompt));
    auto calls = records<qv_model::ToolCall>();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (qv_model::ToolCall{.turn_id = "t1", .call_id = "agent:s1", .title = "explorer",
                                                .tool_kind = "think", .input = c.input, .tool_name = "Agent"}));
    auto runs = handler_->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].call, "agent:s1");
    EXPECT_EQ(runs[0].turn, "t1");
    EXPECT_FALSE(runs[0].ended);
    EXPECT_EQ(handler_->running_subagents(), 1u);
  }
}

TEST_F(TurnHandlerTest, ASubagentsCallsAreFiledUnderItsRunAndItsTextBecomesItsResult) {
  begin();
  send(spawn("s1", "explorer"));
  auto read = call("r1", "Read parser.rs");
  // Names a parent that must not win: for a call from a spawned session the run's own call
  // replaces it.
  read.meta = Json{{"claudeCode", {{"toolName", "Read"}, {"parentToolUseId", "elsewhere"}}}};
  send(read, "s1");
  // The subagent's text is gathered in its run without being shown as a delta, and the pieces
  // "found " and "it" become the output of the run's result.
  send(say("found "), "s1");
  send(say("it"), "s1");
  sink_->clear();
  send(ended("s1"));

  auto calls = records<qv_model::ToolCall>();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].call_id, "r1");
  EXPECT_EQ(calls[1].parent_call, "agent:s1") << "the run's call, whatever the agent's meta named";
  EXPECT_TRUE(records<qv_model::AgentMessage>().empty()) << "a subagent's text is not a message of the turn";
  auto results = records<qv_model::ToolResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (qv_model::ToolResult{.turn_id = "t1", .call_id = "agent:s1", .status = "completed",
                                              .output = "found it", .title = "explorer", .tool_kind = "think",
                                              .tool_name = "Agent"}));
  // Ending the run gives one report, for its result. r1 never ended and gets no result here, since
  // the end of a run does not close the calls made in it.
  EXPECT_EQ(sink_->lines(), (std::vector<std::string>{"stream-changed"}));
  auto runs = handler_->runs();
  EXPECT_EQ(runs[0].steps, 1u);
  EXPECT_EQ(runs[0].doing, "Read parser.rs");
  ASSERT_TRUE(runs[0].ended);
  EXPECT_EQ(runs[0].ended->second, "completed");
  EXPECT_EQ(handler_->running_subagents(), 0u);

  // The state of the first end stands; a later one, even with another state, writes no second
  // result.
  send(ended("s1", "failed"));
  EXPECT_EQ(records<qv_model::ToolResult>().size(), 1u) << "a run ends once";
}

// Only "completed" and "failed" appear as results in these cases, so a cancelled run is filed as
// failed.
TEST_F(TurnHandlerTest, ASubagentsEndStateGivesItsResultStatus) {
  struct Case {
    const char* state;
    const char* status;
  };
  const Case cases[] = {{"completed", "completed"}, {"failed", "failed"}, {"cancelled", "failed"}};
  for (const Case& c : cases) {
    // The session id differs per case, because one handler serves them all and a run that has
    // ended does not end again.
    std::string session = std::string("s-") + c.state;
    begin();
    send(spawn(session, "explorer"));
    send(ended(session, c.state));
    auto results = records<qv_model::ToolResult>();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().status, c.status) << c.state;
    EXPECT_EQ(results.back().output, std::nullopt) << "a run that said nothing has no output";
  }
}

// The second spawn arrives on the session of the first subagent, and that session decides the
// parent, both in the recorded call and in the run.
TEST_F(TurnHandlerTest, ASubagentSpawnedBySubagentRunsUnderIt) {
  begin();
  send(spawn("s1", "explorer"));
  send(spawn("s2", "reader"), "s1");
  auto calls = records<qv_model::ToolCall>();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].parent_call, "agent:s1");
  EXPECT_EQ(handler_->runs()[1].parent, "agent:s1");
}

// A message is closed early once its addressee is seen to act on it: at the spawn if it was
// waiting under that name, or at the end of the run if it was sent while the subagent ran.
// Otherwise it waits for the main agent's next text.
TEST_F(TurnHandlerTest, AMessageToASubagentClosesWhenItIsSpawnedOrEnds) {
  struct Case {
    const char* to;
    bool sent_before_spawn;
    bool closed_at_spawn;
    bool closed_at_end;
  };
  const Case cases[] = {
      {"explorer", true, true, true},  // its name
      {"s1", false, false, true},      // its session, once it runs
      {"other", true, false, false},   // another agent: open until the main agent moves on
  };
  for (const Case& c : cases) {
    handler_ = make_handler(stream_);
    // The addressee serves as the turn id. Every case uses the call id m1 in the same log, so
    // closed has to check the turn to avoid finding the result of an earlier case.
    begin(c.to);
    auto closed = [&] {
      for (const auto& result : records<qv_model::ToolResult>()) {
        if (result.call_id == "m1" && result.turn_id == c.to) return true;
      }
      return false;
    };
    if (c.sent_before_spawn) send(message_to("m1", c.to));
    send(spawn("s1", "explorer"));
    if (!c.sent_before_spawn) send(message_to("m1", c.to));
    EXPECT_EQ(closed(), c.closed_at_spawn) << c.to;
    send(ended("s1"));
    EXPECT_EQ(closed(), c.closed_at_end) << c.to;
    send(say("moving on"));
    EXPECT_TRUE(closed()) << c.to;
    handler_->finish();
  }
}

// Both messages go to an agent that is never spawned, so only text can close them. The text comes
// from s1 and closes m-sub, which was sent from s1; m-main waits for the main agent.
TEST_F(TurnHandlerTest, ASubagentsTextClosesOnlyTheMessagesOfItsScope) {
  begin();
  send(message_to("m-main", "somebody"));
  send(spawn("s1", "explorer"));
  auto nested = message_to("m-sub", "somebody");
  send(nested, "s1");
  send(say("done"), "s1");
  std::vector<std::string> closed;
  for (const auto& result : records<qv_model::ToolResult>()) closed.push_back(result.call_id);
  EXPECT_EQ(closed, (std::vector<std::string>{"m-sub"}));
}

// Sets the parent and keeps the other members, replacing "x" but leaving toolName and "other".
// Meta that is missing or not an object is replaced by a new object, while a claudeCode member
// that is not an object stays as it is and no parent is set.
TEST(SubagentMeta, UnderSetsTheParentOfAnyMeta) {
  struct Case {
    std::optional<Json> meta;
    Json expected;
  };
  const Case cases[] = {
      {std::nullopt, Json{{"claudeCode", {{"parentToolUseId", "agent:s1"}}}}},
      {Json("text"), Json{{"claudeCode", {{"parentToolUseId", "agent:s1"}}}}},
      {Json{{"claudeCode", {{"toolName", "Read"}, {"parentToolUseId", "x"}}}, {"other", 1}},
       Json{{"claudeCode", {{"toolName", "Read"}, {"parentToolUseId", "agent:s1"}}}, {"other", 1}}},
      {Json{{"claudeCode", 3}}, Json{{"claudeCode", 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(subagents::under(c.meta, "agent:s1"), c.expected) << c.expected.dump();
}

// The addressee must equal the session id or the name in full: "s" does not match s1. An empty or
// non-text "to", a missing input or a tool other than SendMessage never matches.
TEST(SubagentMessages, AMessageIsToASubagentByItsSessionAGenerationOfItOrItsName) {
  struct Case {
    std::optional<Json> input;
    const char* tool;
    bool expected;
  };
  const Case cases[] = {
      {Json{{"to", "s1"}}, "SendMessage", true},
      {Json{{"to", "explorer"}}, "SendMessage", true},
      {Json{{"to", "s"}}, "SendMessage", false},
      {Json{{"to", ""}}, "SendMessage", false},
      {Json{{"to", 5}}, "SendMessage", false},
      {std::nullopt, "SendMessage", false},
      {Json{{"to", "s1"}}, "Read", false},
  };
  for (const Case& c : cases) {
    CallState state{.tool_name = c.tool, .input = c.input};
    EXPECT_EQ(subagents::is_message_to(state, "s1", "explorer"), c.expected) << (c.input ? c.input->dump() : "none");
  }
  // A session id may carry a generation suffix. A message to s1 still reaches s1:generation:3,
  // even though neither the full id nor the name explorer-3 equals the addressee.
  CallState generation{.tool_name = "SendMessage", .input = Json{{"to", "s1"}}};
  EXPECT_TRUE(subagents::is_message_to(generation, "s1:generation:3", "explorer-3"));
}

// Permission requests

class PermissionRequest : public TurnHandlerTest {
 protected:
  // Offers one option for each way of answering. The option ids differ from the kinds, so a test
  // can tell whether an id or a kind was returned or recorded.
  acp::PermissionRequest request(std::optional<std::string> title = "Run tests") {
    acp::ToolCallUpdate asked{.tool_call_id = "c1", .title = std::move(title), .kind = "execute"};
    return {.session_id = "main",
            .tool_call = asked,
            .options = {{.option_id = "a1", .name = "Allow once", .kind = "allow_once"},
                        {.option_id = "r1", .name = "Reject", .kind = "reject_once"},
                        {.option_id = "a2", .name = "Always allow", .kind = "allow_always"}}};
  }
  // request_permission blocks until it is answered, so it runs on its own thread with its own copy
  // of the request. The future of std::async waits for that thread when destroyed, so a test must
  // answer or cancel before it ends.
  std::future<acp::PermissionOutcome> ask(acp::PermissionRequest asked) {
    return std::async(std::launch::async, [this, asked] { return handler_->request_permission(asked); });
  }
};

// Nothing could ever answer here, so the call returns at once and can be made on the test's own
// thread.
TEST_F(PermissionRequest, WithoutATurnOrAWakeIsCancelledAtOnce) {
  EXPECT_EQ(chosen(handler_->request_permission(request())), std::nullopt);
  EXPECT_TRUE(sink_->lines().empty());
  EXPECT_TRUE(kinds().empty());
}

TEST_F(PermissionRequest, AReadOnlyTurnRejectsWithoutAsking) {
  begin("t1", true);
  EXPECT_EQ(chosen(handler_->request_permission(request())), "r1");
  auto allow_only = request();
  // No option has a rejecting kind: "Reject" with a capital letter does not count, and the name
  // "Deny" is not looked at. The handler then cancels and does not pick the allowing option.
  allow_only.options = {{.option_id = "a1", .name = "Allow", .kind = "allow_once"},
                        {.option_id = "x", .name = "Deny", .kind = "Reject"}};
  EXPECT_EQ(chosen(handler_->request_permission(allow_only)), std::nullopt);
  EXPECT_TRUE(sink_->lines().empty());
  EXPECT_TRUE(kinds().empty());
}

TEST_F(PermissionRequest, TheAuthorsChoiceIsShownClosedAndRecorded) {
  begin();
  sink_->clear();
  auto answer = ask(request());
  PermissionView view = sink_->request();
  EXPECT_EQ(view.id.size(), 36u);
  // The id is made anew for every request, so it is copied from the view itself and the comparison
  // covers the other fields.
  EXPECT_EQ(view, (PermissionView{.id = view.id,
                                  .stream = stream_,
                                  .turn = "t1",
                                  .call_id = "c1",
                                  .title = "Run tests",
                                  .tool_kind = "execute",
                                  .options = {{.option_id = "a1", .name = "Allow once", .kind = "allow_once"},
                                              {.option_id = "r1", .name = "Reject", .kind = "reject_once"},
                                              {.option_id = "a2", .name = "Always allow", .kind = "allow_always"}}}));
  permissions_->answer(view.id, "a2");
  EXPECT_EQ(chosen(answer.get()), "a2");
  permissions_->answer(view.id, "r1");  // too late: ignored

  EXPECT_EQ(sink_->lines(), (std::vector<std::string>{"permission-request " + view.id, "permission-closed " + view.id,
                                                      "stream-changed"}));
  // The record holds the kind of the chosen option as the decision and its name as the choice, not
  // the option id "a2" that went back to the agent. The author "me" is the name the engine was
  // made with.
  EXPECT_EQ(records<qv_model::Permission>(), (std::vector<qv_model::Permission>{{.turn_id = "t1",
                                                                                 .call_id = "c1",
                                                                                 .title = "Run tests",
                                                                                 .decision = "allow_always",
                                                                                 .by = "me",
                                                                                 .choice = "Always allow"}}));
  EXPECT_EQ(txns(), std::vector<TxnId>{txn_});
}

TEST_F(PermissionRequest, AnUntitledCallShowsItsIdAndTheOpenCallsPlan) {
  begin();
  // The call has no title and neither has the request, so the call id is what remains to show. The
  // plan comes from this open call, as the request itself carries no content.
  auto planned = call("c1", "");
  planned.kind = "switch_mode";
  planned.content = {Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", "1. do it"}}}}};
  send(planned);
  auto answer = ask(request(std::nullopt));
  PermissionView view = sink_->request();
  EXPECT_EQ(view.title, "c1");
  EXPECT_EQ(view.plan, "1. do it");
  permissions_->answer(view.id, "a1");
  answer.get();
  EXPECT_EQ(records<qv_model::Permission>().at(0).title, "c1");
}

TEST_F(PermissionRequest, CancellingTheTurnCancelsTheWaitingRequest) {
  begin();
  auto answer = ask(request());
  // Waits until the request is shown. Cancelling sooner could happen before the request is
  // waiting, and then there would be nothing to cancel.
  sink_->request();
  permissions_->cancel_stream(stream_);
  EXPECT_EQ(chosen(answer.get()), std::nullopt);
  // A cancelled request is recorded too, with decision and choice left unset.
  EXPECT_EQ(records<qv_model::Permission>(),
            (std::vector<qv_model::Permission>{{.turn_id = "t1", .call_id = "c1", .title = "Run tests", .by = "me"}}));
}

TEST_F(PermissionRequest, AnOptionTheAgentNeverOfferedIsRefused) {
  begin();
  auto answer = ask(request());
  PermissionView view = sink_->request();
  // An id outside the offered options still ends the wait, but as a cancellation, and the record
  // names no decision.
  permissions_->answer(view.id, "allow_everything");
  EXPECT_EQ(chosen(answer.get()), std::nullopt) << "an unknown id is not passed on as consent";
  EXPECT_EQ(records<qv_model::Permission>().at(0).decision, std::nullopt);
  EXPECT_EQ(records<qv_model::Permission>().at(0).choice, std::nullopt);
}

TEST_F(PermissionRequest, BetweenTurnsItWakesTheHubOnceAndWaitsForTheTurn) {
  std::mutex lock;
  std::condition_variable woken;
  int wakes = 0;
  // The callback runs on the thread that asks, so the count is changed under a lock and the test
  // waits for it through the condition variable.
  handler_->set_wake([&] {
    std::lock_guard guard(lock);
    ++wakes;
    woken.notify_all();
  });
  auto first = ask(request());
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(woken.wait_for(guard, std::chrono::seconds(20), [&] { return wakes == 1; }));
  }
  auto second = ask(request());
  // Lets the second request find no turn too; the count below holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Beginning the turn releases both waiting requests, which are then shown and recorded under
  // "own".
  begin("own");
  // Either request may be shown first, so the test compares only their ids and gives both the same
  // answer.
  PermissionView one = sink_->request(1);
  PermissionView two = sink_->request(2);
  EXPECT_NE(one.id, two.id);
  EXPECT_EQ(one.turn, "own");
  permissions_->answer(one.id, "a1");
  permissions_->answer(two.id, "a1");
  EXPECT_EQ(chosen(first.get()), "a1");
  EXPECT_EQ(chosen(second.get()), "a1");
  // Read without the lock: both get() calls have returned, so the asking threads are done with the
  // count.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(records<qv_model::Permission>().size(), 2u);
}

}  // namespace
}  // namespace qv_client_core
