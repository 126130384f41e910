#pragma once
// The architecture commands the window polls and the read-ahead it asks for.

#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_architecture_commands(CommandTable& table);

// Null at once; the stream's branch is read ahead on the one read-ahead thread.
Answer prefill_architecture(AppState& state, std::string stream);
// The reading under way, or null.
Answer architecture_progress(AppState& state);

}  // namespace quorvell::commands
