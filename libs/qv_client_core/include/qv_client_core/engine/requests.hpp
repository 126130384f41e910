#pragma once
// Teammates' requests to a stream's agent and where each one stands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_log/stream_log.hpp"

namespace qv_client_core::engine::requests {

struct RequestView {
  std::string request_id;
  std::string author;                  // of the asking event
  std::string intent;                  // "question" or "feedback"
  std::string text;
  std::string state;                   // "pending", "answered" or "declined"
  std::optional<std::string> turn;     // the turn that answered it
  std::optional<std::string> comment;  // the review comment thread it is about
  std::uint64_t at_ms = 0;             // the asking event's wall time
  friend bool operator==(const RequestView&, const RequestView&) = default;
};

// In the order they were asked, from the stream's `agent_request` and `prompt`
// events. A prompt that carries a request out answers it, whenever it came and
// even after a decline; a decline settles only what no prompt answered.
std::vector<RequestView> requests_of(const qv_log::StreamLog& log);

}  // namespace qv_client_core::engine::requests
