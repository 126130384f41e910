#pragma once
// The commands of projects and their checkouts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_project_commands(CommandTable& table);

// The text that refuses a folder which is no checkout of a known project (nor
// a folder inside one); none for a known one. Every command that takes a
// workspace asks it before any git runs, so that a repository the program does
// not know is never read or changed.
std::optional<std::string> unknown_workspace(AppState& state, std::string_view workspace);
// The user looks at the checkout that holds `workspace`: one whose changes the
// branch watcher sees late is read on the watcher's next pass, which starts now.
void looked_at(AppState& state, std::string_view workspace);

// Every project with a folder on this computer, with its folders and how many streams name it.
Answer list_projects(AppState& state);
// Records the checkout that holds `path` and answers its project.
Answer open_workspace(AppState& state, std::string path);
// Unknown folders and projects are forgotten all the same: null.
Answer forget_workspace(AppState& state, std::string path);
Answer forget_project(AppState& state, std::string project);
// Opens the repository at `path`, or makes the folder one: {project, leftOut}.
Answer start_project(AppState& state, std::string path, bool create);
// Where projects are cloned, stored trimmed; null.
Answer set_projects_dir(AppState& state, std::string dir);
// Where the stream's project comes from and the free folder it would take:
// {name, remote, suggested, projectsDir, branch, hasCheckout}.
Answer project_source(AppState& state, std::string stream);
// A free folder for a project of the registry: {suggested, projectsDir, remote}.
Answer checkout_place(AppState& state, std::string project);
// Clones the stream's project into `dest` and adopts it, telling the window
// each line as "checkout-progress"; {root, branch}.
Answer get_project(AppState& state, std::string stream, std::string url, std::string dest, bool submodules,
                   bool checkout_branch);
// Adopts the checkout at `path` for the stream's project; its top folder.
Answer use_checkout(AppState& state, std::string stream, std::string path);
// The checkout's branch, its target, the stream that follows the branch there and a digest of its status.
Answer workspace_state(AppState& state, std::string workspace);
// The whole git state of the checkout that holds `workspace`, submodules nested, for the Git page.
Answer workspace_status(AppState& state, std::string workspace);

}  // namespace quorvell::commands
