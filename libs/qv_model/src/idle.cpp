/*
 * Runs a drop callback on its own thread once no use has come for the idle time, then asks glibc
 * to hand free heap back.
 */
#include "qv_model/idle.hpp"

#include <malloc.h>

#include <system_error>
#include <utility>

#include "qv_model/threads.hpp"

namespace qv_model {

void give_back_heap() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

DropWhenIdle::DropWhenIdle(std::string thread_name, Clock::duration idle, std::function<void()> drop)
    : name_(std::move(thread_name)), idle_(idle), drop_(std::move(drop)) {}

void DropWhenIdle::used() {
  std::lock_guard hold(mutex_);
  until_ = Clock::now() + idle_;
  // The running waiter reads until_ again whenever it wakes, so moving the deadline is enough.
  if (waiting_) return;
  try {
    // The thread keeps a bare this, so the object has to outlive it. It blocks on mutex_ until
    // this call returns, and so cannot clear waiting_ before it is set.
    spawn_detached(name_, [this] { wait(); });
    waiting_ = true;
  } catch (const std::system_error&) {
    // No thread to spare: what it keeps stays until a later use finds one.
  }
}

void DropWhenIdle::wait() {
  {
    std::unique_lock hold(mutex_);
    while (Clock::now() < until_) later_.wait_until(hold, until_);
    waiting_ = false;
  }
  drop_();
  give_back_heap();
}

}  // namespace qv_model
