#pragma once
// What the hub holds of each stream, in one record per stream behind one lock.
//
// The locks the hub and its pieces take, outermost first. A thread holding one
// of them takes only locks further down the list, never one above it:
//
//  1. "start gate", one per stream (slots): held while an agent starts for the
//     stream's slot, so that one start runs at a time. The start takes every
//     lock below, and tells the sink of the new session under its "session lock".
//  2. "turn lock" of a turn handler: held while an update of the agent is
//     recorded, under which the handler takes the engine lock, its "session
//     lock", "runs lock", "message lock" and "lost lock" and the stream's
//     "workflows lock", and tells the sink. The window's sink asks the hub about
//     the stream's requests then (the engine lock, then the streams lock).
//  3. "engine lock": the store and the streams' logs, and the streams' run
//     tables (live runs). Under it the hub takes only the streams lock, to write
//     a stream's background work as the record holds it at that moment.
//  4. "snapshot ref lock", one per checkout (track::snapshot_ref_locks): held
//     from a stream's snapshot ref's reading to its move, while git runs; the
//     snapshot the ref moved to is kept under it in the streams lock. It is never
//     taken under the engine lock, nor the engine lock under it. The git
//     commands' and the landings' "checkout lock" (track::checkout_locks) is
//     theirs: no lock of the hub is held when a check's end takes it.
//  5. "streams lock" (this file): the records below. Nothing is done under it
//     but reading and changing them, and claiming a slot (qv_agent's
//     stopping::Slot, whose "claim lock" comes below it). No agent is asked, no
//     git runs, no store is written, no sink is told and no slot or coming turn
//     is let go under it (their ends take locks again): what goes is moved out
//     and let go after, what is to be stopped is stopped after.
//  6. Leaves, under which nothing else is taken: the slot's "claim lock", the
//     agent start's "starting lock", "relayed lock" (relayed turns), "repos
//     lock" (turn places), "given lock" (what start-up gives), "permissions
//     lock", a session's "session lock" (only the window is told of the new
//     session under it), a handler's "message lock", "lost lock" and "runs
//     lock", "workflows lock", "outcome lock" (a steered prompt's record) and a
//     nudge watcher's stop. The summarizers are asked with no lock held.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv_agent/client.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/subagents.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core {
class ComingTurn;
}  // namespace qv_client_core

namespace qv_client_core::agent {

// What the hub holds of one stream. Each part is changed by the piece of the
// hub named beside it, in that piece's file; any piece reads it.
struct StreamRecord {
  // slots: the stream's live agent, and the one a check run has apart from it.
  struct Slots {
    std::shared_ptr<Slot> slot;
    std::shared_ptr<qv_model::Locked<std::monostate>> start_gate;
    // A check run holds the stream from the moment its agent starts; `check` is its agent once started.
    bool checking = false;
    std::shared_ptr<Slot> check;
    bool opening = false;  // `open_session` starts the agent on a thread
  } slots;

  // coming turns: the turn runs that have not claimed their slot yet, whether
  // a cancel came meanwhile (the claim honours it), and the agent one of them
  // is starting, which a cancel stops.
  struct Coming {
    int runs = 0;
    bool cancelled = false;
    std::shared_ptr<qv_agent::client::Starting> starting;
  } coming;

  // follow-ups: the messages waiting for the agent, whether the stream's turn
  // thread will still look at them after telling its turn's end (a turn left to
  // that thread is not started beside it, or the next turn could reach the
  // window before the end of the one before), and a turn started while that
  // thread still told its end, which it runs next with the waiting messages;
  // its mark keeps the stream busy until then.
  struct Queue {
    std::vector<Queued> waiting;
    bool runner = false;
    std::shared_ptr<ComingTurn> handed;
  } queue;

  // What the stream's next turn is told it comes from: the background work
  // whose end woke it (its commands, the turn that left them running), set by
  // background work; the detour it does again (its id, the note told to the
  // agent), set by detours. The turn takes them from those pieces.
  std::optional<std::pair<std::string, std::string>> woken;
  std::optional<std::pair<std::string, std::string>> redoing;
  // continuing: work the next turn waits for, as the activity names it.
  std::optional<std::string> preparing;

  // background work: the processes the agent left running, and whether a thread watches them.
  struct Background {
    std::vector<background::BackgroundTask> tasks;
    bool watching = false;
  } background;

  // open questions: a thread waits for the agent to go idle to move them.
  bool settling = false;
  // teammates' requests: those whose answer was started; one refused as busy comes out again.
  std::set<std::string> tried;

  // turn places: the snapshot the stream's ref was last moved to here, which
  // spares asking git for it at the next turn; the ref's compare-and-set
  // catches any other writer.
  struct KnownSnapshot {
    qv_git::Oid commit;
    qv_git::Oid tree;
  };
  std::optional<KnownSnapshot> known;

  // live runs: the workflows the stream's agents launched, shared with its turn handlers.
  std::shared_ptr<subagents::Workflows> followed;
};

// The records of every stream, behind the "streams lock".
class StreamRecords {
 public:
  // `look(record)` under the lock, on the stream's record (made on first use).
  // It only reads and changes the record: see the lock order above.
  template <class F>
  decltype(auto) with(const std::string& stream, F&& look) {
    auto records = records_.lock();
    return std::forward<F>(look)((*records)[stream]);
  }
  // Waits, the lock let go meanwhile, until `ready(record)` holds or `deadline` passes.
  template <class F>
  void wait_until(const std::string& stream, std::chrono::steady_clock::time_point deadline, F&& ready) {
    auto records = records_.lock();
    records.wait_until(changed_, deadline, [&](auto& all) { return ready(all[stream]); });
  }
  // Wakes those that wait for a record to change.
  void changed() { changed_.notify_all(); }

 private:
  qv_model::Locked<std::map<std::string, StreamRecord>> records_{"streams lock"};
  std::condition_variable changed_;
};

}  // namespace qv_client_core::agent
