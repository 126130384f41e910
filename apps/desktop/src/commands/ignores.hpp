#pragma once
// The commands of the Changes panel and its ignore dialog: the new files of a
// folder git reports whole, what ignore rules would cover, writing the rules,
// and whether the installed git can be used at all.

#include <string>
#include <vector>

#include "commands.hpp"
#include "qv_git/repo.hpp"

namespace quorvell::commands {

void add_ignore_commands(CommandTable& table);

// Each refuses a `root` that is no known checkout nor one of its submodules
// before git runs or a file is written.

// The untracked, not ignored files under `folder` of the repository at `root`,
// sorted, the first 2000.
Answer new_files(AppState& state, std::string root, std::string folder);
// Per pattern, [untracked files it would cover, tracked files it matches].
Answer ignore_preview(AppState& state, std::string root, std::vector<std::string> patterns);
// Appends the rules not yet there to .gitignore, or to the local exclude file;
// answers the file's path either way.
Answer add_ignores(AppState& state, std::string root, std::vector<std::string> patterns, bool local);
// {version, problem, detail, needed}; never fails.
Answer git_check();

// The reply of `git_check` for one answer of the version check.
Json git_check_of(const qv_git::Result<std::string>& version);

}  // namespace quorvell::commands
