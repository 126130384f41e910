#pragma once
// The commands of the streams that live on the team server: those shared
// with this account, the team-wide browser, and taking one up here.

#include <cstdint>
#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_team_commands(CommandTable& table);

// The streams the server shares with this account, each marked hidden as this computer hides it.
Answer remote_streams(AppState& state);
// One page of a section of the team's streams, as the server sends it.
Answer browse_streams(AppState& state, std::string query, std::string section, std::uint64_t offset);
// Makes a server stream a local one that the next sync pass fetches; null.
Answer follow_stream(AppState& state, std::string stream);

}  // namespace quorvell::commands
