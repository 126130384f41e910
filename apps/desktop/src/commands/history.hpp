#pragma once
// The History tab's command: one page of a checkout's commits, searched and
// filtered, with the streams behind them.

#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_history_commands(CommandTable& table);

Answer history_page(AppState& state, std::string workspace, Json query);

}  // namespace quorvell::commands
