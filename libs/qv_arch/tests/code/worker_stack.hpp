#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <utility>

namespace qv_arch::code {

// Runs `body` on a thread with a stack of `bytes`, so that a step that recursed
// once per input level overflows it and fails the test.
inline void on_stack(std::size_t bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto run = [](void* work) -> void* {
    (*static_cast<std::function<void()>*>(work))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// On the stack a reading worker gets.
inline void on_worker_stack(std::function<void()> body) { on_stack(8u << 20, std::move(body)); }

}  // namespace qv_arch::code
