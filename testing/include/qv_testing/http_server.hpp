#pragma once
// A small HTTP server on 127.0.0.1 for tests: it answers requests of any method
// from a table of paths, keeps connections open between requests, and records
// what it was asked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv_testing {

class HttpServer {
 public:
  struct Request;
  struct Response {
    int status = 200;
    std::string body;
    // Held back this long, so that a test sees what the client shows while it waits.
    std::chrono::milliseconds delay{0};
    // Further header lines, such as "Location: http://...".
    std::vector<std::string> headers;
    // Written as it stands in place of a whole reply, then the connection is
    // closed: a reply cut off in its middle.
    std::optional<std::string> raw;
    // Never answered: the connection stays open and silent until the server stops.
    bool hold = false;
    // Makes the body from the request, as a server that repeats what it was sent does.
    std::function<std::string(const Request&)> from_request;
  };

  struct Request {
    std::string method;
    std::string path;                           // the whole target, query included
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  HttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the test HTTP server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
      for (int client : open_) ::shutdown(client, SHUT_RDWR);
    }
    released_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (auto& connection : connections_) connection.join();
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void set(const std::string& path, Response response) {
    std::lock_guard lock(lock_);
    routes_[path] = std::move(response);
  }
  int hits(const std::string& path) {
    std::lock_guard lock(lock_);
    return hits_[path];
  }
  // Every request read so far, in the order they came.
  std::vector<Request> requests() {
    std::lock_guard lock(lock_);
    return requests_;
  }
  // How many connections clients opened.
  int accepted() {
    std::lock_guard lock(lock_);
    return accepted_;
  }

 private:
  void serve() {
    while (true) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(lock_);
      if (stopping_) {
        if (client >= 0) ::close(client);
        return;
      }
      if (client < 0) continue;
      ++accepted_;
      open_.insert(client);
      connections_.emplace_back([this, client] { converse(client); });
    }
  }

  static std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }

  // Reads one request from `pending` and the socket; none once the client is gone.
  static std::optional<Request> read_request(int client, std::string& pending) {
    char buffer[65536];
    auto fill = [&] {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<std::size_t>(n));
      return true;
    };
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    Request request;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    std::size_t space = first.find(' ');
    request.method = first.substr(0, space);
    request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
    while (line_end != std::string::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      request.headers[lower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
    }
    std::size_t length = 0;
    if (auto found = request.headers.find("content-length"); found != request.headers.end()) {
      length = std::stoul(found->second);
    }
    while (pending.size() < length) {
      if (!fill()) return std::nullopt;
    }
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    return request;
  }

  void converse(int client) {
    std::string pending;
    while (auto request = read_request(client, pending)) {
      Response response{404, "no such page"};
      {
        std::lock_guard lock(lock_);
        ++hits_[request->path];
        requests_.push_back(*request);
        if (auto found = routes_.find(request->path); found != routes_.end()) response = found->second;
      }
      std::this_thread::sleep_for(response.delay);
      if (response.hold) {
        std::unique_lock lock(lock_);
        released_.wait(lock, [&] { return stopping_; });
        break;
      }
      if (response.raw) {
        send_all(client, *response.raw);
        break;
      }
      if (response.from_request) response.body = response.from_request(*request);
      bool closing = lower(request->headers["connection"]) == "close";
      std::string head = "HTTP/1.1 " + std::to_string(response.status) +
                         " Whatever\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
      for (const auto& line : response.headers) head += line + "\r\n";
      head += closing ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
      send_all(client, head + response.body);
      if (closing) break;
    }
    std::lock_guard lock(lock_);
    open_.erase(client);
    ::close(client);
  }

  static void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, Response> routes_;
  std::map<std::string, int> hits_;
  std::vector<Request> requests_;
  int accepted_ = 0;
  std::set<int> open_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace qv_testing
