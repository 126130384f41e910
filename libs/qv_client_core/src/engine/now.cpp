/*
 * Reads the system clock as whole milliseconds since its epoch, giving 0 for a time before it.
 */
#include "qv_client_core/engine/now.hpp"

#include <chrono>

namespace qv_client_core {

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace qv_client_core
