#pragma once
// Which policy text governs a stream: the project's file on the stream's
// target branch, else the author's personal policy. The text goes into every
// branch head recorded, so the review reads it from the stream's events.

#include <optional>
#include <string>
#include <string_view>

#include "qv_git/repo.hpp"

namespace qv_client_core::review {

struct GoverningPolicy {
  std::optional<std::string> policy;  // none: no file and no personal policy
  bool personal_policy = false;       // `policy` is the author's own
  friend bool operator==(const GoverningPolicy&, const GoverningPolicy&) = default;
};

// ".quorvell/policy.toml" on `target`, else the older ".driftlane/policy.toml"
// there, else `personal` marked as personal. Only the branch watcher reads the
// older name; every other reader takes the text recorded with the head.
qv_git::Result<GoverningPolicy> governing_policy(const qv_git::Repo& repo, std::string_view target,
                                                 std::optional<std::string> personal);

}  // namespace qv_client_core::review
