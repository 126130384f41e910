/*
 * Puts time limits on agent turns: a cancel is followed by a kill if the turn outlasts its grace,
 * and a prompt can carry a limit of its own. Claiming and cancelling share a lock and a turn
 * counter, by which a late watchdog tells its own turn from a newer one.
 */
#include "qv_agent/stopping.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "qv_model/threads.hpp"

namespace qv_agent::stopping {

bool Slot::claim(bool cancelled_already) {
  std::lock_guard guard(claim_lock_);
  // A busy slot is refused before the counter or the cancel flag changes, so the running turn
  // keeps both.
  if (busy.exchange(true)) return false;
  ++turns_;
  cancelled.store(cancelled_already);
  return true;
}

AgentResult<void> cancel_turn(const std::shared_ptr<Slot>& slot, const std::string& session_id,
                              std::chrono::milliseconds grace) {
  std::uint64_t turn;
  {
    std::lock_guard guard(slot->claim_lock_);
    slot->cancelled.store(true);
    turn = slot->turns_;
  }
  try {
    qv_model::threads::spawn_named("agent-stop", [slot, grace, turn] {
      std::this_thread::sleep_for(grace);
      // Only the turn that was cancelled, if it still runs: never one claimed since.
      std::lock_guard guard(slot->claim_lock_);
      if (slot->busy.load() && slot->cancelled.load() && slot->turns_ == turn && slot->client) slot->client->kill();
    }).detach();
  } catch (const std::system_error&) {
    // Without the watchdog the cancel is still sent.
  }
  if (!slot->client) return {};
  return slot->client->cancel(session_id);
}

AgentResult<acp::PromptResult> prompt_text_within(const AgentClient& client, const std::string& session_id,
                                                  std::string text, std::chrono::milliseconds limit, bool& timed_out) {
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  timed_out = false;
  std::jthread watchdog([&] {
    std::unique_lock guard(lock);
    if (!answered.wait_for(guard, limit, [&] { return done; })) {
      timed_out = true;
      // Released first, so the prompting thread can set done while the kill is under way.
      guard.unlock();
      client.kill();
    }
  });
  auto result = client.prompt_text(session_id, std::move(text));
  {
    std::lock_guard guard(lock);
    done = true;
  }
  answered.notify_all();
  // The watchdog uses this call's locals and may write timed_out, so it must end before the
  // return.
  watchdog.join();
  return result;
}

}  // namespace qv_agent::stopping
