/*
 * Runs the review comment functions against the engine a fixture supplies and compares both their
 * answers and the Comment events they leave in a stream's log. The listing case records raw
 * events, so it can pick ids, streams and times itself; the later cases mostly go through the
 * review functions and hand each returned id to the next call. CommentOperations holds what those
 * cases share: one anchor, a chain of two linked steps and a typed read of the recorded events.
 * Two cases are tables of lambdas run in a loop, with SCOPED_TRACE naming the row that failed.
 */
#include "qv_client_core/review/comments.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "engine/comment_steps.hpp"
#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"
#include "review/turns_fixture.hpp"

namespace qv_client_core::review {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;
using engine::comments::add;
using engine::comments::kAnchor;
using engine::comments::op;
using engine::comments::Step;

class CommentsTest : public EngineFixture {};

TEST_F(CommentsTest, ListingGivesTheLiveCommentsOfTheStreamAndItsOtherStepsByTime) {
  // Returns void because ASSERT_TRUE leaves its function with a plain return. A failure in here
  // therefore ends only the lambda, and the test body goes on.
  auto meta = [&](const std::string& stream, std::optional<std::string> continues) {
    ASSERT_TRUE(engine().record(stream, StreamMeta{.title = "step", .branch = "feature", .project = "git:p",
                                                   .continues = continues},
                                qv_model::TxnId::new_(), 500));
  };
  // An ASSERT cannot stand in a lambda that returns an id, so creation is checked with EXPECT, and
  // a failed creation gives an empty string instead of reading a result that is absent.
  auto step = [&](const char* title, std::uint64_t at) {
    auto made = engine().new_stream(title, std::nullopt, "git:p", std::nullopt, at);
    EXPECT_TRUE(made);
    return made ? made->id : std::string();
  };
  std::string earlier = step("step 1", 100);
  std::string later = step("step 2", 200);
  // This stream is never passed to meta, so nothing here links it to the two steps, and its
  // comment must stay out of their listing.
  std::string apart = new_stream();
  meta(earlier, std::nullopt);
  // The continues value is the link that lets a listing asked of the later step take in the
  // earlier step's comments.
  meta(later, earlier);
  auto write = [&](const std::string& stream, const Step& step, std::uint64_t at) {
    ASSERT_TRUE(engine().record(stream, step.comment, qv_model::TxnId::new_(), at));
  };
  // Written out of time order on purpose: the comment at kNow + 5 goes in before the others but is
  // deleted at kNow + 40, so the listing has to start with the one at kNow + 10.
  write(later, add("me", "gone"), kNow + 5);
  write(earlier, add("me", "first"), kNow + 10);
  // The parent was recorded in the other step's log, so the parent link has to hold across two
  // streams.
  write(later, add("me", "reply", "first"), kNow + 20);
  write(later, add("me", "late"), kNow + 30);
  write(later, engine::comments::op("me", "gone", "delete"), kNow + 40);
  write(apart, add("me", "elsewhere"), kNow);

  auto listed = review::comments(engine(), later);

  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const engine::comments::CommentView& view : *listed) seen.emplace_back(view.id, view.created_ms);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"first", kNow + 10}, {"reply", kNow + 20}, {"late", kNow + 30}}));
  EXPECT_EQ(listed->at(1).parent, "first");
  // A stream the engine does not know is an error, not an empty listing.
  EXPECT_EQ(review::comments(engine(), "nope").error().text(), "unknown stream nope");
}

// A stream's comment events, as recorded, in log order.
class CommentOperations : public EngineFixture {
 protected:
  // The qualifier is needed: inside the class a bare recorded would find this member, which hides
  // the template of the same name. From this namespace, testing means qv_client_core::testing and
  // not gtest's own.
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
    // The earlier step has to exist first, because its id becomes the continues value of the later
    // one. Callers unpack the pair in the order earlier, later.
    std::string earlier = step("step 1", 100, std::nullopt);
    return {earlier, step("step 2", 200, earlier)};
  }
  // Held in the form add_comment takes; to_anchor() turns it into the form an event stores, which
  // the expected events are built from.
  const engine::comments::AnchorView anchor_{.path = "a.rs", .side = "new", .line = 3, .line_text = "x", .turn = "t1"};
};

// Each row starts from a thread of two comments, runs one operation and compares the newest event
// with the one the row expects, so both a missing and an additional event show up in the count.
TEST_F(CommentOperations, EachOperationRecordsOneCommentEvent) {
  // A thread of a first comment and a reply, both by this installation's author.
  struct Thread {
    std::string root;
    std::string reply;
  };
  using Operation = std::function<EngineResult<std::optional<std::string>>(Engine&, const std::string&, const Thread&)>;
  // Reduces a comment view to its id so that the operations fit one function type; an error is
  // passed on unchanged.
  auto answered = [](EngineResult<engine::comments::CommentView> view) -> EngineResult<std::optional<std::string>> {
    if (!view) return std::unexpected(view.error());
    return view->id;
  };
  struct Case {
    const char* name;
    Operation operation;
    Comment expected;  // a comment_id of "new" is the answered comment's
  };
  const CommentAnchor anchor = anchor_.to_anchor();
  // Bodies are expected trimmed: "  hi \n" is stored as "hi". Replies take the thread's anchor and
  // first comment even when aimed at another reply, while edit, delete, resolve and reopen events
  // name only the comment and, for an edit, its new body. The rows capture by reference, which
  // holds because the table never outlives this test body.
  const std::vector<Case> cases = {
      {"add",
       [&](Engine& e, const std::string& s, const Thread&) { return answered(review::add_comment(e, s, anchor_, "  hi \n", kNow)); },
       {.comment_id = "new", .op = "add", .body = "hi", .anchor = anchor}},
      {"a reply to a reply hangs on the thread's first comment",
       [&](Engine& e, const std::string& s, const Thread& t) { return answered(review::reply_comment(e, s, t.reply, " yes", kNow)); },
       {.comment_id = "new", .op = "add", .body = "yes", .anchor = anchor, .parent = "root"}},
      {"the agent's answer for whoever asked",
       [&](Engine& e, const std::string& s, const Thread& t) {
         return answered(review::add_to_thread(e, s, t.root, "because", "bo", kNow));
       },
       {.comment_id = "new", .op = "add", .body = "because", .anchor = anchor, .parent = "root", .agent = true,
        .asked_by = "bo"}},
      {"edit",
       [&](Engine& e, const std::string& s, const Thread& t) { return answered(review::edit_comment(e, s, t.root, "new\n", kNow)); },
       {.comment_id = "root", .op = "edit", .body = "new"}},
      {"delete",
       [&](Engine& e, const std::string& s, const Thread& t) -> EngineResult<std::optional<std::string>> {
         if (auto deleted = review::delete_comment(e, s, t.reply, kNow); !deleted) return std::unexpected(deleted.error());
         return std::nullopt;
       },
       {.comment_id = "reply", .op = "delete"}},
      {"resolving a reply resolves its thread",
       [&](Engine& e, const std::string& s, const Thread& t) { return answered(review::resolve_comment(e, s, t.reply, true, kNow)); },
       {.comment_id = "root", .op = "resolve"}},
      {"reopen",
       [&](Engine& e, const std::string& s, const Thread& t) { return answered(review::resolve_comment(e, s, t.root, false, kNow)); },
       {.comment_id = "root", .op = "reopen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stream for each row keeps the event count at three, whatever the rows before it
    // recorded.
    std::string stream = new_stream();
    auto root = review::add_comment(engine(), stream, anchor_, "first", kNow);
    ASSERT_TRUE(root);
    auto reply = review::reply_comment(engine(), stream, root->id, "second", kNow);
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
    // comment_id is a plain string while real_id works on an optional, hence the detour through a
    // copy.
    std::optional<std::string> id = expected.comment_id;
    real_id(id);
    expected.comment_id = *id;
    real_id(expected.parent);
    EXPECT_EQ(events.back(), expected);
    if (c.expected.comment_id == "new") EXPECT_EQ(events.back().comment_id.size(), 36u);
  }
}

// Resolution belongs to the thread: resolving through the third comment marks all three, and
// reopening through the second clears all three.
TEST_F(CommentOperations, ResolvingAnyCommentOfAThreadShowsOnEveryOne) {
  std::string stream = new_stream();
  auto root = review::add_comment(engine(), stream, anchor_, "first", kNow);
  auto reply = review::reply_comment(engine(), stream, root->id, "second", kNow + 1);
  auto again = review::reply_comment(engine(), stream, reply->id, "third", kNow + 2);
  // Lists again at each call, so it shows the state the engine gives after an operation and not
  // just the view that operation returned.
  auto resolvers = [&]() {
    std::vector<std::optional<std::string>> seen;
    auto listed = review::comments(engine(), stream);
    for (const engine::comments::CommentView& view : *listed) seen.push_back(view.resolved_by);
    return seen;
  };

  EXPECT_EQ(review::resolve_comment(engine(), stream, again->id, true, kNow)->resolved_by, "me");
  EXPECT_EQ(resolvers(), (std::vector<std::optional<std::string>>{"me", "me", "me"}));
  EXPECT_EQ(review::resolve_comment(engine(), stream, reply->id, false, kNow)->resolved_by, std::nullopt);
  EXPECT_EQ(resolvers(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));
  // Threads stay one level deep: the answer to a reply gets the first comment as its parent, and
  // its anchor too.
  EXPECT_EQ(again->parent, root->id);
  EXPECT_EQ(again->anchor, anchor_);
}

TEST_F(CommentOperations, RefusalsRecordNothing) {
  std::string stream = new_stream();
  // Comments belong to the identity set when they are written. It has to be switched back before
  // the next two, or they would be bo's as well and the deletion below would be refused.
  engine().set_identity("bo", std::nullopt);
  std::string theirs = review::add_comment(engine(), stream, anchor_, "theirs", kNow)->id;
  engine().set_identity("me", std::nullopt);
  std::string gone = review::add_comment(engine(), stream, anchor_, "gone", kNow)->id;
  std::string kept_reply = review::reply_comment(engine(), stream, gone, "stays", kNow)->id;
  ASSERT_TRUE(review::delete_comment(engine(), stream, gone, kNow));
  using Operation = std::function<EngineError(Engine&)>;
  // Generic because delete's result type differs from the others'. It reads the error directly, so
  // it suits only calls that are refused.
  auto refusal = [](auto result) { return result.error(); };
  struct Case {
    const char* name;
    Operation operation;
    std::string text;
  };
  // The blank edit targets the current author's own live comment, so authorship cannot be what
  // refuses it. Adding to an unknown stream names the stream, whereas replying there names the
  // comment.
  const std::vector<Case> cases = {
      {"an empty comment", [&](Engine& e) { return refusal(review::add_comment(e, stream, anchor_, " \n\t", kNow)); },
       "message is empty"},
      {"an empty edit", [&](Engine& e) { return refusal(review::edit_comment(e, stream, kept_reply, "  ", kNow)); },
       "message is empty"},
      {"an empty reply", [&](Engine& e) { return refusal(review::reply_comment(e, stream, kept_reply, "\n", kNow)); },
       "message is empty"},
      {"editing someone else's", [&](Engine& e) { return refusal(review::edit_comment(e, stream, theirs, "mine", kNow)); },
       "only its author can change a comment"},
      {"deleting someone else's", [&](Engine& e) { return refusal(review::delete_comment(e, stream, theirs, kNow)); },
       "only its author can change a comment"},
      {"a deleted comment", [&](Engine& e) { return refusal(review::comment(e, stream, gone)); }, "no comment " + gone},
      {"editing a deleted comment", [&](Engine& e) { return refusal(review::edit_comment(e, stream, gone, "x", kNow)); },
       "no comment " + gone},
      {"deleting it again", [&](Engine& e) { return refusal(review::delete_comment(e, stream, gone, kNow)); },
       "no comment " + gone},
      {"replying to it", [&](Engine& e) { return refusal(review::reply_comment(e, stream, gone, "x", kNow)); },
       "no comment " + gone},
      {"resolving it", [&](Engine& e) { return refusal(review::resolve_comment(e, stream, gone, true, kNow)); },
       "no comment " + gone},
      {"an unknown comment", [&](Engine& e) { return refusal(review::resolve_comment(e, stream, "c9", true, kNow)); },
       "no comment c9"},
      {"a comment in an unknown stream", [&](Engine& e) { return refusal(review::add_comment(e, "nope", anchor_, "x", kNow)); },
       "unknown stream nope"},
      {"a reply in an unknown stream", [&](Engine& e) { return refusal(review::reply_comment(e, "nope", gone, "x", kNow)); },
       "no comment " + gone},
  };
  // Counted after the setup's three adds and one delete. The rows share this stream, so an event
  // recorded by one refusal would also fail the rows after it.
  const std::size_t before = recorded(stream).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.operation(engine()).text(), c.text);
    EXPECT_EQ(recorded(stream).size(), before);
  }
  // Anyone resolves and reopens; the deleted comment's reply is still listed.
  EXPECT_EQ(review::resolve_comment(engine(), stream, theirs, true, kNow)->resolved_by, "me");
  EXPECT_TRUE(review::resolve_comment(engine(), stream, theirs, false, kNow));
  std::vector<std::string> listed;
  auto comments = review::comments(engine(), stream);
  for (const engine::comments::CommentView& view : *comments) listed.push_back(view.id);
  EXPECT_EQ(listed, (std::vector<std::string>{theirs, kept_reply}));
}

TEST_F(CommentOperations, ACommentOfAnEarlierStepIsAnsweredFromTheLaterOneAndChangedWhereItLives) {
  auto [earlier, later] = chain();
  std::string first = review::add_comment(engine(), earlier, anchor_, "first", kNow)->id;

  auto reply = review::reply_comment(engine(), later, first, "from the later step", kNow + 1);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(review::edit_comment(engine(), later, first, "edited", kNow + 2));
  ASSERT_TRUE(review::resolve_comment(engine(), later, reply->id, true, kNow + 3));

  // The reply, the edit and the resolve were all asked of the later step, yet each is recorded
  // beside the comment it concerns.
  EXPECT_EQ(recorded(later).size(), 0u);
  std::vector<std::string> ops;
  for (const Comment& event : recorded(earlier)) ops.push_back(event.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"add", "add", "edit", "resolve"}));
  // Either step gives the same two comments, and resolving through the reply shows on it in both.
  for (const std::string& stream : {earlier, later}) {
    SCOPED_TRACE(stream == earlier ? "earlier" : "later");
    auto listed = review::comments(engine(), stream);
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
  // Recorded directly with a fixed id, since add_comment makes a new id at each call and could not
  // put one id into two streams.
  const Comment same{.comment_id = "c1", .op = "add", .body = "b", .anchor = anchor_.to_anchor()};
  for (const std::string& stream : {earlier, later}) {
    ASSERT_TRUE(engine().record(stream, same, qv_model::TxnId::new_(), kNow));
  }
  // The stream asked comes first, then the step it continues; comment_home's answers below follow
  // that order.
  EXPECT_EQ(review::comment_streams(engine(), later), (std::vector<std::string>{later, earlier}));
  EXPECT_EQ(review::comment_home(engine(), later, "c1"), later);
  EXPECT_EQ(review::comment_home(engine(), earlier, "c1"), earlier);
  // Deletes only the later step's copy. The earlier one is still live, so the same question now
  // leads there.
  ASSERT_TRUE(review::delete_comment(engine(), later, "c1", kNow));
  EXPECT_EQ(review::comment_home(engine(), later, "c1"), earlier);
  EXPECT_EQ(review::comment_home(engine(), apart, "c1").error().text(), "no comment c1");
}

}  // namespace
}  // namespace qv_client_core::review
