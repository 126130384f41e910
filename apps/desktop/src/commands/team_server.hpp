#pragma once
// Whether this computer has a team server to work with: its address and
// token are stored and nobody signed out.

#include <expected>
#include <string>

#include "qv_client_core/engine/engine.hpp"

namespace quorvell::commands {

// Nothing when it is set up; "the team server is not set up", or the store's error, otherwise.
std::expected<void, std::string> team_server_set_up(qv_client_core::Engine& engine);

}  // namespace quorvell::commands
