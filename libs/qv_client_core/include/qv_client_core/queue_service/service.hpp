#pragma once
// The merge-queue service: a thread "queue" that, pass by pass, hands queue
// conflicts back to their streams' agents, puts resolved streams back into
// the queue, and moves along every queued stream this computer drives or
// helps its team to build. It keeps nothing between passes and reports no
// failure: the next pass tries again.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/wake.hpp"
#include "qv_client_core/land/queue/builder.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::queue_service {

// Without a wake the thread passes again after this long, and never sooner than the gap after a pass began.
inline constexpr std::chrono::milliseconds kQueuePeriod{10000};
inline constexpr std::chrono::milliseconds kQueueGap{1000};

// One stream's merge-queue work; the program's is `land::queue::advance`.
using Advance =
    std::function<engine::sync::SyncResult<land::queue::QueueStep>(qv_model::Locked<Engine>&, std::string_view)>;

// The streams one pass advances, in listing order: the own queued ones, and
// the teammates' queued ones this computer helps with.
struct Advanced {
  std::vector<std::string> own;
  std::vector<std::string> help;
  friend bool operator==(const Advanced&, const Advanced&) = default;
};
Advanced advanced(qv_model::Locked<Engine>& engine);

// One pass. Every stream it changed is told to the sink, never under the engine lock.
// True when a stream is in a queue, which the next period looks at again.
bool pass(qv_model::Locked<Engine>& engine, Sink& sink, const Advance& advance);

// The thread's body: a pass at once, then one per wake or period, until every
// waker is gone. While no stream is queued, a period passes only when the
// engine's change mark moved.
void run(qv_model::Locked<Engine>& engine, Sink& sink, engine::wake::WakeReceiver& receiver, const Advance& advance,
         std::chrono::milliseconds period = kQueuePeriod, std::chrono::milliseconds gap = kQueueGap);

class QueueService {
 public:
  // Starts the thread "queue"; failing to is fatal, with the text of `spawned`.
  static QueueService start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink);
  // The service once the system started the thread, or refused it: "spawn queue thread".
  static std::expected<QueueService, std::string> spawned(engine::wake::Waker waker, bool started);
  void wake() const { waker_.wake(); }
  const engine::wake::Waker& waker() const { return waker_; }

 private:
  explicit QueueService(engine::wake::Waker waker) : waker_(std::move(waker)) {}
  engine::wake::Waker waker_;
};

}  // namespace qv_client_core::queue_service
