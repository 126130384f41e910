#pragma once
// The team's people, and the requests of the window's account and team pages,
// passed to the team server in this computer's name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_account.hpp"

namespace qv_client_core::account {

// One page of the team's account list to ask for; every key may be left out.
struct TeamQuery {
  std::string query;
  std::vector<std::string> ids;
  bool admins = false;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;  // none leaves the page size to the server

  static std::expected<TeamQuery, std::string> from_json(const nlohmann::ordered_json& value);
  static std::expected<TeamQuery, std::string> from_text(std::string_view text);
};

// "/v1/team?q=…&ids=…&offset=…", then "&admins=true" and "&limit=…" when asked.
std::string team_path(const TeamQuery& query);

// Locks the engine only to read the settings; the request runs without it.
engine::sync::SyncResult<qv_sync::wire::Team> team(qv_model::Locked<Engine>& engine, const TeamQuery& query);

// Refused with the path and " is not an account request" unless it is one of
// the account pages' own: "/v1/me/…", "/v1/admin/…" or "/v1/groups", and none
// that a server's path normalising could turn into another route.
engine::sync::SyncResult<void> account_request(std::string_view path);

// The server's answer unchanged (null for a 204). A change of the own profile
// that reads as an account is stored as the signed-in account at once.
engine::sync::SyncResult<nlohmann::json> team_call(qv_model::Locked<Engine>& engine, std::string_view method,
                                                   std::string_view path, std::optional<nlohmann::json> body);

// How many other computers the server signed out. The new verifier is written
// only once the server took the change; a refusal keeps the status in its text.
engine::sync::SyncResult<std::uint64_t> change_password(qv_model::Locked<Engine>& engine, const std::string& current,
                                                        const std::string& replacement, bool sign_out_others);

}  // namespace qv_client_core::account
