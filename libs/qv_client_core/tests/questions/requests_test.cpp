// Teammates' requests as the engine records them: posted, asked about a
// review comment, declined, and listed back.

#include "qv_client_core/questions/requests.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/review/comments.hpp"

namespace qv_client_core::questions {
namespace {

using namespace qv_model::payload;
using qv_client_core::testing::EngineFixture;

// One fixed time goes into the calls below, so at_ms can be compared exactly instead of against a
// clock.
constexpr std::uint64_t kAt = 2000;
// Compared as a whole string, so a change in the engine's wording has to be made here too.
const std::string kDrivenElsewhere = "this stream is driven from its author's machine; follow along, comment and chat here";

// Two looks at the same stream: listed() gives the requests with their current state, recorded()
// the raw payloads in the log. The decline test needs both, since it checks a record whose id
// belongs to no request.
class RequestsTest : public EngineFixture {
 protected:
  // ASSERT cannot be used in a function that returns a value, so a failed listing marks the test
  // as failed and goes on with an empty vector.
  std::vector<engine::requests::RequestView> listed(const std::string& stream) {
    auto found = requests(engine(), stream);
    EXPECT_TRUE(found) << found.error().text();
    return found ? *found : std::vector<engine::requests::RequestView>{};
  }
  std::vector<AgentRequest> recorded(const std::string& stream) {
    // The inner star unwraps the result and the outer one the pointer, both unchecked: the stream
    // must be one this engine has a log for.
    const StreamLog& log = **engine().log(stream);
    std::vector<AgentRequest> out;
    // Keeps the log's order, which the decline test relies on when it picks a record by index.
    for (const auto* event : log.ordered_of(qv_model::KnownKind::agent_request)) out.push_back(*qv_log::decoded<AgentRequest>(log, *event));
    return out;
  }
  // A comment on line 3 of a.rs and, with `reply`, one reply to it; the ids of both.
  std::pair<std::string, std::string> thread(const std::string& stream, bool reply) {
    auto root = review::add_comment(engine(), stream, {.path = "a.rs", .side = "new", .line = 3, .line_text = "x"},
                                     "is this right?", kAt);
    // Throwing stands in for ASSERT, as this helper returns a pair; googletest reports the
    // exception as a failure of the running test.
    if (!root) throw std::runtime_error(root.error().text());
    if (!reply) return {root->id, {}};
    auto answered = review::reply_comment(engine(), stream, root->id, "I think so", kAt);
    if (!answered) throw std::runtime_error(answered.error().text());
    return {root->id, answered->id};
  }
};

TEST_F(RequestsTest, APostedRequestIsAQuestionUnlessItsIntentIsExactlyFeedback) {
  struct Case {
    std::string intent;
    std::string expected;
  };
  // "Feedback" with a capital becomes a question, so the comparison is case-sensitive and anything
  // but the exact word falls back to "question".
  const Case cases[] = {{"feedback", "feedback"}, {"Feedback", "question"}, {"", "question"}, {"question", "question"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intent);
    // A new stream for each case keeps the listing at exactly one request, so index 0 is the one
    // just posted.
    std::string stream = new_stream();

    auto posted = post_request(engine(), stream, c.intent, "  why the cache?\n", kAt);

    ASSERT_TRUE(posted) << posted.error().text();
    EXPECT_EQ(posted->kind, "agent_request");
    auto listed_now = listed(stream);
    ASSERT_EQ(listed_now.size(), 1u);
    const engine::requests::RequestView& request = listed_now[0];
    EXPECT_EQ(request.intent, c.expected);
    // The spaces in front and the line break behind are trimmed, while those between the words
    // stay.
    EXPECT_EQ(request.text, "why the cache?");
    EXPECT_EQ(request.state, "pending");
    EXPECT_EQ(request.author, "me");
    EXPECT_EQ(request.at_ms, kAt);
    EXPECT_EQ(request.comment, std::nullopt);
    // Random ids, hyphenated.
    auto id = qv_model::Uuid::parse(request.request_id);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->version(), 4);
    // Parsing alone would not settle the spelling; printing the id again and comparing does.
    EXPECT_EQ(request.request_id, id->to_string());
  }
}

TEST_F(RequestsTest, RefusalsRecordNothing) {
  std::string stream = new_stream();
  std::string theirs = teammate_stream({.title = "theirs", .repo = "/w"});
  struct Case {
    const char* name;
    std::function<EngineResult<void>()> call;
    // The log whose length is watched. For the unknown stream this is the test's own stream, as
    // the unknown id has no log to measure.
    std::string stream;
    std::string error;
  };
  // The calls succeed with different types; dropping the value and keeping the error lets them
  // share one std::function signature.
  auto as_void = [](auto result) -> EngineResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"a blank text", [&] { return as_void(post_request(engine(), stream, "question", " \n\t", kAt)); }, stream,
       "message is empty"},
      {"an unknown stream", [&] { return as_void(post_request(engine(), "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6", "", "x", kAt)); },
       stream, "unknown stream 0190f3a2-7b4c-7d5e-8f60-718293a4b5c6"},
      {"a comment not in the stream", [&] { return as_void(ask_about_comment(engine(), stream, "c9", "why?", kAt)); },
       stream, "no comment c9"},
      {"a decline where the stream is only followed", [&] { return decline_request(engine(), theirs, "r1", kAt); }, theirs,
       kDrivenElsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Measured right before the call, because several cases share a stream; a refusal that came
    // after a partial write would show as a longer log.
    std::size_t before = (*engine().log(c.stream))->size();

    auto refused = c.call();

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), c.error);
    EXPECT_EQ((*engine().log(c.stream))->size(), before);
  }
}

TEST_F(RequestsTest, AskingAboutACommentTiesTheQuestionToItsThread) {
  struct Case {
    const char* name;
    bool about_reply;
    std::string text;
    std::string question;    // the request's text
    std::size_t replies;     // in the thread afterwards
  };
  // A text given is added as a reply and becomes the question; a blank one leaves the thread alone
  // and asks with the body of the comment pointed at. In the last case the single reply is the one
  // thread() made, not one added by asking.
  const Case cases[] = {
      {"no text: the comment's body, no reply", false, "  ", "is this right?", 0},
      {"a text: one reply, then the request", false, " and the old path? ", "and the old path?", 1},
      {"about a reply: the thread's first comment", true, "", "I think so", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = new_stream();
    auto [root, reply] = thread(stream, c.about_reply);

    auto asked = ask_about_comment(engine(), stream, c.about_reply ? reply : root, c.text, kAt);

    ASSERT_TRUE(asked) << asked.error().text();
    auto listed_now = listed(stream);
    ASSERT_EQ(listed_now.size(), 1u);
    EXPECT_EQ(listed_now[0].intent, "question");
    EXPECT_EQ(listed_now[0].text, c.question);
    // Holds the root's id even when the question was asked about the reply.
    EXPECT_EQ(listed_now[0].comment, root);
    auto states = *engine::comments::comment_states(engine(), stream);
    std::size_t replies = 0;
    for (const auto& [id, state] : states) {
      if (state.parent == root) {
        ++replies;
        EXPECT_FALSE(state.agent) << "the author's own words";
      }
    }
    EXPECT_EQ(replies, c.replies);
  }
}

TEST_F(RequestsTest, ADeclineIsRecordedWithoutLookingTheIdUpAndSettlesOnlyAPendingRequest) {
  std::string stream = new_stream();
  auto posted = post_request(engine(), stream, "feedback", "rename it", kAt);
  ASSERT_TRUE(posted);
  std::string id = listed(stream)[0].request_id;

  // Accepted although no request has this id, so success here says only that the decline was
  // recorded.
  ASSERT_TRUE(decline_request(engine(), stream, "no-such-request", kAt));
  ASSERT_TRUE(decline_request(engine(), stream, id, kAt));

  auto records = recorded(stream);
  // The post, the decline of the unknown id and the decline of the real one, in that order.
  ASSERT_EQ(records.size(), 3u);
  // Compares the whole payload, so the members not named here must have kept their defaults.
  EXPECT_EQ(records[1], (AgentRequest{.request_id = "no-such-request", .op = "decline"}));
  EXPECT_EQ(listed(stream)[0].state, "declined");
  EXPECT_TRUE(listed(new_stream()).empty());
}

}  // namespace
}  // namespace qv_client_core::questions
