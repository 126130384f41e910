/*
 * Lets threads wake a waiting loop through one shared, locked channel. Wakes are counted, nudges
 * merge into a single flag, and the number of live Wakers tells the receiver when nobody is left
 * to wake it. The pacing functions at the end build a loop's step on this.
 */
#include "qv_client_core/engine/wake.hpp"

#include <thread>

namespace qv_client_core::engine::wake {

Waker::Waker(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {
  std::lock_guard guard(channel_->lock);
  ++channel_->wakers;
}

// Delegates to the counting constructor, so each copy is matched by its destructor's decrement.
Waker::Waker(const Waker& other) : Waker(other.channel_) {}

Waker::~Waker() {
  if (!channel_) return;
  std::lock_guard guard(channel_->lock);
  // The last Waker must notify, or a blocked receiver would learn of the closing only when its
  // period ends.
  if (--channel_->wakers == 0) channel_->changed.notify_all();
}

void Waker::wake() const {
  std::lock_guard guard(channel_->lock);
  ++channel_->queued;
  channel_->changed.notify_all();
}

WakeReceiver::Wait WakeReceiver::wait_for(std::chrono::milliseconds period) {
  std::unique_lock guard(channel_->lock);
  bool ready = channel_->changed.wait_for(
      guard, period, [&] { return channel_->queued > 0 || channel_->nudged || channel_->wakers == 0; });
  // Checked before closing, so wakes already queued are still delivered, one per call, after the
  // last Waker is gone.
  if (channel_->queued > 0) {
    --channel_->queued;
    return Wait::woken;
  }
  if (channel_->wakers == 0) return Wait::closed;
  if (channel_->nudged) {
    channel_->nudged = false;
    return Wait::woken;
  }
  return ready ? Wait::woken : Wait::timed_out;
}

void WakeReceiver::drain() {
  std::lock_guard guard(channel_->lock);
  channel_->queued = 0;
  channel_->nudged = false;
}

std::function<void()> WakeReceiver::nudger() const {
  // Holds the channel itself, so it may outlive the receiver, but it does not count as a Waker and
  // cannot keep the channel open.
  return [channel = channel_] {
    std::lock_guard guard(channel->lock);
    channel->nudged = true;
    channel->changed.notify_all();
  };
}

std::pair<Waker, WakeReceiver> channel() {
  auto shared = std::make_shared<detail::Channel>();
  return {Waker(shared), WakeReceiver(shared)};
}

WakeReceiver::Wait paced_wait(WakeReceiver& wake, std::chrono::milliseconds period,
                              std::chrono::steady_clock::time_point started, std::chrono::milliseconds gap) {
  WakeReceiver::Wait waited = wake.wait_for(period);
  if (waited == WakeReceiver::Wait::closed) return waited;
  // With a gap of 100 ms, a wake 30 ms after the start sleeps the remaining 70, and the drain then
  // folds whatever arrived meanwhile into this one pass.
  auto earliest = started + gap;
  if (std::chrono::steady_clock::now() < earliest) std::this_thread::sleep_until(earliest);
  wake.drain();
  return waited;
}

bool next_pass(WakeReceiver& wake, std::chrono::milliseconds period, std::chrono::steady_clock::time_point started,
               std::chrono::milliseconds gap) {
  return paced_wait(wake, period, started, gap) != WakeReceiver::Wait::closed;
}

}  // namespace qv_client_core::engine::wake
