#pragma once
// The branch watcher: the thread "watch" looks at every checkout of every
// project in turn, records what changed there outside the program, and tells
// the window which streams changed and which checkouts look different.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/wake.hpp"
#include "qv_client_core/track/change_watch.hpp"
#include "qv_client_core/track/fingerprint.hpp"
#include "qv_client_core/track/workspace_state.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::track {

// Without a wake the watcher looks again after this long.
inline constexpr std::chrono::milliseconds kWatchPeriod{3000};
// A checkout whose work tree is watched in part only, where nothing moves, is
// looked at after twice as long each time, up to this long; a change heard
// there, or the user's look, has it looked at at once.
inline constexpr std::chrono::milliseconds kLatePassesMost{60'000};

// What the watch thread keeps between passes; owned by that thread alone.
struct Watcher {
  std::shared_ptr<qv_model::Locked<Engine>> engine;
  std::shared_ptr<Sink> sink;
  std::set<std::string> seen;                               // checkouts whose old refs were moved
  std::map<std::string, track::workspace::WorkspaceState> sent;    // the last state told to the window, by path
  // What the last look that planned nothing saw at a checkout, by path: while
  // all of it stands still and nothing was heard there, the checkout is passed
  // over without git.
  struct Settled {
    Fingerprint git;
    std::string store;
  };
  std::map<std::string, Settled> settled;
  using Clock = std::chrono::steady_clock;
  // When to look next at each checkout whose changes are seen late.
  struct Spacing {
    Clock::time_point next;
    std::chrono::milliseconds gap;
  };
  std::map<std::string, Spacing> spaced;
  std::shared_ptr<ChangeWatch> changes;  // started by the first pass; none without inotify
  bool listening = false;                // the first pass tried to start it
  std::function<void()> on_change;      // what a change heard by it calls

  // One look at every existing checkout, in the order the projects list them.
  void pass();
  // `wake` is called once for each burst of changes heard in the checkouts; empty for none.
  void hear(std::function<void()> wake);
};

// Passes until every waker is gone: after each one a wait for a wake, a change
// heard in a checkout or the period, the wakes that queued meanwhile dropped.
// `after_pass` runs after each pass.
void watch_loop(Watcher& watcher, engine::wake::WakeReceiver& wakes, std::chrono::milliseconds period,
                const std::function<void()>& after_pass = {});

class WatchService {
 public:
  // Starts the thread "watch"; failing to is fatal, with the text of `spawned`.
  static WatchService start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink);
  // The service once the system started the thread, or refused it: "spawn watch thread".
  static std::expected<WatchService, std::string> spawned(engine::wake::Waker waker, bool started);
  void wake() const { waker_.wake(); }
  const engine::wake::Waker& waker() const { return waker_; }

 private:
  explicit WatchService(engine::wake::Waker waker) : waker_(std::move(waker)) {}
  engine::wake::Waker waker_;
};

}  // namespace qv_client_core::track
