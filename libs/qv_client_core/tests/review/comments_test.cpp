#include "qv_client_core/review/comments.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qv_model/strict_json.hpp"

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"
#include "review/turns_fixture.hpp"

namespace qv_client_core::comments {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

const CommentAnchor kAnchor{.path = "a.rs", .side = "new", .line = 3, .line_text = "x"};

struct Step {
  std::string author;
  Comment comment;
};

Step add(const std::string& author, const std::string& id, std::optional<std::string> parent = std::nullopt) {
  return {author, {.comment_id = id, .op = "add", .body = "body of " + id, .anchor = kAnchor, .parent = parent}};
}
Step op(const std::string& author, const std::string& id, const std::string& what,
        std::optional<std::string> body = std::nullopt) {
  return {author, {.comment_id = id, .op = what, .body = body}};
}

CommentState state(const std::string& author, const std::string& body) {
  return {.author = author, .body = body, .anchor = kAnchor, .created_ms = kNow};
}
template <class Change>
CommentState changed(CommentState s, Change change) {
  change(s);
  return s;
}

class CommentsTest : public EngineFixture {};

TEST_F(CommentsTest, StatesFoldTheCommentEventsInLogOrder) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::map<std::string, CommentState> expected;
  };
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
           s.parent = "c1";
           s.resolved_by = "cy";
         })},
        {"c3", changed(state("bo", "body of c3"), [](CommentState& s) { s.parent = "c2"; })},
        {"c4", changed(state("bo", "body of c4"), [](CommentState& s) { s.parent = "c9"; })}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = new_stream();
    for (const Step& step : c.steps) {
      engine().set_identity(step.author, std::nullopt);
      ASSERT_TRUE(engine().record(stream, step.comment, qv_model::TxnId::new_(), kNow));
    }

    auto states = comments::comment_states(engine(), stream);

    ASSERT_TRUE(states);
    EXPECT_EQ(*states, c.expected);
  }
}

TEST_F(CommentsTest, UnknownStreamIsRefused) {
  auto states = comments::comment_states(engine(), "nope");
  ASSERT_FALSE(states);
  EXPECT_EQ(states.error().text(), "unknown stream nope");
}

TEST_F(CommentsTest, ListingGivesTheLiveCommentsOfTheStreamAndItsOtherStepsByTime) {
  auto meta = [&](const std::string& stream, std::optional<std::string> continues) {
    ASSERT_TRUE(engine().record(stream, StreamMeta{.title = "step", .branch = "feature", .project = "git:p",
                                                   .continues = continues},
                                qv_model::TxnId::new_(), 500));
  };
  auto step = [&](const char* title, std::uint64_t at) {
    auto made = engine().new_stream(title, std::nullopt, "git:p", std::nullopt, at);
    EXPECT_TRUE(made);
    return made ? made->id : std::string();
  };
  std::string earlier = step("step 1", 100);
  std::string later = step("step 2", 200);
  std::string apart = new_stream();
  meta(earlier, std::nullopt);
  meta(later, earlier);
  auto write = [&](const std::string& stream, const Step& step, std::uint64_t at) {
    ASSERT_TRUE(engine().record(stream, step.comment, qv_model::TxnId::new_(), at));
  };
  write(later, add("me", "gone"), kNow + 5);
  write(earlier, add("me", "first"), kNow + 10);
  write(later, add("me", "reply", "first"), kNow + 20);
  write(later, add("me", "late"), kNow + 30);
  write(later, op("me", "gone", "delete"), kNow + 40);
  write(apart, add("me", "elsewhere"), kNow);

  auto listed = comments::comments(engine(), later);

  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const CommentView& view : *listed) seen.emplace_back(view.id, view.created_ms);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"first", kNow + 10}, {"reply", kNow + 20}, {"late", kNow + 30}}));
  EXPECT_EQ(listed->at(1).parent, "first");
  EXPECT_EQ(comments::comments(engine(), "nope").error().text(), "unknown stream nope");
}

TEST(CommentAnchorView, WritesItsKeysInOrderWithNulls) {
  CommentAnchor anchor{.path = "a.rs", .side = "old", .line = 7, .line_text = "y", .to_snapshot = "abc"};
  EXPECT_EQ(to_json(AnchorView::from(anchor)).dump(),
            R"({"path":"a.rs","side":"old","line":7,"lineText":"y","turn":null,"fromSnapshot":null,)"
            R"("toSnapshot":"abc"})");
}


TEST(CommentView, WritesEveryKeyInOrderWithNulls) {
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
    auto read = parsed ? AnchorView::from_json(*parsed) : std::unexpected(parsed.error());
    EXPECT_EQ(read, c.expected);
  }
}

// A stream's comment events, as recorded, in log order.
class CommentOperations : public EngineFixture {
 protected:
  std::vector<Comment> recorded(const std::string& stream) { return testing::recorded<Comment>(engine(), stream); }
  // Two steps of one branch, the later continuing the earlier.
  std::pair<std::string, std::string> chain() {
    auto step = [&](const char* title, std::uint64_t at, std::optional<std::string> continues) {
      auto made = engine().new_stream(title, std::nullopt, "git:p", std::nullopt, at);
      EXPECT_TRUE(made);
      EXPECT_TRUE(engine().record(made->id, StreamMeta{.title = title, .branch = "feature", .project = "git:p",
                                                       .continues = continues},
                                  qv_model::TxnId::new_(), 500));
      return made->id;
    };
    std::string earlier = step("step 1", 100, std::nullopt);
    return {earlier, step("step 2", 200, earlier)};
  }
  const AnchorView anchor_{.path = "a.rs", .side = "new", .line = 3, .line_text = "x", .turn = "t1"};
};

TEST_F(CommentOperations, EachOperationRecordsOneCommentEvent) {
  // A thread of a first comment and a reply, both by this installation's author.
  struct Thread {
    std::string root;
    std::string reply;
  };
  using Operation = std::function<EngineResult<std::optional<std::string>>(Engine&, const std::string&, const Thread&)>;
  auto answered = [](EngineResult<CommentView> view) -> EngineResult<std::optional<std::string>> {
    if (!view) return std::unexpected(view.error());
    return view->id;
  };
  struct Case {
    const char* name;
    Operation operation;
    Comment expected;  // a comment_id of "new" is the answered comment's
  };
  const CommentAnchor anchor = anchor_.to_anchor();
  const std::vector<Case> cases = {
      {"add",
       [&](Engine& e, const std::string& s, const Thread&) { return answered(comments::add_comment(e, s, anchor_, "  hi \n", kNow)); },
       {.comment_id = "new", .op = "add", .body = "hi", .anchor = anchor}},
      {"a reply to a reply hangs on the thread's first comment",
       [&](Engine& e, const std::string& s, const Thread& t) { return answered(comments::reply_comment(e, s, t.reply, " yes", kNow)); },
       {.comment_id = "new", .op = "add", .body = "yes", .anchor = anchor, .parent = "root"}},
      {"the agent's answer for whoever asked",
       [&](Engine& e, const std::string& s, const Thread& t) {
         return answered(comments::add_to_thread(e, s, t.root, "because", "bo", kNow));
       },
       {.comment_id = "new", .op = "add", .body = "because", .anchor = anchor, .parent = "root", .agent = true,
        .asked_by = "bo"}},
      {"edit",
       [&](Engine& e, const std::string& s, const Thread& t) { return answered(comments::edit_comment(e, s, t.root, "new\n", kNow)); },
       {.comment_id = "root", .op = "edit", .body = "new"}},
      {"delete",
       [&](Engine& e, const std::string& s, const Thread& t) -> EngineResult<std::optional<std::string>> {
         if (auto deleted = comments::delete_comment(e, s, t.reply, kNow); !deleted) return std::unexpected(deleted.error());
         return std::nullopt;
       },
       {.comment_id = "reply", .op = "delete"}},
      {"resolving a reply resolves its thread",
       [&](Engine& e, const std::string& s, const Thread& t) { return answered(comments::resolve_comment(e, s, t.reply, true, kNow)); },
       {.comment_id = "root", .op = "resolve"}},
      {"reopen",
       [&](Engine& e, const std::string& s, const Thread& t) { return answered(comments::resolve_comment(e, s, t.root, false, kNow)); },
       {.comment_id = "root", .op = "reopen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = new_stream();
    auto root = comments::add_comment(engine(), stream, anchor_, "first", kNow);
    ASSERT_TRUE(root);
    auto reply = comments::reply_comment(engine(), stream, root->id, "second", kNow);
    ASSERT_TRUE(reply);
    const Thread thread{root->id, reply->id};

    auto result = c.operation(engine(), stream, thread);

    ASSERT_TRUE(result) << result.error().text();
    std::vector<Comment> events = recorded(stream);
    ASSERT_EQ(events.size(), 3u);
    Comment expected = c.expected;
    auto real_id = [&](std::optional<std::string>& id) {
      if (id == "new") id = **result;
      if (id == "root") id = thread.root;
      if (id == "reply") id = thread.reply;
    };
    std::optional<std::string> id = expected.comment_id;
    real_id(id);
    expected.comment_id = *id;
    real_id(expected.parent);
    EXPECT_EQ(events.back(), expected);
    if (c.expected.comment_id == "new") EXPECT_EQ(events.back().comment_id.size(), 36u);
  }
}

TEST_F(CommentOperations, ResolvingAnyCommentOfAThreadShowsOnEveryOne) {
  std::string stream = new_stream();
  auto root = comments::add_comment(engine(), stream, anchor_, "first", kNow);
  auto reply = comments::reply_comment(engine(), stream, root->id, "second", kNow + 1);
  auto again = comments::reply_comment(engine(), stream, reply->id, "third", kNow + 2);
  auto resolvers = [&]() {
    std::vector<std::optional<std::string>> seen;
    auto listed = comments::comments(engine(), stream);
    for (const CommentView& view : *listed) seen.push_back(view.resolved_by);
    return seen;
  };

  EXPECT_EQ(comments::resolve_comment(engine(), stream, again->id, true, kNow)->resolved_by, "me");
  EXPECT_EQ(resolvers(), (std::vector<std::optional<std::string>>{"me", "me", "me"}));
  EXPECT_EQ(comments::resolve_comment(engine(), stream, reply->id, false, kNow)->resolved_by, std::nullopt);
  EXPECT_EQ(resolvers(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(again->parent, root->id);
  EXPECT_EQ(again->anchor, anchor_);
}

TEST_F(CommentOperations, RefusalsRecordNothing) {
  std::string stream = new_stream();
  engine().set_identity("bo", std::nullopt);
  std::string theirs = comments::add_comment(engine(), stream, anchor_, "theirs", kNow)->id;
  engine().set_identity("me", std::nullopt);
  std::string gone = comments::add_comment(engine(), stream, anchor_, "gone", kNow)->id;
  std::string kept_reply = comments::reply_comment(engine(), stream, gone, "stays", kNow)->id;
  ASSERT_TRUE(comments::delete_comment(engine(), stream, gone, kNow));
  using Operation = std::function<EngineError(Engine&)>;
  auto refusal = [](auto result) { return result.error(); };
  struct Case {
    const char* name;
    Operation operation;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an empty comment", [&](Engine& e) { return refusal(comments::add_comment(e, stream, anchor_, " \n\t", kNow)); },
       "message is empty"},
      {"an empty edit", [&](Engine& e) { return refusal(comments::edit_comment(e, stream, kept_reply, "  ", kNow)); },
       "message is empty"},
      {"an empty reply", [&](Engine& e) { return refusal(comments::reply_comment(e, stream, kept_reply, "\n", kNow)); },
       "message is empty"},
      {"editing someone else's", [&](Engine& e) { return refusal(comments::edit_comment(e, stream, theirs, "mine", kNow)); },
       "only its author can change a comment"},
      {"deleting someone else's", [&](Engine& e) { return refusal(comments::delete_comment(e, stream, theirs, kNow)); },
       "only its author can change a comment"},
      {"a deleted comment", [&](Engine& e) { return refusal(comments::comment(e, stream, gone)); }, "no comment " + gone},
      {"editing a deleted comment", [&](Engine& e) { return refusal(comments::edit_comment(e, stream, gone, "x", kNow)); },
       "no comment " + gone},
      {"deleting it again", [&](Engine& e) { return refusal(comments::delete_comment(e, stream, gone, kNow)); },
       "no comment " + gone},
      {"replying to it", [&](Engine& e) { return refusal(comments::reply_comment(e, stream, gone, "x", kNow)); },
       "no comment " + gone},
      {"resolving it", [&](Engine& e) { return refusal(comments::resolve_comment(e, stream, gone, true, kNow)); },
       "no comment " + gone},
      {"an unknown comment", [&](Engine& e) { return refusal(comments::resolve_comment(e, stream, "c9", true, kNow)); },
       "no comment c9"},
      {"a comment in an unknown stream", [&](Engine& e) { return refusal(comments::add_comment(e, "nope", anchor_, "x", kNow)); },
       "unknown stream nope"},
      {"a reply in an unknown stream", [&](Engine& e) { return refusal(comments::reply_comment(e, "nope", gone, "x", kNow)); },
       "no comment " + gone},
  };
  const std::size_t before = recorded(stream).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.operation(engine()).text(), c.text);
    EXPECT_EQ(recorded(stream).size(), before);
  }
  // Anyone resolves and reopens; the deleted comment's reply is still listed.
  EXPECT_EQ(comments::resolve_comment(engine(), stream, theirs, true, kNow)->resolved_by, "me");
  EXPECT_TRUE(comments::resolve_comment(engine(), stream, theirs, false, kNow));
  std::vector<std::string> listed;
  auto comments = comments::comments(engine(), stream);
  for (const CommentView& view : *comments) listed.push_back(view.id);
  EXPECT_EQ(listed, (std::vector<std::string>{theirs, kept_reply}));
}

TEST_F(CommentOperations, ACommentOfAnEarlierStepIsAnsweredFromTheLaterOneAndChangedWhereItLives) {
  auto [earlier, later] = chain();
  std::string first = comments::add_comment(engine(), earlier, anchor_, "first", kNow)->id;

  auto reply = comments::reply_comment(engine(), later, first, "from the later step", kNow + 1);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(comments::edit_comment(engine(), later, first, "edited", kNow + 2));
  ASSERT_TRUE(comments::resolve_comment(engine(), later, reply->id, true, kNow + 3));

  EXPECT_EQ(recorded(later).size(), 0u);
  std::vector<std::string> ops;
  for (const Comment& event : recorded(earlier)) ops.push_back(event.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"add", "add", "edit", "resolve"}));
  for (const std::string& stream : {earlier, later}) {
    SCOPED_TRACE(stream == earlier ? "earlier" : "later");
    auto listed = comments::comments(engine(), stream);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).body, "edited");
    EXPECT_EQ(listed->at(1).parent, first);
    EXPECT_EQ(listed->at(1).resolved_by, "me");
  }
}

TEST_F(CommentOperations, AnIdLiveInSeveralStepsLivesInTheStreamAskedThenTheEarlierStep) {
  auto [earlier, later] = chain();
  std::string apart = new_stream();
  const Comment same{.comment_id = "c1", .op = "add", .body = "b", .anchor = anchor_.to_anchor()};
  for (const std::string& stream : {earlier, later}) {
    ASSERT_TRUE(engine().record(stream, same, qv_model::TxnId::new_(), kNow));
  }
  EXPECT_EQ(comments::comment_streams(engine(), later), (std::vector<std::string>{later, earlier}));
  EXPECT_EQ(comments::comment_home(engine(), later, "c1"), later);
  EXPECT_EQ(comments::comment_home(engine(), earlier, "c1"), earlier);
  ASSERT_TRUE(comments::delete_comment(engine(), later, "c1", kNow));
  EXPECT_EQ(comments::comment_home(engine(), later, "c1"), earlier);
  EXPECT_EQ(comments::comment_home(engine(), apart, "c1").error().text(), "no comment c1");
}

}  // namespace
}  // namespace qv_client_core::comments
