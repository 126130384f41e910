// The live channel's WebSocket client. The only file that sees Beast, Asio and
// OpenSSL, so their compile cost and their types stay here.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "engine/sockets.hpp"
#include "qv_client_core/sync/live.hpp"
#include "qv_sync/wire_live.hpp"

namespace qv_client_core::sync {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Redirects followed after the first attempt. open_live counts hops from 0 and compares after each
// attempt, so at most four addresses are tried, and a redirect answered on hop 3 ends in an error.
constexpr int kRedirects = 3;

struct Address {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string target;
  std::string host_header;
};

// Splits a URL without resolving or decoding anything. Another scheme, an empty host, a user name
// before the host or a port that is not all digits gives nullopt, which open_live turns into its
// own message.
std::optional<Address> address_of(std::string_view url) {
  Address address;
  if (url.starts_with("wss://")) {
    address.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  // substr would throw for a start at npos, so a URL with nothing after the authority needs its
  // own case.
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (rest.starts_with("#")) rest = {};
  if (std::size_t fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  // A request target has to begin with a slash: "?a=1" becomes "/?a=1", and nothing at all becomes
  // "/". The fragment was cut off above because it is never sent to a server.
  address.target = rest.empty() ? "/" : rest.starts_with("?") ? "/" + std::string(rest) : std::string(rest);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets only keep the colons of an IPv6 literal apart from the port. The resolver takes
    // the bare address, so they are dropped here; after them only nothing or ":port" may follow.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return std::nullopt;
      port = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  address.host = std::string(host);
  address.port = port.empty() ? (address.tls ? "443" : "80") : std::string(port);
  address.host_header = std::string(authority);
  return address;
}

// A redirect's target, with the same schemes as the channel itself.
std::optional<std::string> redirected(const http::response<http::string_body>& reply) {
  unsigned status = reply.result_int();
  if (status < 300 || status > 399) return std::nullopt;
  auto location = reply.find(http::field::location);
  if (location == reply.end()) return std::nullopt;
  std::string to(location->value());
  if (to.starts_with("http://") || to.starts_with("https://")) to.replace(0, 4, "ws");
  return to;
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Trusts the system's roots only.
std::expected<std::unique_ptr<asio::ssl::context>, std::string> tls_context() {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  beast::error_code code;
  context->set_default_verify_paths(code);
  // Runs only when the roots were loaded, so that a first failure stays in the code and is the one
  // reported. Without verify_peer an OpenSSL client goes on even when the certificate chain does
  // not check out.
  if (!code) context->set_verify_mode(asio::ssl::verify_peer, code);
  if (code) return std::unexpected("TLS: " + code.message());
  return context;
}

// Runs handlers until `done` or the deadline; false when the deadline came first.
bool run_until(asio::io_context& context, const bool& done, Clock::time_point deadline) {
  while (!done) {
    // An io_context that has run out of work counts as stopped, and then runs nothing, even
    // handlers added since. Each step leaves it that way, so it has to be restarted before the
    // next one can make progress.
    if (context.stopped()) context.restart();
    if (context.run_one_until(deadline) == 0 && !done) return false;
  }
  return true;
}

// Every operation runs on this connection's own io_context, one at a time,
// until it completes or its deadline passes; a read that outlives its limit
// stays pending and the next read goes on waiting for it.
template <class Ws>
class Socket final : public LiveConnection {
 public:
  explicit Socket(const LiveLimits& limits)
    requires std::is_same_v<Ws, PlainWs>
      : limits_(limits), ws_(*context_) {
    // A message above this limit makes the read fail, and read then marks the connection broken.
    ws_.read_message_max(limits.message);
  }
  Socket(const LiveLimits& limits, std::unique_ptr<asio::ssl::context> tls)
    requires std::is_same_v<Ws, TlsWs>
      : limits_(limits), tls_(std::move(tls)), ws_(*context_, *tls_) {
    ws_.read_message_max(limits.message);
  }

  asio::io_context& context() { return *context_; }
  Ws& ws() { return ws_; }

  std::expected<void, std::string> send_text(std::string_view text) override {
    // Nothing clears the flag, so after one failed or timed-out operation each later call ends
    // here at once and the context is not run again.
    if (broken_) return std::unexpected(std::string("the live channel is closed"));
    bool done = false;
    beast::error_code failure;
    ws_.text(true);
    // The handler writes to locals of this call and the buffer only points at the caller's text,
    // so both must last until the write ends. Running the context here may also finish a read that
    // is still pending; its handler stores the result in members, where the next read finds it.
    ws_.async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code code, std::size_t) {
      failure = code;
      done = true;
    });
    if (!run_until(*context_, done, Clock::now() + limits_.handshake)) {
      // The write is still pending and its handler refers to this frame. Marking the connection
      // broken keeps a later call from running the context and so that handler.
      broken_ = true;
      return std::unexpected(std::string("sending timed out"));
    }
    if (failure) {
      broken_ = true;
      return std::unexpected("sending failed: " + failure.message());
    }
    return {};
  }

  LiveRead read() override {
    if (broken_) return {LiveRead::Failed{}};
    // A stream allows one read at a time, and the pending one owns the buffer. After a timeout the
    // flag is still set, so the next call neither clears the buffer nor starts a second read, and
    // a message that came in between is returned without waiting.
    if (!reading_) {
      reading_ = true;
      got_ = false;
      buffer_.clear();
      ws_.async_read(buffer_, [this](beast::error_code code, std::size_t) {
        result_ = code;
        got_ = true;
      });
    }
    if (!run_until(*context_, got_, Clock::now() + limits_.read)) return {LiveRead::TimedOut{}};
    reading_ = false;
    // A close by the other side arrives here as an error too, so it reads as Failed.
    if (result_) {
      broken_ = true;
      return {LiveRead::Failed{}};
    }
    // A binary message is taken off the stream and reported as Other; the connection stays usable.
    if (!ws_.got_text()) return {LiveRead::Other{}};
    return {LiveRead::Text{beast::buffers_to_string(buffer_.data())}};
  }

 private:
  // Declared first, so that the stream and its pending operations go before it.
  std::unique_ptr<asio::io_context> context_ = std::make_unique<asio::io_context>();
  LiveLimits limits_;
  // Null for a plain connection. It stands before the stream because the stream is built on it and
  // has to be destroyed before it.
  std::unique_ptr<asio::ssl::context> tls_;
  Ws ws_;
  beast::flat_buffer buffer_;
  beast::error_code result_;
  bool reading_ = false;
  bool got_ = false;
  bool broken_ = false;
};

// Starts one asynchronous step and runs it to its end or the deadline.
template <class Start>
beast::error_code step(asio::io_context& context, Clock::time_point deadline, Start&& start) {
  // The callback takes any further arguments, since resolving, connecting and the handshakes each
  // pass different ones. On a timeout the operation stays pending with references to this frame,
  // so the caller must not run the context again; attempt returns on each timeout and destroys the
  // socket along with its context.
  bool done = false;
  beast::error_code failure;
  start([&](beast::error_code code, auto&&...) {
    failure = code;
    done = true;
  });
  return run_until(context, done, deadline) ? failure : beast::error_code(asio::error::timed_out);
}

// The deadline passed, ours or the stream's own.
bool expired(const beast::error_code& code) { return code == beast::error::timeout || code == asio::error::timed_out; }

// Exactly one of the two is set when attempt succeeds. open_live relies on that: without a
// connection it reads the redirect unchecked.
struct Opened {
  std::unique_ptr<LiveConnection> connection;
  std::optional<std::string> redirect;
};

// One attempt at one address: the connection, a redirect, or why it failed.
template <class Ws>
std::expected<Opened, std::string> attempt(std::unique_ptr<Socket<Ws>> socket, const Address& address,
                                           Clock::time_point deadline) {
  asio::io_context& context = socket->context();
  Ws& ws = socket->ws();
  auto& lowest = beast::get_lowest_layer(ws);
  auto failed = [](const char* what, const beast::error_code& code) {
    return std::unexpected(std::string(what) + ": " + (expired(code) ? std::string("timed out") : code.message()));
  };

  tcp::resolver resolver(context);
  tcp::resolver::results_type found;
  // The resolver is not covered by the stream's own expiry set below, so only the deadline of step
  // bounds it.
  beast::error_code code = step(context, deadline, [&](auto done) {
    resolver.async_resolve(address.host, address.port,
                           [&found, done](beast::error_code failure, tcp::resolver::results_type results) mutable {
                             found = std::move(results);
                             done(failure);
                           });
  });
  if (code) return failed("resolving the team server", code);

  // An absolute time, not a span per operation, so connecting and both handshakes share what is
  // left of the one limit.
  lowest.expires_at(deadline);
  // One address after another, as Asio's own connect to a list goes, but with
  // each socket opened close-on-exec, which Asio's are not.
  code = asio::error::not_found;
  // With no addresses found the loop does not run and the not_found set above is what gets
  // reported.
  for (const auto& entry : found) {
    beast::error_code closed;
    // A socket left over from the address before must be closed before it can be opened again. The
    // error is dropped, as on the first round there is nothing to close.
    lowest.socket().close(closed);
    if ((code = engine::sockets::open(lowest.socket(), entry.endpoint().protocol()))) break;
    code = step(context, deadline, [&](auto done) { lowest.async_connect(entry.endpoint(), done); });
    // A refused or unreachable address leads on to the next; a passed deadline ends the loop,
    // because the others have no time left either.
    if (!code || expired(code)) break;
  }
  if (code) return failed("connecting to the team server", code);

  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto& tls = ws.next_layer();
    // The name is sent in the first handshake message, so it has to be set before the handshake
    // for a server with several names to pick the right certificate.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
      return std::unexpected(std::string("TLS: the server name cannot be set"));
    // verify_peer checks only that the chain leads to a trusted root. This adds the check that the
    // certificate was issued for this host.
    tls.set_verify_callback(asio::ssl::host_name_verification(address.host));
    code = step(context, deadline, [&](auto done) { tls.async_handshake(asio::ssl::stream_base::client, done); });
    if (code) return failed("TLS", code);
  }

  http::response<http::string_body> reply;
  code = step(context, deadline,
              [&](auto done) { ws.async_handshake(reply, address.host_header, address.target, done); });
  if (code) {
    // A refused upgrade comes back as an error with the server's answer in the reply, which is
    // where a redirect is found. The socket is destroyed on return, so the next hop starts with a
    // new one.
    if (auto to = redirected(reply); to && !expired(code)) return Opened{nullptr, std::move(*to)};
    return failed("opening the live channel", code);
  }
  // Left in place, the expiry would cut off the open channel once the opening deadline came. From
  // here on Socket sets its own limit for each read and send.
  lowest.expires_never();
  return Opened{std::move(socket), std::nullopt};
}

// Picks the stream type by scheme; the TLS context moves into the Socket, which keeps it as long
// as the stream.
std::expected<Opened, std::string> attempt(const Address& address, const LiveLimits& limits,
                                           Clock::time_point deadline) {
  if (!address.tls) return attempt(std::make_unique<Socket<PlainWs>>(limits), address, deadline);
  auto tls = tls_context();
  if (!tls) return std::unexpected(std::move(tls.error()));
  return attempt(std::make_unique<Socket<TlsWs>>(limits, std::move(*tls)), address, deadline);
}

}  // namespace

std::optional<std::string> live_url(const SyncConfig& config) {
  std::string url = config.server;
  while (url.ends_with('/')) url.pop_back();
  if (std::size_t at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  if (!url.starts_with("ws://") && !url.starts_with("wss://")) return std::nullopt;
  return url + "/v1/live?token=" + config.token;
}

// False means the connection is finished and has to be opened anew. A timeout, a binary message
// and text that does not parse all return true, so the caller can go on reading; only a Changed
// message wakes the waker.
bool take_live_message(LiveConnection& connection, const engine::wake::Waker& waker) {
  LiveRead got = connection.read();
  if (std::holds_alternative<LiveRead::Failed>(got.read)) return false;
  if (const auto* text = std::get_if<LiveRead::Text>(&got.read)) {
    auto message = qv_sync::wire::LiveMessage::from_text(text->text);
    if (message && std::holds_alternative<qv_sync::wire::LiveMessage::Changed>(message->message)) waker.wake();
  }
  return true;
}

std::expected<std::unique_ptr<LiveConnection>, std::string> open_live(const std::string& url,
                                                                      const LiveLimits& limits) {
  // One limit for the whole opening, redirects and all.
  const auto deadline = Clock::now() + limits.handshake;
  std::string at = url;
  for (int hop = 0;; ++hop) {
    auto address = address_of(at);
    if (!address && hop == 0) return std::unexpected(std::string("the live channel's address is not a ws or wss address"));
    if (!address) return std::unexpected(std::string("the live channel was redirected to an address that is not ws or wss"));
    auto opened = attempt(*address, limits, deadline);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // A redirect is the one outcome that goes round again; an error has returned above, and a
    // connection leaves here.
    if (opened->connection) return std::move(opened->connection);
    if (hop == kRedirects) return std::unexpected(std::string("the live channel was redirected more than three times"));
    at = std::move(*opened->redirect);
  }
}

}  // namespace qv_client_core::sync
