/*
 * Checks the JSON form of a permission request and the registry that holds requests until they are
 * answered. `add` hands out a future for a request id, and `answer` or `cancel_stream` settles it.
 * The tests then read the future back through `selected`, which turns a cancelled outcome into no
 * option id.
 */
#include "qv_client_core/agent/permissions.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <variant>

namespace qv_client_core {
namespace {

using qv_agent::acp::PermissionOutcome;

// The option id of a selected outcome; none for a cancelled one.
std::optional<std::string> selected(std::future<PermissionOutcome>& answer) {
  // `get` blocks until the request is settled and uses the future up, so each future can be read
  // once, and only after its answer.
  PermissionOutcome outcome = answer.get();
  if (const auto* chosen = std::get_if<PermissionOutcome::Selected>(&outcome.value)) return chosen->option_id;
  return std::nullopt;
}

TEST(PermissionView, WritesEveryKeyInOrder) {
  PermissionView view{.id = "r1",
                      .stream = "s1",
                      .turn = "t1",
                      .call_id = "c1",
                      .title = "Run tests",
                      .tool_kind = "execute",
                      .options = {{.option_id = "a", .name = "Allow", .kind = "allow_once"},
                                  {.option_id = "r", .name = "Reject", .kind = "reject_once"}},
                      .plan = "1. test"};
  // The dumped text is compared, not the parsed value, so a change in the order of the keys fails
  // too.
  EXPECT_EQ(to_json(view).dump(),
            R"({"id":"r1","stream":"s1","turn":"t1","callId":"c1","title":"Run tests","toolKind":"execute",)"
            R"("options":[{"optionId":"a","name":"Allow","kind":"allow_once"},)"
            R"({"optionId":"r","name":"Reject","kind":"reject_once"}],"plan":"1. test"})");

  // Fields left unset keep their keys, as null or an empty list, so a reader finds the same keys
  // in every request.
  PermissionView bare{.id = "r2", .stream = "s1", .turn = "t1", .call_id = "c2", .title = "c2"};
  EXPECT_EQ(to_json(bare).dump(),
            R"({"id":"r2","stream":"s1","turn":"t1","callId":"c2","title":"c2","toolKind":null,"options":[],)"
            R"("plan":null})");
}

TEST(PermissionRegistry, DeliversTheFirstAnswerOnly) {
  Permissions permissions;
  auto chosen = permissions.add("r1", "s1");
  auto refused = permissions.add("r2", "s1");
  permissions.answer("r1", "allow");
  // The first answer has settled the request, so this one must be dropped quietly; setting a
  // promise twice would throw.
  permissions.answer("r1", "reject");
  // An answer without an option cancels the request.
  permissions.answer("r2", std::nullopt);
  permissions.answer("never issued", "allow");
  EXPECT_EQ(selected(chosen), "allow");
  EXPECT_EQ(selected(refused), std::nullopt);
  EXPECT_TRUE(permissions.pending("s1").empty());
}

TEST(PermissionRegistry, CancelsOnlyTheGivenStream) {
  Permissions permissions;
  auto first = permissions.add("r1", "s1");
  auto second = permissions.add("r2", "s1");
  auto other = permissions.add("r3", "s2");
  permissions.cancel_stream("s1");
  EXPECT_EQ(selected(first), std::nullopt);
  EXPECT_EQ(selected(second), std::nullopt);
  // The request of the other stream is still waiting and can be answered below.
  EXPECT_EQ(permissions.pending("s2"), std::vector<std::string>{"r3"});
  permissions.answer("r1", "allow");  // already cancelled: no effect
  permissions.answer("r3", "allow");
  EXPECT_EQ(selected(other), "allow");
}

TEST(PermissionRegistry, ARequestOutlivingTheRegistryIsBroken) {
  std::future<PermissionOutcome> answer;
  {
    // The registry dies at the end of this block with the request unanswered.
    Permissions permissions;
    answer = permissions.add("r1", "s1");
  }
  // The broken promise throws at whoever waits for the answer, instead of leaving them blocked for
  // good.
  EXPECT_THROW(answer.get(), std::future_error);
}

}  // namespace
}  // namespace qv_client_core
