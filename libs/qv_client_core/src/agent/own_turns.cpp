// Turns the agent starts itself: updates that come while no turn is under way
// become a turn of their own, which ends once the agent has gone quiet or an
// author's turn needs the slot.

#include "qv_client_core/agent/own_turns.hpp"

#include <thread>

#include "live_work.hpp"
#include "turn_start.hpp"
#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_client_core/agent/follow_ups.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/open_questions.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/agent/turn_places.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::agent {

namespace {

using namespace std::chrono_literals;

constexpr auto kLook = 250ms;

// What subagents or workflows changed since the previous turn belongs to this
// one: it starts from the stream's ref as the previous turn left it, with no
// snapshot of its own. None when the ref names no readable commit.
std::optional<BeforeTurn> ref_as_before(const qv_git::Repo& repo, const std::string& ref) {
  auto commit = repo.resolve_commit(ref);
  if (!commit || !*commit) return std::nullopt;
  auto tree = repo.tree_of((*commit)->text());
  if (!tree) return std::nullopt;
  BeforeTurn before{.snapshot = qv_git::snapshot::Snapshot{.commit = **commit, .tree = *tree}};
  if (auto at = repo.head_and_branch()) {
    before.head = at->first;
    before.branch = at->second;
  }
  return before;
}

}  // namespace

void OwnTurns::start(const std::string& stream) {
  try {
    qv_model::spawn_detached("agent-own-turn", [hub = hub_.shared_from_this(), stream] { hub->own_turns().run(stream); });
  } catch (const std::system_error&) {
    std::shared_ptr<Slot> slot = hub_.slots().of(stream);
    if (slot) slot->handler->wake_pending.store(false);
  }
}

void OwnTurns::run(const std::string& stream) {
  std::shared_ptr<Slot> slot = hub_.slots().of(stream);
  if (!slot) return;
  TurnHandler& handler = *slot->handler;
  auto closing = [&] {
    handler.wake_pending.store(false);
    // Updates that came after the turn took the waiting ones ask for the next turn.
    if (handler.updates_waiting() && !handler.wake_pending.exchange(true)) start(stream);
  };
  // The slot is taken and marked the agent's own, and later let go, under the
  // lock a message holds to tell whether the stream is free: a message never
  // finds the slot taken by a turn not yet (or no longer) marked its own, and
  // so refused as if an author's turn ran.
  bool claimed = core_.streams.with(stream, [&](StreamRecord&) {
    if (!slot->claim(false)) return false;
    handler.yield_requested.store(false);
    handler.own_turn.store(true);
    return true;
  });
  if (!claimed) {
    // Another turn holds the slot and takes the updates when it begins; the
    // pause keeps this from asking again at once while it has not yet begun.
    std::this_thread::sleep_for(kLook);
    closing();
    return;
  }
  auto let_go = [&] {
    core_.streams.with(stream, [&](StreamRecord&) {
      handler.own_turn.store(false);
      slot->busy.store(false);
    });
  };
  // Until its end is told, a turn started meanwhile is left to this thread, which hands it on
  // after the telling.
  auto end_telling = [&] { return hub_.follow_ups().become_runner(stream); };
  auto failed = [&](const HubError& error) {
    bool runs_next = end_telling();
    let_go();
    core_.sink->turn_finished(TurnOutcome::failed(stream, error.text()));
    if (runs_next) hub_.follow_ups().run_next(stream);
    closing();
  };
  auto place = hub_.places().turn_place(stream);
  if (!place) return failed(place.error());
  const TxnId txn = TxnId::new_();
  const std::string turn_id = txn.to_string();
  const std::string ref = qv_git::snapshot::stream_ref(stream);
  std::optional<BeforeTurn> from_ref;
  if (place->repo && worked_since(hub_, stream, slot, handler.finished_ms.load())) {
    from_ref = ref_as_before(*place->repo, ref);
  }
  BeforeTurn before = from_ref ? std::move(*from_ref) : hub_.places().snapshot_before(stream, place->repo, ref, turn_id, txn);
  std::vector<qv_model::ConfigChoice> config = current_choices(slot->state->lock()->config);
  // An own turn sends no stream context: what it told the session stands.
  qv_model::TurnStart start = turn_start(turn_id, *slot, before, std::move(config), true, {});
  if (auto recorded = core_.record(stream, start, txn); !recorded) return failed(recorded.error());
  handler.begin(turn_id, txn, false);
  core_.sink->stream_changed(stream);

  // Looks at: the agent's own turn, only while it runs: when the agent last
  // spoke, its open calls and helpers, all in memory; the turn ends with it.
  for (;;) {
    if (handler.yield_requested.load()) break;
    std::uint64_t now = now_ms();
    std::uint64_t heard = handler.heard_ms.load();
    std::uint64_t quiet = heard > now ? 0 : now - heard;
    auto turn = handler.activity();
    bool calls_open = turn && turn->open_calls > 0;
    if (quiet >= static_cast<std::uint64_t>(core_.own_turn_quiet.load().count()) && !calls_open && running_subagents(*slot) == 0) break;
    std::this_thread::sleep_for(kLook);
  }

  WrittenFiles written = handler.finish();
  std::optional<qv_git::snapshot::Snapshot> end;
  std::uint64_t changes = 0;
  std::optional<std::string> git_failure = before.error;
  if (place->repo && before.snapshot) {
    auto finished = hub_.places().finish_turn_with(stream, *place->repo, ref, *before.snapshot, turn_id, txn, written,
                                          std::nullopt, before.ref_moved);
    if (finished) {
      end = std::move(finished->first);
      changes = finished->second;
    } else if (!git_failure) {
      git_failure = finished.error().text();
    }
  }
  std::vector<std::string> skipped = skipped_of(before.snapshot, end, git_failure);
  qv_model::TurnEnd turn_end{
      .turn_id = turn_id,
      .snapshot_after = end ? std::optional(end->commit.text()) : std::nullopt,
      .stop_reason = "end_turn",
      .skipped = skipped,
      .last_message_id = *handler.message_id.lock(),
  };
  if (auto recorded = core_.record(stream, turn_end, txn); !recorded) return failed(recorded.error());
  core_.sink->stream_changed(stream);
  bool runs_next = end_telling();
  // Cleared before the end is told, so whoever hears it finds the turn over.
  let_go();
  hub_.questions().watch_questions(stream);
  core_.finished(stream, turn_id);
  core_.sink->turn_finished(TurnOutcome{.stream = stream,
                                        .turn = turn_id,
                                        .stop_reason = "end_turn",
                                        .changed_files = changes,
                                        .skipped = std::move(skipped)});
  if (runs_next) hub_.follow_ups().run_next(stream);
  closing();
}

}  // namespace qv_client_core::agent
