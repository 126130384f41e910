#pragma once
// One download by HTTP GET, its body handed on in chunks as it comes.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "qv_sync/http.hpp"

namespace qv_agent::http {

struct Answer {
  long status = 0;
  // Why the body did not arrive whole: the connection broke, or a chunk was refused.
  std::optional<std::string> body_error;
};

using qv_sync::http::Chunk;
using qv_sync::http::status_text;

// No answer at all is the error, worded as the HTTP client's. Redirects are
// followed; bodies of answers outside 200 to 299 are dropped unread. Sends cut
// short by a signal are made again, with SIGCHLD blocked meanwhile.
std::expected<Answer, std::string> get(const std::string& url, std::chrono::seconds limit, const Chunk& chunk);

}  // namespace qv_agent::http
