#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace qv_arch::code {

// Runs `body` on a thread with the stack a reading worker gets, so that a deep
// tree that a recursive step would overflow it with fails the test.
inline void on_worker_stack(std::function<void()> body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 8u << 20), 0);
  pthread_t thread;
  auto run = [](void* work) -> void* {
    (*static_cast<std::function<void()>*>(work))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace qv_arch::code
