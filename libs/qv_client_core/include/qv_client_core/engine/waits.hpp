#pragma once
// What a stream waits for from the person at this computer.
//
// For now no wait is derived: questions, teammates' requests and landings that
// need the author come with their own records later; the list is empty until then.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_log/stream_log.hpp"

namespace qv_client_core::waits {

struct WaitView {
  std::string kind;
  std::uint64_t count = 0;
  std::optional<std::string> detail;
  friend bool operator==(const WaitView&, const WaitView&) = default;
};

nlohmann::ordered_json to_json(const WaitView& wait);

std::vector<WaitView> waits_of(const qv_log::StreamLog& log, bool own, bool landed,
                               const std::optional<std::string>& review);

}  // namespace qv_client_core::waits
