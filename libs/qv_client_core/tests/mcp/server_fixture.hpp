#pragma once
// A tool server over a real engine and store, with one stream, and a plain
// socket client that sends raw bytes and reads back whole replies.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent/recording_sink.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/mcp/server.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::testing {

// One connection to the server; reads replies as the server writes them.
class RawClient {
 public:
  explicit RawClient(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1))));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;  // the server may close before all is sent
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  void close_writing() { ::shutdown(fd_, SHUT_WR); }

  // The next whole reply (head and body); none when the server closed first.
  std::optional<std::string> reply(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    for (;;) {
      std::size_t head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t at = buffer_.find("Content-Length: ");
        std::size_t length = std::stoul(buffer_.substr(at + 16));
        std::size_t whole = head_end + 4 + length;
        if (buffer_.size() >= whole) {
          std::string out = buffer_.substr(0, whole);
          buffer_.erase(0, whole);
          return out;
        }
      }
      if (!more(wait)) return std::nullopt;
    }
  }
  // Whether the server closed the connection (after the replies read so far).
  bool closed(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    while (more(wait)) {
    }
    return eof_;
  }

 private:
  bool more(std::chrono::milliseconds wait) {
    if (eof_) return false;
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = qv_store::open_file(folder_.path() / "quorvell.sqlite3");
    auto store = qv_store::Store::init(std::move(*connection));
    engine_ = std::make_shared<qv_model::Locked<Engine>>("engine lock", Engine(std::move(*store), "me", std::nullopt, {}));
    stream_ = new_stream();
    auto started = mcp::ToolServer::start(engine_, limits());
    if (!started) throw std::runtime_error(started.error());
    server_ = std::move(*started);
  }
  virtual mcp::Limits limits() const { return {}; }

  std::string new_stream(const std::string& title = "a stream") {
    auto made = engine_->lock()->new_stream(title, std::nullopt, std::nullopt, std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }
  // The bearer token of the session entry for `key`.
  std::string token_for(const std::string& key) {
    std::string value = server_->server_for(key)["headers"][0]["value"];
    return value.substr(7);
  }
  // A POST of `body` to "/mcp" with `token`, as raw bytes, naming the host as a client does.
  std::string post(const std::string& body, const std::optional<std::string>& token,
                   const std::string& extra_headers = "") const {
    std::string out = "POST /mcp HTTP/1.1\r\nHost: " + server_->address() + "\r\n";
    if (token) out += "Authorization: Bearer " + *token + "\r\n";
    out += extra_headers;
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
  }
  static std::string rpc(const std::string& method, const nlohmann::json& params = nullptr, int id = 1) {
    nlohmann::json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return message.dump();
  }

  qv_testing::TempDir folder_;
  SharedEngine engine_;
  std::string stream_;
  std::shared_ptr<mcp::ToolServer> server_;
};

}  // namespace qv_client_core::testing
