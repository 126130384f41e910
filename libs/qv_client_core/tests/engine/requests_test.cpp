#include "qv_client_core/engine/requests.hpp"

#include <gtest/gtest.h>

#include "engine/log_builder.hpp"

namespace qv_client_core::requests {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

const std::string kTurn = "0190a000-0000-7000-8000-0000000000f0";

Content ask(const std::string& id, const std::string& intent = "question",
            std::optional<std::string> comment = std::nullopt) {
  return content(AgentRequest{.request_id = id, .op = "ask", .intent = intent, .text = "please", .comment = comment});
}
Content decline(const std::string& id) { return content(AgentRequest{.request_id = id, .op = "decline"}); }
Content prompt_for(const std::string& id) {
  return content(Prompt{.turn_id = kTurn, .text = "on it", .request = id, .requested_by = "bo"});
}

TEST(Requests, StateFollowsTheFirstSettlingEvent) {
  struct Case {
    const char* name;
    std::vector<Content> events;
    std::vector<RequestView> expected;
  };
  const std::vector<Case> cases = {
      {"asked", {ask("r1", "feedback", "c1")},
       {{.id = "r1", .intent = "feedback", .state = "pending", .comment = "c1"}}},
      {"taken up by a prompt", {ask("r1"), prompt_for("r1")},
       {{.id = "r1", .intent = "question", .state = "answered", .turn = kTurn}}},
      {"declined", {ask("r1"), decline("r1")}, {{.id = "r1", .intent = "question", .state = "declined"}}},
      {"declined, then a prompt names it", {ask("r1"), decline("r1"), prompt_for("r1")},
       {{.id = "r1", .intent = "question", .state = "declined"}}},
      {"a prompt before the ask in log order", {prompt_for("r1"), ask("r1")},
       {{.id = "r1", .intent = "question", .state = "answered", .turn = kTurn}}},
      {"asked twice", {ask("r1", "question"), ask("r1", "feedback")},
       {{.id = "r1", .intent = "question", .state = "pending"}}},
      {"a decline of no request and a prompt of none", {decline("r9"), content(Prompt{.turn_id = kTurn, .text = "x"})},
       {}},
      {"another op", {content(AgentRequest{.request_id = "r1", .op = "cancel"})}, {}},
      {"in order of asking", {ask("r2"), ask("r1"), prompt_for("r2")},
       {{.id = "r2", .intent = "question", .state = "answered", .turn = kTurn},
        {.id = "r1", .intent = "question", .state = "pending"}}},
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
}  // namespace qv_client_core::requests
