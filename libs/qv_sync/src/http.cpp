#include "qv_sync/http.hpp"

#include <curl/curl.h>
#include <signal.h>

#include <mutex>

#include <fmt/format.h>

namespace qv_sync::sync {

std::string SyncError::text() const {
  return (kind_ == Kind::CannotReach ? "cannot reach the team server: " : "the team server refused: ") + detail_;
}

namespace {

struct Download {
  std::string body;
  std::uint64_t limit = 0;
  bool over = false;
};

size_t keep(char* data, size_t size, size_t count, void* user) {
  auto& download = *static_cast<Download*>(user);
  size_t bytes = size * count;
  if (download.body.size() + bytes > download.limit) {
    download.over = true;
    return 0;  // curl ends the transfer with a write error
  }
  download.body.append(data, bytes);
  return bytes;
}

// A child process ending mid-request must not cut the transfer short; the
// mask is the calling thread's own and is put back afterwards.
class SigchldBlocked {
 public:
  SigchldBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, &before_);
  }
  ~SigchldBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

SyncResult<Response> retrying_get(const std::string& url, std::uint64_t body_limit) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  SigchldBlocked quiet;
  std::string last_error;
  for (int attempt = 0; attempt < 4; ++attempt) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(SyncError::cannot_reach("the HTTP client does not start"));
    Download download{.limit = body_limit};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, REQUEST_LIMIT_SECONDS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    std::string message = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    if (code == CURLE_OK) return Response{.status = status, .body = std::move(download.body)};
    if (download.over) {
      return Response{.status = status, .body_error = fmt::format("the body is longer than {} bytes", body_limit)};
    }
    // An answer whose head arrived but whose body broke off is still an answer.
    if (status != 0) return Response{.status = status, .body_error = message};
    last_error = url + ": " + message;
    if (code != CURLE_RECV_ERROR && code != CURLE_SEND_ERROR) break;
  }
  return std::unexpected(SyncError::cannot_reach(last_error));
}

std::string status_text(long status) {
  const char* reason = "";
  switch (status) {
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 204: reason = "No Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 304: reason = "Not Modified"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 413: reason = "Payload Too Large"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  return *reason ? fmt::format("{} {}", status, reason) : fmt::format("{}", status);
}

}  // namespace qv_sync::sync
