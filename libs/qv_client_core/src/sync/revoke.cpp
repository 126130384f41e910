/*
 * Tells servers to end sessions whose sign-out they have not yet answered. The waiting list lives
 * in the store as one JSON setting, which pending_revokes reads and revokes_text writes back.
 * send_revokes copies that list, sends one DELETE per entry with the entry's own server and token,
 * then takes the answered entries out of the setting.
 */
#include "qv_client_core/sync/revoke.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "qv_client_core/sync/client.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_client_core::sync {

// Only a failing store is an error. An absent setting, text that does not parse or JSON that is
// not an array gives an empty list, and an entry lacking one of the three strings is skipped while
// the others are kept.
qv_store::Result<std::vector<PendingRevoke>> pending_revokes(qv_store::Store& store) {
  auto stored = store.setting(kPendingRevokes);
  if (!stored) return std::unexpected(stored.error());
  std::vector<PendingRevoke> revokes;
  if (!*stored) return revokes;
  auto parsed = qv_model::strict_json::parse(**stored);
  if (!parsed || !parsed->is_array()) return revokes;
  for (const auto& entry : *parsed) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto found = entry.is_object() ? entry.find(key) : entry.end();
      if (found == entry.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    auto server = text("server"), account = text("account"), token = text("token");
    if (server && account && token) revokes.push_back({std::move(*server), std::move(*account), std::move(*token)});
  }
  return revokes;
}

std::optional<std::string> revokes_text(const std::vector<PendingRevoke>& revokes) {
  // An empty list gives nullopt rather than "[]"; pending_revokes reads an absent setting as an
  // empty list.
  if (revokes.empty()) return std::nullopt;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PendingRevoke& revoke : revokes) {
    list.push_back({{"server", revoke.server}, {"account", revoke.account}, {"token", revoke.token}});
  }
  // By default dump throws on invalid UTF-8; with replace, such bytes are written as U+FFFD.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void send_revokes(qv_model::Locked<Engine>& engine) {
  std::vector<PendingRevoke> waiting;
  {
    // The lock covers the read alone, so a slow server does not hold up other users of the engine.
    auto locked = engine.lock();
    auto read = pending_revokes(locked->store());
    if (!read) return;
    waiting = std::move(*read);
  }
  std::vector<PendingRevoke> answered;
  for (const PendingRevoke& revoke : waiting) {
    Client client = Client::new_({.server = revoke.server, .token = revoke.token});
    qv_sync::http::BlockedChildSignal blocked;
    // A reply below 500 settles the entry; after a 503, or no reply at all, it stays in the
    // setting for a later call.
    auto reply = attempts([&] { return client.transport.send(client.del("/v1/sessions")); });
    // A 401 says the token was no good already.
    if (reply && reply->status < 500) answered.push_back(revoke);
  }
  if (answered.empty()) return;
  auto locked = engine.lock();
  auto now = pending_revokes(locked->store());
  if (!now) return;
  // Read again: a sign-out meanwhile may have added one.
  std::erase_if(*now, [&](const PendingRevoke& revoke) { return std::ranges::find(answered, revoke) != answered.end(); });
  // A failing write only sends the answered ones again.
  (void)locked->store().set_setting(kPendingRevokes, revokes_text(*now));
}

}  // namespace qv_client_core::sync
