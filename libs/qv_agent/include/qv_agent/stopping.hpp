#pragma once
// Two ways to stop an agent that does not stop: the watchdog after a cancel,
// and a prompt under a time limit.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "qv_agent/client.hpp"

namespace qv_agent::stopping {

// A stream's agent, as the hub keeps it: the client and what the watchdog reads.
struct Slot {
  std::unique_ptr<AgentClient> client;
  std::atomic<bool> busy{false};       // a turn runs on the slot
  std::atomic<bool> cancelled{false};  // the running turn was cancelled; a new turn clears it

  // Claims the slot for a new turn, its cancelled mark set as given; false
  // when a turn runs already. The watchdog of an earlier turn's cancel never
  // sees the new turn as that one.
  bool claim(bool cancelled_already);

 private:
  friend AgentResult<void> cancel_turn(const std::shared_ptr<Slot>&, const std::string&, std::chrono::milliseconds);
  std::mutex claim_lock_;
  std::uint64_t turns_ = 0;  // turns claimed so far
};

// Marks the slot cancelled, starts the thread "agent-stop" and sends the cancel.
// `grace` later, a turn that is still running and still cancelled has its agent
// killed, which ends the waiting prompt.
AgentResult<void> cancel_turn(const std::shared_ptr<Slot>& slot, const std::string& session_id,
                              std::chrono::milliseconds grace = std::chrono::seconds(10));

// `prompt_text` that kills the agent when it has not answered within `limit`;
// `timed_out` tells that the limit, not the agent, ended it.
AgentResult<acp::PromptResult> prompt_text_within(const AgentClient& client, const std::string& session_id,
                                                  std::string text, std::chrono::milliseconds limit, bool& timed_out);

}  // namespace qv_agent::stopping
