#pragma once
// The architecture commands: a stream's change or a checkout's head as the
// module view, the judged code, a module's inside and a file's text; the
// reading's progress the window polls, and the read-ahead it asks for.

#include <optional>
#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_architecture_commands(CommandTable& table);

// Null at once; the stream's branch is read ahead on the one read-ahead thread.
Answer prefill_architecture(AppState& state, std::string stream);
// The reading under way, or null.
Answer architecture_progress(AppState& state);

Answer stream_architecture(AppState& state, std::string stream, std::optional<std::string> turn,
                           std::optional<std::string> scope);
Answer stream_architecture_code(AppState& state, std::string stream, std::optional<std::string> turn,
                                std::optional<std::string> scope);
Answer stream_architecture_inside(AppState& state, std::string stream, std::optional<std::string> turn,
                                  std::optional<std::string> scope, std::string module);
Answer stream_architecture_file(AppState& state, std::string stream, std::optional<std::string> turn,
                                std::optional<std::string> scope, std::string path, bool before);
Answer checkout_architecture(AppState& state, std::string workspace);
Answer checkout_architecture_code(AppState& state, std::string workspace);
Answer checkout_architecture_inside(AppState& state, std::string workspace, std::string module);
Answer checkout_architecture_file(AppState& state, std::string workspace, std::string path);

}  // namespace quorvell::commands
