#pragma once
// The commands of the program itself: its version, how it is updated, what
// went wrong at its start, where its relay program is, starting afresh, and
// the files copied to the desktop's clipboard.

#include "commands.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_app_commands(CommandTable& table);

Answer app_version(const App& app);
// "snap" when the program runs as a snap (SNAP_NAME set, valid and not empty,
// and SNAP set); null otherwise.
Answer updated_by();
// The texts of what went wrong at start without stopping it, in the order it
// was met; empty when nothing did.
Answer startup_problems(AppState& state);
// The relay program's path as text (bytes that are not UTF-8 replaced), or
// null when none was found.
Answer relay_path_of();
// Starts the application afresh; answers only the reason it could not.
Answer restart_app(const App& app);
// The files or the image on the desktop's clipboard, as attachments; read on
// the main loop, waited for here.
Answer clipboard_files();

}  // namespace quorvell::commands
