/*
 * Looks a key up without throwing; a wrong type is treated just like a missing key.
 */
#include "acp_record.hpp"

namespace qv_agent::acp::record {

std::optional<std::string> text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace qv_agent::acp::record
