#pragma once
// The Git tab's commit commands: the last commit, any one commit, and the
// branch's own commits since it left its target.

#include <optional>
#include <string>

#include "commands.hpp"
#include "qv_client_core/track/git_change.hpp"

namespace quorvell::commands {

void add_git_commands(CommandTable& table);

// The commit HEAD points at with its files; null without commits.
Answer git_last_commit(std::string workspace);
// The same for any revision; null when it names no commit.
Answer git_commit_view(std::string workspace, std::string commit);
// The newest 500 commits since the branch left `target` (none: the default target), oldest first.
Answer branch_commits(AppState& state, std::string workspace, std::optional<std::string> target);
// Carries out one change of the checkout's history or files; refused while the
// agent of `stream` is working. The branch watcher looks again once git ran.
Answer git_change(AppState& state, std::string workspace, qv_client_core::workspace::GitChange change,
                  std::optional<std::string> stream);

}  // namespace quorvell::commands
