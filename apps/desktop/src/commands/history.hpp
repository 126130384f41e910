#pragma once
// The History tab's command: one page of a checkout's commits, searched and
// filtered, with the streams behind them; and why one line of a file reads as it does.

#include <cstdint>
#include <optional>
#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_history_commands(CommandTable& table);

Answer history_page(AppState& state, std::string workspace, Json query);
Answer why_line(AppState& state, std::string stream, std::string path, std::uint64_t line, std::string text,
                std::optional<std::string> submodule);

}  // namespace quorvell::commands
