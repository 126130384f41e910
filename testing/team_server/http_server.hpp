#pragma once
// The stand-in's HTTP side, kept apart from what it answers: Beast stays in
// http_server.cpp, the routes see only these plain records.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace team_server {

struct Request {
  std::string method;
  std::string target;                        // as it came: path and query
  std::string path;                          // without the query
  std::string query_raw;                     // after "?", undecoded
  std::map<std::string, std::string> query;  // decoded; a key given twice keeps its first value
  std::string authorization, content_type, content_encoding, git_protocol, control_secret;
  std::string body;
  bool websocket = false;  // asks for the WebSocket upgrade
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::size_t> cut_after;  // the full Content-Length is announced, this much of the body sent
  bool close = false;                    // the connection is closed without an answer
  // Set for an accepted upgrade: takes the connection's descriptor and the
  // request's head as it was read, and answers it itself.
  std::function<void(int fd, std::string head)> upgrade;
};

using Handler = std::function<Reply(const Request&)>;

class HttpServer {
 public:
  // Binds 127.0.0.1 only; port 0 takes a free one. A port still held by a
  // server that just stopped is tried again for a few seconds.
  static std::expected<std::unique_ptr<HttpServer>, std::string> listen(int port, Handler handler);
  virtual ~HttpServer() = default;
  virtual int port() const = 0;
  // Accepts connections for ever, one thread each.
  virtual void run() = 0;
};

// "%41+b" reads "A+b": only percent escapes are decoded.
std::string percent_decode(const std::string& text);

}  // namespace team_server
