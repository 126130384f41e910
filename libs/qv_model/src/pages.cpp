#include "qv_model/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qv_model::pages {

namespace {

// The whole pages of `page` bytes within [data, data + bytes), given to `advice`.
void advise(const void* data, std::size_t bytes, std::uintptr_t page, int advice) {
  auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t from = (start + page - 1) & ~(page - 1);
  std::uintptr_t to = (start + bytes) & ~(page - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void prefer_large(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  advise(data, bytes, kLargePage, MADV_HUGEPAGE);
}

void map_now(const void* data, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  prefer_large(data, bytes);
  advise(data, bytes, page, MADV_POPULATE_WRITE);
}

}  // namespace qv_model::pages
