/*
 * Performs a GET that follows redirects: no reply at all becomes the error text, any reply an
 * Answer with its status, and a broken body is reported only for a 2xx.
 */
#include "qv_agent/http.hpp"

namespace qv_agent::http {

std::expected<Answer, std::string> get(const std::string& url, std::chrono::seconds limit, const Chunk& chunk) {
  qv_sync::http::Agent agent({.limit = limit, .follow_redirects = true});
  auto reply = qv_sync::http::retrying([&] { return agent.send({.url = url}, chunk); });
  if (!reply) return std::unexpected(std::move(reply.error().text));
  bool success = reply->status >= 200 && reply->status <= 299;
  if (success && reply->body_error) return Answer{reply->status, std::move(reply->body_error->text)};
  return Answer{reply->status, std::nullopt};
}

}  // namespace qv_agent::http
