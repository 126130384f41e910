/*
 * Turns stream names sent through a channel into batched window events. The callable that
 * start_notices returns feeds the channel, while watch_notices drains it on a detached thread, so
 * looking at streams and emitting happen there and not on the caller's thread. The loop lives as
 * long as a sender does, and that callable holds the one made here.
 */
#include "notices.hpp"

#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "qv_client_core/notices/notices.hpp"
#include "qv_model/threads.hpp"

namespace quorvell::notices {

using qv_client_core::notices::Notice;
using qv_client_core::notices::Notifier;

void watch_notices(Emitter& app, qv_model::Locked<qv_client_core::Engine>& engine,
                   qv_model::Receiver<std::string> streams, std::chrono::milliseconds gathering) {
  // The engine's lock is held for this statement only; look_in later gets the lock itself, not a
  // held engine.
  Notifier notifier = Notifier::new_(*engine.lock(), qv_client_core::now_ms());
  // Looks at: the streams the engine says changed, sleeping until one does.
  while (auto first = streams.recv()) {
    // Sleeping before the queue is drained lets changes that arrive meanwhile join this batch.
    std::this_thread::sleep_for(gathering);
    // Changes to a, b and a again give two looks, in name order.
    std::set<std::string> changed{std::move(*first)};
    while (auto more = streams.try_recv()) changed.insert(std::move(*more));
    std::vector<Notice> notices;
    for (const std::string& stream : changed) {
      // A stream that cannot be read now is tried again at its next change.
      if (auto told = notifier.look_in(engine, stream)) notices.insert(notices.end(), told->begin(), told->end());
    }
    if (!notices.empty()) app.emit("notices", qv_client_core::notices::to_json(notices));
  }
}

std::expected<std::function<void(std::string)>, std::string> start_notices(std::shared_ptr<Emitter> app,
                                                                           qv_client_core::SharedEngine engine,
                                                                           std::chrono::milliseconds gathering) {
  auto [sender, receiver] = qv_model::channel<std::string>();
  try {
    qv_model::spawn_detached("notices", [app = std::move(app), engine = std::move(engine),
                                         receiver = std::move(receiver), gathering]() mutable {
      watch_notices(*app, *engine, std::move(receiver), gathering);
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  // A send after the thread has ended is dropped.
  return [sender = std::move(sender)](std::string stream) { sender.send(std::move(stream)); };
}

}  // namespace quorvell::notices
