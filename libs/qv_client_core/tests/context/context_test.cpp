/*
 * Checks the text by which an agent session learns its stream's history: which events are told,
 * from what point on, and how each item reads. The ContextTest cases seal events into a log in
 * memory, load an engine from a copy of it and ask for the plan of one session. The ContextText
 * cases call the formatting functions directly on items built by hand. Events are one minute apart
 * and numbered per device, so the expected times and cursors follow from counting the events added
 * before them. Since an engine sees only the log it was loaded from, a plan is asked for through a
 * fresh load.
 */
#include "qv_client_core/context/context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"
#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::context {
namespace {

using namespace qv_model::payload;
using qv_model::DeviceId;
using qv_model::StreamId;
using qv_model::TxnId;
using testing::Content;
using testing::content;

constexpr std::uint64_t kNewYear = 1'704'067'200'000;  // 2024-01-01 00:00Z

// The title in it is the one SetUp gives the stream; the tests that call render directly pass the
// same title to get this text.
const std::string kNewSession =
    "<stream-context>\nYou are continuing the Quorvell stream \"Parser\". This agent session is new, so here is the "
    "stream's history so far (oldest first): your own earlier work and the team's conversation. Continue from it.\n\n";
const std::string kSinceLastTurn =
    "<stream-context>\nSince your last turn in this Quorvell stream, the following happened (oldest first). Take it "
    "into account for the request that follows.\n\n";

// Someone who writes into the stream from a device of their own.
struct Writer {
  DeviceId device;
  std::string author;
};

class ContextTest : public testing::EngineFixture {
 protected:
  // This title is me_'s event 1, at minute 0. The first event a test adds is therefore at minute
  // 1, and if it comes from me_ it has sequence number 2.
  void SetUp() override {
    EngineFixture::SetUp();
    add(me_, StreamMeta{.title = "Parser"});
  }

  // Seals the record as the writer's next event, one minute after the one before.
  qv_model::Event add(const Writer& who, const TxnId& txn, const Content& content, bool held = true) {
    auto sealed = log_.seal_next(who.device, content.payload, content.kind, who.author, txn, now_);
    now_ += 60'000;
    EXPECT_TRUE(sealed) << sealed.error().text();
    // Copied because the sealed event is moved into the log below, while the caller gets this one.
    qv_model::Event event = sealed->first;
    std::optional<qv_model::Payload> payload;
    // Without held the log receives the event but not its payload, the state of an event whose
    // content is gone. Later code can see that it happened but not what it said.
    if (held) payload = std::move(sealed->second);
    auto ingested = log_.ingest(std::move(sealed->first), std::move(payload));
    EXPECT_TRUE(ingested) << ingested.error().text();
    return event;
  }
  template <qv_model::WritableBody R>
  qv_model::Event add(const Writer& who, const TxnId& txn, const R& record) {
    return add(who, txn, content(record));
  }
  // Outside any turn.
  template <qv_model::WritableBody R>
  qv_model::Event add(const Writer& who, const R& record) {
    return add(who, TxnId::new_(), content(record));
  }

  // A whole turn of `session`: start, prompt, one reply, end.
  std::string run_turn(const Writer& who, std::optional<std::string> session, const std::string& prompt,
                       std::vector<CursorEntry> through = {}) {
    // The turn's id is the text of its transaction id, shared by all four events. A turn thus
    // takes four minutes and four of the writer's sequence numbers, which the cursors in the tests
    // count on. An empty through records a turn that was given no context.
    TxnId txn = TxnId::new_();
    std::string turn = txn.to_string();
    add(who, txn, TurnStart{.turn_id = turn, .agent = "claude", .session = session, .context_through = through});
    add(who, txn, Prompt{.turn_id = turn, .text = prompt});
    add(who, txn, AgentMessage{.turn_id = turn, .text = "done: " + prompt});
    add(who, txn, TurnEnd{.turn_id = turn, .stop_reason = "end_turn"});
    return turn;
  }

  // Where the log stands now, as a turn's context_through would record it.
  std::vector<CursorEntry> cursor() const {
    std::vector<CursorEntry> through;
    for (const auto& [device, seq] : log_.version_vector()) through.push_back({device.to_string(), seq});
    return through;
  }

  // The engine over the log as it stands, as a start of the program would load it.
  Engine& loaded() {
    // The old engine goes first, before the store is opened again for the new one. log_ is copied
    // into it, so events added afterwards are seen only after another call, and a reference from
    // an earlier call is no longer valid.
    engine_.reset();
    engine_ = std::make_unique<Engine>(testing::open_store(file()), "me", std::nullopt,
                                       std::vector<qv_log::StreamLog>{log_});
    return engine();
  }

  ContextPlan tell(std::string_view session) {
    auto plan = context::context_for(loaded(), id(), session);
    // A failed plan is reported here and replaced by an empty one, so the calling test goes on to
    // its own checks instead of reading a missing value.
    EXPECT_TRUE(plan) << plan.error().text();
    return plan.value_or(ContextPlan{});
  }

  std::string id() const { return stream_.to_string(); }
  // Counts from the title event at minute 0, so at(n) is the time of the n-th event added after
  // SetUp.
  static std::string at(std::uint64_t minute) { return utc(kNewYear + minute * 60'000); }

  const StreamId stream_ = *StreamId::parse("0190a000-0000-7000-8000-00000000c0de");
  const Writer me_{*DeviceId::parse("0190a000-0000-7000-8000-0000000000d1"), "me"};
  const Writer ana_{*DeviceId::parse("0190a000-0000-7000-8000-0000000000d2"), "ana"};
  qv_log::StreamLog log_{stream_};
  // Not set back when a table test replaces log_, so times run on from case to case. Those tests
  // compare lines from told() or pieces of text that carry no time.
  std::uint64_t now_ = kNewYear;
};

// The first line of every item, without its time.
std::vector<std::string> told(const ContextPlan& plan) {
  // Only lines that open with "- [" count, so the indented details of an item and the line about
  // omitted items are passed over. From "- [2024-01-01 00:04Z] ana wrote: during" it keeps "ana
  // wrote: during". A plan without text gives no lines.
  std::vector<std::string> lines;
  if (!plan.text) return lines;
  std::string_view text = *plan.text;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end - start);
    if (line.starts_with("- [")) lines.emplace_back(line.substr(line.find("] ") + 2));
    // Without this break, npos + 1 would wrap to 0 and the walk would start over from the top.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST_F(ContextTest, ANewSessionIsToldTheWholeHistory) {
  TxnId txn = TxnId::new_();
  std::string turn = txn.to_string();
  // The heading expected below shows only "(Fast, on)": options appear by their label, and the one
  // whose value is "false" is left out.
  add(me_, txn,
      TurnStart{.turn_id = turn,
                .agent = "claude",
                .config = {{.id = "mode", .name = "Mode", .value = "fast", .label = "Fast"},
                           {.id = "think", .name = "Thinking", .value = "false", .label = "off"},
                           {.id = "plan", .name = "Plan", .value = "true", .label = "on"}},
                .session = "s1"});
  // The file is named both here and in an Attachment event of its own, yet it is expected once in
  // the text.
  add(me_, txn, Prompt{.turn_id = turn, .text = "fix the parser", .attachments = {"trace.txt"}});
  add(me_, txn, Attachment{.turn_id = turn, .name = "trace.txt"});
  add(me_, txn, AgentMessage{.turn_id = turn, .text = "Looking."});
  add(me_, txn, ToolCall{.turn_id = turn, .call_id = "c1", .title = "Read parser.rs"});
  add(me_, txn, ToolResult{.turn_id = turn, .call_id = "c1", .status = "completed", .output = "fn parse"});
  // Neither this thought nor the tool's output above may reach the text. The agent's messages on
  // either side of them are joined into one reply, each on its own line.
  add(me_, txn, Thought{.turn_id = turn, .block = 1, .text = "hmm"});
  add(me_, txn, AgentMessage{.turn_id = turn, .block = 2, .text = "Fixed it."});
  add(me_, txn, FileChange{.turn_id = turn, .path = "src/parser.rs", .op = "M", .source = "agent"});
  add(me_, txn, TurnEnd{.turn_id = turn, .stop_reason = "end_turn"});
  add(ana_, Chat{.body = "looks good"});
  add(ana_, HeadMoved{.from = "aaaaaaaaaaaa1111", .to = "bbbbbbbbbbbb2222", .branch = "fix",
                      .commits = {"bbbbbbb fix the parser"}});

  ContextPlan plan = tell(kFresh);
  EXPECT_FALSE(plan.since_last_turn);
  // Sequence numbers start at 1 for each device: me_ has the title and the ten events of the turn,
  // ana_ her message and the moved HEAD. The plan reports this so that the next turn can record
  // what it was told.
  EXPECT_EQ(plan.through, (std::vector<CursorEntry>{{me_.device.to_string(), 11}, {ana_.device.to_string(), 2}}));
  EXPECT_EQ(plan.text, kNewSession + "- [" + at(1) + "] Turn by me with claude (Fast, on):\n" +
                           "  Prompt: fix the parser\n"
                           "  Attached: trace.txt\n"
                           "  Reply: Looking.\nFixed it.\n"
                           "  Tools: Read parser.rs\n"
                           "  Files: M src/parser.rs\n"
                           "  Outcome: end_turn\n"
                           "- [" + at(11) + "] ana wrote: looks good\n"
                           "- [" + at(12) + "] The repository is now on fix at bbbbbbbbbb (the previous turn was at "
                           "aaaaaaaaaa). Commits since then:\n"
                           "    bbbbbbb fix the parser\n"
                           "</stream-context>");
  // Any session the stream has not seen is told the same.
  EXPECT_EQ(tell("never-seen"), plan);
}

// In minutes: title 0, "before" 1, s1's turn from 2 to 5 with "during" at 4, "after" at 6, and
// s2's turn from 7. These are the times expected below.
TEST_F(ContextTest, ASessionThatWasToldHearsOnlyWhatCameSince) {
  add(ana_, Chat{.body = "before"});
  ContextPlan first = tell("s1");
  EXPECT_FALSE(first.since_last_turn);

  // s1's turn, told what the plan covered, with a teammate writing while it runs.
  TxnId txn = TxnId::new_();
  std::string turn = txn.to_string();
  add(me_, txn, TurnStart{.turn_id = turn, .agent = "claude", .session = "s1", .resumed = false,
                          .context_through = first.through});
  add(me_, txn, Prompt{.turn_id = turn, .text = "my own work"});
  // Written before the turn ends but after its context was gathered. It is ana's event 2, while
  // first.through stops at her event 1, so it must still be told: the cursor draws the line, not
  // the end of the turn.
  add(ana_, Chat{.body = "during"});
  add(me_, txn, TurnEnd{.turn_id = turn, .stop_reason = "end_turn"});
  add(ana_, Chat{.body = "after"});
  run_turn(me_, "s2", "other work");

  // s1's own prompt also lies past the recorded cursor, but it is left out because the session
  // already knows its own work.
  ContextPlan second = tell("s1");
  EXPECT_TRUE(second.since_last_turn);
  EXPECT_EQ(second.through, cursor());
  EXPECT_EQ(second.text, kSinceLastTurn + "- [" + at(4) + "] ana wrote: during\n" +  //
                             "- [" + at(6) + "] ana wrote: after\n" +                //
                             "- [" + at(7) + "] Turn by me with claude:\n" +
                             "  Prompt: other work\n"
                             "  Reply: done: other work\n"
                             "  Outcome: end_turn\n"
                             "</stream-context>");

  // Told everything, the next turn has nothing to hear; the plan still says where the log stands.
  run_turn(me_, "s1", "more of mine", second.through);
  ContextPlan third = tell("s1");
  // Only s1's own turn lies past second.through, which leaves no item and so no text at all, not
  // even an introduction. through still moves on to count that turn's four events.
  EXPECT_EQ(third.text, std::nullopt);
  EXPECT_TRUE(third.since_last_turn);
  EXPECT_EQ(third.through, cursor());
}

TEST_F(ContextTest, WhatTheSessionWasToldDecidesWhereTheTellingStarts) {
  // me_'s event 1 is the title and ana's events 1 to 3 are c1 to c3. So upto(1, 1) covers c1 and
  // leaves c2 and c3 to tell, while upto(1, 2) would leave only c3.
  auto upto = [&](std::uint64_t me, std::uint64_t ana) {
    return std::vector<CursorEntry>{{me_.device.to_string(), me}, {ana_.device.to_string(), ana}};
  };
  struct Case {
    const char* name;
    std::function<void()> records;
    std::string session;
    std::vector<std::string> expected;
    // Depends on whether the stream has a record of the session, not on how much is told: a turn
    // with an empty cursor gives true although all three messages are told. The fresh key gives
    // false even where a turn carries it.
    bool since_last_turn;
  };
  const std::vector<Case> cases = {
      {"a session the stream never saw", [] {}, "s", {"c1", "c2", "c3"}, false},
      {"a fork and no turn yet", [&] { add(me_, SessionForked{.session = "s", .through = upto(1, 1)}); }, "s",
       {"c2", "c3"}, true},
      {"another session's fork", [&] { add(me_, SessionForked{.session = "t", .through = upto(1, 1)}); }, "s",
       {"c1", "c2", "c3"}, false},
      {"the later of two turn starts",
       [&] {
         // The first start covers more than the second. Were the furthest cursor to win, only c3
         // would be told; the latest record wins, so c2 is told again.
         add(me_, TurnStart{.turn_id = "t1", .session = "s", .context_through = upto(1, 2)});
         add(me_, TurnStart{.turn_id = "t2", .session = "s", .context_through = upto(1, 1)});
       },
       "s", {"c2", "c3"}, true},
      {"a turn after the fork",
       [&] {
         // The same rule between two kinds of record: the turn start comes after the fork and
         // replaces its cursor, although it reaches less far.
         add(me_, SessionForked{.session = "s", .through = upto(1, 2)});
         add(me_, TurnStart{.turn_id = "t1", .session = "s", .context_through = upto(1, 1)});
       },
       "s", {"c2", "c3"}, true},
      {"a turn that was given no context",
       [&] { add(me_, TurnStart{.turn_id = "t1", .session = "s", .context_through = {}}); }, "s",
       {"c1", "c2", "c3"}, true},
      {"the fresh key, even where a turn carries it",
       [&] { add(me_, TurnStart{.turn_id = "t1", .session = std::string(kFresh), .context_through = upto(1, 3)}); },
       std::string(kFresh), {"c1", "c2", "c3"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = qv_log::StreamLog(stream_);
    // A new log has lost the title from SetUp. It must be added again, since upto counts it as
    // me_'s first event.
    add(me_, StreamMeta{.title = "Parser"});
    for (const char* body : {"c1", "c2", "c3"}) add(ana_, Chat{.body = body});
    c.records();

    ContextPlan plan = tell(c.session);
    std::vector<std::string> chats;
    for (const std::string& line : told(plan)) {
      // Only the messages are compared, cut after the 11 characters of the prefix; anything else
      // that a case's own records bring into the plan is ignored.
      if (line.starts_with("ana wrote: ")) chats.push_back(line.substr(11));
    }
    EXPECT_EQ(chats, c.expected);
    EXPECT_EQ(plan.since_last_turn, c.since_last_turn);
  }
}

TEST_F(ContextTest, UndoneTurnsChecksAndTheSessionsOwnTurnsAreNeverTold) {
  struct Case {
    const char* name;
    std::optional<std::string> session;
    std::optional<std::string> check;
    bool undone;
    bool told;
  };
  const std::vector<Case> cases = {
      {"another session's turn", "other", std::nullopt, false, true},
      {"a turn without a session", std::nullopt, std::nullopt, false, true},
      {"an undone turn", "other", std::nullopt, true, false},
      {"a check's run", "other", "lint", false, false},
      {"the session's own turn", "s", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = qv_log::StreamLog(stream_);
    add(me_, StreamMeta{.title = "Parser"});
    TxnId txn = TxnId::new_();
    std::string turn = txn.to_string();
    // No cursor is recorded, so even for session "s" the telling starts at the beginning. Its own
    // turn can then be missing only because it is its own, not because a cursor covers it.
    add(me_, txn, TurnStart{.turn_id = turn, .agent = "claude", .session = c.session});
    // What marks a turn as a check's run is this field of its prompt; the turn start looks like
    // that of any other session.
    add(me_, txn, Prompt{.turn_id = turn, .text = "do it", .check = c.check});
    add(me_, txn, ToolCall{.turn_id = turn, .call_id = "c1", .title = "Edit"});
    // Belongs to the turn through its id. When the turn is left out, the change must go with it
    // and not come up as a file changed outside the agent, which the line count below would show.
    add(me_, txn, FileChange{.turn_id = turn, .path = "a", .op = "M"});
    add(me_, txn, TurnEnd{.turn_id = turn});
    if (c.undone) add(me_, TurnReverted{.turn_id = turn});
    // Told in every case, so there is a last line to read even when the turn before it is left
    // out.
    add(ana_, Chat{.body = "marker"});

    std::vector<std::string> lines = told(tell("s"));
    EXPECT_EQ(lines.size(), c.told ? 2u : 1u);
    EXPECT_EQ(lines.back(), "ana wrote: marker");
  }
}

TEST_F(ContextTest, DetouredTurnsAreToldAsOneNotePerDetour) {
  // Sequence numbers of me_ in this test: title 1, this turn 2 to 5, the three lexer turns 6 to 9,
  // 10 to 13 and 14 to 17, then "the real fix" 18 to 21 and "folded once" 22 to 25.
  std::string one = run_turn(me_, "a", "try the cache");
  std::vector<std::string> three;
  for (const char* prompt : {"rewrite the lexer", "again", "and again"}) three.push_back(run_turn(me_, "a", prompt));
  std::string kept = run_turn(me_, "a", "the real fix");
  std::string unfolded = run_turn(me_, "a", "folded once");
  // The folds are recorded after all the turns, but each note is expected where its turns stood,
  // ahead of the two turns that remain.
  add(me_, Detour{.detour_id = "d1", .op = "fold", .turns = {one}, .lesson = "the cache was stale", .by = "agent"});
  add(me_, Detour{.detour_id = "d3", .op = "fold", .turns = three, .lesson = "the lexer was fine", .by = "me"});
  // Folded and then unfolded under the same detour id, so its turn counts as an ordinary one again
  // and lesson "x" is not told.
  add(me_, Detour{.detour_id = "d9", .op = "fold", .turns = {unfolded}, .lesson = "x", .by = "me"});
  add(me_, Detour{.detour_id = "d9", .op = "unfold", .by = "me"});

  EXPECT_EQ(told(tell(kFresh)),
            (std::vector<std::string>{
                "A turn here went down a path that did not work, left out: the cache was stale",
                "3 turns here went down a path that did not work, left out: the lexer was fine",
                "Turn by me with claude:",
                "Turn by me with claude:",
            }));
  // told() shows the same heading for both remaining turns, so the full text is needed to see
  // which prompts survived.
  std::string text = *tell(kFresh).text;
  EXPECT_NE(text.find("the real fix"), std::string::npos);
  EXPECT_NE(text.find("folded once"), std::string::npos);
  EXPECT_EQ(text.find("rewrite the lexer"), std::string::npos);

  // A session told up to the end of the first of the three hears of the detour at the second.
  run_turn(me_, "b", "fork base", {{me_.device.to_string(), 9}});
  ContextPlan plan = tell("b");
  // The cursor of 9 covers the title, the first turn and the first of the three lexer turns. Event
  // 10, at minute 9, is the first one left, so the note stands there. It still speaks of 3 turns:
  // the count is that of the whole detour, not of the part this session has yet to hear.
  std::vector<std::string> lines = told(plan);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "3 turns here went down a path that did not work, left out: the lexer was fine");
  EXPECT_NE(plan.text->find("- [" + at(9) + "] 3 turns here"), std::string::npos) << *plan.text;
}

// Nudges are passed over when the prompt is chosen, while a steer counts as a prompt like any
// other and replaces the one before it. A prompt asked for by a teammate keeps its text but gets a
// prefix naming who asked.
TEST_F(ContextTest, ATurnsPromptIsItsLastOneThatWasNotANudge) {
  struct Case {
    const char* name;
    std::vector<Prompt> prompts;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one prompt", {{.text = "fix it"}}, "fix it"},
      {"a nudge after it", {{.text = "fix it"}, {.text = "are you done?", .nudged = true}}, "fix it"},
      {"a steer replaces it", {{.text = "fix it"}, {.text = "only the parser", .steered = true}}, "only the parser"},
      {"a teammate's request", {{.text = "add tests", .requested_by = "bo"}}, "[asked by bo, a teammate] add tests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = qv_log::StreamLog(stream_);
    TxnId txn = TxnId::new_();
    for (Prompt prompt : c.prompts) {
      // The cases leave the id out because it is known only now; every prompt of a case joins the
      // same turn. No start or end is recorded, so the turn is told from its prompts alone.
      prompt.turn_id = txn.to_string();
      add(me_, txn, prompt);
    }
    auto plan = tell(kFresh);
    ASSERT_TRUE(plan.text);
    EXPECT_NE(plan.text->find("\n  Prompt: " + c.expected + "\n"), std::string::npos) << *plan.text;
  }
}

// Each HumanEdit opens a group that takes the file changes after it: a, b and c share a line, and
// the second edit starts a new one for d even though nothing else lies between them.
TEST_F(ContextTest, ChangesOutsideTheAgentAreGroupedByTheEditThatMadeThem) {
  add(me_, HumanEdit{.snapshot_before = "s0", .snapshot_after = "s1"});
  add(me_, FileChange{.path = "a", .op = "M", .source = "human"});
  add(me_, FileChange{.path = "b", .op = "A", .source = "human"});
  add(me_, FileChange{.path = "c", .op = "D", .source = "human"});
  add(me_, HumanEdit{.snapshot_before = "s1", .snapshot_after = "s2"});
  add(me_, FileChange{.path = "d", .op = "M", .source = "human"});
  add(ana_, Chat{.body = "hi"});
  // Comes after a message and has no edit record before it, yet it is told in the same words on a
  // line of its own. The source, human or process, does not show in the text.
  add(me_, FileChange{.path = "e", .op = "M", .source = "process"});

  EXPECT_EQ(told(tell(kFresh)), (std::vector<std::string>{
                                    "Files were changed outside the agent: M a, A b, D c",
                                    "Files were changed outside the agent: M d",
                                    "ana wrote: hi",
                                    "Files were changed outside the agent: M e",
                                }));
}

TEST_F(ContextTest, ACheckIsToldOnceItsResultIsTheLatestOrFinal) {
  auto result = [](std::string verdict, std::string head, std::optional<std::string> turn = std::nullopt) {
    return GateResult{.gate = "build", .head = head, .verdict = verdict, .summary = "ran", .turn_id = turn};
  };
  // Both are longer than ten characters, so the expected lines also show that a commit is cut to
  // its first ten.
  const std::string h1 = "1111111111aaaa";
  const std::string h2 = "2222222222bbbb";
  const std::string run1 = "0190a000-0000-7000-8000-0000000000a1";
  const std::string run2 = "0190a000-0000-7000-8000-0000000000a2";
  struct Case {
    const char* name;
    std::vector<GateResult> results;
    std::vector<std::string> expected;
  };
  // Across the cases a result drops out once a later final one exists for the same commit. A
  // pending result does not push out a final one, so a fail followed by a pending run leaves both
  // lines. Commits are kept apart: a pass at the second does not settle what was pending at the
  // first.
  const std::vector<Case> cases = {
      {"pending, then passed", {result("pending", h1), result("pass", h1)}, {"Check build on 1111111111: pass. ran"}},
      {"pending and still the latest",
       {result("pass", h1), result("pending", h2)},
       {"Check build on 1111111111: pass. ran", "Check build on 2222222222: pending. ran"}},
      {"pending at one head, passed at another",
       {result("pending", h1), result("pass", h2)},
       {"Check build on 1111111111: pending. ran", "Check build on 2222222222: pass. ran"}},
      {"an earlier run's look at the same head",
       {result("fail", h1, run1), result("pass", h1, run2)},
       {"Check build on 1111111111: pass. ran"}},
      {"an earlier run's look while the check still runs",
       {result("fail", h1, run1), result("pending", h1, run2)},
       {"Check build on 1111111111: fail. ran", "Check build on 1111111111: pending. ran"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = qv_log::StreamLog(stream_);
    for (const GateResult& r : c.results) {
      if (!r.turn_id) {
        add(me_, r);
        continue;
      }
      // A check's run, which reports from within its turn.
      TxnId run = *TxnId::parse(*r.turn_id);
      // Naming the check in the prompt keeps the run's turn itself out of the telling, so only the
      // lines of the results remain to compare.
      add(me_, run, Prompt{.turn_id = *r.turn_id, .text = "run the check", .check = "build"});
      add(me_, run, r);
    }
    EXPECT_EQ(told(tell(kFresh)), c.expected);
  }
}

// What is told depends on whether the session already heard the comment. A new one is told once
// with its latest text, one already heard only as a change or a withdrawal, and one both added and
// deleted since not at all. Resolving a comment, an edit by anyone but its author and an agent's
// own comments bring no line.
TEST_F(ContextTest, ACommentIsToldOnceInItsCurrentState) {
  // The spaces around the quoted line are there to be trimmed: the expected text has `let x = 1;`
  // without them.
  const CommentAnchor anchor{.path = "src/a.rs", .side = "new", .line = 7, .line_text = "   let x = 1;  "};
  auto added = [&](std::string body, bool agent = false) {
    return Comment{.comment_id = "c", .op = "add", .body = body, .anchor = anchor, .agent = agent};
  };
  const Comment edited{.comment_id = "c", .op = "edit", .body = "second"};
  const Comment deleted{.comment_id = "c", .op = "delete"};
  const Comment resolved{.comment_id = "c", .op = "resolve"};
  struct Step {
    // Points at the fixture's own writers, which live as long as the test does.
    const Writer* by;
    Comment comment;
  };
  struct Case {
    const char* name;
    std::vector<Step> before;  // before the session's last turn
    std::vector<Step> since;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"added and edited since", {}, {{&ana_, added("first")}, {&ana_, edited}},
       {"ana commented on src/a.rs line 7 (`let x = 1;`): second"}},
      {"told, then edited", {{&ana_, added("first")}}, {{&ana_, edited}},
       {"ana changed their comment on src/a.rs line 7 to: second"}},
      {"told, then deleted", {{&ana_, added("first")}}, {{&ana_, deleted}},
       {"ana withdrew their comment on src/a.rs line 7."}},
      {"added and deleted since", {}, {{&ana_, added("first")}, {&ana_, deleted}}, {}},
      {"an agent's answer", {}, {{&me_, added("on it", true)}}, {}},
      {"told, then resolved", {{&ana_, added("first")}}, {{&me_, resolved}}, {}},
      {"told, then edited by someone else", {{&ana_, added("first")}}, {{&me_, edited}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = qv_log::StreamLog(stream_);
    for (const Step& step : c.before) add(*step.by, step.comment);
    // The cursor is taken before the turn adds its events, so it covers exactly the steps in
    // before. All steps in since lie past it, and the turn itself is not told because it belongs
    // to "s".
    run_turn(me_, "s", "look at the comments", cursor());
    for (const Step& step : c.since) add(*step.by, step.comment);
    EXPECT_EQ(told(tell("s")), c.expected);
  }
}

TEST_F(ContextTest, ReviewsAreToldByTheirVerdict) {
  struct Case {
    std::string verdict;
    std::optional<std::string> note;
    std::string expected;
  };
  // Without a note an approval ends in a full stop, while a request for changes keeps its colon
  // and the space after it; told() trims nothing at the end of a line, so that space is compared
  // too. A withdrawn review names no commit.
  const std::vector<Case> cases = {
      {"request_changes", std::nullopt, "ana requested changes to the branch at 0123456789: "},
      {"request_changes", "tests fail", "ana requested changes to the branch at 0123456789: tests fail"},
      {"approve", std::nullopt, "ana approved the branch at 0123456789."},
      {"approve", "nice", "ana approved the branch at 0123456789: nice"},
      {"revoke", std::nullopt, "ana withdrew their review."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    log_ = qv_log::StreamLog(stream_);
    add(ana_, Review{.review_id = "r", .verdict = c.verdict, .head = "0123456789abcdef", .note = c.note});
    EXPECT_EQ(told(tell(kFresh)), std::vector{c.expected});
  }
}

TEST_F(ContextTest, ASummaryStandsInForTheHistoryItCovers) {
  add(ana_, Chat{.body = "old"});
  run_turn(me_, "s0", "early work");
  // Stops at me_'s event 5 and ana's event 1, just as the summary's own cursor does. The summary
  // itself is event 6, so a session told up to here has heard everything it covers but not the
  // summary.
  std::vector<CursorEntry> before_summary = cursor();
  add(me_, ContextSummary{.text = "- did X\n- did Y", .through = cursor(), .model = "haiku"});
  add(ana_, Chat{.body = "new"});

  const std::string summary = "] Summary of the stream up to here (the earlier history was compressed into it):\n"
                              "    - did X\n    - did Y\n";
  ContextPlan fresh = tell(kFresh);
  // The title is at minute 0, "old" at 1 and the early turn from 2 to 5, which puts the summary at
  // 6 and "new" at 7. The first two are gone from the text because the summary covers them.
  EXPECT_EQ(fresh.text, kNewSession + "- [" + at(6) + summary + "- [" + at(7) + "] ana wrote: new\n</stream-context>");

  // A session told before the summary hears it, and nothing it covers.
  run_turn(me_, "s1", "mine", before_summary);
  EXPECT_EQ(told(tell("s1")), (std::vector<std::string>{
                                  "Summary of the stream up to here (the earlier history was compressed into it):",
                                  "ana wrote: new",
                              }));

  // One told after it does not hear it again.
  run_turn(me_, "s2", "mine too", cursor());
  add(ana_, Chat{.body = "newer"});
  // s2's cursor was taken after the summary, "new" and s1's turn, so the message just added is all
  // that is left.
  EXPECT_EQ(told(tell("s2")), std::vector<std::string>{"ana wrote: newer"});
}

// Annotations stand in for the tool titles that can no longer be read. They are matched by a
// target naming this turn, ordered by the number after the @ and not by when they were written,
// and the later of two for the same target wins.
TEST_F(ContextTest, ToolCallsWhosePayloadIsGoneAreToldByTheirSummaries) {
  TxnId txn = TxnId::new_();
  std::string turn = txn.to_string();
  add(me_, txn, TurnStart{.turn_id = turn, .agent = "claude"});
  add(me_, txn, Prompt{.turn_id = turn, .text = "fix"});
  add(me_, txn, content(ToolCall{.turn_id = turn, .call_id = "c1", .title = "Read a"}), false);
  add(me_, txn, content(ToolCall{.turn_id = turn, .call_id = "c2", .title = "Read b"}), false);
  // Written before the one for @1, yet expected second in the Tools line.
  add(me_, Annotation{.target = "tools:" + turn + ":@2", .text = "Ran the tests"});
  add(me_, Annotation{.target = "tools:" + turn + ":@1", .text = "Read the parser"});
  add(me_, Annotation{.target = "tools:" + turn + ":@1", .text = "Read the parser and lexer"});
  // Another turn's target and one of another kind, both of which have to stay out of this turn's
  // Tools line.
  add(me_, Annotation{.target = "tools:another-turn:@1", .text = "not this turn's"});
  add(me_, Annotation{.target = "changes:" + turn, .text = "not a tool line"});
  add(me_, TxnId::new_(), content(Chat{.body = "withheld"}), false);

  ContextPlan plan = tell(kFresh);
  ASSERT_TRUE(plan.text);
  EXPECT_NE(plan.text->find("\n  Tools: Read the parser and lexer; Ran the tests\n"), std::string::npos) << *plan.text;
  EXPECT_EQ(plan.text->find("withheld"), std::string::npos);
}

TEST_F(ContextTest, TheCurrentSummaryLastsUntilSomethingButAnAnnotationFollows) {
  // The cursors name a device that does not occur in the log. They are only compared with what
  // comes back, which has to equal the recorded summary in every field.
  const ContextSummary first{.text = "first", .through = {{"d", 1}}};
  const ContextSummary second{.text = "second", .through = {{"d", 2}}, .model = "haiku"};
  struct Case {
    const char* name;
    std::vector<Content> events;
    std::optional<ContextSummary> expected;
  };
  const std::vector<Case> cases = {
      {"no summary", {content(Chat{.body = "hi"})}, std::nullopt},
      {"a summary last", {content(first)}, first},
      {"annotations after it", {content(first), content(Annotation{.target = "tools:t:@1", .text = "x"})}, first},
      {"a chat after it", {content(first), content(Chat{.body = "hi"})}, std::nullopt},
      {"the newer of two", {content(first), content(Chat{.body = "hi"}), content(second)}, second},
  };
  // A summary is current only while annotations alone follow it. One message makes it outdated and
  // the answer is then nothing, not the outdated summary, until a newer one is recorded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = qv_log::StreamLog(stream_);
    for (const Content& event : c.events) add(me_, TxnId::new_(), event);
    EXPECT_EQ(context::current_summary(loaded(), id()).value(), c.expected);
  }

  log_ = qv_log::StreamLog(stream_);
  add(me_, TxnId::new_(), content(first), false);
  EXPECT_EQ(context::current_summary(loaded(), id()).value(), std::nullopt) << "a summary whose payload is gone";
}

TEST_F(ContextTest, TheLastTurnStartIsTheNewestThatReads) {
  // A known stream without turns gives an empty value, not an error.
  EXPECT_EQ(loaded().last_turn_start(id()).value(), std::nullopt);
  add(me_, TurnStart{.turn_id = "t1", .agent = "claude", .session = "s"});
  add(me_, TurnStart{.turn_id = "t2", .agent = "codex"});
  // The newest start by position, but it cannot be read without its payload, so the search goes on
  // to t2. The message after it does not matter, unlike for a summary.
  add(me_, TxnId::new_(), content(TurnStart{.turn_id = "t3", .agent = "gone"}), false);
  add(me_, Chat{.body = "after"});
  auto last = loaded().last_turn_start(id());
  // Two layers to unwrap: the first assertion is that the call succeeded, the second that it found
  // a turn.
  ASSERT_TRUE(last);
  ASSERT_TRUE(*last);
  EXPECT_EQ((*last)->turn_id, "t2");
}

TEST_F(ContextTest, AnUnknownStreamIsAnError) {
  // An unknown id must fail in all three calls, so that it is not mistaken for a stream with an
  // empty history. The engine loaded here serves the next two calls as well, since nothing is
  // added in between.
  EXPECT_EQ(context::context_for(loaded(), "nope", kFresh).error().text(), "unknown stream nope");
  EXPECT_EQ(context::current_summary(engine(), "nope").error().text(), "unknown stream nope");
  EXPECT_EQ(engine().last_turn_start("nope").error().text(), "unknown stream nope");
}

// The text of the items.

TEST(ContextText, EachItemHasItsFullText) {
  struct Case {
    const char* name;
    Item item;
    std::string expected;
  };
  // Every part has its own limit, with the ellipsis added on top: 4000 for a message or a prompt,
  // 6000 for a reply and 1500 for the tools. The tools are joined before they are cut: 1000 + 2
  // for the separator + 498 makes 1500. A turn keeps its Prompt line even when the prompt is
  // empty, and an origin is the one item here without a time.
  const std::vector<Case> cases = {
      {"a message", Message{.author = "ana", .text = "  hi  ", .time = 0}, "- [1970-01-01 00:00Z] ana wrote: hi"},
      {"a long message", Message{.author = "ana", .text = std::string(4001, 'x')},
       "- [1970-01-01 00:00Z] ana wrote: " + std::string(4000, 'x') + "…"},
      {"files outside", FilesOutside{.files = {"M a", "A b"}},
       "- [1970-01-01 00:00Z] Files were changed outside the agent: M a, A b"},
      {"a moved HEAD, detached, from an unknown commit", RepoMoved{.to = "bbbbbbbbbbbb"},
       "- [1970-01-01 00:00Z] The repository is now on a detached HEAD at bbbbbbbbbb (the previous turn was at an "
       "unknown commit). No new commits in between: HEAD was switched or reset."},
      {"a moved HEAD with commits",
       RepoMoved{.commits = {"ccc two", "bbb one"}, .from = "aaaa", .to = "cccc", .branch = "main"},
       "- [1970-01-01 00:00Z] The repository is now on main at cccc (the previous turn was at aaaa). Commits since "
       "then:\n    ccc two\n    bbb one"},
      {"a squash", Squash{.old = {"1111111111aa", "2222222222bb"}, .new_ = "3333333333cc", .subject = "One"},
       "- [1970-01-01 00:00Z] The branch's commits 1111111111, 2222222222 were squashed into 3333333333 \"One\"."},
      {"a summary", Summary{.text = "a\nb"},
       "- [1970-01-01 00:00Z] Summary of the stream up to here (the earlier history was compressed into it):\n"
       "    a\n    b"},
      {"a note", Note{.text = "Check x", .time = 86'399'999}, "- [1970-01-01 23:59Z] Check x"},
      {"an origin", Origin{.title = "Old", .summary = "did it"},
       "- This stream continues earlier work from the stream \"Old\". Summary of that work:\n    did it"},
      {"a bare turn", Turn{.author = "ana"}, "- [1970-01-01 00:00Z] Turn by ana:\n  Prompt: "},
      {"a turn's long parts",
       Turn{.author = "ana", .prompt = std::string(4001, 'p'), .reply = std::string(6001, 'r'),
            .tools = {std::string(1000, 't'), std::string(1000, 'u')}},
       "- [1970-01-01 00:00Z] Turn by ana:\n  Prompt: " + std::string(4000, 'p') + "…\n  Reply: " +
           std::string(6000, 'r') + "…\n  Tools: " + std::string(1000, 't') + "; " + std::string(498, 'u') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(full(c.item), c.expected);
  }
}

TEST(ContextText, TheIntroductionSaysWhetherTheSessionIsNew) {
  std::vector<Item> items{Note{.text = "x"}};
  EXPECT_EQ(render(items, true, "Parser"), kSinceLastTurn + "- [1970-01-01 00:00Z] x\n</stream-context>");
  EXPECT_EQ(render(items, false, "Parser"), kNewSession + "- [1970-01-01 00:00Z] x\n</stream-context>");
  // An empty title is not left out: the quotes stay, with nothing between them.
  EXPECT_NE(render(items, false, "")->find("the Quorvell stream \"\". This"), std::string::npos);
  // Without items there is no text at all, so a caller never gets an introduction with nothing
  // behind it.
  EXPECT_EQ(render({}, false, "Parser"), std::nullopt);
}

TEST(ContextText, TheBudgetShortensThenLeavesOutTheOldestItems) {
  // Newest last: a turn too large in full is kept short, and the older items still fit.
  std::vector<std::string> many_files(20'000, "M some/file.txt");
  // Joined with commas, the file list alone is 20,000 × 15 + 19,999 × 2 = 339,998 bytes, far above
  // the budget of 120,000. The short form puts the turn on one line, with prompt and reply trimmed
  // and quoted and the files only counted.
  std::vector<Item> items{Note{.text = "older"},
                          Turn{.author = "ana", .prompt = "  all  ", .reply = "done", .files = many_files}};
  EXPECT_EQ(render(items, true, ""),
            kSinceLastTurn +
                "- [1970-01-01 00:00Z] older\n"
                "- [1970-01-01 00:00Z] Turn by ana: \"all\" -> \"done\" (20000 files changed)\n"
                "</stream-context>");

  // The newest fills the budget but for 200 bytes: the big one in between fits in no form, the oldest does.
  const std::size_t stamp = std::string("- [1970-01-01 00:00Z] ").size();
  // The time stamp is 22 bytes long, so the newest note has 119,778 letters and takes 119,800 of
  // the 120,000 bytes. The oldest needs 28 and fits in the remaining 200. An item that does not
  // fit is skipped without ending the search for older ones that do.
  std::vector<Item> crowded{Note{.text = "oldest"}, Note{.text = std::string(200'000, 'b')},
                            Note{.text = std::string(120'000 - 200 - stamp, 'n')}};
  std::string text = *render(crowded, true, "");
  // The newest item is given room first, but the text still runs from oldest to newest. The count
  // of omitted items stands at the top, not where the missing item was.
  EXPECT_TRUE(text.starts_with(kSinceLastTurn + "- (1 earlier items omitted to fit)\n- [1970-01-01 00:00Z] oldest\n"));
  EXPECT_EQ(text.find("bbb"), std::string::npos);
  EXPECT_TRUE(text.ends_with("nnn\n</stream-context>"));
}

TEST(ContextText, ClipTrimsAndCutsOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  // The limit counts bytes and does not include the ellipsis: 300 letters pass unchanged, while
  // 301 become 300 and the ellipsis. A cut inside a character moves back to its start, so limit 3
  // leaves only "ab" of the third text. Trimming comes before the cut, not after it, which is why
  // "a b c" at 2 keeps its space. Wide and non-breaking spaces are trimmed like plain ones.
  const std::vector<Case> cases = {
      {"  abc  ", 10, "abc"},
      {std::string(301, 'a'), 300, std::string(300, 'a') + "…"},
      {std::string(300, 'a'), 300, std::string(300, 'a')},
      {"ab\xc3\xa9z", 3, "ab…"},  // é is two bytes; the cut falls inside it
      {"a b c", 2, "a …"},
      {"\u3000wide space\u00a0", 20, "wide space"},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clip(c.text, c.n), c.expected);
  }
}

TEST(ContextText, IndentPutsFourSpacesBeforeEachLine) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A final line break ends its line and does not open another, so "\n" is one empty line while ""
  // is none. Empty lines get the four spaces too, and the carriage return of a Windows line ending
  // is dropped.
  const std::vector<Case> cases = {
      {"a\r\nb\n", "    a\n    b"},
      {"", ""},
      {"one", "    one"},
      {"a\n\nb", "    a\n    \n    b"},
      {"\n", "    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(indent(c.text), c.expected);
  }
}

TEST(ContextText, UtcShowsTheDateAndMinute) {
  struct Case {
    std::uint64_t ms;
    std::string expected;
  };
  // Seconds are cut off, not rounded: one millisecond before midnight is still 23:59. The two leap
  // days cover an ordinary leap year and the year 2000, which is one because it divides by 400.
  // The last case shows that the year may grow to five digits.
  const std::vector<Case> cases = {
      {0, "1970-01-01 00:00Z"},
      {86'399'999, "1970-01-01 23:59Z"},
      {kNewYear, "2024-01-01 00:00Z"},
      {1'709'209'980'000, "2024-02-29 12:33Z"},
      {951'782'400'000, "2000-02-29 00:00Z"},
      {253'402'300'800'000, "10000-01-01 00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(utc(c.ms), c.expected);
  }
}

}  // namespace
}  // namespace qv_client_core::context
