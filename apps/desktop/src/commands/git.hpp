#pragma once
// The Git tab's reads: the last commit, any one commit, the branch's own
// commits since it left its target, another branch's commits to take, and the
// branches of the submodules a stream worked in.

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
// The newest 100 commits of `branch` that HEAD lacks, each with where taking it
// would clash, and where merging the whole branch would.
Answer git_other_branch(AppState& state, std::string workspace, std::string branch);
// The branch and push state of each submodule the stream committed in.
Answer stream_submodule_branches(AppState& state, std::string workspace, std::string stream);

}  // namespace quorvell::commands
