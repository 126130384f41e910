#pragma once
// The sync service: the thread "sync" runs a pass whenever it is woken or its
// wait runs out, and tells the window how each ended.

#include <memory>

#include "qv_client_core/agent/sink.hpp"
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
  const wake::Waker& waker() const { return waker_; }

 private:
  explicit SyncService(wake::Waker waker) : waker_(std::move(waker)) {}
  wake::Waker waker_;
};

// The body of the thread "sync"; ends once every waker is gone.
void run(qv_model::Locked<Engine>& engine, Sink& sink, wake::WakeReceiver& wakes);

}  // namespace qv_client_core::sync
