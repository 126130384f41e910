#pragma once
// The commands of the merge queue that this computer answers by itself:
// whether it helps move teammates' queued streams, and the switch.

#include "commands.hpp"

namespace quorvell::commands {

void add_queue_commands(CommandTable& table);

// True unless the author turned the help off.
Answer queue_help(AppState& state);
// Null, or the store's error text when the choice cannot be kept.
Answer set_queue_help(AppState& state, bool on);

}  // namespace quorvell::commands
