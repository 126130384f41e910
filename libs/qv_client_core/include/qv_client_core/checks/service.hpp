#pragma once
// The checks service: a thread "checks" that finds the check runs the policy
// makes due and hands each to the stream's agent on a thread of its own,
// never the same run twice while the program lives.

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/checks/answer.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/wake.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::checks {

inline constexpr std::chrono::milliseconds kChecksPeriod{15000};
inline constexpr std::chrono::milliseconds kChecksGap{1000};

// One run as the service remembers it: a new head or a new pending verdict is another run.
struct RunKey {
  std::string stream;
  std::string check;
  std::string head;
  std::optional<std::uint64_t> recheck_at;
  friend auto operator<=>(const RunKey&, const RunKey&) = default;
};

RunKey key_of(const std::string& stream, const review::CheckRun& run);

// The runs started since the program began, shared with the threads that carry them out.
class Started {
 public:
  bool has(const RunKey& key);
  void add(RunKey key);
  void forget(const RunKey& key);
  // Moves with every key forgotten, which makes its run worth trying again.
  std::uint64_t forgotten() const { return forgotten_.load(); }
  // After a started run's look: only one that found the agent busy is
  // forgotten, to be tried again on a later pass; any other stays done.
  void looked(const RunKey& key, const HubResult<void>& outcome);

 private:
  qv_model::Locked<std::set<RunKey>> keys_{"started lock", {}};
  std::atomic<std::uint64_t> forgotten_{0};
};

struct DueRun {
  std::string stream;
  std::string workspace;  // the checkout the run works in
  review::CheckRun run;
};

// What the service asks of the merge queue and of conflict resolutions; until
// they are there, this computer builds no candidate and no resolution waits.
struct Hooks {
  std::function<bool(const qv_model::DeviceId&, std::string_view)> works_on;
  // Moves whenever a lease `works_on` reads is gained or lost.
  std::function<std::uint64_t()> lease_changes;
  std::function<std::optional<review::CheckRun>(Engine&, std::string_view)> due_resolution;
  // Whether a conflict resolution waits for the target to move, which only git shows.
  std::function<bool(Engine&, std::string_view)> resolution_waits;
  std::function<bool(const std::string&)> is_busy;
  // Carries one run out; by default a thread "agent-check" that looks at it.
  std::function<void(std::shared_ptr<Started>, RunKey, DueRun)> start;
};

// At most one due run per stream, in listing order.
std::vector<DueRun> due_runs(qv_model::Locked<Engine>& engine, std::uint64_t now_ms, const Hooks& hooks);

// Starts the runs that are not started yet and whose checkout is on their branch; the keys it started.
std::vector<RunKey> start_due(std::vector<DueRun> due, const std::shared_ptr<Started>& started, const Hooks& hooks);

// One run: judged by the system when the check names finding kinds, answered
// by its own script when a pending verdict is looked at again, else (or with
// what they found) by the stream's agent. A busy agent is the one error the
// caller acts on.
HubResult<void> look(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, Sink& sink,
                     const std::string& stream, const std::string& workspace, review::CheckRun run,
                     const PollLimits& limits = {});

// The thread's body, with the program's hooks: passes until every waker is gone. After a pass that
// left no due run unstarted, a period passes only when the engine's change
// mark moved, a started run was forgotten, or a status changes by time.
void schedule(qv_model::Locked<Engine>& engine, const Hooks& hooks, engine::wake::WakeReceiver& receiver,
              std::chrono::milliseconds period = kChecksPeriod, std::chrono::milliseconds gap = kChecksGap);

class CheckService {
 public:
  // Starts the thread "checks"; failing to is fatal, with the text of `spawned`.
  static CheckService start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<AgentHub> hub,
                            std::shared_ptr<Sink> sink);
  // The service once the system started the thread, or refused it: "spawn checks thread".
  static std::expected<CheckService, std::string> spawned(engine::wake::Waker waker, bool started);
  void wake() const { waker_.wake(); }
  const engine::wake::Waker& waker() const { return waker_; }

 private:
  explicit CheckService(engine::wake::Waker waker) : waker_(std::move(waker)) {}
  engine::wake::Waker waker_;
};

}  // namespace qv_client_core::checks
