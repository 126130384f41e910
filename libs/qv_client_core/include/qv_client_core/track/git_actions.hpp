#pragma once
// The plain git actions of the Git page on a checkout: fetch, pull, push,
// switching and making branches, going on with or abandoning an operation,
// deleting a branch; after those that move the checked-out commit the
// submodules follow. And the rebase with submodules, and the pushes of the
// submodules a stream committed in before the checkout's own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_client_core/track/submodule_rebase.hpp"
#include "qv_client_core/track/git_page.hpp"
#include "qv_client_core/track/git_work.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::track::git {

namespace action {
struct Fetch {};
struct Pull {};
struct Push {};
struct ForcePush {};
struct Switch {
  std::string branch;
};
struct Create {
  std::string branch;
  std::string from;
};
struct PullRebase {};
struct Continue {};
struct Abort {};
struct DeleteBranch {
  std::string branch;
};
}  // namespace action

using GitAction = std::variant<action::Fetch, action::Pull, action::Push, action::ForcePush, action::Switch,
                               action::Create, action::PullRebase, action::Continue, action::Abort,
                               action::DeleteBranch>;

// The action the window names, matched exactly; "unknown git action " and the
// name for any other, or for one without what it needs.
std::expected<GitAction, std::string> git_action_named(std::string_view name, const std::optional<std::string>& branch,
                                                       const std::optional<std::string>& from);

// Runs `action` in `repo`: git's text, followed by the submodules that moved along.
qv_git::Result<std::string> run(const qv_git::Repo& repo, const GitAction& action);
// Rebases the checked-out branch onto `onto` with its submodules: the
// conflicting files, empty when it is done.
qv_git::Result<std::vector<std::string>> rebase(const qv_git::Repo& repo, std::string_view onto,
                                                track::submodules::RebaseReplaced* replaced = nullptr);
// The rebase of `workspace`'s checkout, held while it runs. A commit whose
// submodule pointers the replay rewrote has another patch than before, which
// the watcher would take for an amend, and the watcher never reads a
// submodule's commits: each is recorded here as a rebase on the streams that
// made it, before the checkout is let go.
EngineResult<std::vector<std::string>> rebase_recorded(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                                       std::string_view onto, Run& run);
// Pushes the submodules of `paths` whose branch is not pushed, then the top
// repository; one line per push.
qv_git::Result<std::string> push_repos(const qv_git::Repo& top, const std::vector<std::string>& paths);

}  // namespace qv_client_core::track::git
