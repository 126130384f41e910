#pragma once
// Ending this computer's session on the team server. A sign-out takes the
// token out of "server_token" at once; until the server has answered its
// revoke, the token waits in the setting "pending_revokes" and nowhere else,
// and every sync pass sends it again.

#include <optional>
#include <string>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/locked.hpp"
#include "qv_store/store.hpp"

namespace qv_client_core::sync {

inline constexpr std::string_view kPendingRevokes = "pending_revokes";

// A token to revoke, with the server and the account it was given for.
struct PendingRevoke {
  std::string server;
  std::string account;  // the account's id; empty when the stored account did not read
  std::string token;
  friend bool operator==(const PendingRevoke&, const PendingRevoke&) = default;
};

// The revokes waiting, oldest first; a list that does not read counts as none.
qv_store::Result<std::vector<PendingRevoke>> pending_revokes(qv_store::Store& store);
// The setting's value for `revokes`: none when there are none.
std::optional<std::string> revokes_text(const std::vector<PendingRevoke>& revokes);

// Sends each waiting revoke without the engine lock, and forgets those the
// server answered. An answer of 500 or more leaves the token as good as it
// was: it is sent again by the next pass, as when the server is away.
void send_revokes(qv_model::Locked<Engine>& engine);

}  // namespace qv_client_core::sync
