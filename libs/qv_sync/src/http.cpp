#include "qv_sync/http.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace qv_sync::http {

namespace {

// What a connection must pass before a request goes on it.
struct Gate {
  std::function<bool(const Connection&)> admit;
  bool refused = false;  // the last request's connection was not admitted
  // The connections admitted since this handle last opened a socket. A kept
  // connection keeps its peer, so it is not asked about again; any socket the
  // handle opens empties the list, so that no new connection passes unasked.
  std::vector<Connection> admitted;
};

bool same_connection(const Connection& a, const Connection& b) {
  return a.peer_port == b.peer_port && a.local_port == b.local_port && a.peer_ip == b.peer_ip &&
         a.local_ip == b.local_ip;
}

int on_connected(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto* gate = static_cast<Gate*>(user);
  try {
    Connection connection{peer_ip, peer_port, local_ip, local_port};
    for (const Connection& admitted : gate->admitted) {
      if (same_connection(admitted, connection)) return CURL_PREREQFUNC_OK;
    }
    if (gate->admit(connection)) {
      gate->admitted.push_back(std::move(connection));
      return CURL_PREREQFUNC_OK;
    }
  } catch (const std::exception&) {
    // Not known to be trusted is not trusted.
  }
  gate->refused = true;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

struct Agent::Handle {
  CURL* curl = nullptr;
  char message[CURL_ERROR_SIZE] = {};
  Gate gate;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const Chunk* chunk = nullptr;
  std::optional<std::size_t> limit;
  long status = 0;
  std::string body;
  std::optional<std::string> refused;
  bool too_long = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (transfer->status == 0) curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->status);
  bool success = transfer->status >= 200 && transfer->status <= 299;
  if (transfer->chunk) {
    // A download's error page is of no use to anyone.
    if (!success) return length;
    if (auto refused = (*transfer->chunk)(std::string_view(data, length))) {
      transfer->refused = std::move(*refused);
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }
  if (transfer->limit && transfer->body.size() + length > *transfer->limit) {
    transfer->refused = "the reply is longer than " + std::to_string(*transfer->limit) + " bytes";
    transfer->too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->body.append(data, length);
  return length;
}

// `text` as it stands between the quotes of a JSON string. Written out here, not
// through the JSON library, so that the one copy of a secret it makes can be wiped.
std::string json_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// What was sent, as it stands or inside a JSON string.
bool holds(std::string_view body, std::string_view sent) {
  if (sent.empty()) return false;
  if (body.find(sent) != std::string_view::npos) return true;
  std::string escaped = json_escaped(sent);
  const bool found = body.find(escaped) != std::string_view::npos;
  // The copy may hold a password.
  sodium_memzero(escaped.data(), escaped.size());
  return found;
}

bool echoes(std::string_view body, const Request& request) {
  if (request.body && holds(body, *request.body)) return true;
  for (std::string_view secret : request.secrets) {
    if (holds(body, secret)) return true;
  }
  return false;
}

// No connection was made, or nothing came back before the limit.
bool unreached(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_OPERATION_TIMEDOUT;
}

// curl's own sockets are not close-on-exec: a program started while a
// connection is kept would hold it for as long as it runs.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  if (user) static_cast<Gate*>(user)->admitted.clear();
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

Agent::Agent(Options options) : options_(options), handle_(std::make_unique<Handle>()) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  handle_->curl = curl;
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->message);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (options_.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // A redirect may not leave HTTP for files or other schemes.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.limit.count()));
  // An empty proxy also turns off the one that http_proxy and its kin would name.
  if (options_.direct) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvell");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &handle_->gate);
  if (options_.admit) {
    handle_->gate.admit = options_.admit;
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &handle_->gate);
  }
}

Agent::~Agent() = default;
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;

Outcome Agent::send(const Request& request) { return send(request, Chunk{}); }

Outcome Agent::send(const Request& request, const Chunk& chunk) {
  CURL* curl = handle_ ? handle_->curl : nullptr;
  if (!curl) return std::unexpected(Failure{"the HTTP client could not be set up"});

  // The handle is kept between requests for its connections, so every option
  // that differs between requests is set again here.
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  HeaderList headers;
  for (const auto& line : request.headers) headers.list = curl_slist_append(headers.list, line.c_str());
  // Bodies go at once, without waiting for a "100 Continue".
  headers.list = curl_slist_append(headers.list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

  Transfer transfer{.curl = curl, .chunk = chunk ? &chunk : nullptr, .limit = options_.body_limit};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  handle_->message[0] = '\0';
  handle_->gate.refused = false;
  CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK && !transfer.refused) {
    bool echoed = (status < 200 || status > 299) && echoes(transfer.body, request);
    return Reply{status, std::move(transfer.body), std::nullopt, echoed};
  }
  if (handle_->gate.refused) return std::unexpected(Failure{"the listener at " + request.url + " is not trusted"});
  long os_error = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
  Failure failure{transfer.refused ? *transfer.refused
                                   : (handle_->message[0] ? std::string(handle_->message) : curl_easy_strerror(code)),
                  !transfer.refused && os_error == EINTR, !transfer.refused && status == 0 && unreached(code),
                  transfer.too_long, !transfer.refused && code == CURLE_OPERATION_TIMEDOUT};
  if (status == 0) return std::unexpected(std::move(failure));
  return Reply{status, {}, std::move(failure)};
}

BlockedChildSignal::BlockedChildSignal() {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child, &before_);
}

BlockedChildSignal::~BlockedChildSignal() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

std::string status_text(long status) {
  static constexpr std::pair<long, const char*> kReasons[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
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
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (auto [code, reason] : kReasons) {
    if (code == status) return std::to_string(code) + " " + reason;
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace qv_sync::http
