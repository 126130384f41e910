#pragma once
// What removing a stream from this computer would touch, shown to the author
// before the removal is confirmed.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qv_client_core {

struct RemovalView {
  std::string stream;         // the id text as passed
  bool on_server = false;     // shared, and the team server acknowledged all of this computer's events
  bool shared = false;        // among the store's shared streams
  std::uint64_t unsynced = 0;  // this computer's events the team server has not acknowledged
  std::uint64_t withheld = 0;  // this computer's events held back from sharing
  bool branch_gone = false;
  friend bool operator==(const RemovalView&, const RemovalView&) = default;
};

// {"stream", "onServer", "shared", "unsynced", "withheld", "branchGone"}, in that order.
nlohmann::ordered_json to_json(const RemovalView& view);

}  // namespace qv_client_core
