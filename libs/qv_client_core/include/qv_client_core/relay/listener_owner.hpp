#pragma once
// Whose program the relay reaches on a loopback port. A port named by the
// bridge file can be taken by any local user once the desktop program is
// gone, so before a request goes on a connection the kernel's socket tables
// must show that this user owns the socket that listens there.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_client_core::relay {

// An IPv6 address, or an IPv4 one in its mapped form (::ffff:a.b.c.d).
using Address = std::array<std::uint8_t, 16>;

// An address as written by a client ("127.0.0.1", "::1"); none when it is neither form.
std::optional<Address> address_of(std::string_view text);

// One line of /proc/net/tcp or /proc/net/tcp6.
struct SocketEntry {
  Address local{};
  int local_port = 0;
  Address remote{};
  int remote_port = 0;
  bool listening = false;
  uid_t uid = 0;
  bool ipv6 = false;  // a socket of IPv6, from the second table
};

// The entries of such a table; a line that does not read is passed over.
std::vector<SocketEntry> read_socket_table(std::istream& lines);

// Whether a connection from `local` to `peer` reaches a socket of `uid`:
// there is a listener that takes connections to the peer's address and port,
// every such listener of the family that gets the connection is `uid`'s, and
// so is the accepted end of this very connection when the table already
// shows it. That family is the peer's own when it has such a listener: an
// IPv6 listener of every address beside an IPv4 one on the same port takes
// IPv6 alone, for one that took IPv4 too could not have shared the port.
bool reaches_own_listener(const std::vector<SocketEntry>& table, const Address& peer, int peer_port,
                          const Address& local, int local_port, uid_t uid);

// The same with this system's tables and this process's effective user; false
// when the tables cannot be read.
bool reaches_own_listener(std::string_view peer_ip, int peer_port, std::string_view local_ip, int local_port);

}  // namespace qv_client_core::relay
