/*
 * Puts the engine's streams in a fixed order, decides which stream a tool call is about, and
 * writes JSON as text for the answers. The list from tool_summaries is what a Call carries as its
 * summaries, and stream_arg accepts a stream only when it finds it there. Nothing here keeps state
 * between calls.
 */
#include "qv_client_core/mcp/call.hpp"

#include <algorithm>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::mcp {

// The latest updated stream comes first, and equal times are ordered by id, so the result does not
// depend on the order of the engine's logs. Streams c, b and a updated at 200, 100 and 100 come
// out as c, a, b.
std::vector<StreamSummary> tool_summaries(Engine& engine) {
  std::vector<StreamSummary> list;
  list.reserve(engine.logs().size());
  for (const auto& [id, log] : engine.logs()) list.push_back(engine.summary(log));
  std::ranges::stable_sort(list, [](const StreamSummary& a, const StreamSummary& b) {
    if (a.updated_ms != b.updated_ms) return a.updated_ms > b.updated_ms;
    return a.id < b.id;
  });
  return list;
}

// Starts from the call's own stream and lets a string argument "stream" replace it; an argument of
// another type counts as left out. The id must be in summaries and belong to the same project as
// the call's summary, so a stream of another project gets the same error as an id that does not
// exist.
std::expected<std::string, std::string> Call::stream_arg() const {
  std::string_view wanted = stream;
  if (args.is_object()) {
    auto given = args.find("stream");
    // The reference matters: wanted is only a view, and a string copied out of the JSON here would
    // be gone before the loop below reads it.
    if (given != args.end() && given->is_string()) wanted = given->get_ref<const std::string&>();
  }
  for (const StreamSummary& entry : summaries) {
    if (entry.id == wanted && entry.project == summary.project) return entry.id;
  }
  return std::unexpected("no such stream");
}

// Invalid UTF-8 in a text (a file name, an agent's output) is shown replaced
// rather than failing the whole answer.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string pretty(const nlohmann::json& value) {
  // Differs from compact only in the two-space indent. The replace handler is needed here too,
  // because dump throws on invalid UTF-8 by default.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv_client_core::mcp
