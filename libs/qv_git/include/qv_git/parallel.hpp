#pragma once
// Independent pieces of git work spread over a few short-lived threads, and
// background work that steps aside while the person at the window waits.

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv_git::parallel {

// True while the calling thread does gentle work.
bool is_gentle();
// Lowers the calling thread's scheduling priority to nice 10; a refusal is ignored.
void give_way();
// Whether gentle work on the calling thread should stop now: only ever on a
// gentle thread, and only while some foreground work hurries.
bool giving_way();

// Held by foreground work for as long as it waits on what gentle work is busy with.
class [[nodiscard]] Hurry {
 public:
  Hurry();
  ~Hurry();
  Hurry(const Hurry&) = delete;
  Hurry& operator=(const Hurry&) = delete;
};

inline Hurry hurry() { return {}; }

namespace detail {
void set_gentle(bool gentle);
// The threads the process may run at once, none when the platform cannot tell.
std::optional<std::size_t> available_parallelism();
}  // namespace detail

// How many workers a map of `items` starts: half the parallelism on a gentle
// thread (at least one), never more than `limit` or the items; below 2 the map
// runs on the calling thread.
std::size_t workers_for(std::optional<std::size_t> available, bool gentle, std::size_t limit, std::size_t items);

// Runs `work` on the calling thread as gentle work. The lowered priority stays:
// gentle work runs on a background thread of its own.
template <class F>
decltype(auto) gently(F&& work) {
  give_way();
  detail::set_gentle(true);
  struct Clear {
    ~Clear() { detail::set_gentle(false); }
  } clear;
  return std::forward<F>(work)();
}

// `map` of every item, in the items' order, on at most `limit` workers that
// live for this call. Items are handed out one at a time, since their costs
// differ widely. `map` must be safe to call from several threads at once.
// Errors travel inside the results; an exception escaping `map` fails the call
// with "a worker panicked" once every worker has ended.
template <class T, class F>
auto par_map_on(std::size_t limit, const std::vector<T>& items, F&& map)
    -> std::vector<std::invoke_result_t<F&, const T&>> {
  using R = std::invoke_result_t<F&, const T&>;
  const bool gentle = is_gentle();
  const std::size_t count = workers_for(detail::available_parallelism(), gentle, limit, items.size());
  std::vector<R> results;
  results.reserve(items.size());
  if (count < 2) {
    for (const T& item : items) results.push_back(map(item));
    return results;
  }

  std::atomic<std::size_t> next{0};
  std::vector<std::vector<std::pair<std::size_t, R>>> done(count);
  std::vector<std::exception_ptr> failed(count);
  std::vector<std::thread> workers;
  workers.reserve(count);
  auto join_all = [&] {
    for (std::thread& worker : workers) worker.join();
  };
  try {
    for (std::size_t w = 0; w < count; ++w) {
      workers.emplace_back([&, w] {
        if (gentle) {
          give_way();
          detail::set_gentle(true);
        }
        try {
          for (std::size_t at = next.fetch_add(1); at < items.size(); at = next.fetch_add(1)) {
            done[w].emplace_back(at, map(items[at]));
          }
        } catch (...) {
          failed[w] = std::current_exception();
        }
      });
    }
  } catch (const std::system_error&) {
    join_all();
    throw std::runtime_error("failed to spawn thread");
  }
  join_all();
  for (const auto& failure : failed) {
    if (failure) throw std::runtime_error("a worker panicked");
  }

  std::vector<std::optional<R>> ordered(items.size());
  for (auto& list : done) {
    for (auto& [at, result] : list) ordered[at].emplace(std::move(result));
  }
  for (auto& result : ordered) results.push_back(std::move(*result));
  return results;
}

}  // namespace qv_git::parallel
