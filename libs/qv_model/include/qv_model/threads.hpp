#pragma once
// Named threads: the OS name, cut to the kernel's 15 characters, for tools that
// list threads, and the whole name kept in the thread for the crash log.

#include <exception>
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

// What a detached thread's failure reaches: the thread's whole name and the
// failure's text. The desktop program points it at its crash log; by default
// it writes one line to standard error.
using FailureHook = void (*)(const std::string& thread, const std::string& failure);
void set_failure_hook(FailureHook hook);
void report_failure(const std::string& failure);

// Runs `body`; a failure that escapes it goes to the hook instead of further.
template <class F>
void run_reporting_failure(F& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    report_failure(failure.what());
  } catch (...) {
    report_failure("unknown failure");
  }
}

// Starts `body` on a named thread of its own that nobody joins. A failure that
// escapes it stops that thread only: the hook hears of it and the process goes on.
template <class F>
void spawn_detached(std::string name, F&& body) {
  spawn_named(std::move(name), [body = std::forward<F>(body)]() mutable { run_reporting_failure(body); }).detach();
}

}  // namespace qv_model::threads

namespace qv_model {
using threads::spawn_detached;
using threads::current_thread_name;
using threads::spawn_named;
}  // namespace qv_model
