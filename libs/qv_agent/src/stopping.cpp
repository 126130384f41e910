#include "qv_agent/stopping.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "qv_model/threads.hpp"

namespace qv_agent::stopping {

AgentResult<void> cancel_turn(const std::shared_ptr<Slot>& slot, const std::string& session_id,
                              std::chrono::milliseconds grace) {
  slot->cancelled.store(true);
  try {
    qv_model::threads::spawn_named("agent-stop", [slot, grace] {
      std::this_thread::sleep_for(grace);
      // A later turn clears the mark, so this never kills a turn started since.
      if (slot->busy.load() && slot->cancelled.load() && slot->client) slot->client->kill();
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
  watchdog.join();
  return result;
}

}  // namespace qv_agent::stopping
