#pragma once
// The desktop program's HTTP side of the team server: the request rules, and
// the turning of a reply into a record or a SyncError.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_sync/http.hpp"

namespace qv_client_core::sync {

using qv_client_core::SyncConfig;
// Downloads repeat their interrupted sends through it too.
using qv_sync::http::retrying;

inline constexpr std::chrono::seconds REQUEST_LIMIT{20};
inline constexpr std::size_t kBodyLimit = 10'485'760;

// A record that a success reply's body decodes into; the error is the reader's own text.
template <class R>
concept WireReader = requires(std::string_view body) {
  { R::from_body(body) } -> std::same_as<std::expected<R, std::string>>;
};

// A reply of any JSON shape, read strictly and kept as it came.
struct AnyJson {
  nlohmann::json value;
  static std::expected<AnyJson, std::string> from_body(std::string_view body);
};

// A new client for the team server: one overall limit per request, no
// redirects (a 3xx is a refusal), bodies read up to kBodyLimit. Tests shorten the limit.
qv_sync::http::Agent http_agent(std::chrono::milliseconds limit = REQUEST_LIMIT);

// Builds and sends one request anew at every run.
using Send = std::function<qv_sync::http::Outcome()>;

// The explanation a reply carries: its "error" when that is a JSON string,
// cut to 300 characters; empty for a body of any other shape, one that could
// not be read, and one that repeats what the request sent.
std::string error_text(const qv_sync::http::Reply& reply);

// The error of a reply outside 200 to 299.
engine::sync::SyncError status_error(const qv_sync::http::Reply& reply);

// Sends through `retrying`, and again while reading a success body was
// interrupted, at most three attempts; a missing reply is Unreachable.
engine::sync::SyncResult<qv_sync::http::Reply> attempts(const Send& send);

template <WireReader R>
engine::sync::SyncResult<R> read(const qv_sync::http::Reply& reply) {
  if (reply.status < 200 || reply.status > 299) return std::unexpected(status_error(reply));
  if (const auto& failed = reply.body_error) {
    return std::unexpected(failed->too_long ? engine::sync::SyncError::unreadable(failed->text)
                                            : engine::sync::SyncError::unreachable(failed->text));
  }
  auto record = R::from_body(reply.body);
  if (!record) return std::unexpected(engine::sync::SyncError::unreadable(std::move(record.error())));
  return std::move(*record);
}

template <WireReader R>
engine::sync::SyncResult<R> exchange(const Send& send) {
  qv_sync::http::BlockedChildSignal blocked;
  auto reply = attempts(send);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read<R>(*reply);
}

// A request of sign-up or sign-in: to the address the user typed, without a token.
qv_sync::http::Request json_request(std::string method, std::string url, const nlohmann::ordered_json& body);

// A SyncConfig with an HTTP client, for one operation.
struct Client {
  SyncConfig config;
  qv_sync::http::Agent transport;

  static Client new_(SyncConfig config);

  // The server address without its trailing "/", then `path`.
  std::string url(std::string_view path) const;
  qv_sync::http::Request get(std::string_view path) const;
  qv_sync::http::Request del(std::string_view path) const;
  // Bodies keep their keys in the order written: the records' writers rely on it.
  qv_sync::http::Request post(std::string_view path, const nlohmann::ordered_json& body) const;
  qv_sync::http::Request put(std::string_view path, const nlohmann::ordered_json& body) const;

  // How a refusal other than a 401 is explained: by the server's text alone, or after the status.
  enum class Refusal { server_text, with_status };
  // One authenticated request of "GET", "POST", "PUT" or "DELETE", its answer
  // as JSON of any shape (null for a 204). `secrets`: what the body carries
  // that an error may not show back.
  engine::sync::SyncResult<nlohmann::json> call(std::string_view method, std::string_view path,
                                                std::optional<nlohmann::json> body,
                                                Refusal refusal = Refusal::server_text,
                                                const std::vector<std::string_view>& secrets = {});
};

// One request to the team server over `config`: a GET of `path`, or a POST of
// `body` to it; the answer as JSON. What the history page and the provenance
// readers are given to ask the server with.
std::expected<nlohmann::json, engine::sync::SyncError> json_exchange(const SyncConfig& config, std::string_view path,
                                                                     const std::optional<nlohmann::json>& body);

}  // namespace qv_client_core::sync
