#pragma once
// Rebasing a branch together with its submodules: each submodule's own new
// commits go onto the submodule commit the new base wants, and the branch's
// commits are replayed onto the new base with their pointers rewritten to the
// rebased submodule commits.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_git/replay.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::track::submodules {

// One submodule whose pointer the branch moves.
struct SubRebase {
  std::string path;                 // in the top-level tree
  qv_git::Repo repo;                // its checkout
  std::string commit;               // what the branch's head records
  std::optional<std::string> onto;  // what its work goes onto; none: nothing to rebase
};

// A submodule checkout rebased in place, and the commit it had before.
using Rebased = std::vector<std::pair<qv_git::Repo, std::string>>;

// Commits a rebase replaced, as (old, new), oldest first.
using Replaced = std::vector<std::pair<std::string, std::string>>;

struct SubsPlanned {
  qv_git::replay::Plans plans;
  Rebased rebased;
  std::vector<std::pair<qv_git::Repo, Replaced>> replaced;  // each rebased checkout with the commits it replaced
};
// Conflicting files, each as the submodule's path, "/" and the file.
using SubConflicts = std::vector<std::string>;
using SubsRebased = std::variant<SubConflicts, SubsPlanned>;

// The submodules whose pointers moved from `from` to `to` in `repo`, with what
// each is to be rebased onto for the branch to sit on `onto`; with `fetch`,
// each submodule's remote is fetched first. A failure is its text. A checkout
// in `opened` is taken from there rather than opened again.
std::expected<std::vector<SubRebase>, std::string> sub_rebases(
    const qv_git::Repo& repo, std::string_view from, std::string_view to, std::string_view onto, bool fetch,
    const std::map<std::string, qv_git::Repo>* opened = nullptr);
// How to rewrite one submodule's pointers: `old` and `new_` are its commits
// before and after its rebase, oldest first; `head` its new head.
qv_git::replay::PointerPlan plan_of(const std::vector<std::string>& old, const std::vector<std::string>& new_,
                                    const std::string& head);
// Rebases each submodule in its checkout. Whatever stops it half way puts the
// ones rebased so far back.
qv_git::Result<SubsRebased> rebase_subs(std::vector<SubRebase>& subs);
// Resets each checkout to the commit it had before; failures are passed over.
void put_back(const Rebased& rebased);
// What a rebase with submodules replaced: the commits of the top repository
// that the replay with rewritten pointers made, and those of each submodule
// rebased in its checkout. A rebase left to git alone leaves both empty.
struct RebaseReplaced {
  Replaced top;
  std::vector<std::pair<qv_git::Repo, Replaced>> subs;
};
// Rebases the checked-out branch of `repo` onto `onto` with its submodules:
// the conflicting files (empty when it is done), or the failure. With
// `replaced`, what it replaced once it is done.
qv_git::Result<std::vector<std::string>> rebase_with_submodules(const qv_git::Repo& repo, std::string_view onto,
                                                                RebaseReplaced* replaced = nullptr);

}  // namespace qv_client_core::track::submodules
