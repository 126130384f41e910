/*
 * Collects the functions that clear the caches and hands DropWhenIdle a callback that runs them
 * all.
 */
#include "qv_client_core/architecture/kept.hpp"

#include <mutex>
#include <vector>

#include "qv_model/idle.hpp"

namespace qv_client_core::architecture {
namespace {

struct Clears {
  std::mutex mutex;
  std::vector<std::function<void()>> all;
};

Clears& clears() {
  static auto& made = *new Clears;
  return made;
}

qv_model::DropWhenIdle& idle() {
  static auto& made = *new qv_model::DropWhenIdle("architecture-kept", kKeptIdle, [] {
    std::vector<std::function<void()>> all;
    {
      // Copied under the mutex but run after it is released, so a clear that itself calls
      // empty_with_kept does not deadlock here.
      std::lock_guard hold(clears().mutex);
      all = clears().all;
    }
    for (const auto& clear : all) clear();
  });
  return made;
}

}  // namespace

void kept_used() { idle().used(); }

void empty_with_kept(std::function<void()> clear) {
  std::lock_guard hold(clears().mutex);
  clears().all.push_back(std::move(clear));
}

}  // namespace qv_client_core::architecture
