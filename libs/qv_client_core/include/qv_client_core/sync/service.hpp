#pragma once
// The sync service: the thread "sync" runs a pass whenever it is woken or its
// wait runs out, and tells the window how each ended.

#include <chrono>
#include <memory>

#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/wake.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::sync {

class SyncService {
 public:
  // Starts the threads "sync" and "sync-live"; failing to is fatal ("spawn
  // sync thread", "spawn live thread").
  static SyncService start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink);
  void wake() const { waker_.wake(); }
  const engine::wake::Waker& waker() const { return waker_; }

 private:
  explicit SyncService(engine::wake::Waker waker) : waker_(std::move(waker)) {}
  engine::wake::Waker waker_;
};

// Never sooner than this after a pass began.
inline constexpr std::chrono::milliseconds kSyncGap{500};

// The body of the thread "sync"; ends once every waker is gone. It waits at
// most `longest` between passes, and never less than `gap` after one began.
// A period that finds nothing changed here or on the server makes no pass.
void run(qv_model::Locked<Engine>& engine, Sink& sink, engine::wake::WakeReceiver& wakes,
         std::chrono::milliseconds longest = std::chrono::hours(1), std::chrono::milliseconds gap = kSyncGap);

}  // namespace qv_client_core::sync
