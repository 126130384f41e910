#pragma once
// What a stream waits for from the person at this computer: a landing that
// needs the author, the agent's questions, a reply to questions moved into its
// final answer, teammates' feedback to send on or decline, or a review.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_log/stream_log.hpp"

namespace qv_client_core::engine::waits {

struct WaitView {
  std::string kind;  // "landing", "questions", "reply", "feedback" or "review", in that order in a list
  std::uint64_t count = 0;
  std::optional<std::string> detail;
  friend bool operator==(const WaitView&, const WaitView&) = default;
};

nlohmann::ordered_json to_json(const WaitView& wait);

// `own`: this computer drives the stream; `review`: the review state of the
// person here, looked at only for a stream driven elsewhere.
std::vector<WaitView> waits_of(const qv_log::StreamLog& log, bool own, bool landed,
                               const std::optional<std::string>& review);

}  // namespace qv_client_core::engine::waits
