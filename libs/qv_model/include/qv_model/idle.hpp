#pragma once
// What the process keeps only to go faster is given back once it has gone
// unused a while, with the heap's freed room: at rest the program holds
// about what it held when it started.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace qv_model {

// Hands the room the heap holds free back to the system. glibc keeps what
// each thread's arena freed, and a reading of a large tree frees much at once
// on many threads.
void give_back_heap();

// Calls `drop`, and then `give_back_heap`, once `idle` has passed since the
// last `used()`. A thread of its own sleeps until then: started by the first
// use after a drop, it ends with the drop, so that at rest none runs. Made
// once and never destroyed, since that thread may still sleep in it.
class DropWhenIdle {
 public:
  using Clock = std::chrono::steady_clock;
  DropWhenIdle(std::string thread_name, Clock::duration idle, std::function<void()> drop);
  DropWhenIdle(const DropWhenIdle&) = delete;
  DropWhenIdle& operator=(const DropWhenIdle&) = delete;

  void used();

 private:
  void wait();

  const std::string name_;
  const Clock::duration idle_;
  const std::function<void()> drop_;
  std::mutex mutex_;
  std::condition_variable later_;  // never told: the wait is for the time alone
  Clock::time_point until_;
  bool waiting_ = false;
};

}  // namespace qv_model
