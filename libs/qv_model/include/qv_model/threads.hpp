#pragma once
// Named threads: the OS name, cut to the kernel's 15 characters, for tools that
// list threads, and the whole name kept in the thread for the crash log.

#include <future>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace qv_model::threads {

inline constexpr std::size_t kOsNameLimit = 15;  // bytes, without the terminating NUL

// The name as the OS keeps it: at most 15 bytes, never cutting a UTF-8 sequence.
std::string os_name(std::string_view name);
// Names the calling thread: its OS name (cut) and `current_thread_name`.
void name_current_thread(std::string name);
// The whole name given to the calling thread; empty for a thread never named.
const std::string& current_thread_name();

// Starts `body` on a thread named `name`. The name is in place before this
// returns, so what lists the threads sees it from the start. `body` takes the
// thread's stop token when it accepts one.
template <class F>
std::jthread spawn_named(std::string name, F&& body) {
  std::promise<void> named;
  auto ready = named.get_future();
  std::jthread thread([name = std::move(name), named = std::move(named),
                       body = std::forward<F>(body)](std::stop_token stop) mutable {
    name_current_thread(std::move(name));
    named.set_value();
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      body(std::move(stop));
    } else {
      body();
    }
  });
  ready.wait();
  return thread;
}

}  // namespace qv_model::threads

namespace qv_model {
using threads::current_thread_name;
using threads::spawn_named;
}  // namespace qv_model
