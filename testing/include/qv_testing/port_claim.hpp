#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace qv_testing {

// A loopback port held by this test process until the claim is dropped.
// It is picked below the kernel's ephemeral range, which bind(0) and outgoing
// connections never take from: a port picked by bind(0) and closed again could
// be taken by some other test's server before the one it was picked for
// listens. A lock file per port keeps the test processes running side by side
// apart.
class PortClaim {
 public:
  static PortClaim take() {
    const auto [low, high] = claimable_range();
    const std::filesystem::path locks = std::filesystem::temp_directory_path() / "quorvell-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(locks, ignored);
    std::filesystem::permissions(locks, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ignored);
    const int count = high - low;
    const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(count));
    for (int step = 0; step < count; ++step) {
      const int port = low + (start + step) % count;
      const std::string lock_file = (locks / std::to_string(port)).string();
      int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (lock < 0) continue;
      if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && bindable(port)) return PortClaim(port, lock);
      ::close(lock);
    }
    throw std::runtime_error("no loopback port is free between " + std::to_string(low) + " and " + std::to_string(high));
  }

  PortClaim(PortClaim&& other) noexcept : port_(other.port_), lock_(std::exchange(other.lock_, -1)) {}
  PortClaim& operator=(PortClaim&& other) noexcept {
    if (this != &other) {
      release();
      port_ = other.port_;
      lock_ = std::exchange(other.lock_, -1);
    }
    return *this;
  }
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;
  ~PortClaim() { release(); }

  int port() const { return port_; }

 private:
  PortClaim(int port, int lock) : port_(port), lock_(lock) {}

  void release() {
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

  // Up to 8,192 ports just under the ephemeral range, never below 1024.
  static std::pair<int, int> claimable_range() {
    int ephemeral_low = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> ephemeral_low;
    const int low = std::max(1024, ephemeral_low - 8192);
    if (ephemeral_low - low < 64) throw std::runtime_error("the ephemeral port range leaves no loopback ports to claim");
    return {low, ephemeral_low};
  }

  // Without SO_REUSEADDR, so that a port with connections still closing is passed over.
  static bool bindable(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(static_cast<uint16_t>(port)), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  }

  int port_;
  int lock_;
};

}  // namespace qv_testing
