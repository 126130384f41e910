#pragma once
// Wake channels: how one part of the program tells a service loop to run a
// pass now. A wake carries nothing; the channel closes when its last waker goes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace qv_client_core::wake {

namespace detail {
struct Channel {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t queued = 0;
  std::size_t wakers = 0;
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

}  // namespace qv_client_core::wake
