#pragma once
// The account screens' commands: signing up, in and out, the signed-in
// account, its password, the team's people and administration, the
// installers on offer, and the state of the team-server connection.

#include <optional>
#include <string>

#include "commands.hpp"
#include "qv_client_core/account/team.hpp"

namespace quorvell::commands {

void add_account_commands(CommandTable& table);

Answer sign_up(AppState& state, std::string url, std::string email, std::string handle, std::string name,
               std::string password, std::string invite);
Answer sign_in(AppState& state, std::string url, std::string login, std::string password);
Answer sign_out(AppState& state);
Answer current_account(AppState& state);
Answer sync_status(AppState& state);
Answer change_password(AppState& state, std::string current, std::string replacement, bool sign_out_others);
Answer team_accounts(AppState& state, qv_client_core::account::TeamQuery query);
Answer team_call(AppState& state, std::string method, std::string path, std::optional<Json> body);
Answer team_downloads(AppState& state);
Answer download_installer(AppState& state, std::string name);
Answer latest_release(AppState& state);

}  // namespace quorvell::commands
