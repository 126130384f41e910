/*
 * Keeps two failures apart: a sync config that could not be read, and one read but absent.
 */
#include "commands/team_server.hpp"

namespace quorvell::commands {

std::expected<void, std::string> team_server_set_up(qv_client_core::Engine& engine) {
  auto config = engine.sync_config();
  if (!config) return std::unexpected(config.error().text());
  if (!*config) return std::unexpected(std::string("the team server is not set up"));
  return {};
}

}  // namespace quorvell::commands
