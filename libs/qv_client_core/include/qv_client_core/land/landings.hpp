#pragma once
// The submodules a branch moves, as they stand for a landing: every commit the
// branch records for a submodule lands on that submodule's own target first,
// so that a landed top level never points at commits kept only on one machine.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_git/repo.hpp"

namespace qv_client_core::land {

enum class LandingState {
  Missing,      // not a repository of its own here, or without the recorded commit
  NoTarget,     // no branch to land on
  Landed,       // its target holds the recorded commit already
  FastForward,  // its target is behind the recorded commit
  Rebase,       // the two have gone apart
};

// "missing", "no_target", "landed", "fast_forward" or "rebase".
std::string_view state_text(LandingState state);

// One submodule whose pointer moved.
struct SubmoduleLanding {
  std::string path;    // in the top-level tree
  std::string commit;  // what the newer revision records
  std::string target;  // the submodule's own target; empty when missing as a repository or without one
  LandingState state = LandingState::Missing;
  std::uint32_t commits = 0;  // for a fast-forward, what the target gains
  bool pushed = false;        // a remote branch holds the commit, or there is no remote

  // What stops a landing, in words; none for a landing that can go ahead.
  std::optional<std::string> blocker() const;
  friend bool operator==(const SubmoduleLanding&, const SubmoduleLanding&) = default;
};

// The submodules whose pointers differ from `from` to `to` in the checkout
// `repo`, in the order git lists them; with `fetch`, each one's remote is
// fetched first, a failed fetch passed over.
qv_git::Result<std::vector<SubmoduleLanding>> submodule_landings(const qv_git::Repo& repo, std::string_view from,
                                                                 std::string_view to, bool fetch);

// Every blocker of the list, in order, passing over those that want a rebase:
// the queue rebases them, and direct landing refuses them on its own.
std::vector<std::string> blockers_of(const std::vector<SubmoduleLanding>& landings);

// Moves the target of each fast-forward landing to its commit, each only while
// it is still where it was read just before. The paths landed, or why it stopped.
std::expected<std::vector<std::string>, std::string> land_submodules(const qv_git::Repo& repo,
                                                                     const std::vector<SubmoduleLanding>& landings);

nlohmann::ordered_json to_json(const SubmoduleLanding& landing);

}  // namespace qv_client_core::land
