#pragma once
// Whether the calling thread holds a signal blocked in its mask.

#include <pthread.h>
#include <signal.h>

namespace qv_testing {

inline bool signal_blocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

}  // namespace qv_testing
