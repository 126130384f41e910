/*
 * Decides when a stream that met conflicts should have them resolved, and judges the result
 * afterwards. Two settings per stream carry the state: a wait, which due_resolution reads and
 * finish_resolution removes, and a requeue mark, which survives only a resolution that was
 * reported and holds up in the checkout. Functions taking a plain Engine expect the caller to hold
 * its lock; finish_resolution takes the lock itself, in short blocks with the git work between
 * them.
 */
#include "qv_client_core/land/resolution.hpp"

#include <variant>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_client_core/track/observe.hpp"
#include "qv_git/replay.hpp"

namespace qv_client_core::land {

namespace {

std::string comma_joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += (all.empty() ? "" : ", ") + text;
  return all;
}

}  // namespace

std::string requeue_key(std::string_view stream) { return "requeue:" + std::string(stream); }
std::string adopted_key(std::string_view stream) { return "adopted:" + std::string(stream); }

// Returns the first problem found, worded to fit inside a sentence, or nothing. Nothing also
// covers a target or merge base that could not be read, so it means no problem was seen rather
// than a proven success.
std::optional<std::string> check_resolution(const qv_git::Repo& checkout, const review::CheckRun& run) {
  if (auto operation = checkout.operation(); operation && *operation) {
    return "a " + **operation + " is still in progress";
  }
  auto target = checkout.resolve(run.target);
  if (!target || !*target) return std::nullopt;
  auto base = checkout.merge_base((*target)->text(), "HEAD");
  if (!base || !*base) return std::nullopt;
  // On top means that the merge base is the target itself. If the target has moved from A to B and
  // the branch still starts at A, the merge base is A, not B, and the rebase is incomplete.
  if (**base != **target) return "the branch is not on top of " + run.target;
  auto marked = checkout.leftover_conflict_markers((*target)->text(), "HEAD");
  if (marked && !marked->empty()) return "conflict markers are left in " + comma_joined(*marked);
  return std::nullopt;
}

// Runs in a fixed order: observe the checkout, end the wait, read the reported result, examine the
// checkout, settle the mark and the gate, then observe again. A missing folder skips the git
// steps, while the wait and the mark are still handled.
EngineResult<void> finish_resolution(qv_model::Locked<Engine>& engine, const std::string& stream,
                                     const review::CheckRun& run, const std::optional<std::string>& turn) {
  std::optional<std::string> folder;
  {
    auto held = engine.lock();
    auto repo = held->driver_repo(stream);
    // The wait is removed on this path too, so a stream whose checkout cannot be looked up does
    // not stay waiting.
    if (!repo) {
      (void)land::done_resolving(*held, stream);
      return std::unexpected(repo.error());
    }
    folder = *repo;
  }
  // The rebased head is recorded before the wait goes: the queue must not take the end of the wait for
  // the approved head from before the rebase being ready again. A failed look is made again below.
  if (folder) (void)track::observe(engine, *folder, now_ms());
  bool reported = false;
  {
    auto held = engine.lock();
    // Dropped before anything is looked at, so a failure later does not bring the wait back.
    if (auto done = land::done_resolving(*held, stream); !done) return done;
    auto status = review::review_status(*held, stream, now_ms());
    if (!status) return std::unexpected(status.error());
    const auto& resolution = status->resolution;
    // When a turn is given, a pass from another turn does not count, so an older success cannot
    // stand in for this one.
    reported = resolution && resolution->state == "pass" && (!turn || resolution->turn == *turn);
  }
  std::optional<std::string> problem;
  if (folder) {
    if (auto checkout = qv_git::Repo::open(*folder)) {
      // The checkout's own lock, not the engine's, keeps the window's git work off it between the look and the verdict.
      auto still = track::checkout_locks().hold(checkout->root());
      problem = check_resolution(*checkout, run);
    }
  }
  {
    auto held = engine.lock();
    // A reported and clean resolution keeps the mark and records nothing. A reported one with a
    // problem loses the mark and gets a failed gate result. One that was not reported only loses
    // the mark.
    if (!reported || problem) {
      if (auto cleared = land::set_requeue(*held, stream, false); !cleared) return cleared;
    }
    if (reported && problem) {
      qv_model::GateResult failed{
          .gate = run.rule.name,
          .head = run.head,
          .verdict = "fail",
          .summary = "Its agent reported the conflicts resolved, but " + *problem + "; it needs you.",
          .turn_id = turn,
      };
      if (auto recorded = held->record(stream, failed, TxnId::new_(), now_ms()); !recorded) {
        return std::unexpected(recorded.error());
      }
    }
  }
  if (folder) {
    // Unlike the first look, a failure here is returned to the caller.
    if (auto looked = track::observe(engine, *folder, now_ms()); !looked) return std::unexpected(looked.error());
  }
  return {};
}

EngineResult<void> wait_to_resolve(Engine& engine, std::string_view stream, const review::Waiting& waiting) {
  if (auto written = engine.store().set_setting(review::wait_key(stream), review::waiting_json(waiting)); !written) {
    return std::unexpected(EngineError::store(written.error()));
  }
  return {};
}

EngineResult<void> done_resolving(Engine& engine, std::string_view stream) {
  if (auto deleted = engine.store().set_setting(review::wait_key(stream), std::nullopt); !deleted) {
    return std::unexpected(EngineError::store(deleted.error()));
  }
  return {};
}

// Off removes the setting instead of writing a value, because requeue tests only whether one is
// stored.
EngineResult<void> set_requeue(Engine& engine, std::string_view stream, bool on) {
  std::optional<std::string_view> value;
  if (on) value = "1";
  if (auto written = engine.store().set_setting(requeue_key(stream), value); !written) {
    return std::unexpected(EngineError::store(written.error()));
  }
  return {};
}

// A failed read counts as no mark.
bool requeue(Engine& engine, std::string_view stream) {
  auto stored = engine.store().setting(requeue_key(stream));
  return stored && *stored;
}

// Returns the run to start now, or nothing while there is no cause for one. A wait without
// target_was is due at once. Otherwise the target must have moved, and the stream's commits are
// replayed on its new tip to see whether the conflict is still there.
std::optional<review::CheckRun> due_resolution(Engine& engine, std::string_view stream) {
  auto waiting = review::resolving(engine, stream);
  if (!waiting) return std::nullopt;
  auto run = review::resolve_run(engine, stream, waiting->files);
  if (!run) return std::nullopt;
  if (!waiting->target_was) return std::move(*run);
  auto found = engine.log(stream);
  // Past this point the stream's repository is needed, so only the owner goes on.
  if (!found || !owned(**found, engine.device(), engine.account())) return std::nullopt;
  auto folder = engine.stream_repo(stream);
  if (!folder || !*folder) return std::nullopt;
  auto repo = qv_git::Repo::open(**folder);
  if (!repo) return std::nullopt;
  // Until the target moves, what it conflicted with has not landed.
  auto target = repo->resolve(run->target);
  if (!target || !*target || (*target)->text() == *waiting->target_was) return std::nullopt;
  auto base = repo->merge_base((*target)->text(), run->head);
  if (!base || !*base) return std::nullopt;
  auto replayed = qv_git::replay::replay_commits(*repo, (*base)->text(), run->head, (*target)->text());
  // A replay that fails outright is treated like a conflict, so the run still goes ahead. If the
  // target moved from A to B and the commits replay on B without conflict, the wait is removed and
  // no run is returned.
  if (!replayed || std::holds_alternative<qv_git::replay::Conflict>(*replayed)) return std::move(*run);
  // What it conflicted with is gone; the stream goes back into the queue without its agent.
  (void)done_resolving(engine, stream);
  return std::nullopt;
}

}  // namespace qv_client_core::land
