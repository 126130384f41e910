/*
 * Listens on the loopback address and turns each HTTP request into a plain Request for a single
 * handler, whose Reply it writes back. HttpServer::listen creates and binds the server; run then
 * gives every accepted connection a detached thread that stays in serve until the connection ends
 * or is handed over. All these threads share one handler, so it must cope with being called from
 * several at once, and the server object must outlive them.
 */
#include "http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <sstream>
#include <thread>

namespace team_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// 512 MiB. Beast's own default limit for a request body is far smaller and would make the read of
// a large push fail.
constexpr std::size_t kBodyLimit = 512u << 20;  // a git push carries whole packs

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string header(const http::request<http::string_body>& request, std::string_view name) {
  auto found = request.find(beast::string_view(name.data(), name.size()));
  return found == request.end() ? std::string() : std::string(found->value());
}

Request plain(const http::request<http::string_body>& request) {
  Request out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  auto question = out.target.find('?');
  out.path = out.target.substr(0, question);
  if (question != std::string::npos) {
    out.query_raw = out.target.substr(question + 1);
    std::string_view rest = out.query_raw;
    // Pairs are split before they are decoded, so an escaped "&" or "=" stays part of its key or
    // value. "a=1&b&a=2" gives a the value "1" and b an empty one: emplace does not replace a key
    // that is already there.
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      auto eq = pair.find('=');
      std::string key = percent_decode(std::string(pair.substr(0, eq)));
      std::string value = eq == std::string_view::npos ? std::string() : percent_decode(std::string(pair.substr(eq + 1)));
      out.query.emplace(std::move(key), std::move(value));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  out.authorization = header(request, "Authorization");
  out.content_type = header(request, "Content-Type");
  out.content_encoding = header(request, "Content-Encoding");
  out.git_protocol = header(request, "Git-Protocol");
  out.control_secret = header(request, "X-Control-Secret");
  out.body = request.body();
  out.websocket = beast::websocket::is_upgrade(request);
  return out;
}

// Answers one connection's requests in turn while the client keeps it open.
void serve(tcp::socket socket, const Handler& handler) {
  // Lives outside the loop because a read may take in bytes beyond the current request; they are
  // the start of the next one and would be lost with a buffer per request. The parser, in
  // contrast, serves one message only and is made anew.
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    // The head is read on its own so that an Expect header can be answered before waiting for the
    // body; the read below continues with the same parser.
    http::read_header(socket, buffer, parser, ec);
    if (ec) break;
    // A client that waits to be asked for its body (libcurl for larger
    // uploads) would otherwise wait a second for every push.
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      http::write(socket, go_on, ec);
      if (ec) break;
    }
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    auto& request = parser.get();
    bool keep_alive = request.keep_alive();
    Reply reply;
    try {
      reply = handler(plain(request));
    } catch (const std::exception& error) {
      // A fault of the stand-in's own answers the request instead of ending the server.
      reply = {500, "text/plain; charset=utf-8", std::string("the team server failed: ") + error.what()};
    }
    if (reply.close) break;
    // release takes the descriptor out of the socket, and from then on the callback owns it. The
    // function returns at once so that the shutdown and close at the end do not touch the
    // connection.
    if (reply.upgrade) {
      std::ostringstream head;
      head << request;
      beast::error_code ec;
      int fd = socket.release(ec);
      if (!ec) reply.upgrade(fd, head.str());
      return;
    }
    http::response<http::string_body> response;
    response.version(11);
    response.result(static_cast<unsigned>(reply.status));
    response.reason(http::obsolete_reason(static_cast<http::status>(reply.status)));
    response.set(http::field::content_type, reply.content_type);
    // insert adds a field where set would replace it, so a name listed twice is sent twice.
    for (auto& [name, value] : reply.headers) response.insert(name, value);
    response.keep_alive(keep_alive && !reply.cut_after);
    // Makes a broken transfer: with a body of 100 bytes and cut_after 10, the head announces 100,
    // ten are sent and the connection closes. The length is set by hand because the response's own
    // body is still empty here. A cut beyond the end sends the whole body, and the connection
    // closes all the same.
    if (reply.cut_after) {
      response.content_length(reply.body.size());
      http::response_serializer<http::string_body> serializer(response);
      http::write_header(socket, serializer, ec);
      if (!ec) asio::write(socket, asio::buffer(reply.body.data(), std::min(*reply.cut_after, reply.body.size())), ec);
      break;
    }
    response.body() = std::move(reply.body);
    // Sets Content-Length from the body, so it must follow the assignment above.
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !keep_alive) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

class BeastServer final : public HttpServer {
 public:
  BeastServer(Handler handler) : acceptor_(context_), handler_(std::move(handler)) {}

  // Each step runs only if the one before succeeded, so ec keeps the first failure. The acceptor
  // is closed after a failure so that the next round can open it again. Only a fixed port that is
  // in use is retried, every 50 ms for about five seconds; any other error is returned at once.
  std::expected<void, std::string> bind(int port) {
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      beast::error_code ec;
      acceptor_.open(endpoint.protocol(), ec);
      if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) acceptor_.bind(endpoint, ec);
      if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) return {};
      acceptor_.close();
      if (port == 0 || ec != asio::error::address_in_use || std::chrono::steady_clock::now() > deadline) {
        return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Asks the socket rather than remembering the argument, so after binding port 0 it gives the
  // port the system chose.
  int port() const override { return acceptor_.local_endpoint().port(); }

  void run() override {
    for (;;) {
      tcp::socket socket(context_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) continue;
      // The thread owns its socket, but it reaches handler_ through this. The lambda is mutable
      // because the captured socket is moved on into serve.
      std::thread([this, socket = std::move(socket)]() mutable { serve(std::move(socket), handler_); }).detach();
    }
  }

 private:
  // Declared before acceptor_, which is constructed from it and must be destroyed first.
  asio::io_context context_;
  tcp::acceptor acceptor_;
  Handler handler_;
};

}  // namespace

std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands: "%41%zz" gives "A%zz", and a
    // final "%4" stays. Decoded text is not scanned again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The server is returned only once it is bound, so port() is valid on any server a caller
// receives.
std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::listen(int port, Handler handler) {
  auto server = std::make_unique<BeastServer>(std::move(handler));
  if (auto bound = server->bind(port); !bound) return std::unexpected(bound.error());
  return server;
}

}  // namespace team_server
