// Stand-ins for the engine-wide tools and the catalogue until they are
// written: each tool answers a clear tool error rather than nothing, and the
// catalogue names the 22 tools with an open schema.
#include <array>

#include "qv_client_core/mcp/engine_tools.hpp"

namespace qv_client_core::mcp {

namespace {
ToolOutcome pending() { return ToolOutcome::failure("this tool is not available yet"); }
}  // namespace

ToolOutcome why(const SharedEngine&, std::string_view, const nlohmann::json&) { return pending(); }
ToolOutcome land(const SharedEngine&, std::string_view, const nlohmann::json&) { return pending(); }
ToolOutcome merge_queue(const SharedEngine&, std::string_view, const nlohmann::json&) { return pending(); }
ToolOutcome work_in_checkout(const SharedEngine&, std::string_view, const nlohmann::json&) { return pending(); }
ToolOutcome architecture(const SharedEngine&, std::string_view, const nlohmann::json&) { return pending(); }
ToolOutcome architecture_look(const SharedEngine&, std::string_view, std::string_view, const nlohmann::json&) {
  return pending();
}

nlohmann::json catalogue() {
  static constexpr std::array<std::string_view, 22> kNames{
      "stream_info",   "list_streams",    "read_stream",      "search_streams",    "branch_streams",
      "review_status", "review_comments", "report_check",     "mark_detour",       "check_policy",
      "personal_policy", "guide",         "why",              "land",              "merge_queue",
      "work_in_checkout", "architecture", "architecture_map", "architecture_type", "architecture_find",
      "architecture_would", "post_questions"};
  nlohmann::json tools = nlohmann::json::array();
  for (std::string_view name : kNames) {
    tools.push_back({{"name", name}, {"description", name}, {"inputSchema", {{"type", "object"}}}});
  }
  return tools;
}

}  // namespace qv_client_core::mcp
