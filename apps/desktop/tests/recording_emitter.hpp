#pragma once
// An emitter that keeps every window event as its name and JSON text, for
// tests of what the page is told, also from other threads.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "window_sink.hpp"

namespace quorvell::testing {

class RecordingEmitter : public Emitter {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard guard(lock_);
    events.push_back(std::string(event) + " " + payload.dump());
    arrived_.notify_all();
  }
  // The events once `count` have arrived; fewer only when they did not come
  // for so long that something must have stopped.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock guard(lock_);
    arrived_.wait_for(guard, std::chrono::seconds(60), [&] { return events.size() >= count; });
    return events;
  }

  std::mutex lock_;
  std::vector<std::string> events;

 private:
  std::condition_variable arrived_;
};

}  // namespace quorvell::testing
