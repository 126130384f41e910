/*
 * Carries the page's account, team, download and release calls to the client core and hands back
 * JSON or an error text. The bodies keep nothing between calls: what lasts sits in the AppState,
 * above all its engine. Signing in or out changes the account first and then wakes the sync, while
 * the sync status is read from what the window sink has kept. The registration at the end ties
 * each body to its name, its argument keys and the way it runs.
 */
#include "commands/account.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "qv_model/utf8.hpp"

#include "app_state.hpp"
#include "qv_client_core/account/account.hpp"
#include "qv_client_core/account/downloads.hpp"
#include "qv_client_core/account/installer.hpp"
#include "qv_client_core/account/release.hpp"
#include "qv_client_core/account/team.hpp"
#include "startup.hpp"
#include "user_folders.hpp"

namespace quorvell::commands {

// The state is unnamed because nothing here uses it: this neither touches the engine nor wakes the
// sync. As a parameter it still makes the dispatcher refuse the call until the state has been
// handed over.
Answer sign_up(AppState&, std::string url, std::string email, std::string handle, std::string name,
               std::string password, std::string invite) {
  qv_sync::wire::SignUpRequest request{.email = std::move(email),
                                       .handle = std::move(handle),
                                       .name = std::move(name),
                                       .password = std::move(password),
                                       .invite = std::move(invite)};
  auto account = qv_client_core::account::sign_up(url, request);
  if (!account) return std::unexpected(account.error().text());
  return account->to_json();
}

Answer sign_in(AppState& state, std::string url, std::string login, std::string password) {
  auto signed_in = qv_client_core::account::sign_in(state.engine, url, login, password);
  if (!signed_in) return std::unexpected(signed_in.error().text());
  // The sync's next pass runs now, with the settings just written, and reports to the window.
  wake_sync(state);
  return signed_in->to_json();
}

Answer sign_out(AppState& state) {
  auto local_user = startup::local_user(startup::Environment::of_process());
  auto signed_out = qv_client_core::account::sign_out(state.engine, std::move(local_user));
  // A failed sign-out returns here, before the sync is woken.
  if (!signed_out) return std::unexpected(signed_out.error().text());
  wake_sync(state);
  return Json(nullptr);
}

Answer current_account(AppState& state) {
  // The lock is held by a temporary that ends with this statement, so it is let go before the JSON
  // below is built.
  auto account = qv_client_core::account::account_view(*state.engine->lock());
  if (!account) return std::unexpected(account.error().text());
  // Two layers are unwrapped: the outer one tells failure from success, the inner one whether
  // there is an account. Having none is an answer of null, not an error.
  if (!*account) return Json(nullptr);
  return (*account)->to_json();
}

Answer sync_status(AppState& state) {
  // Before the shell has a sink nothing has been reported.
  if (!state.sink) return Json{{"state", "local"}};
  return state.sink->kept_status();
}

namespace {

// The account pages show a refusal in the server's own words, without the words every refusal begins with.
std::string page_text(const qv_client_core::engine::sync::SyncError& error) {
  if (error.kind() == qv_client_core::engine::sync::SyncError::Kind::Refused) return error.detail();
  // Other kinds keep their full text. Only change_password and team_call choose their error text
  // through this function.
  return error.text();
}

}  // namespace

Answer change_password(AppState& state, std::string current, std::string replacement, bool sign_out_others) {
  auto changed = qv_client_core::account::change_password(*state.engine, current, replacement, sign_out_others);
  if (!changed) return std::unexpected(page_text(changed.error()));
  return Json(*changed);
}

// The query arrives already decoded, so a malformed one fails the call before this body runs.
Answer team_accounts(AppState& state, qv_client_core::account::TeamQuery query) {
  auto team = qv_client_core::account::team(*state.engine, query);
  if (!team) return std::unexpected(team.error().text());
  return team->to_json();
}

Answer team_call(AppState& state, std::string method, std::string path, std::optional<Json> body) {
  std::optional<nlohmann::json> sent;
  // A missing body and a JSON null both leave `sent` empty, so the client core sees one form of
  // "no body". An empty object {} is not null and is passed on.
  if (body && !body->is_null()) sent = nlohmann::json(*body);
  auto answer = qv_client_core::account::team_call(*state.engine, method, path, std::move(sent));
  if (!answer) return std::unexpected(page_text(answer.error()));
  return Json(*answer);
}

Answer team_downloads(AppState& state) {
  auto offer = qv_client_core::account::downloads(*state.engine);
  if (!offer) return std::unexpected(offer.error().text());
  return offer->to_json();
}

Answer download_installer(AppState& state, std::string name) {
  auto folder = downloads_folder();
  if (!folder) return std::unexpected(folder.error());
  std::optional<std::string> key;
  // A key of nothing but white space counts as none and is passed as nullopt. The trimmed view
  // points into state.release_key, hence the copy into a string of its own.
  if (std::string_view trimmed = qv_model::utf8::trim(state.release_key); !trimmed.empty()) key = std::string(trimmed);
  auto saved = qv_client_core::account::download_installer(*state.engine, name, *folder, key);
  if (!saved) return std::unexpected(saved.error().text());
  return saved->to_json();
}

Answer latest_release(AppState& state) {
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast below would turn into
  // a huge time: -1 would become 18446744073709551615. The clamp makes it 0.
  const auto now = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_1970).count());
  auto latest = qv_client_core::account::latest_release(*state.engine, static_cast<std::uint64_t>(now));
  if (!latest) return std::unexpected(latest.error().text());
  return *latest ? Json(**latest) : Json(nullptr);
}

// Keys pair with the page parameters by position, the AppState& not counted. Swapping two keys of
// the same type still compiles and swaps their values. Too many keys do not compile; too few leave
// an empty one, for which add throws.
void add_account_commands(CommandTable& table) {
  table.add("download_installer", Runs::pool, {"name"}, &download_installer);
  table.add("latest_release", Runs::pool, {}, &latest_release);
  // The key "new" fills the parameter `replacement`, since `new` is a reserved word in C++.
  table.add("change_password", Runs::pool, {"current", "new", "signOutOthers"}, &change_password);
  table.add("team_accounts", Runs::pool, {"query"}, &team_accounts);
  table.add("team_call", Runs::pool, {"method", "path", "body"}, &team_call);
  table.add("team_downloads", Runs::pool, {}, &team_downloads);
  // This and sync_status run as tasks because they only read what is held locally.
  table.add("current_account", Runs::task, {}, &current_account);
  table.add("sign_in", Runs::pool, {"url", "login", "password"}, &sign_in);
  // The sign-out tells the server, so it waits on the network.
  table.add("sign_out", Runs::pool, {}, &sign_out);
  table.add("sign_up", Runs::pool, {"url", "email", "handle", "name", "password", "invite"}, &sign_up);
  table.add("sync_status", Runs::task, {}, &sync_status);
}

}  // namespace quorvell::commands
