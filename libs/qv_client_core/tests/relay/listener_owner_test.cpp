/*
 * Checks reaches_own_listener both against live sockets and against made-up socket tables. The
 * live tests open a real listener, connect a client to it and pass both ends of that connection to
 * the function, since the connection has to be standing while the question is asked. The table
 * test passes SocketEntry rows and a uid directly, which covers mixes of users and address
 * families without needing root.
 */
#include "qv_client_core/relay/listener_owner.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "qv_testing/foreign_listener.hpp"

namespace qv_client_core::relay {
namespace {

// A socket of this process, closed with it.
struct Socket {
  int fd = -1;
  // Close-on-exec keeps a program started by this process from inheriting the descriptor and
  // holding the port open after the destructor has run.
  explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() { ::close(fd); }
};

// Listens on the address of `family` given, port chosen by the system; the port.
int listen_on(Socket& socket, const std::string& address) {
  // Large enough for either family, and zeroed so that the port is 0, which lets the system choose
  // a free one.
  sockaddr_storage at{};
  socklen_t length = 0;
  if (socket.fd < 0) return 0;
  // A colon marks an IPv6 address; the caller must have opened the socket in the same family or
  // bind fails.
  if (address.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
    v6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
    v4->sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    length = sizeof *v4;
  }
  // Nothing here accepts: the kernel completes handshakes for the backlog, so a client's connect
  // succeeds anyway. Port 0 stands for failure in the result.
  if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&at), length) != 0 || ::listen(socket.fd, 8) != 0) return 0;
  // Overwrites the address with the one really bound, which is where the chosen port becomes
  // known.
  if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) return 0;
  return ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
}

// Connects to 127.0.0.1:`port` and asks whether that reaches this user's listener.
std::optional<bool> reaches_own(int port) {
  // Stays open until the function returns, so the connection still stands when its owner is looked
  // up.
  Socket client(AF_INET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No value for a failed connection, which matches neither the true nor the false that callers
  // expect.
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // The system picked the client's port at connect; it is needed to name this one connection.
  if (::getsockname(client.fd, reinterpret_cast<sockaddr*>(&from), &length) != 0) return std::nullopt;
  char local[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, local, sizeof local);
  return reaches_own_listener("127.0.0.1", port, local, ntohs(from.sin_port));
}

TEST(ListenerOwner, OnlyAListenerOfThisUserIsReached) {
  struct Case {
    std::string name;
    std::string address;  // listened on by this process
  };
  const std::vector<Case> cases = {
      {"the loopback address", "127.0.0.1"},
      {"every IPv4 address", "0.0.0.0"},
      {"every address of both families", "::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "::" case relies on an IPv6 socket also taking IPv4 connections, because the client
    // connects to 127.0.0.1.
    Socket listener(c.address.find(':') != std::string::npos ? AF_INET6 : AF_INET);
    int port = listen_on(listener, c.address);
    ASSERT_NE(port, 0);
    EXPECT_EQ(reaches_own(port), true);
  }

  // Placed after the loop so that this user's own cases run even where the rest is skipped.
  if (!qv_testing::ForeignListener::possible()) GTEST_SKIP() << "listening as another user needs root";
  qv_testing::ForeignListener other("");
  EXPECT_EQ(reaches_own(other.port()), false);
  EXPECT_EQ(other.stop(), "");
}

// The tables as the kernel shows them while the relay's connection from
// 127.0.0.1:40000 to 127.0.0.1:8000 stands: the listeners of the family it
// reaches decide, another family's only where its own has none.
TEST(ListenerOwner, TheListenersOfTheFamilyTheConnectionReachesDecide) {
  constexpr uid_t kMe = 1000, kOther = 65534;
  const Address loopback = *address_of("127.0.0.1");
  const Address any4 = *address_of("0.0.0.0");
  const Address any6 = *address_of("::");
  auto listener = [](Address at, uid_t uid, bool ipv6) {
    return SocketEntry{.local = at, .local_port = 8000, .listening = true, .uid = uid, .ipv6 = ipv6};
  };
  auto accepted = [&](uid_t uid, bool ipv6) {
    return SocketEntry{.local = loopback, .local_port = 8000, .remote = loopback, .remote_port = 40000, .uid = uid, .ipv6 = ipv6};
  };
  struct Case {
    std::string name;
    std::vector<SocketEntry> table;
    bool reached;
  } cases[] = {
      {"ours on 127.0.0.1", {listener(loopback, kMe, false)}, true},
      {"ours, and another user's on [::] beside it", {listener(loopback, kMe, false), listener(any6, kOther, true)}, true},
      {"ours on [::] taking IPv4 too", {listener(any6, kMe, true), accepted(kMe, true)}, true},
      {"another user's on 127.0.0.1", {listener(loopback, kOther, false)}, false},
      {"ours, and another user's on 0.0.0.0", {listener(loopback, kMe, false), listener(any4, kOther, false)}, false},
      {"another user's on [::] taking IPv4 too", {listener(any6, kOther, true)}, false},
      {"ours, the accepted end another user's", {listener(loopback, kMe, false), accepted(kOther, true)}, false},
      {"none", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reaches_own_listener(c.table, loopback, 8000, loopback, 40000, kMe), c.reached) << c.name;
  }
}

TEST(ListenerOwner, AnAddressThatIsNeitherFormOrAPortNoOneListensOnIsNotReached) {
  Socket listener(AF_INET);
  int port = listen_on(listener, "127.0.0.1");
  ASSERT_NE(port, 0);
  EXPECT_FALSE(reaches_own_listener("localhost", port, "127.0.0.1", 40000));
  EXPECT_FALSE(reaches_own_listener("127.0.0.1", port, "", 40000));
  // The port of a listener that is gone.
  ::close(listener.fd);
  // Keeps the destructor from closing the old number again, which by then could belong to another
  // descriptor.
  listener.fd = -1;
  EXPECT_FALSE(reaches_own_listener("127.0.0.1", port, "127.0.0.1", 40000));
}

}  // namespace
}  // namespace qv_client_core::relay
