#pragma once
// This process's own descriptors as a test looks at them: which sockets are at
// a port, and whether a program started now would inherit one.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv_testing {

// Whose address a socket is looked up by: its own, or the one it is connected to.
enum class End { own, peer };

// The IPv4 sockets of this process whose `end` is at `port`.
inline std::vector<int> sockets_at(int port, End end) {
  std::vector<int> found;
  std::error_code unread;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", unread)) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto look = end == End::own ? ::getsockname : ::getpeername;
    if (look(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) continue;
    if (ntohs(address.sin_port) == port) found.push_back(fd);
  }
  return found;
}

inline bool closed_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace qv_testing
