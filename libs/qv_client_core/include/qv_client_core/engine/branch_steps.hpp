#pragma once
// Streams that are steps on one branch, one after another, form a chain: each
// continues the one before, and the one that took the branch last is the
// active step, whose commits, review and landing the branch's are. Moving a
// branch along its steps is the history's (history/branch_steps.hpp).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/summary.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::engine::branch_steps {

// Fills `steps`, `earlier`, `unlinked` and a chain's `landed` over the whole list, in place.
void link(std::vector<StreamSummary>& summaries);

// What a stream's latest metadata says of its place in a chain.
struct Link {
  std::optional<std::string> continues;
  std::optional<std::string> project;
  std::optional<std::string> branch;  // the metadata's alone
  std::uint64_t took_ms = 0;          // when it took the branch, else when it was created
  std::uint64_t created_ms = 0;       // its first event's time
};

// The links of every stream with metadata, valid while each stream's log is
// the same object of the same length; the key is kept whole, so a stream
// removed and another added with as many events never leave it stale.
struct LinkCache {
  std::vector<std::tuple<qv_model::StreamId, std::uint64_t, std::size_t>> key;  // id, generation, events
  std::map<std::string, Link> links;
};

struct StepChain {
  std::vector<std::string> members;  // the asked stream first
  std::string active;
  friend bool operator==(const StepChain&, const StepChain&) = default;
};

// The stream's chain, from every stream's latest metadata.
std::optional<StepChain> step_chain(Engine& engine, std::string_view stream);
// The other members of the chain when the stream is its active step, else none.
std::vector<std::string> other_steps(Engine& engine, std::string_view stream);
// The chain's active step when the stream is an earlier one.
std::optional<std::string> later_step(Engine& engine, std::string_view stream);

}  // namespace qv_client_core::engine::branch_steps
