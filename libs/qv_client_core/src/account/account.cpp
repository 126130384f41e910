/*
 * Signs a person up, in and out of a team server and keeps the result in the store's settings. An
 * online sign-in stores address, token, account record and a password verifier in one write; when
 * nothing answers at the address, the record and verifier allow an offline sign-in instead.
 * Signing out moves the token to the list of pending revokes and sets a mark, leaving the rest for
 * that offline check. The store is written before the engine's identity changes, and after an
 * online sign-in claim_streams runs on the new identity.
 */
#include "qv_client_core/account/account.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "qv_client_core/account/verifier.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/sync/revoke.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::account {

using engine::sync::SyncError;
using engine::sync::SyncResult;
using qv_sync::wire::AccountView;

namespace {

// Its presence counts, not its value: sign_out sets it and both ways of signing in delete it. The
// account record stays stored meanwhile, so the record alone does not mean signed in.
constexpr std::string_view kSignedOut = "account_signed_out";

// Store failures reach the caller as the engine's own error.
SyncError store_failure(const qv_store::StoreError& error) {
  return SyncError::engine_failure(EngineError::store(error));
}

// The stored account; none when it is missing or does not read.
qv_store::Result<std::optional<AccountView>> stored_account(qv_store::Store& store) {
  auto stored = store.setting("account");
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::nullopt;
  auto account = AccountView::from_text(**stored);
  if (!account) return std::nullopt;
  return std::move(*account);
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal bytes after folding A to Z only: a login may differ from the stored
// one in the case of ASCII letters, never of any other letter.
bool same_login(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

bool ascii_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_login(text.substr(0, prefix.size()), prefix);
}

// sodium_memzero is used because the compiler may drop a plain memset of a string that is not read
// again. The string keeps its length and holds zero bytes afterwards.
void forget(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
}
void forget(std::optional<std::string>& secret) {
  if (secret) forget(*secret);
}

std::optional<std::string> from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Nothing answered at the address: the login is checked against what the last
// online sign-in left, under one hold of the lock, the Argon2 work included.
SyncResult<SignedIn> offline_sign_in(const SharedEngine& engine, std::string_view address, std::string_view login,
                                     std::string_view password, SyncError unreachable) {
  auto locked = engine->lock();
  auto& store = locked->store();
  auto account = stored_account(store);
  if (!account) return std::unexpected(store_failure(account.error()));
  auto phc = store.setting("account_verifier");
  if (!phc) return std::unexpected(store_failure(phc.error()));
  auto server = store.setting("server_url");
  if (!server) return std::unexpected(store_failure(server.error()));
  // A computer that never signed in online there has nothing to check against:
  // the account stored is another server's.
  if (!*account || !*phc || *server != address) return std::unexpected(std::move(unreachable));
  const AccountView& stored = **account;
  bool known = same_login(login, stored.email) || same_login(login, stored.handle);
  // One message for an unknown login and for a wrong password, so the answer does not tell which
  // of them failed.
  if (!known || !verify(**phc, password)) return std::unexpected(SyncError::refused("wrong email, handle or password"));

  // Signed out while the server was away, and back before it heard of it:
  // the session goes on with the token its revoke still holds.
  auto token = store.setting("server_token");
  if (!token) return std::unexpected(store_failure(token.error()));
  auto waiting = sync::pending_revokes(store);
  if (!waiting) return std::unexpected(store_failure(waiting.error()));
  std::optional<std::string> taken;
  // Searched from the back because sign_out appends: with two revokes for this server and account,
  // the later token is taken.
  auto mine = std::ranges::find_if(waiting->rbegin(), waiting->rend(), [&](const sync::PendingRevoke& revoke) {
    return revoke.server == address && revoke.account == stored.id;
  });
  if (!*token && mine != waiting->rend()) {
    taken = std::move(mine->token);
    // A reverse iterator's base() is one past its element, so the step to next comes first: for
    // the last of three entries mine.base() is the end and std::next(mine).base() is index 2.
    waiting->erase(std::next(mine).base());
  }
  const std::optional<std::string> left = sync::revokes_text(*waiting);
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> settings{{kSignedOut, std::nullopt}};
  if (taken) {
    // The token comes back and its revoke goes in the same write; otherwise a revoke still waiting
    // could end the session just resumed.
    settings.emplace_back("server_token", *taken);
    settings.emplace_back(sync::kPendingRevokes, left);
  }
  if (auto written = store.set_settings(settings); !written) return std::unexpected(store_failure(written.error()));
  locked->set_identity(stored.handle, stored.id);
  return SignedIn{stored, true};
}

}  // namespace

nlohmann::ordered_json SignedIn::to_json() const {
  return nlohmann::ordered_json{{"account", account.to_json()}, {"offline", offline}};
}

qv_store::Result<std::optional<StoredAccount>> signed_in(qv_store::Store& store) {
  auto signed_out = store.setting(kSignedOut);
  if (!signed_out) return std::unexpected(signed_out.error());
  if (*signed_out) return std::nullopt;
  auto account = stored_account(store);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::nullopt;
  return StoredAccount{(*account)->handle, (*account)->id};
}

SyncResult<std::string> server_address(std::string_view typed) {
  std::string_view address = qv_model::utf8::trim(typed);
  while (address.ends_with('/')) address.remove_suffix(1);
  if (address.empty()) return std::unexpected(SyncError::message("the team server address is empty"));
  auto refuse = [] {
    return std::unexpected(SyncError::message("the team server address must be an http:// or https:// address"));
  };
  std::string_view rest;
  if (ascii_prefix(address, "http://")) {
    rest = address.substr(7);
  } else if (ascii_prefix(address, "https://")) {
    rest = address.substr(8);
  } else {
    return refuse();
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return refuse();
  // Read as unsigned char: bytes of 0x80 and up, which make up non-ASCII UTF-8, would be negative
  // in a signed char and fall under the first test.
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f) return refuse();
  }
  if (!qv_model::utf8::valid(address)) return refuse();
  return std::string(address);
}

// The first variable that is set and valid UTF-8 wins, and the file is read only when neither
// does. A file holding "build7" and a newline gives "build7 · Linux"; a name that is blank after
// trimming gives plain "Linux", without trying the next source.
std::string device_label(const Lookup& env, const std::filesystem::path& hostname_file) {
  std::optional<std::string> host;
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    auto value = env(name);
    if (value && qv_model::utf8::valid(*value)) {
      host = std::move(value);
      break;
    }
  }
  if (!host) {
    std::ifstream file(hostname_file, std::ios::binary);
    if (file) {
      std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      if (qv_model::utf8::valid(contents)) host = std::move(contents);
    }
  }
  std::string_view name = host ? qv_model::utf8::trim(*host) : std::string_view();
  if (name.empty()) return "Linux";
  return std::string(name) + " \u00b7 Linux";
}

// Nothing is stored here and the engine's identity is untouched, so using the new account still
// takes a sign_in.
SyncResult<AccountView> sign_up(std::string_view typed, const qv_sync::wire::SignUpRequest& request) {
  auto address = server_address(typed);
  if (!address) return std::unexpected(std::move(address.error()));
  auto agent = sync::http_agent();
  auto http = sync::json_request("POST", *address + "/v1/accounts", request.to_json());
  http.secrets = {request.password};
  auto account = sync::exchange<AccountView>([&] { return agent.send(http); });
  // Wiped only after the exchange, whose callback sends this same request by reference.
  forget(http.body);
  return account;
}

SyncResult<SignedIn> sign_in(const SharedEngine& engine, std::string_view typed, std::string_view login,
                             std::string_view password) {
  return sign_in(engine, typed, login, password, &from_environment);
}

// The engine is locked once to read the device and author and again to use the result, but not
// during the request, so other threads can work with it while the server is slow.
SyncResult<SignedIn> sign_in(const SharedEngine& engine, std::string_view typed, std::string_view typed_login,
                             std::string_view password, const Lookup& env) {
  auto address = server_address(typed);
  if (!address) return std::unexpected(std::move(address.error()));
  std::string device;
  std::string author;
  {
    auto locked = engine->lock();
    device = locked->device().to_string();
    author = locked->author();
  }
  const std::string login(qv_model::utf8::trim(typed_login));
  qv_sync::wire::SignInRequest request{.login = login,
                                       .password = std::string(password),
                                       .device = std::move(device),
                                       .local_name = std::move(author),
                                       .label = device_label(env)};
  auto http = sync::json_request("POST", *address + "/v1/sessions", request.to_json());
  http.secrets = {password};
  forget(request.password);
  auto agent = sync::http_agent();
  auto answer = sync::exchange<qv_sync::wire::SignInResponse>([&] { return agent.send(http); });
  forget(http.body);
  if (!answer) {
    // A TLS failure, a reply that does not read or one over the limit came
    // from something at that address: it is shown as it is.
    if (!answer.error().nothing_answered()) return std::unexpected(std::move(answer.error()));
    return offline_sign_in(engine, *address, login, password, std::move(answer.error()));
  }

  // Made before the lock is taken, which keeps the hashing out of it, and before any write: a
  // failure here leaves the stored settings as they were.
  auto phc = verifier(password);
  if (!phc) return std::unexpected(SyncError::refused(std::move(phc.error())));
  const AccountView& account = answer->account;
  // The settings array below holds views, so this text needs a name that lives until the write.
  const std::string record = account.to_text();
  auto locked = engine->lock();
  // All at once: a new address stored beside the old server's token would
  // hand that token to the new server on the next pass.
  const std::array<std::pair<std::string_view, std::optional<std::string_view>>, 5> settings{{
      {"server_url", *address},
      {"server_token", answer->token},
      {"account", record},
      {"account_verifier", *phc},
      {kSignedOut, std::nullopt},
  }};
  if (auto written = locked->store().set_settings(settings); !written) {
    return std::unexpected(store_failure(written.error()));
  }
  // claim_streams returns at once while the engine has no account, and writes that account as the
  // owner, so the identity comes first.
  locked->set_identity(account.handle, account.id);
  if (auto claimed = account::claim_streams(*locked, now_ms()); !claimed) {
    return std::unexpected(SyncError::engine_failure(std::move(claimed.error())));
  }
  return SignedIn{account, false};
}

EngineResult<void> sign_out(const SharedEngine& engine, std::string local_user) {
  {
    auto locked = engine->lock();
    auto& store = locked->store();
    auto server = store.setting("server_url");
    auto token = store.setting("server_token");
    auto account = stored_account(store);
    auto waiting = sync::pending_revokes(store);
    // All four reads are checked before the write, so a failing one leaves the person signed in.
    for (const auto* read : {&server, &token}) {
      if (!*read) return std::unexpected(EngineError::store(read->error()));
    }
    if (!account) return std::unexpected(EngineError::store(account.error()));
    if (!waiting) return std::unexpected(EngineError::store(waiting.error()));
    // A token without an address could be sent nowhere: it only goes.
    if (*server && *token) waiting->push_back({**server, *account ? (*account)->id : "", **token});
    const std::optional<std::string> revokes = sync::revokes_text(*waiting);
    // The token moves into the pending revokes in one write, so it is not lost if the program
    // stops before the server is told. server_url, account and account_verifier stay for a later
    // offline sign-in.
    const std::array<std::pair<std::string_view, std::optional<std::string_view>>, 3> settings{{
        {"server_token", std::nullopt},
        {sync::kPendingRevokes, revokes},
        {kSignedOut, "1"},
    }};
    if (auto written = store.set_settings(settings); !written) return std::unexpected(EngineError::store(written.error()));
    locked->set_identity(std::move(local_user), std::nullopt);
  }
  // Called after the block has released the lock. Its outcome is not passed on: the sign-out
  // already holds locally, and the revoke was stored before this call.
  sync::send_revokes(*engine);
  return {};
}

EngineResult<std::optional<qv_sync::wire::AccountView>> account_view(Engine& engine) {
  // The stored record outlives a sign-out, so the engine's own identity decides whether there is
  // an account to show.
  if (!engine.account()) return std::nullopt;
  auto account = stored_account(engine.store());
  if (!account) return std::unexpected(EngineError::store(account.error()));
  return std::move(*account);
}

// Gives this device's ownerless streams to the account signed in. A stream counts as this device's
// when its first stream_meta event was written here; one whose latest meta names an owner is
// skipped, even when that is another account.
EngineResult<void> claim_streams(Engine& engine, std::uint64_t now_ms) {
  if (!engine.account()) return {};
  // Picked first: recording a claim changes the logs being walked.
  std::vector<std::string> picked;
  for (const auto& [id, log] : engine.logs()) {
    auto metas = log.ordered_of(qv_model::KnownKind::stream_meta);
    if (metas.empty() || metas.front()->header().device != engine.device()) continue;
    auto latest = meta_event(log, true);
    if (latest && latest->owner) continue;
    picked.push_back(id.to_string());
  }
  for (const auto& stream : picked) {
    auto current = engine.meta(stream);
    if (!current) return std::unexpected(current.error());
    current->owner = engine.account();
    if (auto written = engine.write_meta(stream, *current, now_ms); !written) return std::unexpected(written.error());
  }
  return {};
}

}  // namespace qv_client_core::account
