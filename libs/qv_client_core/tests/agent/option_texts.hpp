#pragma once
// Session settings written short, for comparing them in tests.

#include <string>
#include <variant>
#include <vector>

#include "qv_agent/acp_config.hpp"

namespace qv_client_core::testing {

// The current value of every option, as "id=value", a switch as "on" or "off".
inline std::vector<std::string> currents(const std::vector<qv_agent::acp::ConfigOption>& options) {
  using qv_agent::acp::ConfigKind;
  std::vector<std::string> out;
  for (const auto& option : options) {
    if (const auto* select = std::get_if<ConfigKind::Select>(&option.kind.value)) {
      out.push_back(option.id + "=" + select->current);
    } else {
      out.push_back(option.id + "=" + (std::get<ConfigKind::Boolean>(option.kind.value).current ? "on" : "off"));
    }
  }
  return out;
}

}  // namespace qv_client_core::testing
