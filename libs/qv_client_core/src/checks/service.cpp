/*
 * Runs due checks in the background. schedule loops on the service's thread: due_runs picks at
 * most one run for each stream, start_due holds back those that cannot begin yet, and each started
 * run goes through look on a detached thread. Started, shared by the loop and those threads,
 * remembers the begun keys and gives one back only when the agent was busy. A hook left empty is
 * skipped.
 */
#include "qv_client_core/checks/service.hpp"

#include <algorithm>
#include <system_error>

#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/land/queue/lease.hpp"
#include "qv_client_core/land/resolution.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::checks {
namespace {

// Whether the checkout is on the run's own branch; a queue candidate is built elsewhere and needs no checkout of it.
bool checkout_on(const DueRun& due) {
  if (due.run.queue_branch) return true;
  auto repo = qv_git::Repo::open(due.workspace);
  if (!repo) return false;
  auto branch = repo->branch();
  // False if the branch cannot be read, if there is none, or if it is another one; start_due then
  // leaves the run for a later pass.
  return branch && *branch && **branch == due.run.branch;
}

// The hooks a running program has: the leases this computer holds, the engine's due conflict resolutions, the hub's own busy test.
Hooks program_hooks(const std::shared_ptr<qv_model::Locked<Engine>>& engine, const std::shared_ptr<AgentHub>& hub,
                    const std::shared_ptr<Sink>& sink) {
  Hooks hooks;
  hooks.works_on = [](const qv_model::DeviceId& device, std::string_view stream) { return land::queue::works_on(device, stream); };
  hooks.lease_changes = [] { return land::queue::lease_changes(); };
  hooks.due_resolution = [](Engine& engine, std::string_view stream) { return land::due_resolution(engine, stream); };
  hooks.resolution_waits = [](Engine& engine, std::string_view stream) { return review::resolving(engine, stream).has_value(); };
  hooks.is_busy = [hub](const std::string& stream) { return hub->is_busy(stream); };
  // The thread shares ownership of engine, hub and sink, so they outlive its look even if the
  // service has stopped by then.
  hooks.start = [engine, hub, sink](std::shared_ptr<Started> started, RunKey key, DueRun due) {
    try {
      qv_model::spawn_detached("agent-check", [engine, hub, sink, started, key = std::move(key),
                                               due = std::move(due)]() mutable {
        started->looked(key, look(*engine, hub, *sink, due.stream, due.workspace, std::move(due.run)));
      });
    } catch (const std::system_error&) {
      // The key stays: the run is not tried again while the program runs.
    }
  };
  return hooks;
}

}  // namespace

// Rechecks of one head due at 5000 and at 9000 get two keys, so both can start; a first run keeps
// one key however its due time moves.
RunKey key_of(const std::string& stream, const review::CheckRun& run) {
  return RunKey{.stream = stream, .check = run.rule.name, .head = run.head, .recheck_at = run.again ? run.due_ms : std::nullopt};
}

bool Started::has(const RunKey& key) { return keys_.lock()->contains(key); }
void Started::add(RunKey key) { keys_.lock()->insert(std::move(key)); }
// Success and errors other than Busy leave the key in place, so a failed run is not started over
// and over.
void Started::looked(const RunKey& key, const HubResult<void>& outcome) {
  if (!outcome && outcome.error().kind() == HubError::Kind::Busy) forget(key);
}
// Erased before counting, so a pass that sees the new count also finds the key gone.
void Started::forget(const RunKey& key) {
  keys_.lock()->erase(key);
  forgotten_.fetch_add(1);
}

// The stream list is copied under one short lock and each stream is examined under a fresh one, so
// other threads can use the engine in between.
std::vector<DueRun> due_runs(qv_model::Locked<Engine>& engine, std::uint64_t now_ms, const Hooks& hooks) {
  std::vector<StreamSummary> streams;
  std::optional<qv_model::DeviceId> device;
  {
    auto locked = engine.lock();
    streams = locked->streams();
    device = locked->device();
  }
  std::vector<DueRun> due;
  for (const StreamSummary& stream : streams) {
    if (stream.landed || stream.earlier) continue;
    // Asked without the engine lock: the lease table has a lock of its own.
    const bool lease = hooks.works_on && hooks.works_on(*device, stream.id);
    if (!stream.own && !lease) continue;
    auto locked = engine.lock();
    std::optional<DueRun> chosen;
    if (stream.own) {
      if (!stream.repo) continue;
      // The first run allowed here wins: without the lease, a queue check listed first is passed
      // over for an ordinary one listed second. A failed lookup counts as no check.
      if (auto runs = review::due_checks(*locked, stream.id, now_ms)) {
        for (review::CheckRun& run : *runs) {
          if (run.rule.run == "queue" && !lease) continue;
          chosen = DueRun{stream.id, *stream.repo, std::move(run)};
          break;
        }
      }
      // Asked last, so a due resolution replaces the check chosen above. That check gets no key
      // and can come up again.
      if (hooks.due_resolution) {
        if (auto resolution = hooks.due_resolution(*locked, stream.id)) {
          chosen = DueRun{stream.id, *stream.repo, std::move(*resolution)};
        }
      }
    } else {
      auto workspace = history::diff::review_workspace(*locked, stream.id);
      if (!workspace) continue;
      if (auto runs = review::due_queue_checks(*locked, stream.id, now_ms); runs && !runs->empty()) {
        chosen = DueRun{stream.id, *workspace, std::move(runs->front())};
      }
    }
    if (chosen) due.push_back(std::move(*chosen));
  }
  return due;
}

// Returns the keys it began. Runs passed over are not added to started, which is how schedule
// knows that something still waits.
std::vector<RunKey> start_due(std::vector<DueRun> due, const std::shared_ptr<Started>& started, const Hooks& hooks) {
  std::vector<RunKey> begun;
  for (DueRun& run : due) {
    if (hooks.is_busy && hooks.is_busy(run.stream)) continue;  // comes up again once the agent is free
    RunKey key = key_of(run.stream, run.run);
    if (started->has(key)) continue;
    if (!checkout_on(run)) continue;  // waits for the checkout to be on its branch
    // Added before the hook runs: its thread may meet a busy agent at once, and forget must find
    // the key. Added afterwards, the key would stay and block the run.
    started->add(key);
    begun.push_back(key);
    if (hooks.start) hooks.start(started, std::move(key), std::move(run));
  }
  return begun;
}

// Tries to settle the run without the agent, and asks the hub only if that recorded no result.
HubResult<void> look(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, Sink& sink,
                     const std::string& stream, const std::string& workspace, review::CheckRun run,
                     const PollLimits& limits) {
  std::optional<Ended> ended;
  // An architecture rule is judged here even on a repeat and is not polled. The first run of a
  // polled rule goes straight to the agent.
  if (run.rule.architecture) {
    ended = judge_architecture(engine, sink, stream, run);
  } else if (run.again && run.rule.poll) {
    ended = poll(engine, sink, stream, workspace, run, limits);
  }
  if (ended && ended->kind == Ended::Kind::recorded) return {};
  // A note settles nothing; it travels with the run to the agent.
  if (ended && ended->kind == Ended::Kind::note) run.note = std::move(ended->note);
  auto ran = hub->run_check(stream, run, land::check_ends());
  if (ran) return {};
  // Busy is kept from the sink because the run will come up again. Other failures are final for
  // this key, so they are shown.
  if (ran.error().kind() != HubError::Kind::Busy) {
    sink.turn_finished(TurnOutcome::failed(stream, "check " + run.rule.name + " could not run: " + ran.error().text()));
  }
  return std::unexpected(ran.error());
}

void schedule(qv_model::Locked<Engine>& engine, const Hooks& hooks, engine::wake::WakeReceiver& receiver,
              std::chrono::milliseconds period, std::chrono::milliseconds gap) {
  // Looks at: the due runs not started yet (a busy agent, a checkout off its
  // branch) and the conflict resolutions waiting for their target to move,
  // every period; with none, the engine's change mark, the runs forgotten for
  // a busy agent, the queue leases gained or lost, and the next time a status
  // changes by itself.
  auto started = std::make_shared<Started>();
  // Locks the engine itself, so it is called only where the loop holds no engine lock.
  auto mark = [&] {
    std::vector<std::uint64_t> mark = engine.lock()->change_mark();
    mark.push_back(started->forgotten());
    mark.push_back(hooks.lease_changes ? hooks.lease_changes() : 0);
    return mark;
  };
  engine::wake::Quiet quiet;
  // Starts as woken so that the first turn looks at once.
  engine::wake::WakeReceiver::Wait waited = engine::wake::WakeReceiver::Wait::woken;
  while (true) {
    const auto began = std::chrono::steady_clock::now();
    if (waited == engine::wake::WakeReceiver::Wait::woken || quiet.due(mark(), now_ms())) {
      std::vector<DueRun> due = due_runs(engine, now_ms(), hooks);
      // Taken now because start_due consumes the runs.
      std::vector<RunKey> keys;
      for (const DueRun& run : due) keys.push_back(key_of(run.stream, run.run));
      start_due(std::move(due), started, hooks);
      // A key still absent was passed over by start_due, or already given back by a thread that
      // met a busy agent.
      bool waiting = std::ranges::any_of(keys, [&](const RunKey& key) { return !started->has(key); });
      if (!waiting && hooks.resolution_waits) {
        auto held = engine.lock();
        // Once one stream waits, the hook is not asked about the rest.
        for (const StreamSummary& stream : held->streams()) waiting = waiting || (stream.own && hooks.resolution_waits(*held, stream.id));
      }
      const std::optional<std::uint64_t> next_break = review::next_time_break(*engine.lock(), now_ms());
      quiet.passed(waiting ? std::nullopt : std::optional(mark()), next_break);
    }
    waited = engine::wake::paced_wait(receiver, period, began, gap);
    if (waited == engine::wake::WakeReceiver::Wait::closed) return;
  }
}

std::expected<CheckService, std::string> CheckService::spawned(engine::wake::Waker waker, bool started) {
  if (!started) return std::unexpected(std::string("spawn checks thread"));
  return CheckService(std::move(waker));
}

// The thread's function owns the engine and the receiver, because schedule holds only references
// to them while it runs. The thread ends once the receiver reports closed.
CheckService CheckService::start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<AgentHub> hub,
                                 std::shared_ptr<Sink> sink) {
  auto [waker, receiver] = engine::wake::channel();
  return engine::wake::start_service<CheckService>(
      "checks", std::move(waker),
      [engine = std::move(engine), hub = std::move(hub), sink = std::move(sink),
       receiver = std::move(receiver)]() mutable { schedule(*engine, program_hooks(engine, hub, sink), receiver); });
}

}  // namespace qv_client_core::checks
