/*
 * Lends out a read-only view of one fixed table that pairs each tool's name with its handler.
 */
#include <array>

#include "qv_client_core/mcp/call.hpp"

namespace qv_client_core::mcp {

std::span<const HeldTool> held_tools() {
  // Static storage keeps the returned span valid after the call; a thirteenth entry does not
  // compile until the 12 is raised.
  static constexpr std::array<HeldTool, 12> kTools{{
      {"stream_info", stream_info},
      {"list_streams", list_streams},
      {"read_stream", read_stream},
      {"search_streams", search_streams},
      {"branch_streams", branch_streams},
      {"review_status", review_status},
      {"review_comments", review_comments},
      {"report_check", report_check},
      {"mark_detour", mark_detour},
      {"check_policy", check_policy},
      {"personal_policy", personal_policy},
      {"guide", guide},
  }};
  return kTools;
}

}  // namespace qv_client_core::mcp
