#pragma once
// The account screens' commands: signing up, in and out, the signed-in
// account, and the state of the team-server connection.

#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_account_commands(CommandTable& table);

Answer sign_up(AppState& state, std::string url, std::string email, std::string handle, std::string name,
               std::string password, std::string invite);
Answer sign_in(AppState& state, std::string url, std::string login, std::string password);
Answer sign_out(AppState& state);
Answer current_account(AppState& state);
Answer sync_status(AppState& state);

}  // namespace quorvell::commands
