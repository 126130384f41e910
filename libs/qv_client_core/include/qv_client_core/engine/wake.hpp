#pragma once
// Wake channels: how one part of the program tells a service loop to run a
// pass now. A wake carries nothing; the channel closes when its last waker goes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qv_model/threads.hpp"

namespace qv_client_core::engine::wake {

namespace detail {
struct Channel {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t queued = 0;
  std::size_t wakers = 0;
  bool nudged = false;  // by a helper of the loop, which keeps nothing open
};
}  // namespace detail

class Waker {
 public:
  explicit Waker(std::shared_ptr<detail::Channel> channel);
  Waker(const Waker& other);
  Waker(Waker&& other) noexcept = default;  // the moved-from waker no longer counts
  Waker& operator=(const Waker&) = delete;
  ~Waker();
  void wake() const;

 private:
  std::shared_ptr<detail::Channel> channel_;
};

class WakeReceiver {
 public:
  enum class Wait { woken, timed_out, closed };

  explicit WakeReceiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  Wait wait_for(std::chrono::milliseconds period);
  // Drops every wake queued by now, without waiting.
  void drain();
  // A wake for a helper of the loop itself: it does not keep the channel
  // open, and once every waker is gone it is dropped.
  std::function<void()> nudger() const;

 private:
  std::shared_ptr<detail::Channel> channel_;
};

// A new channel: its first waker and its receiver.
std::pair<Waker, WakeReceiver> channel();

// Paces a service loop: waits for a wake or the period, keeps at least `gap`
// since the pass began, drops the wakes that queued meanwhile. False once
// every waker is gone.
bool next_pass(WakeReceiver& wake, std::chrono::milliseconds period, std::chrono::steady_clock::time_point started,
               std::chrono::milliseconds gap);
// The same, telling a wake from the end of the period.
WakeReceiver::Wait paced_wait(WakeReceiver& wake, std::chrono::milliseconds period,
                              std::chrono::steady_clock::time_point started, std::chrono::milliseconds gap);

// What a service loop kept of its last pass that left nothing waiting: the
// engine's change mark then, and the time its outcome could change by itself.
// While the mark stays and the time has not come, a pass would find the same
// and is not run, so a loop at rest reads neither the store nor git.
class Quiet {
 public:
  // Whether a pass may find something new.
  bool due(const std::vector<std::uint64_t>& mark, std::uint64_t now_ms) const {
    return !mark_ || *mark_ != mark || (until_ && now_ms >= *until_);
  }
  // After a pass: `mark` when it left nothing waiting (none: it did, so the
  // next period passes again), and when its outcome changes by time alone.
  void passed(std::optional<std::vector<std::uint64_t>> mark, std::optional<std::uint64_t> until = std::nullopt) {
    mark_ = std::move(mark);
    until_ = until;
  }

 private:
  std::optional<std::vector<std::uint64_t>> mark_;
  std::optional<std::uint64_t> until_;
};

// Starts a service's thread `name` running `body`. A service the system gives
// no thread for cannot work at all, so the program stops with the text of
// `Service::spawned`.
template <class Service, class F>
Service start_service(const char* name, Waker waker, F&& body) {
  bool started = true;
  try {
    qv_model::spawn_detached(name, std::forward<F>(body));
  } catch (const std::system_error&) {
    started = false;
  }
  auto service = Service::spawned(std::move(waker), started);
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().c_str());
    std::abort();
  }
  return std::move(*service);
}

}  // namespace qv_client_core::engine::wake
