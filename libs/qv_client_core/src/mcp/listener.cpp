// The tool server's socket side: the listener, one thread per connection and
// the HTTP/1.1 reader and writer, kept as plain as the requests agents send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "qv_client_core/mcp/server.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::mcp {

namespace {

using Clock = std::chrono::steady_clock;

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Reads a connection through one 8 KiB buffer that lasts as long as the
// connection, so that bytes of a following request wait there for it.
class Reader {
 public:
  Reader(int fd, const Limits& limits) : fd_(fd), limits_(limits) {}

  // Waits up to `idle` for the first byte of the next request; false when
  // the connection ended, failed or stayed silent.
  bool await_request() {
    if (begin_ < end_) {
      deadline_ = Clock::now() + limits_.request;
      return true;
    }
    deadline_ = Clock::now() + limits_.idle;
    if (!fill()) return false;
    deadline_ = Clock::now() + limits_.request;
    return true;
  }

  // Bytes up to and including a line feed, or up to the end of the stream.
  // None on a read error, a passed deadline or a line longer than the body limit.
  std::optional<std::string> line() {
    std::string out;
    for (;;) {
      if (begin_ == end_ && !fill()) {
        if (failed_) return std::nullopt;
        return out;
      }
      const char* start = buffer_ + begin_;
      const void* found = std::memchr(start, '\n', end_ - begin_);
      std::size_t take = found ? static_cast<const char*>(found) - start + 1 : end_ - begin_;
      out.append(start, take);
      begin_ += take;
      if (found) return out;
      // A line that never ends would grow without bound.
      if (out.size() > kBodyLimit) return std::nullopt;
    }
  }

  // Exactly `size` bytes; none when the stream ends or fails before.
  std::optional<std::string> exactly(std::size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
      if (begin_ == end_ && !fill()) return std::nullopt;
      std::size_t take = std::min(size - out.size(), end_ - begin_);
      out.append(buffer_ + begin_, take);
      begin_ += take;
    }
    return out;
  }

 private:
  // Reads more into the emptied buffer; false at the end, on failure or when time is up.
  bool fill() {
    begin_ = end_ = 0;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return fail();
      pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
      int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return fail();
      ssize_t got = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail();
      if (got == 0) return false;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
  }
  bool fail() {
    failed_ = true;
    return false;
  }

  int fd_;
  const Limits& limits_;
  Clock::time_point deadline_;
  char buffer_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

// An unsigned decimal: digits only after at most one plus sign, within 64 bits.
std::optional<std::size_t> content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::size_t number = 0;
  for (char digit : value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    auto value_of = static_cast<std::size_t>(digit - '0');
    if (number > (SIZE_MAX - value_of) / 10) return std::nullopt;
    number = number * 10 + value_of;
  }
  return number;
}

bool equals_ascii_case(std::string_view value, std::string_view lower) {
  if (value.size() != lower.size()) return false;
  for (std::size_t at = 0; at < value.size(); ++at) {
    char c = value[at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[at]) return false;
  }
  return true;
}

// The next request of the connection; none closes it without a reply.
std::optional<Request> read_request(Reader& reader) {
  if (!reader.await_request()) return std::nullopt;
  auto first = reader.line();
  if (!first || first->empty() || !qv_model::utf8::valid(*first)) return std::nullopt;
  auto words = qv_model::utf8::words(*first);
  if (words.empty()) return std::nullopt;
  Request request;
  request.method = std::string(words[0]);
  if (words.size() > 1) request.path = std::string(words[1]);

  std::size_t length = 0;
  std::size_t header_bytes = 0;
  for (;;) {
    auto line = reader.line();
    if (!line || !qv_model::utf8::valid(*line)) return std::nullopt;
    if (line->empty()) break;  // the end of the stream ends the headers
    // However many lines, a header block stays within the body's limit.
    header_bytes += line->size();
    if (header_bytes > kBodyLimit) return std::nullopt;
    std::string_view text = qv_model::utf8::trim_end(*line);
    if (text.empty()) break;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(text.substr(0, colon));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view value = qv_model::utf8::trim(text.substr(colon + 1));
    if (name.empty()) continue;
    if (name == "connection") {
      request.keep_alive = !equals_ascii_case(value, "close");
    } else if (name == "authorization") {
      if (value.size() >= 7 && value.starts_with("Bearer ")) {
        request.token = std::string(value.substr(7));
      } else {
        request.token.reset();
      }
    } else if (name == "content-length") {
      auto parsed = content_length(value);
      if (!parsed) return std::nullopt;
      length = *parsed;
    }
  }
  if (length > kBodyLimit) return std::nullopt;
  auto body = reader.exactly(length);
  if (!body) return std::nullopt;
  request.body = std::move(*body);
  return request;
}

std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    default: return "Method Not Allowed";
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Closes the descriptor when the connection's thread is done with it.
struct Closing {
  int fd;
  ~Closing() { ::close(fd); }
};

std::string reply_bytes(const Reply& reply) {
  std::string body = reply.body ? reply.body->dump() : std::string();
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason(reply.status)) + "\r\n";
  out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

void ToolServer::serve(int connection) {
  Closing closing{connection};
  // A client that stops reading cannot hold the thread in a write either.
  timeval send_limit{.tv_sec = static_cast<time_t>(limits_.request.count() / 1000),
                     .tv_usec = static_cast<suseconds_t>(limits_.request.count() % 1000 * 1000)};
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  int on = 1;
  ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Reader reader(connection, limits_);
  for (;;) {
    auto request = read_request(reader);
    if (!request) return;
    Reply reply = respond(*request);
    if (!write_all(connection, reply_bytes(reply)) || !request->keep_alive) return;
  }
}

std::expected<std::shared_ptr<ToolServer>, std::string> ToolServer::start(SharedEngine engine, Limits limits) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::unexpected(system_error("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
    std::string error = system_error("bind 127.0.0.1:0");
    ::close(listener);
    return std::unexpected(error);
  }
  socklen_t size = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::string error = system_error("local address");
    ::close(listener);
    return std::unexpected(error);
  }
  auto server = std::make_shared<ToolServer>(std::move(engine), "127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                             limits);
  try {
    qv_model::spawn_detached("mcp", [listener, server] {
      for (;;) {
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
          // Out of descriptors, the loop would spin until one frees up.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          continue;
        }
        // Past the cap a connection is closed at once rather than queued
        // behind the ones that hold their threads.
        if (server->serving_.fetch_add(1) >= server->limits_.connections) {
          server->serving_.fetch_sub(1);
          ::close(connection);
          continue;
        }
        try {
          qv_model::spawn_detached("mcp-request", [connection, server] {
            struct Leaving {
              ToolServer& server;
              ~Leaving() { server.serving_.fetch_sub(1); }
            } leaving{*server};
            server->serve(connection);
          });
        } catch (const std::system_error&) {
          server->serving_.fetch_sub(1);
          ::close(connection);
        }
      }
    });
  } catch (const std::system_error& error) {
    ::close(listener);
    return std::unexpected(std::string("spawn mcp thread: ") + error.what());
  }
  return server;
}

}  // namespace qv_client_core::mcp
