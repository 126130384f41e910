#pragma once
// A sink that keeps what the window would have heard, each report as one line,
// and lets a test wait for what a turn reports on its own threads.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/engine/sink.hpp"

namespace qv_client_core::testing {

// Every report as one line: its event name and its payload.
class RecordingSink : public Sink {
 public:
  void stream_changed(const std::string& stream) override { add("stream-changed " + stream); }
  void agent_delta(const std::string&, const std::string&, std::uint32_t block, std::string_view kind,
                   const std::string& text) override {
    add("agent-delta " + std::to_string(block) + " " + std::string(kind) + " " + text);
  }
  void permission_requested(const PermissionView& view) override {
    {
      std::lock_guard guard(lock_);
      permissions_.push_back(to_json(view));
    }
    add("permission-request");
  }
  void permission_closed(const std::string& id) override { add("permission-closed " + id); }
  void turn_finished(const TurnOutcome& outcome) override {
    {
      std::unique_lock guard(lock_);
      if (hold_ == Hold::armed) {
        hold_ = Hold::holding;
        changed_.notify_all();
        changed_.wait(guard, [&] { return hold_ != Hold::holding; });
      }
      // With its line under the same lock: a test that saw the outcome has heard its line too.
      outcomes_.push_back(outcome);
      lines_.push_back("turn-finished " + outcome.to_json().dump());
      changed_.notify_all();
    }
  }
  void session_changed(const SessionView&) override { add("session-changed"); }
  void sync_status(const nlohmann::ordered_json& status) override { add("sync-status " + status.dump()); }
  void workspace_changed(const nlohmann::ordered_json&) override {}

  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<TurnOutcome> outcomes() {
    std::lock_guard guard(lock_);
    return outcomes_;
  }
  std::vector<nlohmann::ordered_json> permissions() {
    std::lock_guard guard(lock_);
    return permissions_;
  }
  // Waits up to 20 s until `ready` holds for the lines so far.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ready) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return ready(lines_); });
  }
  bool wait_for_outcomes(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return outcomes_.size() >= count; });
  }
  bool wait_for_permission() { return wait_for_permissions(1); }
  bool wait_for_permissions(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return permissions_.size() >= count; });
  }
  // The next turn's end is not heard until `release`: the thread telling it waits in the telling.
  void hold_next_end() {
    std::lock_guard guard(lock_);
    hold_ = Hold::armed;
  }
  bool wait_until_held() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return hold_ == Hold::holding; });
  }
  void release() {
    std::lock_guard guard(lock_);
    hold_ = Hold::none;
    changed_.notify_all();
  }
  bool has_line(const std::string& line) {
    std::lock_guard guard(lock_);
    return std::ranges::find(lines_, line) != lines_.end();
  }

 private:
  void add(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<TurnOutcome> outcomes_;
  std::vector<nlohmann::ordered_json> permissions_;
  enum class Hold { none, armed, holding } hold_ = Hold::none;
};

}  // namespace qv_client_core::testing
