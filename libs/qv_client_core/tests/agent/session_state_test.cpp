/*
 * Pins the exact JSON text that a session's state becomes. An agent's usage report goes through
 * UsageView::from_update, which also reads the free-form rate limit into a RateLimitView, and a
 * SessionState becomes a SessionView through view(), which is given the stream's name. Both views
 * end in to_json, and most checks compare the dumped string, so key order, nulls and the written
 * form of numbers all count. The tests share no state and each builds its own values.
 */
#include "qv_client_core/agent/session_state.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace qv_client_core::session {
namespace {

using qv_agent::acp::ConfigKind;
using qv_agent::acp::ConfigOption;
using qv_agent::acp::SelectChoice;
using qv_agent::acp::SessionUpdate;
using Json = nlohmann::json;

// Leaves cost unset, so a case that needs one assigns it afterwards.
SessionUpdate::UsageUpdate usage(std::optional<Json> rate_limit) {
  return {.used = 1200, .size = 200000, .rate_limit = std::move(rate_limit)};
}

TEST(SessionStateUsage, CostAndCurrencyFollowTheAgentsReport) {
  struct Case {
    const char* label;
    // Empty when the agent reported no cost. That differs from a cost whose amount cannot be
    // written: the first loses the currency too, the second only the amount.
    std::optional<SessionUpdate::Cost> cost;
    const char* expected;
  };
  const Case cases[] = {
      {"no cost", std::nullopt,
       R"({"contextUsed":1200,"contextSize":200000,"cost":null,"currency":null,"rateLimit":null})"},
      {"a cost", SessionUpdate::Cost{.amount = 0.25, .currency = "USD"},
       R"({"contextUsed":1200,"contextSize":200000,"cost":0.25,"currency":"USD","rateLimit":null})"},
      {"a cost that is not finite keeps its currency",
       SessionUpdate::Cost{.amount = std::numeric_limits<double>::infinity(), .currency = "EUR"},
       R"({"contextUsed":1200,"contextSize":200000,"cost":null,"currency":"EUR","rateLimit":null})"},
  };
  for (const Case& c : cases) {
    SessionUpdate::UsageUpdate update = usage(std::nullopt);
    update.cost = c.cost;
    // Comparing text also catches a reordered or missing key. The JSON library writes a number
    // that is not finite as null, so the infinite amount shows as null while "EUR" stays beside
    // it.
    EXPECT_EQ(to_json(UsageView::from_update(update)).dump(), c.expected) << c.label;
  }
}

TEST(SessionStateUsage, CountsAreTakenUnchangedAtTheirFullRange) {
  // The largest 64-bit count is 18446744073709551615. A step through a signed integer or a double
  // anywhere on the way would change it, since a double rounds it up to 2^64.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  SessionUpdate::UsageUpdate update{.used = kMax, .size = kMax};
  UsageView view = UsageView::from_update(update);
  EXPECT_EQ(view.context_used, kMax);
  EXPECT_EQ(to_json(view)["contextSize"].get<std::uint64_t>(), kMax);
}

TEST(SessionStateRateLimit, ReadsTheAgentsValue) {
  struct Case {
    const char* rate_limit;
    const char* expected;
  };
  // A field of the wrong type gives null for that field alone. Times are scaled before the
  // fraction is cut: 1700000000.0125 becomes 1700000000012.5 and then 1700000000012, where cutting
  // first would lose the 12. Results outside the unsigned 64-bit range stop at its ends, so -5
  // gives 0 and 1e30 gives 18446744073709551615.
  const Case cases[] = {
      // Any value at all is a view, never a null "rateLimit".
      {R"({})", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":null})"},
      {R"("limited")", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":null})"},
      {R"([0.5])", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":null})"},
      {R"({"status":"allowed_warning","rateLimitType":"five_hour"})",
       R"({"status":"allowed_warning","window":"five_hour","usedPercent":null,"resetsAtMs":null})"},
      {R"({"status":3,"rateLimitType":null})", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":null})"},
      // A share up to 1 is scaled; above it, already a percentage.
      {R"({"utilization":0.5})", R"({"status":null,"window":null,"usedPercent":50.0,"resetsAtMs":null})"},
      {R"({"utilization":1})", R"({"status":null,"window":null,"usedPercent":100.0,"resetsAtMs":null})"},
      {R"({"utilization":0})", R"({"status":null,"window":null,"usedPercent":0.0,"resetsAtMs":null})"},
      {R"({"utilization":73})", R"({"status":null,"window":null,"usedPercent":73.0,"resetsAtMs":null})"},
      {R"({"utilization":"0.5"})", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":null})"},
      // Seconds below 10^12, milliseconds from there on.
      {R"({"resetsAt":1700000000})", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":1700000000000})"},
      {R"({"resetsAt":999999999999})",
       R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":999999999999000})"},
      {R"({"resetsAt":1000000000000})",
       R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":1000000000000})"},
      {R"({"resetsAt":1700000000123.9})",
       R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":1700000000123})"},
      {R"({"resetsAt":1700000000.0125})",
       R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":1700000000012})"},
      {R"({"resetsAt":-5})", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":0})"},
      {R"({"resetsAt":-5.5})", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":0})"},
      {R"({"resetsAt":1e30})", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":18446744073709551615})"},
      {R"({"resetsAt":18446744073709551615})",
       R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":18446744073709551615})"},
      {R"({"resetsAt":"soon"})", R"({"status":null,"window":null,"usedPercent":null,"resetsAtMs":null})"},
  };
  for (const Case& c : cases) {
    UsageView view = UsageView::from_update(usage(Json::parse(c.rate_limit)));
    // An assertion that stops the test, because the next line dereferences the rate limit.
    ASSERT_TRUE(view.rate_limit) << c.rate_limit;
    // A double is dumped with its ".0", so 50.0 in the expected text also fixes usedPercent as a
    // double, while resetsAtMs must be an integer.
    EXPECT_EQ(to_json(*view.rate_limit).dump(), c.expected) << c.rate_limit;
  }
}

// Scaling multiplies by 100, and -1e308 times 100 is beyond the largest double, about 1.8e308. The
// field itself is checked and not the JSON, because an infinity left in it would be dumped as null
// as well and go unnoticed.
TEST(SessionStateRateLimit, AShareScaledPastTheRangeOfADoubleIsNull) {
  // Any value up to 1 is a share, so -1e308 becomes -inf, which JSON cannot carry.
  EXPECT_EQ(RateLimitView::from_value(Json::parse(R"({"utilization":-1e308})")).used_percent, std::nullopt);
}

// The agent's id "claude" and its reported name "claude-code-acp" differ on purpose, so a view
// that swaps them is caught. The two options cover both shapes of config entry: a select with
// choices and a boolean without.
SessionState live_state() {
  return SessionState{
      .usage = UsageView{.context_used = 10, .context_size = 100},
      .session = "sess-1",
      .agent = "claude",
      .agents = {qv_agent::AgentChoice{.id = "claude", .name = "Claude Code", .source = "npx", .available = true}},
      .config = {ConfigOption{.id = "mode",
                              .name = "Mode",
                              .kind = ConfigKind{ConfigKind::Select{
                                  .current = "plan", .choices = {SelectChoice{.value = "plan", .name = "Plan"}}}}},
                 ConfigOption{.id = "fast", .name = "Fast", .kind = ConfigKind{ConfigKind::Boolean{.current = true}}}},
      .agent_name = "claude-code-acp",
      .accepts_images = true,
      .accepts_files = false,
  };
}

// "agent" carries agent_name, while "agentId" carries the state's agent field. "stream" comes from
// the argument of view(), as the state does not hold it, and "started" is true without having been
// set.
TEST(SessionStateView, WritesEveryKeyInOrder) {
  EXPECT_EQ(to_json(live_state().view("stream-7")).dump(),
            R"({"stream":"stream-7","session":"sess-1","agent":"claude-code-acp",)"
            R"("config":[{"id":"mode","name":"Mode","description":null,"category":null,)"
            R"("type":"select","current":"plan",)"
            R"("choices":[{"value":"plan","name":"Plan","description":null,"group":null}]},)"
            R"({"id":"fast","name":"Fast","description":null,"category":null,"type":"boolean","current":true}],)"
            R"("usage":{"contextUsed":10,"contextSize":100,"cost":null,"currency":null,"rateLimit":null},)"
            R"("acceptsImages":true,"acceptsFiles":false,"started":true,"agentId":"claude",)"
            R"("agents":[{"id":"claude","name":"Claude Code","source":"npx","available":true,"note":null}]})");
}

// Missing usage is written as a plain null and not as an object full of nulls, and empty lists are
// written as [] and not as null.
TEST(SessionStateView, AFreshSessionHasNoUsageAndMayHaveNoAgentName) {
  SessionState state{.session = "sess-2", .agent = "fake"};
  EXPECT_EQ(to_json(state.view("s")).dump(),
            R"({"stream":"s","session":"sess-2","agent":null,"config":[],"usage":null,"acceptsImages":false,)"
            R"("acceptsFiles":false,"started":true,"agentId":"fake","agents":[]})");

  // view() marks its result as started, so a preview has to clear the flag itself. The check shows
  // that to_json writes the field's value and not a fixed true.
  SessionView preview = state.view("s");
  preview.started = false;
  EXPECT_FALSE(to_json(preview)["started"].get<bool>());
}

}  // namespace
}  // namespace qv_client_core::session
