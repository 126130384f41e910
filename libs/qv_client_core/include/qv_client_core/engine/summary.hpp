#pragma once
// The stream list's entry for one stream.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/waits.hpp"

namespace qv_client_core {

struct StreamSummary {
  std::string id;
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> repo;         // the repository folder
  std::uint64_t event_count = 0;
  std::uint64_t updated_ms = 0;            // the last event's time; 0 for an empty log
  bool own = false;                        // this computer drives the stream
  std::optional<std::string> branch;
  std::optional<std::string> target;
  bool landed = false;
  bool land_when_ready = false;
  bool branch_gone = false;                // set by the list
  bool hidden = false;                     // set by the list
  std::optional<std::string> review;       // the author's review state of a stream driven elsewhere
  std::optional<std::string> checkout;     // a pending checkout; set by the list
  std::optional<std::uint64_t> last_result_ms;
  std::optional<std::uint64_t> last_peer_ms;
  std::uint64_t created_ms = 0;
  std::optional<std::string> continues;
  std::vector<std::string> steps;          // set by branch-step linking
  bool earlier = false;                    // set by branch-step linking
  std::vector<std::string> unlinked;       // set by branch-step linking
  std::vector<engine::waits::WaitView> waits;
  std::optional<std::uint64_t> took_branch_ms;  // not sent to the window
  friend bool operator==(const StreamSummary&, const StreamSummary&) = default;
};

// The 23 keys the window reads, in its order.
nlohmann::ordered_json to_json(const StreamSummary& summary);

}  // namespace qv_client_core
