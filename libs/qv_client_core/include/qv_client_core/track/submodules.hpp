#pragma once
// Submodule checkouts kept in step with the commits their parent records: a
// submodule that sat at its recorded commit before the parent moved follows
// it, nested ones after it; one the user moved or changed stays where it is.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_git/repo.hpp"
#include "qv_git/tree.hpp"

namespace qv_client_core::track::submodules {

// Submodule path, as the index lists it, to a commit it records.
using Pointers = std::map<std::string, std::string>;

// Every submodule of `repo`'s index with the commit recorded for it; empty when they cannot be read.
Pointers pointers(const qv_git::Repo& repo);
// Those of them whose checkout sits at that commit now; `opened`, when given,
// takes each checkout opened on the way, by its path.
Pointers in_step(const qv_git::Repo& repo, std::map<std::string, qv_git::Repo>* opened = nullptr);
// Moves the checkout `sub` to `commit`, on a branch that points at it when one
// does (`prefer` first, then the current one), else by fast-forwarding the
// current branch within its upstream, else detached.
qv_git::Result<void> move_to(const qv_git::Repo& sub, std::string_view commit, const std::optional<std::string>& prefer);
// Moves each submodule of `before` whose recorded commit moved since, while its
// checkout is still at the commit of `before` and has no tracked changes, and
// then the ones inside it. The paths moved, each after `prefix`, parents first.
std::vector<std::string> follow(const qv_git::Repo& repo, const Pointers& before, std::string_view prefix);

// The checkout of the submodule at `path` of `top`, a nested one reached
// through the submodules its parents' indexes record, every folder on the way
// a real one: a path from outside can name nothing else.
qv_git::Result<qv_git::Repo> recorded_submodule(const qv_git::Repo& top, std::string_view path);

// `recorded_submodule` for several paths of one checkout: each repository on
// the way is opened, and its index read, once.
class RecordedSubmodules {
 public:
  explicit RecordedSubmodules(qv_git::Repo top) : top_(std::move(top)) {}
  qv_git::Result<qv_git::Repo> at(std::string_view path);

 private:
  qv_git::Repo top_;
  std::map<std::string, qv_git::Repo> opened_;                     // by path from the top
  std::map<std::string, std::vector<qv_git::tree::TreeLink>> links_;  // by the same path, "" the top's
};

// Brings the named submodules of the checkout at `folder` to the commits its
// index records: a missing commit is fetched, a checkout that is behind moves,
// local work that diverged is rebased. One line per submodule that changed.
qv_git::Result<std::string> update_submodules(const std::string& folder, const std::vector<std::string>& paths);

}  // namespace qv_client_core::track::submodules
