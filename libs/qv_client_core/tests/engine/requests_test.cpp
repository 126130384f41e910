#include "qv_client_core/engine/requests.hpp"

#include <gtest/gtest.h>

#include "engine/log_builder.hpp"

namespace qv_client_core::engine::requests {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

const std::string kLater = "0190a000-0000-7000-8000-0000000000f1";

Content ask(const std::string& id, const std::string& intent = "question",
            std::optional<std::string> comment = std::nullopt) {
  return content(AgentRequest{.request_id = id, .op = "ask", .intent = intent, .text = "please", .comment = comment});
}
Content decline(const std::string& id) { return content(AgentRequest{.request_id = id, .op = "decline"}); }
Content prompt_for(const std::string& id, const std::string& turn = kTurn) {
  return content(Prompt{.turn_id = turn, .text = "on it", .request = id, .requested_by = "bo"});
}

// A request asked by "ana" at the builder's first clock, in `state`.
RequestView view(const std::string& id, const std::string& intent, const std::string& state,
                 std::optional<std::string> turn = std::nullopt, std::optional<std::string> comment = std::nullopt,
                 std::uint64_t at_ms = kNow) {
  return {.request_id = id, .author = "ana", .intent = intent, .text = "please", .state = state,
          .turn = std::move(turn), .comment = std::move(comment), .at_ms = at_ms};
}

TEST(Requests, AnsweredWinsOverDeclinedAndEachAskIsAView) {
  struct Case {
    const char* name;
    std::vector<Content> events;
    std::vector<RequestView> expected;
  };
  const std::vector<Case> cases = {
      {"asked", {ask("r1", "feedback", "c1")}, {view("r1", "feedback", "pending", std::nullopt, "c1")}},
      {"taken up by a prompt", {ask("r1"), prompt_for("r1")}, {view("r1", "question", "answered", kTurn)}},
      {"declined", {ask("r1"), decline("r1")}, {view("r1", "question", "declined")}},
      {"declined, then a prompt names it", {ask("r1"), decline("r1"), prompt_for("r1")},
       {view("r1", "question", "answered", kTurn)}},
      {"answered, then declined", {ask("r1"), prompt_for("r1"), decline("r1")},
       {view("r1", "question", "answered", kTurn)}},
      {"a later prompt for it names the turn", {ask("r1"), prompt_for("r1"), prompt_for("r1", kLater)},
       {view("r1", "question", "answered", kLater)}},
      {"a prompt before the ask in log order", {prompt_for("r1"), ask("r1")},
       {view("r1", "question", "answered", kTurn, std::nullopt, kNow + 1)}},
      {"asked twice", {ask("r1", "question"), ask("r1", "feedback")},
       {view("r1", "question", "pending"), view("r1", "feedback", "pending", std::nullopt, std::nullopt, kNow + 1)}},
      {"a decline of no request and a prompt of none", {decline("r9"), content(Prompt{.turn_id = kTurn, .text = "x"})},
       {}},
      {"another op", {content(AgentRequest{.request_id = "r1", .op = "cancel"})}, {}},
      {"in order of asking", {ask("r2"), ask("r1"), prompt_for("r2")},
       {view("r2", "question", "answered", kTurn), view("r1", "question", "pending", std::nullopt, std::nullopt, kNow + 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder built;
    std::uint64_t now = kNow;
    for (const Content& event : c.events) built.record(event, now++);

    EXPECT_EQ(requests_of(built.log()), c.expected);
  }
}

}  // namespace
}  // namespace qv_client_core::engine::requests
