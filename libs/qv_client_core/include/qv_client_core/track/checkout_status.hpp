#pragma once
// The git status of a checkout as the window's Git summary reads it: the
// branch, its upstream and how far apart they are, the changed files, and the
// branches a new one can start from.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_git/branches.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::workspace {

struct StatusView {
  std::string workspace;      // the checkout's top folder
  qv_git::ops::Status status;
  std::vector<qv_git::ops::BranchInfo> branches;  // local and remote
};

// The status of the checkout that holds `folder`; git's errors as they are.
qv_git::Result<StatusView> checkout_status(std::string_view folder);

// {"workspace", "branch", "head", "upstream", "ahead", "behind", "files",
// "branches"}, in that order, each file {"path", "origPath", "staged",
// "unstaged", "submodule"}, each branch {"name", "current", "remote",
// "upstream"}; none as null.
nlohmann::ordered_json to_json(const StatusView& view);

}  // namespace qv_client_core::workspace
