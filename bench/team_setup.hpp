#pragma once
// A computer signed in to the stand-in team server. Link qv_testing_team_server.

#include <string>

#include "git_setup.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_testing/team_server.hpp"

namespace qv_bench {

// The identity and the team-server settings a sign-in leaves in `engine`'s store; the token.
inline std::string sign_in(qv_testing::TeamServer& server, qv_client_core::Engine& engine, const std::string& handle,
                           const std::string& password) {
  auto answer = server.sign_in(handle, password, engine.device().to_string(), handle);
  std::string token = answer["token"].get<std::string>();
  engine.set_identity(handle, answer["account"]["id"].get<std::string>());
  must(engine.store().set_setting("server_url", server.url()).has_value(), "server_url");
  must(engine.store().set_setting("server_token", token).has_value(), "server_token");
  return token;
}

}  // namespace qv_bench
