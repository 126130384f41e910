// Teammates' requests through the page's commands: what each answers, what it
// refuses, and which of them tell the window at once.

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/commands_fixture.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;

// Sends the commands for teammates' requests and checks both their replies and what reaches the
// window. Requests are posted, declined and sent on by id, or raised from a comment, each time on
// a stream made for the test. The sink's recorded lines show which commands announce a change and
// which leave the reload to the page.
class CommandsRequests : public CommandsFixture {
 protected:
  // Counts whole lines equal to `stream-changed ` plus the id. The count is a running total and
  // not the change since the last call: 0 after posting, then 1 after the decline.
  std::size_t changed_count(const std::string& stream) {
    auto lines = sink_->lines();
    return static_cast<std::size_t>(std::ranges::count(lines, "stream-changed " + stream));
  }
};

TEST_F(CommandsRequests, PostedRequestsAreRecordedAndSentOnOrDeclinedOnlyWhileTheyWait) {
  const std::string stream = new_stream();
  Json asked = answer("post_request", {{"stream", stream}, {"intent", "Feedback"}, {"text", "  why?  "}});
  ASSERT_TRUE(asked.is_object());
  EXPECT_EQ(asked["kind"], "agent_request");
  // `Feedback` with a capital is not refused; it is recorded as a question.
  EXPECT_EQ(asked["data"]["intent"], "question") << "only \"feedback\" exactly is feedback";
  Json feedback = answer("post_request", {{"stream", stream}, {"intent", "feedback"}, {"text", "rename it"}});
  const std::string id = feedback["data"]["requestId"].get<std::string>();
  EXPECT_EQ(changed_count(stream), 0u) << "the page reloads by itself after posting";

  EXPECT_EQ(answer("decline_request", {{"stream", stream}, {"request", id}}), Json(nullptr));
  EXPECT_EQ(changed_count(stream), 1u) << "the stream's waits change with a decline";

  struct Case {
    std::string name;
    std::string command;
    Json arguments;
    std::string error;
  };
  // `id` was declined above, and it gets the same words as `r9`, which never existed.
  const Case cases[] = {
      {"a blank request", "post_request", {{"stream", stream}, {"intent", "question"}, {"text", " \n "}}, "message is empty"},
      {"a declined request", "send_request", {{"stream", stream}, {"request", id}}, "that request is no longer waiting"},
      {"no such request", "send_request", {{"stream", stream}, {"request", "r9"}}, "that request is no longer waiting"},
      {"an unknown stream", "decline_request",
       {{"stream", "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6"}, {"request", id}},
       "unknown stream 0190f3a2-7b4c-7d5e-8f60-718293a4b5c6"},
      {"a comment not in the stream", "ask_about_comment", {{"stream", stream}, {"comment", "c9"}, {"text", ""}},
       "no comment c9"},
  };
  for (const Case& c : cases) {
    Reply reply = call(c.command, c.arguments);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().text(), c.error) << c.name;
  }
}

TEST_F(CommandsRequests, AskingAboutACommentTellsTheWindowThatTheStreamChanged) {
  const std::string stream = new_stream();
  Json comment = answer("add_comment", {{"stream", stream},
                                        {"anchor", {{"path", "a.cpp"}, {"side", "new"}, {"line", 1}, {"lineText", "x"}}},
                                        {"body", "Why this?"}});

  // With an empty text the request takes the comment's body, so the event further down reads `Why
  // this?`.
  EXPECT_EQ(answer("ask_about_comment", {{"stream", stream}, {"comment", comment["id"]}, {"text", ""}}), Json(nullptr));

  // The total covers add_comment too, so the two commands together sent just one such line.
  EXPECT_EQ(changed_count(stream), 1u);
  Json events = answer("stream_events", {{"stream", stream}});
  auto request = std::ranges::find_if(events, [](const Json& event) { return event["kind"] == "agent_request"; });
  // An assertion that stops the test, because the lines below dereference the iterator.
  ASSERT_NE(request, events.end());
  EXPECT_EQ((*request)["text"], "Why this?");
  EXPECT_EQ((*request)["data"]["comment"], comment["id"]);
}

}  // namespace
}  // namespace quorvell::commands
