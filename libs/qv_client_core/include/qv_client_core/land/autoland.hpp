#pragma once
// Land when ready: the thread "land" that moves every ready stream whose author
// asked for it, what one look at a stream came to, how long the thread waits
// before it looks at the same situation again, and the words it keeps for the
// author.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/engine/wake.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::land::autoland {

// The store setting that holds a stream's note while a passing hindrance is retried.
std::string note_key(std::string_view stream);

struct Outcome {
  enum class Kind { acted, waiting, nothing, trouble, retry };
  Kind kind = Kind::nothing;
  std::string text;  // for trouble and retry
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The text as a sentence: without a leading "review: ", its first letter in
// capitals, ending in ".", "!" or "?".
std::string capital(std::string_view text);

// An error that only says something is out of reach now is retried; any other stops the wish.
Outcome trouble(const EngineError& error);

// The wait after a decision: a minute, doubled while the same situation keeps
// giving a retry, at most ten minutes.
std::chrono::seconds next_wait(const Outcome& outcome, bool repeat, std::chrono::seconds previous);

// The note of a retry: its text and when it tries again, in whole minutes rounded up.
std::string retry_note(std::string_view text, std::chrono::seconds wait);

// One text per situation of a stream: its head, its queue state, its landing
// check and the intent's state; equal exactly when nothing of them changed.
std::string signature(const review::ReviewStatus& status, std::string_view intent_state);

// Without a wake the thread looks again after this long, and never sooner than the gap after a pass began.
inline constexpr std::chrono::milliseconds kLandPeriod{20000};
inline constexpr std::chrono::milliseconds kLandGap{1000};

// The thread's last decision about a stream, so that an unchanged situation is
// not looked at again before its wait is over.
struct Attempt {
  std::string signature;
  std::chrono::steady_clock::time_point at;
  std::chrono::seconds wait{0};
};
using Memory = std::map<std::string, Attempt, std::less<>>;

// How the thread builds and starts the agent's landing run: by default the
// landing's own run, started as the hub's check turn.
struct Hooks {
  std::function<EngineResult<review::CheckRun>(qv_model::Locked<Engine>&, std::string_view)> landing_run;
  std::function<HubResult<void>(const std::shared_ptr<AgentHub>&, const std::string&, review::CheckRun)> start_check;
};

// What to do for a ready stream, and doing it: the team's queue joined when
// it lands through it; else the land plan made and then the agent's landing
// started or waited for, the branch rebased or landed. Takes the engine lock only for its own short records.
Outcome decide(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, const std::string& stream,
               const review::ReviewStatus& status, const engine::review::LandIntentView& intent,
               const Hooks& hooks = {});

// One look at a stream whose author wants it landed: whether anything the
// window shows changed. `now` is on the monotonic clock.
bool step(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, Memory& memory,
          const std::string& stream, const engine::review::LandIntentView& intent,
          std::chrono::steady_clock::time_point now, const Hooks& hooks = {});

// One look at every own, unlanded stream whose author wants it landed; the
// streams whose view changed, in listing order. Forgets the others' attempts.
std::vector<std::string> pass(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, Memory& memory,
                              std::chrono::steady_clock::time_point now, const Hooks& hooks = {});

// Passes until every waker is gone, telling the sink of each changed stream
// once the engine lock is released. While no stream waits to land, a period
// passes only when the engine's change mark moved.
void run(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, Sink& sink,
         engine::wake::WakeReceiver& receiver, std::chrono::milliseconds period = kLandPeriod,
         std::chrono::milliseconds gap = kLandGap);

// The author's wish turned on or off, and an intent event of the land thread
// copied from the current view.
EngineResult<void> set_land_intent(Engine& engine, std::string_view stream, bool on, bool switch_after);
void land_intent_event(Engine& engine, std::string_view stream, const engine::review::LandIntentView& view,
                       std::string_view state, std::optional<std::string> reason);

class LandService {
 public:
  // Starts the thread "land"; failing to is fatal, with the text of `spawned`.
  static LandService start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<AgentHub> hub,
                           std::shared_ptr<Sink> sink);
  // The service once the system started the thread, or refused it: "spawn land thread".
  static std::expected<LandService, std::string> spawned(engine::wake::Waker waker, bool started);
  void wake() const { waker_.wake(); }
  const engine::wake::Waker& waker() const { return waker_; }

 private:
  explicit LandService(engine::wake::Waker waker) : waker_(std::move(waker)) {}
  engine::wake::Waker waker_;
};

}  // namespace qv_client_core::land::autoland
