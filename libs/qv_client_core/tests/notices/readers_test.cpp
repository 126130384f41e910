// What each event of the author's own stream tells them, and how a body is shortened.

#include "qv_client_core/notices/readers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qv_client_core::notices {
namespace {

using nlohmann::json;

// An event of the stream "Work"; `at` is its wall time, which also makes its id.
EventView event(std::string kind, std::string author, std::optional<json> data, std::uint64_t at = 10,
                std::optional<std::string> turn = "t1", std::optional<std::string> text = std::nullopt,
                std::optional<std::string> detail = std::nullopt) {
  // The id copies `kind` before `kind` is moved: members in a braced list are initialised in
  // order, so .id has to stay first. A turn end at 20 gets "turn_end@20"; two events of one kind
  // and time would share an id.
  return {.id = kind + "@" + std::to_string(at), .kind = std::move(kind), .author = std::move(author),
          .wall_ms = at, .text = std::move(text), .detail = std::move(detail), .turn = std::move(turn),
          .data = std::move(data)};
}

// Time 5 lies between the prompt at 1 and the turn end at 20. A case with several messages passes
// later times to say which is the last.
EventView message(std::optional<std::string> text, std::string turn = "t1", std::uint64_t at = 5) {
  return event("agent_message", "me", std::nullopt, at, std::move(turn), std::move(text));
}
// The data says who started the turn: a "check" or "requestedBy" entry there means it was not the
// author. Without data the turn counts as the author's own.
EventView prompt(std::optional<json> data, std::optional<std::string> turn = "t1") {
  return event("prompt", "me", std::move(data), 1, std::move(turn), "do it");
}
EventView turn_end(json data, std::string author = "me", std::optional<std::string> turn = "t1") {
  return event("turn_end", std::move(author), std::move(data), 20, std::move(turn));
}
// A result's place in time is passed in by each case, since readers compare it with earlier
// results of the same check. `needs_author` goes into the data, while `detail` goes into the event
// and comes back as the notice's body.
EventView gate(std::string check, std::string verdict, std::uint64_t at, bool needs_author = false,
               std::optional<std::string> detail = std::nullopt) {
  return event("gate_result", "quorvell",
               json{{"check", std::move(check)}, {"verdict", std::move(verdict)}, {"needsAuthor", needs_author}}, at,
               std::nullopt, std::nullopt, std::move(detail));
}
// The default time 50 leaves room on both sides, so a landing check's result can be put before it,
// at 40, or after it, at 60.
EventView land_intent(json data, std::uint64_t at = 50, std::optional<std::string> detail = std::nullopt) {
  return event("land_intent", "me", std::move(data), at, std::nullopt, std::nullopt, std::move(detail));
}

Told told(std::string title, std::string_view kind, std::string body = {}) { return {std::move(title), kind, std::move(body)}; }

// Events ahead of the last one are context: the reader may search them, but no notice is expected
// for them. An empty `expected` means that the reader tells nothing.
struct NoticeCase {
  const char* name;
  std::vector<EventView> events;  // the last one is read
  std::optional<Told> expected;
};

// Reads the last event through the reader its kind has in the table.
void check(const std::vector<NoticeCase>& cases) {
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs at least one event, as back() on an empty vector is undefined.
    const EventView& last = c.events.back();
    auto row = std::ranges::find(READERS, last.kind, &ReaderRow::kind);
    // The row is dereferenced below, so a kind missing from the table has to stop here. The ASSERT
    // leaves check(), which also skips the remaining cases of that call.
    ASSERT_NE(row, READERS.end());
    const ReaderContext context{"Work", "me", c.events};
    // An event without data reaches its reader as a json null, so readers have to cope with null
    // as well as with an object that lacks the key they want.
    EXPECT_EQ(row->reader(context, last, last.data.value_or(json())), c.expected);
  }
}

TEST(NoticeReaders, AFinishedTurnOfTheAuthorsOwnAgent) {
  // The error key is present but null, which must count as no error; testing for the key alone
  // would turn each finished turn into a stopped one.
  const json ended = {{"stopReason", "end_turn"}, {"error", nullptr}, {"skipped", json::array()}};
  // Messages are matched by turn before the last is taken: "other turn" at 7 is the newest but
  // belongs to t2, so "last words" at 6 is the body. If the last message has no text the body
  // stays empty and does not fall back to "first". On a failed turn the error replaces the message
  // "half". The prompt is matched by turn too, and two missing turns are equal, so a check's
  // prompt without a turn silences a turn end without one.
  check({
      {"its last message is the body",
       {prompt(std::nullopt), message("first"), message("last words", "t1", 6), message("other turn", "t2", 7),
        turn_end(ended)},
       told("Your agent finished: Work", "agent", "last words")},
      {"a last message without text gives an empty body",
       {prompt(std::nullopt), message("first"), message(std::nullopt, "t1", 6), turn_end(ended)},
       told("Your agent finished: Work", "agent")},
      {"no message", {prompt(std::nullopt), turn_end(ended)}, told("Your agent finished: Work", "agent")},
      {"a failed turn", {prompt(std::nullopt), message("half"), turn_end({{"error", "agent crashed"}})},
       told("Your agent stopped: Work", "agent", "agent crashed")},
      {"cancelled", {prompt(std::nullopt), turn_end({{"stopReason", "cancelled"}})}, std::nullopt},
      {"started by a check", {prompt(json{{"check", "lint"}}), turn_end(ended)}, std::nullopt},
      {"asked for by a teammate", {prompt(json{{"requestedBy", "bo"}, {"request", nullptr}}), turn_end(ended)},
       std::nullopt},
      {"no turn on either side counts as the same turn",
       {prompt(json{{"check", "lint"}}, std::nullopt), turn_end(ended, "me", std::nullopt)}, std::nullopt},
      {"a check's prompt of another turn does not count",
       {prompt(json{{"check", "lint"}}, "t0"), turn_end(ended)}, told("Your agent finished: Work", "agent")},
      {"someone else's turn", {prompt(std::nullopt), turn_end(ended, "bo")}, std::nullopt},
  });
}

TEST(NoticeReaders, QuestionsTheAgentPosted) {
  // The event's text becomes the body, while the title depends on the data alone.
  auto question = [](json data, std::optional<std::string> text = "Which one?") {
    return event("agent_question", "me", std::move(data), 10, "t1", std::move(text));
  };
  const json one = json::array({json{{"id", "q1"}}});
  const json three = json::array({json{{"id", "q1"}}, json{{"id", "q2"}}, json{{"id", "q3"}}});
  // The count comes from the "questions" array, with its own wording for one. In "no list counts
  // none" the value is a string, for which json's size() gives 1, so the reader has to see that it
  // is no array to arrive at 0. Only a posted question is told; an answered one with the same list
  // is not.
  check({
      {"one", {question({{"op", "posted"}, {"questions", one}})},
       told("Your agent asks a question: Work", "agent", "Which one?")},
      {"three", {question({{"op", "posted"}, {"questions", three}})},
       told("Your agent asks 3 questions: Work", "agent", "Which one?")},
      {"no list counts none", {question({{"op", "posted"}, {"questions", "q1"}}, std::nullopt)},
       told("Your agent asks 0 questions: Work", "agent")},
      {"answered", {question({{"op", "answered"}, {"questions", one}})}, std::nullopt},
      {"no data", {event("agent_question", "me", std::nullopt)}, std::nullopt},
  });
}

TEST(NoticeReaders, ATeammatesReviewAndRequests) {
  auto review = [](json verdict, std::string author = "bo") {
    return event("review", std::move(author), json{{"verdict", std::move(verdict)}}, 10, std::nullopt, "Approved",
                 "see line 4");
  };
  // Here the body comes from the text, unlike a review's, since no detail is set.
  auto request = [](json data, std::string author = "bo") {
    return event("agent_request", std::move(author), std::move(data), 10, std::nullopt, "Add a test");
  };
  // Just the intent "feedback" has its own title; another intent, or data that is null, falls to
  // the general one. What the author wrote is never told back to them, for reviews and requests
  // alike.
  check({
      {"changes asked", {review("request_changes")}, told("bo asks for changes on Work", "review", "see line 4")},
      {"approved", {review("approve")}, told("bo approved Work", "review", "see line 4")},
      {"a withdrawn review", {review("revoke")}, std::nullopt},
      {"the author's own review", {review("approve", "me")}, std::nullopt},
      {"a verdict that is no text", {review(3)}, std::nullopt},
      {"feedback", {request({{"intent", "feedback"}})}, told("bo has feedback on Work", "review", "Add a test")},
      {"any other request", {request({{"intent", "task"}})}, told("bo asks your agent about Work", "review", "Add a test")},
      {"a request without data", {request(nullptr)}, told("bo asks your agent about Work", "review", "Add a test")},
      {"the author's own request", {request({{"intent", "feedback"}}, "me")}, std::nullopt},
  });
}

// The checks named "conflicts" and "landing" have their own wording, the others are named in the
// title. A failure is told whether or not it needs the author, while a pending result is told only
// when it does.
TEST(NoticeReaders, CheckResultsThatNeedTheAuthor) {
  // A pass is news only if an earlier result of the same check waited for the author, and for
  // "landing" not even then, as the landing itself is told by other events. Earlier goes by wall
  // time and not by place in the list: a pending result at 15 does not count for a pass at 10. A
  // repeated wait is silent when the one before needed the author with the same detail: "approve"
  // twice tells nothing more, but "approve" then "sign in" does.
  check({
      {"a failed check", {gate("lint", "fail", 10, false, "2 errors")}, told("Check lint failed: Work", "check", "2 errors")},
      {"conflicts", {gate("conflicts", "fail", 10)}, told("The conflicts in Work need you", "check")},
      {"landing stopped", {gate("landing", "fail", 10)}, told("Landing Work stopped", "check")},
      {"a pass after a fail", {gate("lint", "fail", 5), gate("lint", "pass", 10)}, std::nullopt},
      {"a pass with nothing before", {gate("lint", "pass", 10)}, std::nullopt},
      {"a pass after waiting", {gate("lint", "pending", 5, true), gate("lint", "pass", 10)},
       told("Check lint passed: Work", "check")},
      {"a pass after another check waited", {gate("test", "pending", 5, true), gate("lint", "pass", 10)}, std::nullopt},
      {"a result recorded later is no earlier one", {gate("lint", "pending", 15, true), gate("lint", "pass", 10)},
       std::nullopt},
      {"landing passed", {gate("landing", "pending", 5, true), gate("landing", "pass", 10)}, std::nullopt},
      {"pending without the author", {gate("lint", "pending", 10)}, std::nullopt},
      {"waits for the author", {gate("lint", "pending", 10, true, "approve the run")},
       told("Check lint waits for you: Work", "check", "approve the run")},
      {"landing waits", {gate("landing", "pending", 10, true)}, told("Landing Work waits for you", "check")},
      {"waiting again for the same thing was told",
       {gate("lint", "pending", 5, true, "approve"), gate("lint", "pending", 10, true, "approve")}, std::nullopt},
      {"waiting again for something else",
       {gate("lint", "pending", 5, true, "approve"), gate("lint", "pending", 10, true, "sign in")},
       told("Check lint waits for you: Work", "check", "sign in")},
      {"an earlier result that did not wait for the author",
       {gate("lint", "pending", 5, false, "approve"), gate("lint", "pending", 10, true, "approve")},
       told("Check lint waits for you: Work", "check", "approve")},
      {"an unknown verdict", {gate("lint", "skipped", 10)}, std::nullopt},
      {"no verdict", {event("gate_result", "quorvell", json{{"check", "lint"}})}, std::nullopt},
  });
}

TEST(NoticeReaders, QueueAndLanding) {
  auto queue = [](std::string action) {
    return event("queue", "quorvell", json{{"action", std::move(action)}}, 10, std::nullopt, std::nullopt,
                 "the build failed");
  };
  // The text is what the title is built from, put in lower case after the stream's title: "Landed
  // on Main" gives "Work landed on main".
  auto landed = [](std::optional<std::string> text) {
    return event("landed", "quorvell", json{{"target", "main"}}, 10, std::nullopt, std::move(text));
  };
  // A land intent that landed names its target only if that is a string, so 7 becomes "its
  // target". A stuck one can repeat what the landing check said, so it stays silent if an earlier
  // landing result waited for the author with the same detail. With the intent at 50, a result at
  // 40 with "needs a review" silences it; one with "sign in", or one at 60, does not.
  check({
      {"left the queue", {queue("left")}, told("Work left the queue", "check", "the build failed")},
      {"still queued", {queue("enqueued")}, std::nullopt},
      {"landed, in lower case", {landed("Landed on Main")}, told("Work landed on main", "check")},
      {"landed without text", {landed(std::nullopt)}, told("Work ", "check")},
      {"landed by itself", {land_intent({{"state", "landed"}, {"target", "main"}})},
       told("Work landed on main", "check")},
      {"landed by itself on no named target", {land_intent({{"state", "landed"}, {"target", 7}})},
       told("Work landed on its target", "check")},
      {"landing is stuck", {land_intent({{"state", "stuck"}}, 50, "needs a review")},
       told("Landing Work waits for you", "check", "needs a review")},
      {"the landing check told it already",
       {gate("landing", "pending", 40, true, "needs a review"), land_intent({{"state", "stuck"}}, 50, "needs a review")},
       std::nullopt},
      {"the landing check waited for something else",
       {gate("landing", "pending", 40, true, "sign in"), land_intent({{"state", "stuck"}}, 50, "needs a review")},
       told("Landing Work waits for you", "check", "needs a review")},
      {"the landing check's result came after",
       {gate("landing", "pending", 60, true, "needs a review"), land_intent({{"state", "stuck"}}, 50, "needs a review")},
       told("Landing Work waits for you", "check", "needs a review")},
      {"landing turned on", {land_intent({{"state", "on"}})}, std::nullopt},
  });
}

TEST(NoticeClip, ShortensABodyForANotice) {
  // Exactly at the limit, so it must come back unchanged; the 250 below is past it and gets cut.
  const std::string a200(200, 'a');
  const std::string a250(250, 'a');
  std::string e200;
  // Each round adds one character of two UTF-8 bytes, so the string is 200 characters but 400
  // bytes long. A limit counted in bytes would cut it in half.
  for (int i = 0; i < 200; ++i) e200 += "\xc3\xa9";
  struct ClipCase {
    const char* name;
    std::string body;
    std::string expected;
  };
  // The ellipsis comes on top of the 200 characters and marks a cut in length alone: dropping
  // "four" as the fourth line adds none. Blank lines do not count towards the three, and each line
  // is trimmed before joining, which also removes the "\r". In the case with 199 letters, a space
  // and 50 more, the cut at 200 would end in the space; it is trimmed, so the ellipsis follows the
  // last letter directly.
  const ClipCase cases[] = {
      {"trimmed", " \n hello \t", "hello"},
      {"bold and code marks go", "**Done**: ran `make test`", "Done: ran make test"},
      {"three of the non-empty lines, joined", "one\n\n  two  \r\nthree\nfour", "one two three"},
      {"exactly 200 characters stay", a200, a200},
      {"longer is cut at 200 with an ellipsis", a250, a200 + "…"},
      {"the cut is trimmed at its end", std::string(199, 'a') + " " + std::string(50, 'b'), std::string(199, 'a') + "…"},
      {"characters, not bytes", e200, e200},
      {"a character past 200 is cut", e200 + "x", e200 + "…"},
      {"empty", "", ""},
  };
  for (const ClipCase& c : cases) {
    EXPECT_EQ(clip(c.body), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qv_client_core::notices
