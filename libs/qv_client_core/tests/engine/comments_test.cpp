#include "qv_client_core/engine/comments.hpp"

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"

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
        {"c2", changed(state("bo", "body of c2"), [](CommentState& s) { s.parent = "c1"; })}}},
      {"reopened", {add("ana", "c1"), op("bo", "c1", "resolve"), op("cy", "c1", "reopen")},
       {{"c1", state("ana", "body of c1")}}},
      {"changes to an unknown comment", {op("ana", "c9", "edit", "x"), op("ana", "c9", "resolve")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = new_stream();
    for (const Step& step : c.steps) {
      engine().set_identity(step.author, std::nullopt);
      ASSERT_TRUE(engine().record(stream, step.comment, qv_model::TxnId::new_(), kNow));
    }

    auto states = engine().comment_states(stream);

    ASSERT_TRUE(states);
    EXPECT_EQ(*states, c.expected);
  }
}

TEST_F(CommentsTest, UnknownStreamIsRefused) {
  auto states = engine().comment_states("nope");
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

  auto listed = engine().comments(later);

  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const CommentView& view : *listed) seen.emplace_back(view.id, view.created_ms);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"first", kNow + 10}, {"reply", kNow + 20}, {"late", kNow + 30}}));
  EXPECT_EQ(listed->at(1).parent, "first");
  EXPECT_EQ(engine().comments("nope").error().text(), "unknown stream nope");
}

TEST(CommentAnchorView, WritesItsKeysInOrderWithNulls) {
  CommentAnchor anchor{.path = "a.rs", .side = "old", .line = 7, .line_text = "y", .to_snapshot = "abc"};
  EXPECT_EQ(to_json(anchor_view(anchor)).dump(),
            R"({"path":"a.rs","side":"old","line":7,"lineText":"y","turn":null,"fromSnapshot":null,)"
            R"("toSnapshot":"abc"})");
}

}  // namespace
}  // namespace qv_client_core::comments
