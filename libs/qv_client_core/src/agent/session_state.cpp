/*
 * Turns loosely typed agent reports and the live session state into plain views, and those views
 * into JSON. Incoming rate limit fields pass through small readers that give an empty optional for
 * a missing or wrongly typed value, so one bad field leaves the others intact. The to_json
 * overloads nest, session over usage over rate limit, and write null for an empty optional, so the
 * keys and their order stay the same whatever is known.
 */
#include "qv_client_core/agent/session_state.hpp"

#include <cmath>
#include <limits>

namespace qv_client_core::session {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Below this a reset time is in seconds: in milliseconds it would lie in 2001.
constexpr std::uint64_t kMillisecondsFrom = 1'000'000'000'000;

// The pointer leads into object, so it must not outlive it. A key that holds JSON null still gives
// a non-null pointer, which is why callers test the type as well.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> finite(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Drops the fraction; negatives give 0 and values past the range its largest value.
std::optional<std::uint64_t> saturating_u64(double value) {
  // NaN has to go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return std::nullopt;
  if (value <= 0) return 0;
  // 2^64, exactly representable, is the first value that does not fit.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> reset_time_ms(const Json& value) {
  // Integers are scaled exactly; a double would round milliseconds past 2^53.
  if (value.is_number_unsigned()) {
    auto r = value.get<std::uint64_t>();
    // Seconds here are below 10^12, so the product stays below 10^15 and cannot overflow:
    // 1'700'000'000 becomes 1'700'000'000'000, which itself would pass unchanged.
    return r < kMillisecondsFrom ? r * 1000 : r;
  }
  // is_number_integer also holds for unsigned values, so this test must follow the one above.
  if (value.is_number_integer()) return 0;  // a negative integer
  if (!value.is_number_float()) return std::nullopt;
  double r = value.get<double>();
  // Scaling comes before the fraction is dropped, so 1700000000.5 seconds keeps its half second
  // and gives 1700000000500.
  return saturating_u64(r < static_cast<double>(kMillisecondsFrom) ? r * 1000 : r);
}

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// A view built by hand may still hold a non-finite number; JSON has none.
OrderedJson finite_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

RateLimitView RateLimitView::from_value(const Json& value) {
  RateLimitView view;
  if (const Json* utilization = member(value, "utilization"); utilization && utilization->is_number()) {
    // The cut at 1 means that 1 gives 100 percent, while 1.5 is taken as 1.5 percent.
    double u = utilization->get<double>();
    // A share (0.42) or already a percentage (57); exactly 1 is the whole limit.
    view.used_percent = finite(u > 1 ? u : u * 100);
  }
  if (const Json* resets = member(value, "resetsAt"); resets && resets->is_number()) {
    view.resets_at_ms = reset_time_ms(*resets);
  }
  view.status = text_member(value, "status");
  view.window = text_member(value, "rateLimitType");
  return view;
}

UsageView UsageView::from_update(const qv_agent::acp::SessionUpdate::UsageUpdate& update) {
  UsageView view{.context_used = update.used, .context_size = update.size};
  if (update.cost) {
    // A non-finite amount empties only the cost; the currency is still filled in.
    view.cost = finite(update.cost->amount);
    view.currency = update.cost->currency;
  }
  if (update.rate_limit) view.rate_limit = RateLimitView::from_value(*update.rate_limit);
  return view;
}

// Reads many fields in one go, so callers hold the session lock across the call to get a
// consistent snapshot. The state does not know its stream, which the caller therefore passes in.
SessionView SessionState::view(std::string_view stream) const {
  return SessionView{
      .stream = std::string(stream),
      .session = session,
      .agent = agent_name,
      .config = config,
      .usage = usage,
      .accepts_images = accepts_images,
      .accepts_files = accepts_files,
      .started = true,
      .agent_id = agent,
      .agents = agents,
  };
}

OrderedJson to_json(const RateLimitView& view) {
  OrderedJson json;
  json["status"] = or_null(view.status);
  json["window"] = or_null(view.window);
  json["usedPercent"] = finite_or_null(view.used_percent);
  json["resetsAtMs"] = or_null(view.resets_at_ms);
  return json;
}

OrderedJson to_json(const UsageView& view) {
  OrderedJson json;
  json["contextUsed"] = view.context_used;
  json["contextSize"] = view.context_size;
  json["cost"] = finite_or_null(view.cost);
  json["currency"] = or_null(view.currency);
  // No rate limit at all gives null, while a report without usable fields gives an object whose
  // values are null.
  json["rateLimit"] = view.rate_limit ? to_json(*view.rate_limit) : OrderedJson(nullptr);
  return json;
}

OrderedJson to_json(const SessionView& view) {
  OrderedJson json;
  json["stream"] = view.stream;
  json["session"] = view.session;
  json["agent"] = or_null(view.agent);
  json["config"] = qv_agent::acp::ConfigOption::list_to_stored(view.config);
  json["usage"] = view.usage ? to_json(*view.usage) : OrderedJson(nullptr);
  json["acceptsImages"] = view.accepts_images;
  json["acceptsFiles"] = view.accepts_files;
  json["started"] = view.started;
  json["agentId"] = view.agent_id;
  // Made an array up front, so that an empty list is written as [] and not as null.
  OrderedJson agents = OrderedJson::array();
  for (const qv_agent::AgentChoice& choice : view.agents) agents.push_back(qv_agent::agents::to_json(choice));
  json["agents"] = std::move(agents);
  return json;
}

}  // namespace qv_client_core::session
