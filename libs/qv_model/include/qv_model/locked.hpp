#pragma once
// A value behind a mutex that remembers a holder who failed while holding it.
// Whoever locks it afterwards stops with the lock's name instead of reading a
// value left half changed; nothing tries to repair it.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv_model {

// Raised when a broken lock is met; its text is the lock's name ("slots lock").
class LockBroken : public std::runtime_error {
 public:
  explicit LockBroken(const char* name) : std::runtime_error(name) {}
};

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Waits on `condition` while `pred` is false, at most until `deadline`; the lock is released while sleeping.
    template <class Clock, class Duration, class Pred>
    bool wait_until(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline, Pred pred) {
      return condition.wait_until(lock_, deadline, [&] { return pred(owner_->value_); });
    }

   private:
    friend class Locked;
    explicit Guard(Locked* owner) : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {
      if (owner_->broken_) throw LockBroken(owner_->name_);
    }
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Locked(const char* name, T value = T()) : name_(name), value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Throws `LockBroken` when an earlier holder failed while holding it.
  Guard lock() { return Guard(this); }
  const char* name() const { return name_; }

 private:
  const char* name_;
  std::mutex mutex_;
  bool broken_ = false;
  T value_;
};

}  // namespace qv_model
