// The gentle mark of a thread and the count of foreground work in a hurry.

#include "qv_git/parallel.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace qv_git::parallel {
namespace {

thread_local bool gentle_thread = false;
std::atomic<std::size_t> hurried{0};

}  // namespace

bool is_gentle() { return gentle_thread; }

void give_way() {
  // On Linux, PRIO_PROCESS with id 0 addresses the calling thread only.
  (void)::setpriority(PRIO_PROCESS, 0, 10);
}

bool giving_way() { return gentle_thread && hurried.load() > 0; }

Hurry::Hurry() { hurried.fetch_add(1); }
Hurry::~Hurry() { hurried.fetch_sub(1); }

namespace detail {

void set_gentle(bool gentle) { gentle_thread = gentle; }

std::optional<std::size_t> available_parallelism() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  unsigned count = std::thread::hardware_concurrency();
  if (count == 0) return std::nullopt;
  return count;
}

}  // namespace detail

std::size_t workers_for(std::optional<std::size_t> available, bool gentle, std::size_t limit, std::size_t items) {
  std::size_t threads = available.value_or(4);
  if (gentle) threads = std::max<std::size_t>(threads / 2, 1);
  return std::min({threads, limit, items});
}

}  // namespace qv_git::parallel
