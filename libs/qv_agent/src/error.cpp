#include "qv_agent/error.hpp"

#include <fmt/format.h>

namespace qv_agent {

std::string AgentError::text() const {
  switch (kind_) {
    case Kind::Spawn: return "cannot start the agent: " + detail_;
    case Kind::Closed: return "connection to the agent is closed";
    case Kind::Exited: return "the agent exited; last output:\n" + detail_;
    case Kind::Rejected: return fmt::format("agent rejected {} ({}): {}", method_, code_, detail_);
    case Kind::Protocol: return "agent protocol error: " + detail_;
  }
  return detail_;
}

}  // namespace qv_agent
