#pragma once
// The Git tab's commit commands: the last commit, any one commit, and the
// branch's own commits since it left its target.

#include <optional>
#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_git_commands(CommandTable& table);

// The commit HEAD points at with its files; null without commits.
Answer git_last_commit(std::string workspace);
// The same for any revision; null when it names no commit.
Answer git_commit_view(std::string workspace, std::string commit);
// The newest 500 commits since the branch left `target` (none: the default target), oldest first.
Answer branch_commits(AppState& state, std::string workspace, std::optional<std::string> target);

}  // namespace quorvell::commands
