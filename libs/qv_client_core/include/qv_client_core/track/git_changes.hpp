#pragma once
// Carrying out one change of the Git page on a checkout: the operations that
// may stop on conflicts, rewrites of the branch's commits recorded on the
// streams that made them, copies to another branch, discards that can be
// brought back, stashes, conflict resolution and the undo of an earlier change.
// Every change that goes through lets the submodules follow.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/history/page.hpp"
#include "qv_client_core/track/git_change.hpp"
#include "qv_client_core/track/git_work.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::track::workspace {

// What refuses the change before any git runs: an id that is no full object id,
// a message holding a NUL byte. None when it may go ahead.
std::optional<EngineError> refusal(const GitChange& change);
// The one repository operation of the kinds that are just that; the paths it
// stopped on. The kinds carried out by `git_change` itself answer nothing.
qv_git::Result<std::vector<std::string>> repo_change(const qv_git::Repo& repo, const GitChange& change);
// The repository at `root`: the checkout `repo` itself or a submodule its index
// records, nested ones through their parents, compared after links are resolved.
EngineResult<qv_git::Repo> repository_at(const qv_git::Repo& repo, std::string_view root);
// Takes an earlier change back from its reply.
EngineResult<void> undo_change(const qv_git::Repo& repo, std::string_view workspace, const GitUndo& undo);
// Carries out `change` in the checkout at `workspace`, a checkout of a known
// project, under the checkout's lock; the engine is locked only to find the
// streams that made rewritten commits and to record the rewrites.
EngineResult<GitDone> git_change(qv_model::Locked<Engine>& engine, std::string_view workspace, const GitChange& change,
                                 track::git::Run& run);

}  // namespace qv_client_core::track::workspace
