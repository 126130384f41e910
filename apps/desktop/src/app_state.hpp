#pragma once
// What the window's set-up hands the commands once the engine side stands.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "window_sink.hpp"

namespace quorvell {

struct AppState {
  std::filesystem::path data_folder;
  qv_client_core::SharedEngine engine;
  std::shared_ptr<qv_client_core::AgentHub> hub;
  std::shared_ptr<WindowSink> sink;
  // What went wrong at start without stopping it, for the page's error bar.
  std::vector<std::string> startup_problems;
  // The publisher's minisign public key that installers are checked against,
  // as base64 of its key file; blank in a build that has none.
  std::string release_key;
};

// The sync service's next pass runs now, when the shell keeps one; nothing waits for it.
inline void wake_sync(const AppState& state) {
  if (!state.sink) return;
  if (auto sync = state.sink->sync.get()) sync->wake();
}

// The branch watcher looks at the checkouts at once, when the shell keeps it; nothing waits for it.
inline void wake_watch(const AppState& state) {
  if (!state.sink) return;
  if (auto watch = state.sink->watch.get()) watch->wake();
}

// The merge-queue service builds the queue's next candidates at once, when the shell keeps one.
inline void wake_queue(const AppState& state) {
  if (!state.sink) return;
  if (auto queue = state.sink->queue.get()) queue->wake();
}

}  // namespace quorvell
