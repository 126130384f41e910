#pragma once
// The commands of the program itself: its version and how it is updated.

#include "commands.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_app_commands(CommandTable& table);

Answer app_version(const App& app);
// "snap" when the program runs as a snap (SNAP_NAME set, valid and not empty,
// and SNAP set); null otherwise.
Answer updated_by();

}  // namespace quorvell::commands
