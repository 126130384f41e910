#include "qv_model/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace qv_model::pages {

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// The whole pages of `page` bytes within [data, data + bytes), given to `advice`.
void advise(const void* data, std::size_t bytes, std::uintptr_t page, int advice) {
  auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t from = (start + page - 1) & ~(page - 1);
  std::uintptr_t to = (start + bytes) & ~(page - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void prefer_large(const void* data, std::size_t bytes) {
  advise(data, bytes, kLargePage, MADV_HUGEPAGE);
}

void map_now(const void* data, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  prefer_large(data, bytes);
  advise(data, bytes, page, MADV_POPULATE_WRITE);
}


namespace {

// Room kept mapped once given back, beyond which it goes back to the system.
constexpr std::size_t kIdleLimit = std::size_t{256} << 20;

// Room below a large page is cut from a shared stretch of large pages, one
// after another: a room of its own would fit no whole large page, and each of
// its small pages would fault in on its own.
constexpr std::size_t kStretch = std::size_t{32} << 20;

struct Pool {
  std::mutex mutex;
  std::multimap<std::size_t, void*> idle;         // by size
  std::unordered_map<void*, std::size_t> taken;  // the size of each
  std::size_t idle_bytes = 0;
  std::size_t taken_bytes = 0;
  std::uint8_t* stretch = nullptr;  // the rest of the stretch not cut yet
  std::size_t stretch_left = 0;
};

// Never destroyed: room may be given back while the process ends.
Pool& pool() {
  static Pool* const shared = new Pool;
  return *shared;
}

// Room that begins on a large page, so that each whole one within it can be mapped as one.
void* map_aligned(std::size_t bytes) {
  std::size_t mapped = bytes + kLargePage;
  void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(at);
  std::uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned > start) ::munmap(at, aligned - start);
  std::uintptr_t end = start + mapped;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  (void)madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* take_pooled(std::size_t bytes) {
  // Rounded to a little, not to a large page, so that room unused is not held.
  constexpr std::size_t kGrain = std::size_t{64} << 10;
  bytes = (bytes + kGrain - 1) & ~(kGrain - 1);
  Pool& shared = pool();
  {
    std::lock_guard lock(shared.mutex);
    // Room much larger than asked for is left for a larger list.
    if (auto fit = shared.idle.lower_bound(bytes); fit != shared.idle.end() && fit->first <= 2 * bytes) {
      auto [size, room] = *fit;
      shared.idle.erase(fit);
      shared.idle_bytes -= size;
      shared.taken.emplace(room, size);
      shared.taken_bytes += size;
      return room;
    }
  }
  if (bytes >= kLargePage) {
    void* room = map_aligned(bytes);
    std::lock_guard lock(shared.mutex);
    shared.taken.emplace(room, bytes);
    shared.taken_bytes += bytes;
    return room;
  }
  std::lock_guard lock(shared.mutex);
  if (shared.stretch_left < bytes) {
    // What is left of the last stretch is too little to be worth keeping.
    if (shared.stretch_left > 0) ::munmap(shared.stretch, std::exchange(shared.stretch_left, 0));
    shared.stretch = static_cast<std::uint8_t*>(map_aligned(kStretch));
    shared.stretch_left = kStretch;
  }
  void* room = shared.stretch;
  shared.stretch += bytes;
  shared.stretch_left -= bytes;
  shared.taken.emplace(room, bytes);
  shared.taken_bytes += bytes;
  return room;
}

void give_back_pooled(void* room) {
  Pool& shared = pool();
  std::unique_lock lock(shared.mutex);
  auto found = shared.taken.find(room);
  if (found == shared.taken.end()) return;
  std::size_t size = found->second;
  shared.taken.erase(found);
  shared.taken_bytes -= size;
  if (shared.idle_bytes + size <= kIdleLimit) {
    shared.idle.emplace(size, room);
    shared.idle_bytes += size;
    return;
  }
  lock.unlock();
  ::munmap(room, size);
}

std::size_t pooled_in_use() {
  Pool& shared = pool();
  std::lock_guard lock(shared.mutex);
  return shared.taken_bytes;
}

std::shared_ptr<std::uint8_t[]> shared_pooled(std::size_t bytes) {
  auto* room = static_cast<std::uint8_t*>(take_pooled(bytes));
  try {
    return std::shared_ptr<std::uint8_t[]>(room, [](std::uint8_t* held) { give_back_pooled(held); });
  } catch (...) {
    give_back_pooled(room);
    throw;
  }
}

}  // namespace qv_model::pages
