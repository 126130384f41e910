#include "commands/team_server.hpp"

namespace quorvell::commands {

std::expected<void, std::string> team_server_set_up(qv_client_core::Engine& engine) {
  auto& store = engine.store();
  auto signed_out = store.setting("account_signed_out");
  auto url = store.setting("server_url");
  auto token = store.setting("server_token");
  for (const auto* read : {&signed_out, &url, &token}) {
    if (!*read) return std::unexpected(read->error().text());
  }
  if (signed_out->has_value() || !url->has_value() || !token->has_value()) {
    return std::unexpected(std::string("the team server is not set up"));
  }
  return {};
}

}  // namespace quorvell::commands
