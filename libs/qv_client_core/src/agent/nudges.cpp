// The nudge watcher: a turn that has been quiet for the threshold, while
// nothing ran that explains the silence, gets one steering message asking the
// agent to answer or to say what it waits for.

#include "nudges.hpp"

#include <algorithm>

#include "qv_client_core/agent/background_work.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/prompting.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core {

namespace agent {

bool QuietStop::wait(std::chrono::milliseconds wait) {
  std::unique_lock hold(lock);
  return !changed.wait_for(hold, wait, [&] { return stopped; });
}

void QuietStop::stop() {
  {
    std::lock_guard hold(lock);
    stopped = true;
  }
  changed.notify_all();
}

std::chrono::milliseconds nudge_poll(std::uint64_t threshold_ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(threshold_ms / 4, 10, 2000));
}

namespace {

// The watcher's loop, until `stop`.
void watch_quiet(AgentHub& hub, const std::string& stream, Slot& slot, background::Watch* watch, QuietStop& stop) {
  HubCore& core = hub.core();
  const auto threshold = static_cast<std::uint64_t>(core.nudge_after.load().count());
  const std::chrono::milliseconds poll = nudge_poll(threshold);
  TurnHandler& handler = *slot.handler;
  bool was_quiet = false;
  std::uint64_t window_start = 0;
  auto quiet = [&] {
    if (!slot.busy.load() || !handler.current() || slot.cancelled.load() || handler.own_turn.load()) return false;
    if (auto turn = handler.activity(); turn && !turn->only_messages_open) return false;
    if (!core.permissions->pending(stream).empty()) return false;
    auto open = questions::has_open_questions(*core.engine->lock(), stream);
    if (!open || *open) return false;
    if (hub.background_work().works_beside_turn(stream)) return false;
    return !watch || !watch->runs_command();
  };
  // Looks at: one running turn's silence, in memory and the process table's
  // children of the agent; the watcher is stopped when the turn ends.
  while (stop.wait(poll)) {
    if (!quiet()) {
      was_quiet = false;
      continue;
    }
    std::uint64_t now = now_ms();
    if (!was_quiet) window_start = now;
    was_quiet = true;
    std::uint64_t since = std::max(window_start, handler.heard_ms.load());
    std::uint64_t quiet_for = since > now ? 0 : now - since;
    if (quiet_for < threshold) continue;
    // Once per quiet spell: the agent's next sign of activity clears the flag.
    if (handler.nudged.exchange(true)) continue;
    (void)hub.prompts().steer(slot, std::string(kNudge), {}, true);
  }
}

}  // namespace

QuietWatch::QuietWatch(AgentHub& hub, const std::string& stream, Slot& slot, background::Watch* watch) {
  thread_ = qv_model::spawn_named("agent-quiet", [this, &hub, stream, &slot, watch] {
    try {
      watch_quiet(hub, stream, slot, watch, stop_);
    } catch (...) {
      failure_ = std::current_exception();
    }
  });
}

void QuietWatch::end() {
  if (!thread_.joinable()) return;
  stop_.stop();
  thread_.join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

QuietWatch::~QuietWatch() {
  stop_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace agent
}  // namespace qv_client_core
