#pragma once
// Planning what one look at a checkout records: for every followed stream,
// the branch head and the commits that came, were rewritten, merged, dropped or
// landed elsewhere since its log last said. Git runs here, no event is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/engine/track.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::track {

// The names of the locks of the pass memory and of the fingerprint cache; a
// thread that meets one broken by a failed holder stops with its name.
inline constexpr char kPassesLock[] = "watch passes";
inline constexpr char kFingerprintLock[] = "fingerprint cache";

struct Plan {
  std::vector<std::pair<std::string, qv_model::BranchHead>> heads;  // one per stream at most
  std::vector<engine::track::StreamPlan> records;
};

// At most this many branch commits are read per stream and look.
inline constexpr std::uint64_t kBranchCommits = 1000;
// At most this many target commits are searched for a landing.
inline constexpr std::uint64_t kTargetHistory = 500;

qv_git::Result<Plan> plan(const engine::track::Checkout& checkout, const std::vector<engine::track::Followed>& followed,
                          std::optional<std::string> personal);

// Whether changes planned under `key` (the head and the target head) are still
// worth recording: the same changes coming back while neither head moves are
// recorded twice, then left alone with one line on standard error. No changes
// forget the stream.
bool worth_recording(std::string_view stream, std::string_view key, std::size_t changes);

// The changes with the patch ids of the commits they bring; none when git cannot tell.
engine::track::StreamPlan with_patches(const qv_git::Repo& repo, std::string stream, std::string branch,
                                       std::vector<engine::track::Change> changes);

// The recorded commits `ids` found on the target as other commits: by
// authorship, then patch id, then, for the stream's whole change, by the
// fingerprint of one target commit.
qv_git::Result<std::vector<engine::track::Change>> landed_elsewhere(
    const qv_git::Repo& repo, const engine::track::Commits& commits, const std::vector<std::string>& ids,
    std::string_view target, const std::optional<std::string>& base, const std::optional<std::string>& fingerprint);

// How many fingerprints `landed_elsewhere` computed in this process, for tests of its cache.
std::size_t fingerprints_computed();

// A stream whose head, target head, policy and log stand as they stood at a
// look that planned nothing for it is not planned again; off, every stream is.
void plan_quiet_streams(bool skip);

// Whether git takes `name` for a branch name; asked once per name and process.
bool checked_branch(const qv_git::Repo& repo, const std::string& name);

}  // namespace qv_client_core::track
