/*
 * Builds requests to the configured server, sends them with repeats, and turns the replies into
 * JSON or a SyncError. The get, del, post and put methods only build a request, with the token
 * already in it; nothing goes out until a callback hands it to the transport. Client::call runs
 * such a callback through attempts and sorts the statuses itself, while json_exchange leaves that
 * to exchange.
 */
#include "qv_client_core/sync/client.hpp"

#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::sync {

namespace http = qv_sync::http;

namespace {

bool success(long status) { return status >= 200 && status <= 299; }

std::string written(const nlohmann::ordered_json& body) {
  // Replaced rather than thrown: text that is not UTF-8 must not end the program.
  return body.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The request with the token, which its reply may not show back.
http::Request authorized(http::Request request, const SyncConfig& config) {
  request.headers.push_back("Authorization: Bearer " + config.token);
  request.secrets.push_back(config.token);
  return request;
}

// The most of a server's explanation that is shown: enough for a reason, too
// little for a page or a dump.
constexpr std::size_t kShownError = 300;

}  // namespace

// The value ends up as a plain nlohmann::json, which sorts object keys, so the order they had in
// the body is not kept.
std::expected<AnyJson, std::string> AnyJson::from_body(std::string_view body) {
  auto parsed = qv_model::strict_json::parse(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return AnyJson{nlohmann::json(*parsed)};
}

// With redirects off, a 302 comes back as the reply itself and counts as no success, and the
// bearer token is not carried on to another address.
http::Agent http_agent(std::chrono::milliseconds limit) {
  return http::Agent({.limit = limit, .follow_redirects = false, .body_limit = kBodyLimit});
}

// Gives the text only for an object with a string under "error": {"error": "gone"} yields gone,
// while {"error": 5} or an array yields the empty string, so callers must cope with no text.
std::string error_text(const http::Reply& reply) {
  // A body of any other shape may be a page of a proxy, or what this program sent it.
  if (reply.body_error || reply.echoes) return "";
  auto parsed = qv_model::strict_json::parse(reply.body);
  if (!parsed || !parsed->is_object()) return "";
  auto found = parsed->find("error");
  if (found == parsed->end() || !found->is_string()) return "";
  return std::string(qv_model::utf8::first(found->get_ref<const std::string&>(), kShownError));
}

engine::sync::SyncError status_error(const http::Reply& reply) {
  if (reply.status == 401) return engine::sync::SyncError::signed_out(error_text(reply));
  return engine::sync::SyncError::refused(http::status_text(reply.status) + ": " + error_text(reply));
}

// Runs send once or more, so the callback must be able to produce its request again each time. An
// error here means no reply was had; a reply with a failing status is returned as a value, for the
// caller to judge.
engine::sync::SyncResult<http::Reply> attempts(const Send& send) {
  for (int attempt = 0;; ++attempt) {
    auto outcome = http::retrying(send);
    if (!outcome) {
      auto& failure = outcome.error();
      return std::unexpected(failure.unreached ? engine::sync::SyncError::unreached(std::move(failure.text))
                                               : engine::sync::SyncError::unreachable(std::move(failure.text)));
    }
    bool cut_short = success(outcome->status) && outcome->body_error && outcome->body_error->interrupted;
    // Only a 2xx reply whose body broke off is asked for again. Attempts count from 0, so the
    // third such reply is returned as it is, with body_error still set.
    if (!cut_short || attempt == 2) return std::move(*outcome);
  }
}

// Carries no token yet; post and put add it through authorized.
http::Request json_request(std::string method, std::string url, const nlohmann::ordered_json& body) {
  return {.method = std::move(method),
          .url = std::move(url),
          .headers = {"Content-Type: application/json; charset=utf-8"},
          .body = written(body)};
}

Client Client::new_(SyncConfig config) { return Client{std::move(config), http_agent()}; }

// Expects a path that starts with a slash: server "host//" and path "/v1/streams" join as
// "host/v1/streams".
std::string Client::url(std::string_view path) const {
  std::string_view server = config.server;
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server) + std::string(path);
}

http::Request Client::get(std::string_view path) const {
  return authorized({.method = "GET", .url = url(path)}, config);
}

http::Request Client::del(std::string_view path) const {
  return authorized({.method = "DELETE", .url = url(path)}, config);
}

http::Request Client::post(std::string_view path, const nlohmann::ordered_json& body) const {
  return authorized(json_request("POST", url(path), body), config);
}

http::Request Client::put(std::string_view path, const nlohmann::ordered_json& body) const {
  return authorized(json_request("PUT", url(path), body), config);
}

engine::sync::SyncResult<nlohmann::json> Client::call(std::string_view method, std::string_view path,
                                                      std::optional<nlohmann::json> body, Refusal refusal,
                                                      const std::vector<std::string_view>& secrets) {
  // Checked before anything is sent, because the choice below treats every other name as PUT.
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
    return std::unexpected(engine::sync::SyncError::refused("no request method " + std::string(method)));
  }
  // A POST or PUT without a body therefore sends the JSON text null; GET and DELETE ignore the
  // value.
  nlohmann::json value = body ? std::move(*body) : nlohmann::json(nullptr);
  http::BlockedChildSignal blocked;
  auto reply = attempts([&] {
    auto request = method == "GET"      ? get(path)
                   : method == "DELETE" ? del(path)
                   : method == "POST"   ? post(path, value)
                                        : put(path, value);
    // The request is built anew for each attempt, so the caller's secrets have to be added here
    // every time, beside the token.
    request.secrets.insert(request.secrets.end(), secrets.begin(), secrets.end());
    return transport.send(request);
  });
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Comes before the refusal choice, so a 401 reads as signed out in either mode.
  if (reply->status == 401) return std::unexpected(engine::sync::SyncError::signed_out(error_text(*reply)));
  // A 204 has no body, and parsing the empty text as JSON would turn a success into an error.
  if (reply->status == 204) return nlohmann::json(nullptr);
  if (!success(reply->status)) {
    if (refusal == Refusal::with_status) return std::unexpected(status_error(*reply));
    // Without a text of the server's own, the status is the explanation.
    std::string text = error_text(*reply);
    return std::unexpected(
        engine::sync::SyncError::refused(text.empty() ? http::status_text(reply->status) : std::move(text)));
  }
  auto answer = read<AnyJson>(*reply);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->value);
}

// The presence of a body picks the method: none means GET, and a present one means POST, even if
// it holds JSON null.
std::expected<nlohmann::json, engine::sync::SyncError> json_exchange(const SyncConfig& config, std::string_view path,
                                                                     const std::optional<nlohmann::json>& body) {
  Client client = Client::new_(config);
  auto answer = exchange<AnyJson>([&] {
    return client.transport.send(body ? client.post(path, nlohmann::ordered_json(*body)) : client.get(path));
  });
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->value);
}

}  // namespace qv_client_core::sync
