// Detours as the events leave them, the texts around them, and folding,
// relabelling and unfolding turns through the engine.

#include "qv_client_core/review/detour.hpp"

#include <gtest/gtest.h>

#include "review/turns_fixture.hpp"

namespace qv_client_core::review::detour {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

// The by value "me" marks a person's detour. The retry cases depend on it, because an automatic
// fold does not extend a detour made by a person.
Detour fold(std::string id, std::vector<std::string> turns, std::string lesson = "lesson") {
  return {.detour_id = std::move(id), .op = "fold", .turns = std::move(turns), .lesson = std::move(lesson), .by = "me"};
}
// An empty turn gives a look that belongs to no turn. The default head is longer than the ten
// characters a lesson shows, so the shortened and the whole form can be told apart.
GateResult look(std::string turn, std::string verdict, std::string head = "0123456789abcdef") {
  return {.gate = "build", .head = std::move(head), .verdict = std::move(verdict), .summary = "s",
          .turn_id = turn.empty() ? std::nullopt : std::optional(turn)};
}

// Keeps the order of the detours, so comparing ids checks the sorting as well.
std::vector<std::string> ids(const std::vector<DetourView>& detours) {
  std::vector<std::string> found;
  for (const DetourView& detour : detours) found.push_back(detour.id);
  return found;
}

// Folding an id again replaces its turns, lesson and time, and moves it: "a" was recorded before
// "b" but is listed after it, with the time of its second event, kNow + 3.
TEST(FoldedDetours, ALaterEventOfAnIdReplacesItAndTheFirstRedoMarksIt) {
  LogBuilder builder;
  builder.record(fold("a", {"t1"}, "first"), kNow);
  builder.record(fold("b", {"t2"}), kNow + 1);
  builder.record(fold("gone", {"t4"}), kNow + 2);
  builder.record(fold("a", {"t3"}, "second"), kNow + 3);
  builder.record(Detour{.detour_id = "gone", .op = "fold"}, kNow + 4);  // no turns: removes it
  // Two prompts redo "a" and the first, r1, is the one kept. The third names an id that no detour
  // has and leaves no trace.
  builder.record(Prompt{.turn_id = "r1", .text = "again", .redo_of = "a"});
  builder.record(Prompt{.turn_id = "r2", .text = "again", .redo_of = "a"});
  builder.record(Prompt{.turn_id = "r3", .text = "again", .redo_of = "unknown"});

  std::vector<DetourView> detours = folded_detours(builder.log());

  ASSERT_EQ(ids(detours), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(detours[1], (DetourView{.id = "a", .turns = {"t3"}, .lesson = "second", .by = "me", .redone_by = "r1",
                                    .at_ms = kNow + 3}));
  EXPECT_EQ(detours[0].redone_by, std::nullopt);
}

TEST(CheckLooks, AChecksEarlierLooksFoldBehindItsVerdict) {
  struct Case {
    const char* name;
    std::vector<GateResult> looks;
    std::set<std::string> folded;                   // turns in event detours
    std::optional<std::vector<std::string>> turns;  // none: no detour
    std::string lesson;
  };
  // The last look gives the verdict, and the looks before it are folded and counted by turn. In
  // the third row t1 looked twice and the look without a turn is left out, so the count is one; it
  // has no bracket because t1 counts by its first look, a pass. A last look still pending, or no
  // earlier look in another turn, gives no detour at all.
  const std::vector<Case> cases = {
      {"fail, fail, pass", {look("t1", "fail"), look("t2", "fail"), look("t3", "pass")}, {},
       std::vector<std::string>{"t1", "t2"}, "build looked 2 more times at 0123456789 (2 failed) before it passed."},
      {"one of each before a failure", {look("t1", "pending"), look("t2", "fail"), look("t3", "fail")}, {},
       std::vector<std::string>{"t1", "t2"},
       "build looked 2 more times at 0123456789 (1 pending, 1 failed) before it failed."},
      {"a turn looked twice is taken once, one pass is not counted",
       {look("t1", "pass"), look("t1", "fail"), look("", "fail"), look("t2", "pass")}, {},
       std::vector<std::string>{"t1"}, "build looked 1 more time at 0123456789 before it passed."},
      {"the last look still pending", {look("t1", "fail"), look("t2", "pending")}, {}, std::nullopt, ""},
      {"only one look", {look("t1", "fail")}, {}, std::nullopt, ""},
      {"earlier looks all in the last look's turn", {look("t1", "fail"), look("t1", "pass")}, {}, std::nullopt, ""},
      {"an earlier look in an event detour is neither taken nor counted",
       {look("t1", "fail"), look("t2", "fail"), look("t3", "pass")}, {"t1"}, std::vector<std::string>{"t2"},
       "build looked 1 more time at 0123456789 (1 failed) before it passed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    // The looks are one millisecond step apart, so the at_ms expected below, kNow, is the group's
    // first look. That holds even in the last row, where the first look sits in an event detour
    // and is not taken.
    for (std::size_t at = 0; at < c.looks.size(); ++at) builder.record(c.looks[at], kNow + at);
    auto groups = check_looks(builder.log());
    ASSERT_EQ(groups.size(), 1u);

    auto detour = check_look_detour(groups[0], c.folded);

    // Compared before anything is read, because some rows expect no detour and both sides are
    // dereferenced below.
    ASSERT_EQ(detour.has_value(), c.turns.has_value());
    if (!detour) continue;
    // The id carries the whole head while the lesson shows its first ten characters, so an id
    // cannot be built from the text of a lesson.
    EXPECT_EQ(*detour, (DetourView{.id = "check:build:0123456789abcdef", .turns = *c.turns, .lesson = c.lesson,
                                   .by = "quorvell", .at_ms = kNow, .check = true}));
  }
}

// A look at another head in between does not split a group: the first and third looks still belong
// together. A head of three characters is under the ten-character cut and is written whole.
TEST(CheckLooks, GroupsByCheckAndHeadAndWritesAShortHeadWhole) {
  LogBuilder builder;
  builder.record(look("t1", "fail", "abc"));
  builder.record(look("t2", "fail", "def"));
  builder.record(look("t3", "pass", "abc"));

  auto groups = check_looks(builder.log());

  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].head, "abc");
  EXPECT_EQ(groups[0].looks.size(), 2u);
  EXPECT_EQ(check_look_detour(groups[0], {})->lesson, "build looked 1 more time at abc (1 failed) before it passed.");
}

TEST(Detours, SortByTheirFirstTurnsStartAndATurnGoesWithTheLaterDetour) {
  LogBuilder builder;
  for (std::string turn : {"t1", "t2", "t3"}) builder.record(TurnStart{.turn_id = turn});
  // No event starts t9, so this detour has no start to sort by and goes last, although it was
  // recorded first.
  builder.record(fold("nowhere", {"t9"}));
  builder.record(fold("late", {"t3"}));
  builder.record(fold("tie", {"t2"}));
  builder.record(fold("early", {"t2", "t1"}));
  // These two looks would fold t2 behind t3's verdict, but t2 is in event detours already, so no
  // check detour joins the four folds.
  builder.record(look("t2", "fail"));
  builder.record(look("t3", "pass"));

  std::vector<DetourView> detours = detours_of(builder.log());
  // The order of the list decides here: t2 is in both "early" and "tie", and the one that comes
  // later in the sorted list gets it.
  auto by_turn = turn_detours(detours);

  EXPECT_EQ(ids(detours), (std::vector<std::string>{"early", "tie", "late", "nowhere"}));
  EXPECT_EQ(by_turn.at("t2").id, "tie");
  EXPECT_EQ(by_turn.at("t1").id, "early");
}

TEST(DetourTexts, LessonLinesAndClips) {
  // Runs of spaces, tabs and line breaks become one space and the ends are trimmed, so a lesson
  // stays on one line; blank input gives an empty string, which fold_as refuses.
  EXPECT_EQ(lesson_line("  no\n\tnetwork  "), "no network");
  // The ellipsis counts towards the limit of 400 characters: 401 become 399 and the ellipsis,
  // while exactly 400 stay as they are.
  EXPECT_EQ(lesson_line(std::string(401, 'x')), std::string(399, 'x') + "…");
  EXPECT_EQ(lesson_line(std::string(400, 'x')), std::string(400, 'x'));
  EXPECT_EQ(lesson_line(" \n "), "");
  // Quotes around the whole answer are dropped and its line break becomes a space. Quotes inside
  // the text, as in the next case, are kept.
  EXPECT_EQ(answered_lesson("\"Retrying the download\nwas useless; vendoring worked.\"\n"),
            "Retrying the download was useless; vendoring worked.");
  EXPECT_EQ(answered_lesson("The \"offline\" flag  helped"), "The \"offline\" flag helped");
  // Lengths are counted in characters, not bytes: this word takes six bytes in UTF-8 but fits a
  // limit of five. Unlike in lesson_line, the ellipsis is added on top of the limit, so a clip to
  // two characters gives three.
  EXPECT_EQ(clip("héllo", 5), "héllo");
  EXPECT_EQ(clip("héllo", 2), "hé…");
}

TEST(DetourTexts, HistoryLines) {
  struct Case {
    const char* kind;
    std::optional<std::string> text;
    std::optional<std::string> detail;
    std::optional<nlohmann::json> data;
    // Empty when the event adds nothing to the history.
    std::optional<std::string> line;
  };
  // Rows of one kind differ in what makes them count. A nudged prompt is left out, an error that
  // is null is treated like a missing one, and a tool result appears only when it failed, with its
  // detail or, lacking that, its text. An agent message without text still gives its bare prefix.
  const std::vector<Case> cases = {
      {"prompt", "build it", {}, {}, "Asked: build it"},
      {"prompt", "go on", {}, nlohmann::json{{"nudged", true}}, std::nullopt},
      {"prompt", std::string(2001, 'p'), {}, {}, "Asked: " + std::string(2000, 'p') + "…"},
      {"turn_end", {}, {}, nlohmann::json{{"error", "no network."}}, "Stopped: no network."},
      {"turn_end", {}, {}, nlohmann::json{{"error", nullptr}}, std::nullopt},
      {"turn_end", {}, {}, {}, std::nullopt},
      {"tool_call", "cargo build", {}, {}, "Ran: cargo build"},
      {"tool_call", "Preparing a call", {}, {}, std::nullopt},
      {"tool_result", "shell", "exit 1", nlohmann::json{{"status", "failed"}}, "Failed: exit 1"},
      {"tool_result", "shell", {}, nlohmann::json{{"status", "failed"}}, "Failed: shell"},
      {"tool_result", "shell", "fine", nlohmann::json{{"status", "completed"}}, std::nullopt},
      {"agent_message", {}, {}, {}, "Agent: "},
      {"thought", "hmm", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EventView view{.kind = c.kind, .text = c.text, .detail = c.detail, .data = c.data};
    EXPECT_EQ(history_line(view), c.line);
  }
}

TEST(ForkHelpers, TheFirstEndOfATurnAndEachDevicesHighestSequence) {
  LogBuilder mine;
  LogBuilder other;
  mine.record(TurnEnd{.turn_id = "t0"});
  mine.record(TurnStart{.turn_id = "t1"});
  mine.record(TurnEnd{.turn_id = "t1", .last_message_id = "m1"});
  mine.record(TurnEnd{.turn_id = "t1", .last_message_id = "m2"});
  std::vector<const qv_model::Event*> events = mine.log().ordered();

  auto end = turn_end_of(mine.log(), events, "t1");

  // The first member is a position in the events passed in: t0's end is at 0, t1's start at 1 and
  // its first end at 2. The second end of t1, with m2, is ignored.
  ASSERT_TRUE(end);
  EXPECT_EQ(end->first, 2u);
  EXPECT_EQ(end->second.last_message_id, "m1");
  EXPECT_FALSE(turn_end_of(mine.log(), events, "t9"));

  const qv_model::DeviceId second = *qv_model::DeviceId::parse("0190a000-0000-7000-8000-0000000000a1");
  // Sealed in a separate log, so this device's numbering begins at 1. The vector stores only a
  // pointer to the event, so theirs has to live as long as events is used.
  auto theirs = other.log().seal_next(second, content(Chat{.body = "x"}).payload, KnownKind::chat, "bo",
                                      other.txn, kNow);
  ASSERT_TRUE(theirs);
  events.push_back(&theirs->first);
  // One entry for each device, with the highest sequence seen: 4 for the log that recorded four
  // events and 1 for the other, whose entry comes first although its event was appended last.
  EXPECT_EQ(cursor_through(events),
            (std::vector<CursorEntry>{{"0190a000-0000-7000-8000-0000000000a1", 1},
                                      {"0190a000-0000-7000-8000-0000000000d1", 4}}));
  EXPECT_EQ(cursor_through({}), std::vector<CursorEntry>{});
}

class DetourOperations : public TurnsFixture {
 protected:
  // Returns folds and unfolds alike, so a relabelled detour appears once for each event. The cases
  // below read back() as the event the last operation wrote.
  std::vector<Detour> recorded(const std::string& stream) { return testing::recorded<Detour>(engine(), stream); }
};

TEST_F(DetourOperations, FoldingRecordsTheRunInTurnOrderOrRefusesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> turns;
    std::string lesson;
    std::expected<std::vector<std::string>, std::string> expected;
  };
  // Only the first row succeeds, and its turns come back in the order they ran, not as given. A
  // repeated turn is refused like a gap. The open turn t6 has a message of its own, while undone,
  // check, folded and unknown turns share one that names the turn.
  const std::vector<Case> cases = {
      {"given out of order", {"t5", "t3", "t4"}, "  no\nnetwork ", std::vector<std::string>{"t3", "t4", "t5"}},
      {"with a gap", {"t3", "t5"}, "x", std::unexpected("a detour is turns that came one after another")},
      {"a turn twice", {"t3", "t3", "t4"}, "x", std::unexpected("a detour is turns that came one after another")},
      {"ending with the turn under way", {"t5", "t6"}, "x", std::unexpected("the turn under way cannot be folded")},
      {"an undone turn", {"t1", "t2"}, "x",
       std::unexpected("turn t2 cannot be folded: it is under way, undone, a check's, or in a detour already")},
      {"a check's turn", {"t0"}, "x",
       std::unexpected("turn t0 cannot be folded: it is under way, undone, a check's, or in a detour already")},
      {"a turn in a detour", {"t7"}, "x",
       std::unexpected("turn t7 cannot be folded: it is under way, undone, a check's, or in a detour already")},
      {"an unknown turn", {"t9"}, "x",
       std::unexpected("turn t9 cannot be folded: it is under way, undone, a check's, or in a detour already")},
      {"no turns", {}, "x", std::unexpected("name the turns to fold")},
      {"a blank lesson", {"t3"}, " \n ",
       std::unexpected("say in a line what the turns showed, such as what was wrong and what fixed it")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because the check field on the prompt is what makes t0 a check's turn.
    std::vector<TurnEvent> check = {turn_start("t0"), Prompt{.turn_id = "t0", .text = "look", .check = "build"},
                                    turn_end("t0")};
    // One stream holds each kind of turn the rows need: t2 is undone, t6 has started but not
    // ended, and t7 is in a detour already. That detour is why the log holds one Detour event
    // before any row folds.
    std::string stream = stream_of(joined({check, turn("t1"), turn("t2"), {revert("t2")}, turn("t3"), turn("t4"),
                                           turn("t5"), {turn_start("t6")}, turn("t7"), {fold("d7", {"t7"})}}));

    auto folded = review::detour::fold_as(engine(), stream, std::nullopt, c.turns, c.lesson, "me", kNow + 100);

    ASSERT_EQ(folded.has_value(), c.expected.has_value());
    if (!folded) {
      EXPECT_EQ(folded.error().text(), c.expected.error());
      // Still the one detour from the setup: a refusal writes nothing.
      EXPECT_EQ(recorded(stream).size(), 1u);
      continue;
    }
    EXPECT_EQ(folded->turns, *c.expected);
    // The row's lesson had a line break and outer spaces, so folding brings it to one line before
    // storing it.
    EXPECT_EQ(folded->lesson, "no network");
    EXPECT_EQ(folded->at_ms, kNow + 100);
    EXPECT_EQ(folded->id.size(), 36u);
    EXPECT_EQ(recorded(stream).back(), (Detour{.detour_id = folded->id, .op = "fold", .turns = *c.expected,
                                               .lesson = "no network", .by = "me"}));
  }
}

TEST_F(DetourOperations, OnlyTheDrivingAuthorFoldsOrUnfolds) {
  std::string stream = teammate_stream(StreamMeta{.title = "theirs"});
  teammate_event(stream, turn_start("t1"));
  teammate_event(stream, turn_end("t1"));
  teammate_event(stream, fold("d1", {"t1"}));

  // t1 is in a detour already and would be refused for that too; the answer shows that authorship
  // is checked before the turns.
  EXPECT_EQ(review::detour::fold_as(engine(), stream, std::nullopt, {"t1"}, "x", "me", kNow).error().text(),
            "only the stream's author folds its turns");
  EXPECT_EQ(review::detour::unfold(engine(), stream, "d1", kNow).error().text(), "only the stream's author unfolds its turns");
  EXPECT_EQ(review::detour::detours(engine(), "nope").error().text(), "unknown stream nope");
}

TEST_F(DetourOperations, RelabelKeepsTheTurnsEvenOnceOneIsUndoneAndUnfoldFreesThem) {
  // t2 is undone after it was folded, so d1 holds a turn that a new fold would refuse. The looks
  // in t3 and t4 also give a check detour that no event recorded.
  std::string stream = stream_of(joined({turn("t1"), turn("t2"), {fold("d1", {"t1", "t2"}), revert("t2")},
                                         turn("t3"), {look("t3", "fail"), turn_start("t4"), look("t4", "pass")}}));

  // A relabel records the whole fold again under the same id, with the old turns repeated, since a
  // later event replaces the earlier one entirely. Leaving the turns out would remove the detour.
  ASSERT_TRUE(review::detour::relabel_detour(engine(), stream, "d1", "new\nline", kNow));
  EXPECT_EQ(recorded(stream).back(),
            (Detour{.detour_id = "d1", .op = "fold", .turns = {"t1", "t2"}, .lesson = "new line", .by = "me"}));
  EXPECT_EQ(review::detour::relabel_detour(engine(), stream, "d9", "x", kNow).error().text(), "no such detour");
  // This detour is worked out from the looks, so there is no fold event to change; relabelling and
  // unfolding are each refused with their own message.
  const std::string check = "check:build:0123456789abcdef";
  EXPECT_EQ(review::detour::relabel_detour(engine(), stream, check, "x", kNow).error().text(),
            "a check's earlier looks keep Quorvell's line");
  EXPECT_EQ(review::detour::unfold(engine(), stream, check, kNow).error().text(),
            "a check's earlier looks stay folded under its verdict");

  // The unfold event carries only the id and the op. Once it is recorded the id is no longer
  // known, so a second unfold is refused.
  ASSERT_TRUE(review::detour::unfold(engine(), stream, "d1", kNow));
  EXPECT_EQ(recorded(stream).back(), (Detour{.detour_id = "d1", .op = "unfold"}));
  EXPECT_EQ(review::detour::unfold(engine(), stream, "d1", kNow).error().text(), "no such detour");
  // Folds t1 alone to show that it is free again; t2 is still undone and could not be folded with
  // it.
  EXPECT_EQ(review::detour::fold_as(engine(), stream, std::nullopt, {"t1"}, "again", "me", kNow)->turns,
            std::vector<std::string>{"t1"});
}

TEST_F(DetourOperations, ARetriedStoppedTurnFoldsByItselfIntoTheRunOfItsStops) {
  struct Case {
    const char* name;
    std::vector<TurnEvent> events;
    std::string prompt;
    std::optional<Detour> folded;  // the last detour event then; none: nothing recorded
  };
  // Continues the sentence begun by the reason for the stop, which is why the dots at the end of
  // "no network.." are gone from the expected lesson.
  const std::string same = "; the same prompt was sent again.";
  // The prompt is compared trimmed, so "  build it\n" matches "build it". When the turn before
  // belongs to an automatic detour, that detour grows: d1 keeps its id, takes t1 and t2, and gets
  // the newest stop as its lesson. A detour made by a person is left alone and a new one starts. A
  // different prompt, or a turn that is finished without a stop, still open or already folded,
  // records nothing.
  const std::vector<Case> cases = {
      {"a failure sent again", turn("t1", "build it", "no network.."), "  build it\n",
       Detour{.op = "fold", .turns = {"t1"}, .lesson = "It stopped: no network" + same, .by = "quorvell"}},
      {"a cancelled turn sent again", {turn_start("t1"), prompt("t1", "go"), turn_end("t1", std::nullopt, "cancelled")},
       "go", Detour{.op = "fold", .turns = {"t1"}, .lesson = "It was stopped" + same, .by = "quorvell"}},
      {"a second failure grows the detour of the first",
       joined({turn("t1", "go", "e1"), {Detour{.detour_id = "d1", .op = "fold", .turns = {"t1"}, .lesson = "l",
                                               .by = "quorvell"}},
               turn("t2", "go", "e2")}),
       "go", Detour{.detour_id = "d1", .op = "fold", .turns = {"t1", "t2"}, .lesson = "It stopped: e2" + same,
                    .by = "quorvell"}},
      {"next to a person's detour a new one starts",
       joined({turn("t1", "go", "e1"), {fold("d1", {"t1"})}, turn("t2", "go", "e2")}), "go",
       Detour{.op = "fold", .turns = {"t2"}, .lesson = "It stopped: e2" + same, .by = "quorvell"}},
      {"a different prompt", turn("t1", "build it", "e1"), "test it", std::nullopt},
      {"a turn that did not stop", turn("t1", "go"), "go", std::nullopt},
      {"a turn under way", {turn_start("t1"), prompt("t1", "go")}, "go", std::nullopt},
      {"a turn folded already", joined({turn("t1", "go", "e1"), {fold("d1", {"t1"})}}), "go", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = stream_of(c.events);
    const std::size_t before = recorded(stream).size();

    // Having nothing to fold is a success too, so the number of events below is what tells the two
    // outcomes apart.
    ASSERT_TRUE(review::detour::fold_retried(engine(), stream, c.prompt, kNow + 100));

    std::vector<Detour> detours = recorded(stream);
    ASSERT_EQ(detours.size(), before + (c.folded ? 1 : 0));
    if (!c.folded) continue;
    Detour expected = *c.folded;
    // Rows that start a new detour leave its id empty, because it is made during the call; the row
    // that grows d1 names it, so there the id is really compared.
    if (expected.detour_id.empty()) expected.detour_id = detours.back().detour_id;
    EXPECT_EQ(detours.back(), expected);
  }
}

TEST_F(DetourOperations, HistoryOfTheChosenTurnsStopsPastItsLimit) {
  std::vector<TurnEvent> events = {turn_start("t1"), prompt("t1", "build it"), turn_start("t2"), prompt("t2", "other")};
  // Each block repeats a letter of its own, so the end of the history shows which block came last.
  // With 40 blocks the text would run well past the limit.
  for (std::uint32_t block = 0; block < 40; ++block) {
    events.push_back(AgentMessage{.turn_id = "t1", .block = block, .text = std::string(1400, 'a' + block % 26)});
  }
  std::string stream = stream_of(events);

  auto history = review::detour::detour_history(engine(), stream, {"t1"});

  ASSERT_TRUE(history);
  EXPECT_TRUE(history->starts_with("Asked: build it\nAgent: aaaa"));
  // t2 lies between t1's events in the log but was not chosen, so its prompt must not appear.
  EXPECT_EQ(history->find("other"), std::string::npos);
  // Each message line is 1408 bytes: the 29th takes the text past 40,000.
  EXPECT_EQ(history->size(), 16 + 29 * 1408u);
  // The line that crosses the limit is kept whole, not cut. Blocks count from 0, so the 29th is
  // block 28, and 28 % 26 = 2 gives the letter c.
  EXPECT_TRUE(history->ends_with(std::string(1400, 'c') + "\n"));
}

// After t1 and t2 come only t3, which is undone, and t4, which has not ended, so the pair is the
// tail. With t1 alone, the finished t2 follows and it is not. A stream without these turns answers
// false, not an error.
TEST_F(DetourOperations, ADetourIsTheTailWhileOnlyUndoneOrUnfinishedTurnsFollowIt) {
  std::string stream = stream_of(joined({turn("t1"), turn("t2"), turn("t3"), {revert("t3"), turn_start("t4")}}));
  const DetourView detour{.id = "d", .turns = {"t1", "t2"}};
  const DetourView earlier{.id = "d", .turns = {"t1"}};
  EXPECT_EQ(review::detour::detour_is_tail(engine(), stream, detour), true);
  EXPECT_EQ(review::detour::detour_is_tail(engine(), stream, earlier), false);
  EXPECT_EQ(review::detour::detour_is_tail(engine(), new_stream(), detour), false);
}

TEST_F(DetourOperations, TheForkPointKeepsTheSessionsTurnsUpToTheLastNeitherFoldedNorUndone) {
  // Puts the turn into session s1 unless told otherwise, since fork_point looks only at the turns
  // of the current session.
  auto session_turn = [](const std::string& id, const std::string& session = "s1") {
    return turn(id, "go", std::nullopt, session);
  };
  const std::vector<TurnEvent> four =
      joined({session_turn("t1"), session_turn("t2"), session_turn("t3"), session_turn("t4")});
  struct Case {
    const char* name;
    std::vector<TurnEvent> events;
    std::optional<std::string> after_turn;
  };
  // The search goes back from the latest turn past folded and undone ones: with t3 and t4 folded
  // it stops at t2. There is no fork point when the latest turn is itself kept, as with t2 and t3
  // folded, or when no turn of the session is left to keep. A summary within the session or a fork
  // already pending rules it out as well, even with the last turn undone or folded.
  const std::vector<Case> cases = {
      {"turns 3 and 4 folded", joined({four, {fold("d", {"t3", "t4"})}}), "t2"},
      {"turn 4 undone", joined({four, {revert("t4")}}), "t3"},
      {"the latest turn neither folded nor undone", joined({four, {fold("d", {"t2", "t3"})}}), std::nullopt},
      {"every turn of the session folded", joined({four, {fold("d", {"t1", "t2", "t3", "t4"})}}), std::nullopt},
      {"a check's looks do not count", joined({four, {look("t3", "fail"), look("t4", "pass")}}), std::nullopt},
      {"a summary after the session began",
       joined({session_turn("t1"), {summary()}, session_turn("t2"), {revert("t2")}}), std::nullopt},
      {"a fork pending", joined({four, {fold("d", {"t4"}), SessionForked{.session = "s2"}}}), std::nullopt},
      {"another session's turns are not walked",
       joined({session_turn("t1", "s0"), session_turn("t2"), {revert("t2")}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = stream_of(c.events);

    auto point = review::detour::fork_point(engine(), stream);

    ASSERT_TRUE(point);
    // Two layers are checked: the call itself succeeded above, and the optional inside says
    // whether there is a point to fork from.
    ASSERT_EQ(point->has_value(), c.after_turn.has_value());
    if (!*point) continue;
    EXPECT_EQ((*point)->session, "s1");
    EXPECT_EQ((*point)->after_turn, *c.after_turn);
    EXPECT_EQ((*point)->message_id, "m-" + *c.after_turn);
    // Through the kept turn's end: its three events for each turn up to it, after the stream's metadata.
    std::size_t kept = *c.after_turn == "t2" ? 2 : 3;
    // One device wrote all the events, so the cursor has a single entry.
    ASSERT_EQ((*point)->through.size(), 1u);
    // For t2 this is 1 + 3 * 2 = 7 and for t3 it is 10, so the events of the dropped turns and the
    // fold or revert after them lie beyond the cursor.
    EXPECT_EQ((*point)->through[0].seq, 1 + 3 * kept);
  }
}

}  // namespace
}  // namespace qv_client_core::review::detour
