#pragma once
// The Git tab's commands: the last commit, any one commit, the branch's own
// commits since it left its target, another branch's commits to take, the
// branches of the submodules a stream worked in; commits made, amended, put
// back and squashed from the tab, recorded on the streams they concern; its
// changes of history and files; and its plain git actions, the rebase with
// submodules, the submodules brought in step and pushed.

#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "qv_client_core/track/git_change.hpp"
#include "qv_client_core/track/git_commits.hpp"

namespace quorvell::commands {

void add_git_commands(CommandTable& table);

// The commit HEAD points at with its files; null without commits.
Answer git_last_commit(AppState& state, std::string workspace);
// The same for any revision; null when it names no commit.
Answer git_commit_view(AppState& state, std::string workspace, std::string commit);
// The newest 500 commits since the branch left `target` (none: the default target), oldest first.
Answer branch_commits(AppState& state, std::string workspace, std::optional<std::string> target);
// The newest 100 commits of `branch` that HEAD lacks, each with where taking it
// would clash, and where merging the whole branch would.
Answer git_other_branch(AppState& state, std::string workspace, std::string branch);
// The branch and push state of each submodule the stream committed in.
Answer stream_submodule_branches(AppState& state, std::string workspace, std::string stream);
// Carries out one change of the checkout's history or files; refused while the
// agent of `stream` is working. The branch watcher looks again once git ran.
Answer git_change(AppState& state, std::string workspace, qv_client_core::track::workspace::GitChange change,
                  std::optional<std::string> stream);

// The new commit's id; `paths` none commits every change.
Answer git_commit(AppState& state, std::string workspace, std::string message, std::optional<std::string> stream,
                  std::optional<std::vector<std::string>> paths);
// [{"submodule", "sha", "branch"}] in commit order, the top repository last.
Answer git_commit_repos(AppState& state, std::string workspace, std::string message,
                        std::optional<std::string> stream, std::optional<std::string> branch,
                        std::vector<qv_client_core::track::git::RepoPaths> selections);
// {"sha", "was"}.
Answer git_amend(AppState& state, std::string workspace, qv_client_core::track::git::AmendPlan plan);
// null.
Answer git_undo_amend(AppState& state, std::string workspace, std::string amended, std::string was);
// The new commit's id.
Answer git_squash(AppState& state, std::string workspace, std::string message, std::string target);

// One named git action on a checkout of a known project: git's text.
Answer git_action(AppState& state, std::string workspace, std::string action, std::optional<std::string> branch,
                  std::optional<std::string> from);
// The branch rebased onto `onto` with its submodules: the files in conflict, empty when it is done.
Answer git_rebase(AppState& state, std::string workspace, std::string onto);
Answer git_update_submodules(AppState& state, std::string workspace, std::vector<std::string> paths);
// Pushes the branches of the submodules the stream committed in, then the checkout's.
Answer git_push_repos(AppState& state, std::string workspace, std::string stream);

}  // namespace quorvell::commands
