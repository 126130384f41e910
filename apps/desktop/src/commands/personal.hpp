#pragma once
// The author's own policy folder of a stream's project, as the review bar
// shows it, and its removal.

#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_personal_commands(CommandTable& table);

// Null when the stream has no such folder on this computer.
Answer personal_policy(AppState& state, std::string stream);
// Null; the branch watcher then looks again at which policy counts.
Answer remove_personal_policy(AppState& state, std::string stream);

}  // namespace quorvell::commands
