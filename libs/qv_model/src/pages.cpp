#include "qv_model/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qv_model::pages {

void map_now(const void* data, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t from = (start + page - 1) & ~(page - 1);
  std::uintptr_t to = (start + bytes) & ~(page - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace qv_model::pages
