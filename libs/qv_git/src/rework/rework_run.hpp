#pragma once
// What the history rework's operations share among themselves.

#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::rework {

inline ByteView bytes_of(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The texts joined by `separator`.
std::string joined(const std::vector<std::string>& texts, std::string_view separator = ", ");

// "reset --keep" to `commit`. git moves the work tree and the index before the
// branch, so a branch that it then fails to move (a locked ref, a hook that
// refuses) would leave them at the new commit: they are moved back, and the
// failure given. `head`, when the caller read it already, is HEAD before.
Result<void> keep_moving(const Repo& repo, std::string_view commit, const std::optional<Oid>& head = std::nullopt);

// The subject of `commit`, empty when git cannot tell.
std::string subject_of(const Repo& repo, std::string_view commit);

}  // namespace qv_git::rework
