#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qv_testing {

// A loopback listener of another local user (uid and gid 65534, "nobody"), in
// a child process that takes that user before it makes its socket, so that
// the kernel's tables show the socket as that user's. It answers every
// request it reads with `reply` and keeps every byte it was sent. Making one
// needs root: `possible()` says whether this process can.
class ForeignListener {
 public:
  static constexpr uid_t kUser = 65534;

  // Where it listens: 127.0.0.1, or every IPv6 address and no IPv4 one
  // (IPV6_V6ONLY), at a port the system chooses or at `port`.
  struct At {
    bool ipv6_only = false;
    std::uint16_t port = 0;
  };

  static bool possible() { return ::geteuid() == 0; }

  explicit ForeignListener(std::string reply) : ForeignListener(std::move(reply), At{}) {}
  ForeignListener(std::string reply, At at) {
    int ready[2], heard[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(heard, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(heard[0]);
      serve(ready[1], heard[1], reply, at);
    }
    ::close(ready[1]);
    ::close(heard[1]);
    heard_ = heard[0];
    std::uint16_t port = 0;
    bool got = ::read(ready[0], &port, sizeof port) == static_cast<long>(sizeof port);
    ::close(ready[0]);
    if (!got) throw std::runtime_error("the other user's listener did not start");
    port_ = port;
  }
  ~ForeignListener() {
    stop();
    ::close(heard_);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  // Ends the listener; every byte any connection sent it.
  std::string stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      char buffer[65536];
      for (long n; (n = ::read(heard_, buffer, sizeof buffer)) > 0;) heard_bytes_.append(buffer, std::size_t(n));
    }
    return heard_bytes_;
  }

 private:
  // The child: system calls only, as after a fork of a process with threads.
  [[noreturn]] static void serve(int ready, int heard, const std::string& reply, At where) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) {
      ::_exit(1);
    }
    int listener = ::socket(where.ipv6_only ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage at{};
    socklen_t length = 0;
    if (where.ipv6_only) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_any;
      v6->sin6_port = htons(where.port);
      length = sizeof *v6;
      int only = 1;
      if (listener >= 0 && ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) ::_exit(1);
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4->sin_port = htons(where.port);
      length = sizeof *v4;
    }
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      ::_exit(1);
    }
    std::uint16_t port = ntohs(where.ipv6_only ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    if (::write(ready, &port, sizeof port) != static_cast<long>(sizeof port)) ::_exit(1);
    ::close(ready);
    for (;;) {
      int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      char buffer[65536];
      // What one request sends at once, or nothing once the client gives up.
      pollfd readable{.fd = connection, .events = POLLIN, .revents = 0};
      long got = ::poll(&readable, 1, 5000) == 1 ? ::read(connection, buffer, sizeof buffer) : 0;
      if (got > 0) {
        [[maybe_unused]] long kept = ::write(heard, buffer, std::size_t(got));
        [[maybe_unused]] long answered = ::write(connection, reply.data(), reply.size());
      }
      ::close(connection);
    }
  }

  pid_t pid_ = -1;
  int heard_ = -1;
  int port_ = 0;
  std::string heard_bytes_;
};

}  // namespace qv_testing
