#pragma once
// The nudge watcher beside one prompt of an author's turn.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

inline constexpr std::string_view kNudge =
    "(Sent by Quorvell, not the author.) Nothing has run in this turn for a while. If you are done, give your final "
    "answer now; otherwise say what you are waiting for.";

// How the turn run tells its watcher that the prompt has returned.
struct QuietStop {
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;

  // False once stopped; true after `wait` passed without a stop.
  bool wait(std::chrono::milliseconds wait);
  void stop();
};

// The watcher on the thread "agent-quiet" for as long as this lives; ending
// stops it at once, waits for it, and raises again what stopped it by failing.
class QuietWatch {
 public:
  QuietWatch(AgentHub& hub, const std::string& stream, Slot& slot, background::Watch* watch);
  QuietWatch(const QuietWatch&) = delete;
  QuietWatch& operator=(const QuietWatch&) = delete;
  // Stops the watcher and raises its failure, if any.
  void end();
  ~QuietWatch();

 private:
  QuietStop stop_;
  std::exception_ptr failure_;
  std::jthread thread_;
};

// The poll interval for a quiet threshold: a quarter of it, within 10 ms and 2 s.
std::chrono::milliseconds nudge_poll(std::uint64_t threshold_ms);

}  // namespace qv_client_core::agent
