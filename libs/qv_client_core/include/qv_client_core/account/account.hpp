#pragma once
// Connecting this computer to a team server: signing up, signing in (online,
// or checked here against the stored verifier while nothing answers at the
// address of the last online sign-in) and out, and the account start-up begins with. Everything the
// other parts need to talk to the server lives in five settings of the store:
// "server_url", "server_token", "account", "account_verifier" and the marker
// "account_signed_out". Signing out deletes the token, which waits only in a
// pending revoke until the server has heard of it (sync/revoke.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/locked.hpp"
#include "qv_store/store.hpp"
#include "qv_sync/wire_account.hpp"

namespace qv_client_core::account {

using SharedEngine = std::shared_ptr<qv_model::Locked<Engine>>;  // "engine lock"

struct SignedIn {
  qv_sync::wire::AccountView account;
  bool offline = false;  // checked on this computer: the server could not be reached
  nlohmann::ordered_json to_json() const;
};

// The stored account that start-up signs in with.
struct StoredAccount {
  std::string handle;
  std::string id;
  friend bool operator==(const StoredAccount&, const StoredAccount&) = default;
};

// None while signed out, or when the stored account does not read.
qv_store::Result<std::optional<StoredAccount>> signed_in(qv_store::Store& store);

// The typed address trimmed and without its trailing "/"s, when it is an
// http or https address with a host and nothing blank inside: anything else
// could send the request, and later the token, somewhere the user did not mean.
engine::sync::SyncResult<std::string> server_address(std::string_view typed);

// Reads an environment variable; none when it is not set.
using Lookup = std::function<std::optional<std::string>(const char* name)>;
// How the server lists this computer among the account's devices: the host
// name and " · Linux", or "Linux" alone when there is no host name.
std::string device_label(const Lookup& env, const std::filesystem::path& hostname_file = "/etc/hostname");

// Creates an account on the server; nothing here changes.
engine::sync::SyncResult<qv_sync::wire::AccountView> sign_up(std::string_view address,
                                                             const qv_sync::wire::SignUpRequest& request);

// Blocks on the network; takes the engine lock itself, never during a request.
engine::sync::SyncResult<SignedIn> sign_in(const SharedEngine& engine, std::string_view address, std::string_view login,
                                           std::string_view password);
// The label comes from `env`, for the tests.
engine::sync::SyncResult<SignedIn> sign_in(const SharedEngine& engine, std::string_view address, std::string_view login,
                                           std::string_view password, const Lookup& env);

// Marks the account inactive and revokes its token: the server is told when
// it answers, else by the sync passes after. The stored address, account and
// verifier stay for a later offline sign-in. Blocks on the network without the lock.
EngineResult<void> sign_out(const SharedEngine& engine, std::string local_user);

// The signed-in account: none while nobody is signed in, or when the stored
// record does not read.
EngineResult<std::optional<qv_sync::wire::AccountView>> account_view(Engine& engine);
// Gives the signed-in account the streams made here while nobody was, one
// new stream_meta each; the first failure stops it.
EngineResult<void> claim_streams(Engine& engine, std::uint64_t now_ms);

}  // namespace qv_client_core::account
