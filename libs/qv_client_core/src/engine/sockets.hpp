#pragma once
// Sockets of Asio that no program started from this one inherits: Asio opens
// and accepts its own without close-on-exec, so an agent started meanwhile
// would hold the tool server's port, or a team server's connection, for as
// long as it runs.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/system/error_code.hpp>

namespace qv_client_core::engine::sockets {

// Opens `socket` for `protocol`, close-on-exec; `flags` adds others, such as SOCK_NONBLOCK.
template <class Socket>
boost::system::error_code open(Socket& socket, const typename Socket::protocol_type& protocol, int flags = 0) {
  int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC | flags, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  boost::system::error_code error;
  socket.assign(protocol, fd, error);
  if (error) ::close(fd);
  return error;
}

}  // namespace qv_client_core::engine::sockets
