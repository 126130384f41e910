#pragma once
// Whether a loop leaves the engine's store unread: the pages its main
// connection reads, from the cache or the file, counted under the engine lock.

#include <chrono>
#include <cstdint>
#include <thread>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::testing {

inline std::uint64_t pages_read(qv_model::Locked<Engine>& engine) { return engine.lock()->store().pages_read(); }

// Waits (up to half a minute) for a stretch of `settle` in which nothing reads
// the store, then tells whether nothing reads it for `window` more.
inline bool store_left_unread(qv_model::Locked<Engine>& engine, std::chrono::milliseconds settle,
                              std::chrono::milliseconds window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::uint64_t before = pages_read(engine);
  for (;;) {
    std::this_thread::sleep_for(settle);
    const std::uint64_t now = pages_read(engine);
    if (now == before) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    before = now;
  }
  std::this_thread::sleep_for(window);
  return pages_read(engine) == before;
}

}  // namespace qv_client_core::testing
