#include "qv_agent/http.hpp"

#include <curl/curl.h>
#include <signal.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

namespace qv_agent::http {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const Chunk* chunk = nullptr;
  long status = 0;
  std::optional<std::string> refused;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (transfer->status == 0) curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->status);
  if (transfer->status < 200 || transfer->status > 299) return length;
  if (auto refused = (*transfer->chunk)(std::string_view(data, length))) {
    transfer->refused = std::move(*refused);
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Keeps SIGCHLD blocked on this thread for the transfer, and restores the mask after.
class BlockedChildSignal {
 public:
  BlockedChildSignal() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child, &before_);
  }
  ~BlockedChildSignal() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  BlockedChildSignal(const BlockedChildSignal&) = delete;
  BlockedChildSignal& operator=(const BlockedChildSignal&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

std::expected<Answer, std::string> get(const std::string& url, std::chrono::seconds limit, const Chunk& chunk) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client could not be set up");

  Transfer transfer{.curl = curl.get(), .chunk = &chunk};
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  // A redirect may not leave HTTP for files or other schemes.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Quorvell");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);

  CURLcode code;
  {
    BlockedChildSignal blocked;
    code = curl_easy_perform(curl.get());
  }
  if (transfer.status == 0) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &transfer.status);
  std::string error = message[0] ? std::string(message) : std::string(curl_easy_strerror(code));
  if (transfer.refused) return Answer{transfer.status, std::move(transfer.refused)};
  if (code == CURLE_OK) return Answer{transfer.status, std::nullopt};
  if (transfer.status >= 200 && transfer.status <= 299) return Answer{transfer.status, std::move(error)};
  if (transfer.status != 0) return Answer{transfer.status, std::nullopt};
  return std::unexpected(std::move(error));
}

std::string status_text(long status) {
  static constexpr std::pair<long, const char*> kReasons[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (auto [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", code, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace qv_agent::http
