// Review comment threads folded from their events, and how a comment and its
// anchor are written for the window and read from it.

#include "qv_client_core/engine/comments.hpp"

#include <gtest/gtest.h>

#include "engine/comment_steps.hpp"
#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_client_core::engine::comments {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

// The state expected after an add that nothing has changed since. The time is kNow because the
// test records its events at that time.
CommentState state(const std::string& author, const std::string& body) {
  return {.author = author, .body = body, .anchor = kAnchor, .created_ms = kNow};
}
// Changes a copy and returns it, so an expected state that differs in a field or two can be
// written inside the table of cases.
template <class Change>
CommentState changed(CommentState s, Change change) {
  change(s);
  return s;
}

class CommentStatesTest : public EngineFixture {};

TEST_F(CommentStatesTest, StatesFoldTheCommentEventsInLogOrder) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::map<std::string, CommentState> expected;
  };
  // Edit and delete count only when they come from the comment's author, while anyone may resolve
  // or reopen. The first add of an id wins, so bo's second c1 changes nothing, and an add without
  // an anchor makes no comment at all. Changes to an id that was not added leave no entry behind.
  const std::vector<Case> cases = {
      {"added", {add("ana", "c1")}, {{"c1", state("ana", "body of c1")}}},
      {"edited by its author", {add("ana", "c1"), op("ana", "c1", "edit", "new")},
       {{"c1", changed(state("ana", "new"), [](CommentState& s) { s.edited = true; })}}},
      {"edit and delete by someone else are ignored",
       {add("ana", "c1"), op("bo", "c1", "edit", "new"), op("bo", "c1", "delete")},
       {{"c1", state("ana", "body of c1")}}},
      {"deleted by its author", {add("ana", "c1"), op("ana", "c1", "delete")},
       {{"c1", changed(state("ana", "body of c1"), [](CommentState& s) { s.deleted = true; })}}},
      {"an add without anchor or of a known id is ignored",
       {{"ana", {.comment_id = "c0", .op = "add", .body = "b"}}, add("ana", "c1"), add("bo", "c1")},
       {{"c1", state("ana", "body of c1")}}},
      {"a reply, resolved through its own id",
       {add("ana", "c1"), add("bo", "c2", "c1"), op("cy", "c2", "resolve")},
       {{"c1", changed(state("ana", "body of c1"), [](CommentState& s) { s.resolved_by = "cy"; })},
        {"c2", changed(state("bo", "body of c2"), [](CommentState& s) {
           s.parent = "c1";
           // cy's event names the reply c2, but the resolution belongs to the thread: it is set on
           // the first comment c1 and shown on c2 as well.
           s.resolved_by = "cy";
         })}}},
      {"reopened", {add("ana", "c1"), op("bo", "c1", "resolve"), op("cy", "c1", "reopen")},
       {{"c1", state("ana", "body of c1")}}},
      {"changes to an unknown comment", {op("ana", "c9", "edit", "x"), op("ana", "c9", "resolve")}, {}},
      {"an edit without a body empties it", {add("ana", "c1"), op("ana", "c1", "edit")},
       {{"c1", changed(state("ana", ""), [](CommentState& s) { s.edited = true; })}}},
      {"a second resolver replaces the first",
       {add("ana", "c1"), op("bo", "c1", "resolve"), op("cy", "c1", "resolve")},
       {{"c1", changed(state("ana", "body of c1"), [](CommentState& s) { s.resolved_by = "cy"; })}}},
      {"a deleted first comment keeps its thread resolved for its replies",
       {add("ana", "c1"), add("bo", "c2", "c1"), op("bo", "c1", "resolve"), op("ana", "c1", "delete")},
       {{"c1", changed(state("ana", "body of c1"), [](CommentState& s) {
           // Deleting sets a flag and keeps the body, the resolver and the entry itself, so the
           // reply can still find its first comment and show bo as resolver.
           s.resolved_by = "bo";
           s.deleted = true;
         })},
        {"c2", changed(state("bo", "body of c2"), [](CommentState& s) {
           s.parent = "c1";
           s.resolved_by = "bo";
         })}}},
      {"a reply hung on a reply, or on no comment of the stream, shows no resolution",
       {add("ana", "c1"), add("bo", "c2", "c1"), add("bo", "c3", "c2"), add("bo", "c4", "c9"),
        op("cy", "c1", "resolve")},
       {{"c1", changed(state("ana", "body of c1"), [](CommentState& s) { s.resolved_by = "cy"; })},
        {"c2", changed(state("bo", "body of c2"), [](CommentState& s) {
           // A reply takes its resolution from its direct parent only if that is a first comment
           // of the stream. c2 hangs on c1 and shows cy; c3 hangs on the reply c2, and c4 on c9,
           // which does not exist, so both stay unresolved.
           s.parent = "c1";
           s.resolved_by = "cy";
         })},
        {"c3", changed(state("bo", "body of c3"), [](CommentState& s) { s.parent = "c2"; })},
        {"c4", changed(state("bo", "body of c4"), [](CommentState& s) { s.parent = "c9"; })}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own stream, since the cases use the same comment ids again and would
    // otherwise see each other's events.
    std::string stream = new_stream();
    for (const Step& step : c.steps) {
      // record is given no author, so the engine's identity has to be switched before each step
      // for the author rules to be tested.
      engine().set_identity(step.author, std::nullopt);
      // All events carry the same time, so the outcome depends on their order in the log and not
      // on a timestamp.
      ASSERT_TRUE(engine().record(stream, step.comment, qv_model::TxnId::new_(), kNow));
    }

    auto states = comments::comment_states(engine(), stream);

    ASSERT_TRUE(states);
    // The whole map is compared, so a comment that should have been ignored fails the case just as
    // a missing one does.
    EXPECT_EQ(*states, c.expected);
  }
}

// An unknown stream is an error and not an empty map, which would look like a stream without
// comments.
TEST_F(CommentStatesTest, UnknownStreamIsRefused) {
  auto states = comments::comment_states(engine(), "nope");
  ASSERT_FALSE(states);
  EXPECT_EQ(states.error().text(), "unknown stream nope");
}

TEST(CommentAnchorView, WritesItsKeysInOrderWithNulls) {
  CommentAnchor anchor{.path = "a.rs", .side = "old", .line = 7, .line_text = "y", .to_snapshot = "abc"};
  // The dumped text is compared, which fixes the order of the keys too. Optional fields that are
  // not set are written as null and not left out.
  EXPECT_EQ(to_json(AnchorView::from(anchor)).dump(),
            R"({"path":"a.rs","side":"old","line":7,"lineText":"y","turn":null,"fromSnapshot":null,)"
            R"("toSnapshot":"abc"})");
}


TEST(CommentView, WritesEveryKeyInOrderWithNulls) {
  // The anchor's line text is not given here and is written as an empty string, unlike the turn
  // and the snapshots, which become null.
  CommentView view{.id = "c1", .author = "ana", .body = "b", .anchor = {.path = "a.rs", .side = "new", .line = 1},
                   .created_ms = 5};
  EXPECT_EQ(to_json(view).dump(),
            R"({"id":"c1","author":"ana","body":"b","anchor":{"path":"a.rs","side":"new","line":1,"lineText":"",)"
            R"("turn":null,"fromSnapshot":null,"toSnapshot":null},"createdMs":5,"edited":false,"resolvedBy":null,)"
            R"("parent":null,"agent":false,"askedBy":null})");
}

TEST(CommentAnchorArgument, ReadsTheWindowsAnchorAndRefusesWhatIsNone) {
  struct Case {
    const char* text;
    std::expected<AnchorView, std::string> expected;
  };
  const AnchorView plain{.path = "a.rs", .side = "new", .line = 3, .line_text = "x"};
  AnchorView full = plain;
  full.turn = "t1";
  full.to_snapshot = "s2";
  // Key order does not matter, null counts as absent and an unknown key is skipped. The line must
  // fit 32 unsigned bits, so 4294967296, one past the largest value, is refused like -1 and 1.5. A
  // key given twice is an error even though either value would be valid. Where both side and line
  // are missing, the message names side.
  const std::vector<Case> cases = {
      {R"({"path":"a.rs","side":"new","line":3,"lineText":"x"})", plain},
      {R"({"lineText":"x","line":3,"side":"new","path":"a.rs","turn":null,"extra":[1]})", plain},
      {R"({"path":"a.rs","side":"new","line":3,"lineText":"x","turn":"t1","fromSnapshot":null,"toSnapshot":"s2"})",
       full},
      {R"({"path":"a.rs","side":"new","line":-1,"lineText":"x"})",
       std::unexpected("invalid value: integer `-1`, expected u32")},
      {R"({"path":"a.rs","side":"new","line":1.5,"lineText":"x"})",
       std::unexpected("invalid type: floating point `1.5`, expected u32")},
      {R"({"path":"a.rs","side":"new","line":4294967296,"lineText":"x"})",
       std::unexpected("invalid value: integer `4294967296`, expected u32")},
      {R"({"path":5,"side":"new","line":3,"lineText":"x"})",
       std::unexpected("invalid type: integer `5`, expected a string")},
      {R"({"path":"a.rs","side":"new","line":3,"lineText":"x","turn":7})",
       std::unexpected("invalid type: integer `7`, expected a string")},
      {R"({"path":"a.rs","lineText":"x"})", std::unexpected("missing field `side`")},
      {R"({"path":"a.rs","side":"new","line":3,"line":4,"lineText":"x"})",
       std::unexpected("duplicate field `line`")},
      {R"(["a.rs"])", std::unexpected("invalid type: sequence, expected struct AnchorView")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = qv_model::strict_json::parse(c.text);
    // An error from parsing and one from reading the fields end up in the same result, so a case
    // states only the message and not which of the two steps refuses the text.
    auto read = parsed ? AnchorView::from_json(*parsed) : std::unexpected(parsed.error());
    EXPECT_EQ(read, c.expected);
  }
}

}  // namespace
}  // namespace qv_client_core::engine::comments
