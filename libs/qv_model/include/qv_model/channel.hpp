#pragma once
// An unbounded channel from many senders to one receiver. Sending never
// blocks, so a finishing turn or a stream change never waits on a slow reader;
// the channel closes for the receiver when the last sender is gone, and for
// the senders when the receiver is.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv_model {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiving = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard hold(state_->lock);
    ++state_->senders;
  }
  Sender(Sender&& other) noexcept = default;  // the moved-from sender no longer counts
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard hold(state_->lock);
      last = --state_->senders == 0;
    }
    if (last) state_->arrived.notify_all();
  }

  // False, and the value dropped, when the receiver is gone.
  bool send(T value) const {
    {
      std::lock_guard hold(state_->lock);
      if (!state_->receiving) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->arrived.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard hold(state_->lock);
    state_->receiving = false;
    state_->queue.clear();
  }

  // The next value, waiting for it; none once the channel is empty and every sender gone.
  std::optional<T> recv() {
    std::unique_lock hold(state_->lock);
    state_->arrived.wait(hold, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(hold);
  }
  // The same, waiting at most until `deadline`: none then, with the channel
  // still open (closed() tells which).
  template <class Clock, class Duration>
  std::optional<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock hold(state_->lock);
    state_->arrived.wait_until(hold, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(hold);
  }
  // The next value if one waits; none otherwise, without waiting.
  std::optional<T> try_recv() {
    std::unique_lock hold(state_->lock);
    return take(hold);
  }
  // Whether every sender is gone (values may still wait).
  bool closed() {
    std::lock_guard hold(state_->lock);
    return state_->senders == 0;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qv_model
