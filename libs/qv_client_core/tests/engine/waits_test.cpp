// What a stream waits for from the person here, folded from its log.

#include "qv_client_core/engine/waits.hpp"

#include <gtest/gtest.h>

#include "engine/log_builder.hpp"

namespace qv_client_core::engine::waits {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

// One event of a case, at its own wall time.
struct At {
  // A position within the case, not a final time: it is multiplied by 1000 and added to kNow when
  // recorded, so 2 becomes kNow + 2000. Rows number their events in rising order.
  std::uint64_t ms;
  Content content;
};

// Branch and target are fixed, so two heads in a case differ only in their sha.
Content head(const std::string& sha) { return content(BranchHead{.branch = "b", .target = "main", .head = sha}); }
// The gate name is fixed as well, so a second result for the same sha is a newer result of the
// same check, which is how "pass" replaces "pending". An empty summary is expected to give a wait
// without detail.
Content gate(const std::string& sha, const std::string& verdict, bool needs_author, const std::string& summary = "") {
  return content(GateResult{.gate = "landing", .head = sha, .verdict = verdict, .summary = summary, .needs_author = needs_author});
}
Content land(const std::string& state, std::optional<std::string> reason = std::nullopt) {
  return content(LandIntent{.state = state, .target = "main", .reason = std::move(reason)});
}
// Each id becomes one open question. The ids are taken by value so that they can be moved into the
// record.
Content posted(std::vector<std::string> ids) {
  AgentQuestion record{.op = "posted", .turn_id = "t1"};
  for (std::string& id : ids) record.questions.push_back({.id = std::move(id), .text = "which one?"});
  return content(record);
}
// Has the same shape as a posted record and differs in op alone; a case uses the same ids in both
// to move questions it has posted.
Content moved(std::vector<std::string> ids) {
  AgentQuestion record{.op = "moved", .turn_id = "t1"};
  for (std::string& id : ids) record.questions.push_back({.id = std::move(id), .text = "which one?"});
  return content(record);
}
// Names the question only in the answers and leaves the question list empty, so an answer has to
// be matched by its id.
Content answered(const std::string& id) {
  return content(AgentQuestion{.op = "answered", .turn_id = "t1", .answers = {{.id = id, .question = "which one?", .answer = "a"}}});
}
// A plain prompt is the only one of the three prompt helpers that counts as the author's reply.
// The next two carry a request or the nudged flag and leave a reply wait standing.
Content said(std::string text) { return content(Prompt{.turn_id = "t2", .text = std::move(text)}); }
Content request_prompt() { return content(Prompt{.turn_id = "t2", .text = "why?", .request = "r9", .requested_by = "ada"}); }
Content nudge() { return content(Prompt{.turn_id = "t2", .text = "go on", .nudged = true}); }
Content ask(const std::string& id, const std::string& intent) {
  return content(AgentRequest{.request_id = id, .op = "ask", .intent = intent, .text = "please"});
}
// Closes an earlier ask with the same id; the intent and text are not repeated.
Content decline(const std::string& id) { return content(AgentRequest{.request_id = id, .op = "decline"}); }

WaitView wait(const std::string& kind, std::uint64_t count = 1, std::optional<std::string> detail = std::nullopt) {
  return {.kind = kind, .count = count, .detail = std::move(detail)};
}

TEST(Waits, AStreamDrivenHereWaitsInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<At> events;
    std::vector<WaitView> expected;
    // Comes last and has a default, so rows can leave it out; only the "stuck, but landed" row
    // sets it, and there the landing cancels the wait.
    bool landed = false;
  };
  // A stuck landing hides a waiting check, so there is one landing wait with the reason of the
  // stuck intent. A check counts only within the current unbroken run of its head: h1, check, h1
  // keeps it, while h1, check, h0, h1 loses it. Moving a question takes it from questions to
  // reply, so posting q1 and q2 and then moving q2 gives one of each. Feedback counts open
  // requests of that intent only: of r1, r2 and r3, the question r2 and the declined r3 fall away.
  const std::vector<Case> cases = {
      {"nothing", {{1, said("hello")}}, {}},
      {"stuck, even with a check waiting for the author",
       {{1, head("h1")}, {2, gate("h1", "pending", true, "pick a base")}, {3, land("stuck", "the target moved")}},
       {wait("landing", 1, "the target moved")}},
      {"stuck without a reason", {{1, land("stuck", "")}}, {wait("landing")}},
      {"stuck, but landed", {{1, land("stuck", "x")}}, {}, true},
      {"a later land intent that is not stuck looks at the checks", {{1, land("stuck", "x")}, {2, land("resumed")}}, {}},
      {"a check of the current head waiting for the author",
       {{1, head("h1")}, {2, gate("h1", "pending", true, "pick a base")}}, {wait("landing", 1, "pick a base")}},
      {"such a check with no summary", {{1, head("h1")}, {2, gate("h1", "pending", true)}}, {wait("landing")}},
      {"a pending check that does not need the author", {{1, head("h1")}, {2, gate("h1", "pending", false, "s")}}, {}},
      {"the latest check of the head passed", {{1, head("h1")}, {2, gate("h1", "pending", true, "s")}, {3, gate("h1", "pass", false)}},
       {}},
      {"a check of an older head", {{1, head("h0")}, {2, gate("h0", "pending", true, "s")}, {3, head("h1")}}, {}},
      {"a check from before the head came back",
       {{1, head("h1")}, {2, gate("h1", "pending", true, "s")}, {3, head("h0")}, {4, head("h1")}}, {}},
      {"a check within the unbroken run of the head",
       {{1, head("h1")}, {2, gate("h1", "pending", true, "s")}, {3, head("h1")}}, {wait("landing", 1, "s")}},
      {"open questions", {{1, posted({"q1", "q2"})}, {2, answered("q1")}}, {wait("questions", 1)}},
      {"two moved after the author's last message", {{1, said("go")}, {2, posted({"q1", "q2"})}, {3, moved({"q1", "q2"})}},
       {wait("reply", 2)}},
      {"the author wrote since the move", {{1, posted({"q1"})}, {2, moved({"q1"})}, {3, said("take a")}}, {}},
      {"a request's prompt and a nudge are no reply",
       {{1, posted({"q1"})}, {2, moved({"q1"})}, {3, request_prompt()}, {4, nudge()}}, {wait("reply", 1)}},
      {"moved, then answered", {{1, posted({"q1"})}, {2, moved({"q1"})}, {3, answered("q1")}}, {}},
      {"pending feedback only", {{1, ask("r1", "feedback"), }, {2, ask("r2", "question")}, {3, ask("r3", "feedback")},
       {4, decline("r3")}}, {wait("feedback", 1)}},
      {"answered feedback", {{1, ask("r1", "feedback")}, {2, content(Prompt{.turn_id = "t", .text = "x", .request = "r1"})}}, {}},
      {"everything, in order",
       {{1, ask("r1", "feedback")}, {2, posted({"q1", "q2"})}, {3, moved({"q2"})}, {4, land("stuck", "conflicts")}},
       {wait("landing", 1, "conflicts"), wait("questions", 1), wait("reply", 1), wait("feedback", 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder built;
    for (const At& event : c.events) built.record(event.content, kNow + event.ms * 1000);

    // The comparison covers the order of the waits too: landing, questions, reply, feedback.
    EXPECT_EQ(waits_of(built.log(), true, c.landed, std::nullopt), c.expected);
  }
}

TEST(Waits, AStreamDrivenElsewhereWaitsOnlyForAReview) {
  // The log holds an open question, a feedback request and a stuck landing, each of which would be
  // a wait if the stream were driven here. One log serves all cases, since only the review state
  // changes.
  LogBuilder built;
  built.record(posted({"q1"}));
  built.record(ask("r1", "feedback"));
  built.record(land("stuck", "x"));
  struct Case {
    std::optional<std::string> review;
    std::vector<WaitView> expected;
  };
  // Of the review states, only "needs_you" gives a wait; having no review at all gives none, like
  // a finished one.
  const Case cases[] = {
      {"needs_you", {wait("review")}}, {"approved", {}}, {"changes_requested", {}}, {std::nullopt, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.review.value_or("none"));
    EXPECT_EQ(waits_of(built.log(), false, false, c.review), c.expected);
  }
}

TEST(Waits, AWaitIsWrittenWithItsKeysInOrder) {
  EXPECT_EQ(to_json(wait("landing", 1, "x")).dump(), R"({"kind":"landing","count":1,"detail":"x"})");
  // A missing detail is written as null, so the object has the same three keys in both forms.
  EXPECT_EQ(to_json(wait("feedback", 2)).dump(), R"({"kind":"feedback","count":2,"detail":null})");
}

}  // namespace
}  // namespace qv_client_core::engine::waits
