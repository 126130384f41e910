#include "qv_client_core/mcp/call.hpp"

namespace qv_client_core::mcp {

std::expected<std::string, std::string> Call::stream_arg() const {
  std::string_view wanted = stream;
  if (args.is_object()) {
    auto given = args.find("stream");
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
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv_client_core::mcp
