#pragma once
// The git status of a checkout as the window's Git summary reads it: the
// branch, its upstream and how far apart they are, and the changed files.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::workspace {

struct StatusView {
  std::string workspace;      // the checkout's top folder
  qv_git::ops::Status status;
};

// The status of the checkout that holds `folder`; git's errors as they are.
qv_git::Result<StatusView> checkout_status(std::string_view folder);

// {"workspace", "branch", "head", "upstream", "ahead", "behind", "files"}, in
// that order, each file {"path", "origPath", "staged", "unstaged", "submodule"};
// none as null.
nlohmann::ordered_json to_json(const StatusView& view);

}  // namespace qv_client_core::workspace
