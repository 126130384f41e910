#pragma once
// Branches and remotes: one branch of the listing, and URLs as they may be shown.

#include <optional>
#include <string>
#include <string_view>

namespace qv_git::ops {

struct BranchInfo {
  std::string name;                     // "main", or with its remote: "origin/main"
  std::optional<std::string> upstream;  // in git's short form
  bool current = false;                 // HEAD is on it
  bool remote = false;                  // a remote-tracking branch
  friend bool operator==(const BranchInfo&, const BranchInfo&) = default;
};

// The text with the user information ("user:token@") of every "scheme://" URL
// in it taken out: a URL's password or token never reaches a message or a record.
std::string without_user_info(std::string_view text);

}  // namespace qv_git::ops
