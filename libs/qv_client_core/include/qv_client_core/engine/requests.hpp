#pragma once
// Teammates' requests to a stream's agent and where each one stands.

#include <optional>
#include <string>
#include <vector>

#include "qv_log/stream_log.hpp"

namespace qv_client_core::requests {

struct RequestView {
  std::string id;
  std::string intent;                  // "question" or "feedback"
  std::string state;                   // "pending", "answered" or "declined"
  std::optional<std::string> turn;     // the turn that took it up
  std::optional<std::string> comment;  // the review comment it is about
  friend bool operator==(const RequestView&, const RequestView&) = default;
};

// In the order they were asked, from the stream's `agent_request` and `prompt`
// events; a request is settled by the first prompt that carries it out or
// decline of it, whichever comes first in log order.
std::vector<RequestView> requests_of(const qv_log::StreamLog& log);

}  // namespace qv_client_core::requests
