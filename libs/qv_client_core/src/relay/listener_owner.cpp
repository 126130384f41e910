#include "qv_client_core/relay/listener_owner.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qv_client_core::relay {

namespace {

constexpr Address kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

Address mapped(const in_addr& v4) {
  Address out = kMappedPrefix;
  std::memcpy(out.data() + 12, &v4, 4);
  return out;
}

std::optional<std::uint32_t> hex_word(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" or the IPv6 form with 32 digits: the kernel prints each
// 32-bit word of the address as it lies in memory, then the port.
bool read_endpoint(std::string_view text, Address& address, int& port, bool& ipv6) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return false;
  auto number = hex_word(text.substr(colon + 1));
  if (!number || *number > 0xffff) return false;
  port = static_cast<int>(*number);
  std::array<std::uint32_t, 4> words{};
  std::size_t count = colon / 8;
  ipv6 = count == 4;
  for (std::size_t i = 0; i < count; ++i) {
    auto word = hex_word(text.substr(i * 8, 8));
    if (!word) return false;
    words[i] = *word;
  }
  if (count == 1) {
    in_addr v4{};
    std::memcpy(&v4, &words[0], 4);
    address = mapped(v4);
  } else {
    std::memcpy(address.data(), words.data(), 16);
  }
  return true;
}

bool is_ipv4(const Address& address) { return std::equal(kMappedPrefix.begin(), kMappedPrefix.begin() + 12, address.begin()); }

// The addresses on which a listener takes connections to `peer`: the peer's
// own and the unspecified ones of both families.
bool takes(const Address& listener, const Address& peer) {
  static const Address kAny{};
  static const Address kAnyMapped = kMappedPrefix;
  return listener == peer || listener == kAny || listener == kAnyMapped;
}

}  // namespace

std::optional<Address> address_of(std::string_view text) {
  std::string name(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return mapped(v4);
  Address v6{};
  if (::inet_pton(AF_INET6, name.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

std::vector<SocketEntry> read_socket_table(std::istream& lines) {
  constexpr std::string_view kListen = "0A";
  std::vector<SocketEntry> entries;
  for (std::string line; std::getline(lines, line);) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid …
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    SocketEntry entry;
    bool remote_ipv6 = false;
    if (!read_endpoint(local, entry.local, entry.local_port, entry.ipv6)) continue;
    if (!read_endpoint(remote, entry.remote, entry.remote_port, remote_ipv6) || remote_ipv6 != entry.ipv6) continue;
    unsigned long owner = 0;
    auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (error != std::errc() || end != uid.data() + uid.size()) continue;
    entry.uid = static_cast<uid_t>(owner);
    entry.listening = state == kListen;
    entries.push_back(entry);
  }
  return entries;
}

bool reaches_own_listener(const std::vector<SocketEntry>& table, const Address& peer, int peer_port,
                          const Address& local, int local_port, uid_t uid) {
  // Whether the listeners of one family that take connections to the peer
  // are all `uid`'s; none when that family has none.
  auto owned = [&](bool ipv6) -> std::optional<bool> {
    std::optional<bool> all;
    for (const SocketEntry& entry : table) {
      if (!entry.listening || entry.ipv6 != ipv6 || entry.local_port != peer_port || !takes(entry.local, peer)) continue;
      all = all.value_or(true) && entry.uid == uid;
    }
    return all;
  };
  // The kernel gives a connection to a listener of its own family; an IPv6
  // one takes IPv4 connections only on a port no IPv4 listener has, and then
  // only when it is not told to take IPv6 alone, which the table does not show.
  const bool ipv4 = is_ipv4(peer);
  std::optional<bool> listener = owned(!ipv4);
  if (!listener && ipv4) listener = owned(true);
  if (!listener || !*listener) return false;
  for (const SocketEntry& entry : table) {
    if (!entry.listening && entry.local_port == peer_port && entry.local == peer && entry.remote == local &&
        entry.remote_port == local_port && entry.uid != uid) {
      return false;
    }
  }
  return true;
}

bool reaches_own_listener(std::string_view peer_ip, int peer_port, std::string_view local_ip, int local_port) {
  auto peer = address_of(peer_ip);
  auto local = address_of(local_ip);
  if (!peer || !local) return false;
  std::vector<SocketEntry> table;
  bool read_any = false;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(path);
    if (!lines) continue;
    read_any = true;
    std::vector<SocketEntry> more = read_socket_table(lines);
    table.insert(table.end(), more.begin(), more.end());
  }
  return read_any && reaches_own_listener(table, *peer, peer_port, *local, local_port, ::geteuid());
}

}  // namespace qv_client_core::relay
