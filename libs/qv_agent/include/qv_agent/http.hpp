#pragma once
// One HTTP GET through libcurl, its body handed on in chunks as it comes.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv_agent::http {

struct Answer {
  long status = 0;
  // Why the body did not arrive whole: the connection broke, or a chunk was refused.
  std::optional<std::string> body_error;
};

// Takes one chunk of a 2xx answer's body; an error text stops the transfer.
using Chunk = std::function<std::optional<std::string>(std::string_view)>;

// No answer at all is the error, worded as the HTTP client's. Bodies of
// answers outside 200 to 299 are dropped unread. SIGCHLD stays blocked on the
// calling thread meanwhile, so that an agent ending elsewhere does not break
// the transfer's waits.
std::expected<Answer, std::string> get(const std::string& url, std::chrono::seconds limit, const Chunk& chunk);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace qv_agent::http
