/*
 * Takes one look at a checkout: reads its branch, target and refs, plans what changed in the
 * streams followed there, records that in the engine, and returns the checkout's state with the
 * ids of the changed streams. The plan and the search for renamed or vanished branches run without
 * the engine lock, which is taken only for short stretches of reading and recording. Plan records
 * are written before vanished branches are judged, because a landing recorded in the same look
 * decides whether a missing branch counts as gone.
 */
#include "qv_client_core/track/observe.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "qv_client_core/review/personal.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_client_core/track/followed.hpp"
#include "qv_client_core/track/plan.hpp"
#include "qv_client_core/track/seen_late.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track {

// Compares each stream's recorded branch_gone with the refs as they are now and gives at most one
// outcome per stream: renamed, back or gone. A stream whose record already agrees gives none.
qv_git::Result<std::vector<std::pair<std::string, engine::track::Went>>> branches_come_or_gone(
    const engine::track::Checkout& checkout, const std::vector<engine::track::HereStream>& here, bool current_free) {
  std::vector<std::pair<std::string, engine::track::Went>> went;
  if (here.empty()) return went;
  const qv_git::Repo& repo = checkout.repo;
  auto remotes = repo.remote_names();
  if (!remotes) return std::unexpected(remotes.error());
  auto refs = engine::track::refs_of(checkout);
  if (!refs) return std::unexpected(refs.error());
  for (const engine::track::HereStream& stream : here) {
    // A name from a record reaches git only once git takes it as a branch name.
    if (!checked_branch(repo, stream.branch)) continue;
    auto local = refs->find("refs/heads/" + stream.branch);
    if (!local) return std::unexpected(local.error());
    if (!*local) {
      std::vector<std::string> candidates;
      // The checked-out branch can be the new name only when no stream claims it and it is not the
      // target. It goes in first, so it is tried before the branches found by head.
      if (current_free && checkout.branch && !checkout.on_target) candidates.push_back(*checkout.branch);
      // Branches holding the recorded head are searched only while the stream is not yet marked
      // gone, so a branch long gone does not cost this git run on every look.
      if (stream.head && !stream.branch_gone) {
        if (auto head = qv_git::Oid::parse(*stream.head)) {
          auto holding = repo.branches_holding(head->text());
          if (!holding) return std::unexpected(holding.error());
          candidates.insert(candidates.end(), holding->begin(), holding->end());
        }
      }
      std::optional<std::string> renamed;
      for (const std::string& candidate : candidates) {
        if (candidate == stream.branch) continue;
        auto from = repo.renamed_from(candidate, stream.branch);
        if (!from) return std::unexpected(from.error());
        if (*from) {
          renamed = candidate;
          break;
        }
      }
      // A rename settles the stream: the remotes are not asked, and the old name is not reported
      // gone as well.
      if (renamed) {
        went.emplace_back(stream.stream, engine::track::Went{engine::track::Went::Kind::Renamed, std::move(*renamed)});
        continue;
      }
    }
    // A remote-tracking copy is enough to exist. With refs/heads/topic deleted but
    // refs/remotes/origin/topic present, the branch is not gone.
    bool exists = local->has_value();
    for (std::size_t i = 0; !exists && i < remotes->size(); ++i) {
      auto remote = refs->find("refs/remotes/" + (*remotes)[i] + "/" + stream.branch);
      if (!remote) return std::unexpected(remote.error());
      exists = remote->has_value();
    }
    if (exists && stream.branch_gone)
      went.emplace_back(stream.stream, engine::track::Went{engine::track::Went::Kind::Back, {}});
    if (!exists && !stream.branch_gone)
      went.emplace_back(stream.stream, engine::track::Went{engine::track::Went::Kind::Gone, {}});
  }
  return went;
}

// Takes the engine lock itself, up to four times, and lets go of it between the steps.
EngineResult<Look> look(qv_model::Locked<Engine>& engine, std::string_view path, std::uint64_t now_ms) {
  auto opened = qv_git::Repo::open(std::string(path));
  if (!opened) return std::unexpected(EngineError::git(opened.error()));
  // Every writer of a stream's head record looks through here, one at a time per checkout.
  auto one_look = look_locks().hold(opened->root());
  // Reads made every few seconds never start the checkout's own monitor command.
  engine::track::Checkout checkout{.repo = opened->without_fsmonitor(),
                                   .workspace = qv_model::utf8::lossy(opened->root().string())};
  const qv_git::Repo& repo = checkout.repo;
  // The work tree's status is its own git run, which needs nothing this look reads or writes.
  std::optional<qv_git::Result<std::string>> digest;
  // Declared after `digest` and the checkout it reads, so on an early return the thread is joined
  // before either is destroyed. Until the join below, `digest` belongs to that thread.
  std::jthread digesting([&] { digest = repo.status_digest(); });
  auto branch = repo.branch();
  if (!branch) return std::unexpected(EngineError::git(branch.error()));
  checkout.branch = std::move(*branch);
  auto target = repo.default_target();
  if (!target) return std::unexpected(EngineError::git(target.error()));
  checkout.target = std::move(*target);
  auto identity = repo.identity();
  if (!identity) return std::unexpected(EngineError::git(identity.error()));
  checkout.key = std::move(identity->key);
  checkout.remote = std::move(identity->url);
  // Needs both the branch and the target, so it comes after the two reads above.
  checkout.on_target = qv_client_core::engine::workspace::on_target(checkout.branch, checkout.target);

  std::vector<std::string> changed;
  std::optional<std::string> personal;
  std::optional<std::string> stream;
  std::vector<engine::track::Followed> followed;
  std::vector<engine::track::HereStream> here;
  {
    auto locked = engine.lock();
    personal = review::personal::personal_policy_text(*locked, checkout.key);
    auto pending = track::pending(*locked, checkout.workspace);
    if (!pending) return std::unexpected(pending.error());
    // `waiting` is only a view, so `pending` stays in scope through both calls that use it.
    std::optional<std::string_view> waiting;
    if (*pending) waiting = **pending;
    auto found = track::checkout_stream(*locked, checkout, waiting, now_ms, changed);
    if (!found) return std::unexpected(found.error());
    stream = std::move(*found);
    auto streams = track::followed_streams(*locked, checkout, waiting, now_ms, changed);
    if (!streams) return std::unexpected(streams.error());
    followed = std::move(streams->first);
    here = std::move(streams->second);
  }
  // One read of the branches serves the plan and the branches come or gone.
  if (!followed.empty() || !here.empty()) {
    // Read after the engine is unlocked, and skipped when both lists are empty, as plan() and
    // branches_come_or_gone() then return before they need refs.
    auto refs = engine::track::branch_refs(repo);
    if (!refs) return std::unexpected(EngineError::git(refs.error()));
    checkout.refs = std::move(*refs);
  }

  auto planned = plan(checkout, followed, std::move(personal));
  if (!planned) return std::unexpected(EngineError::git(planned.error()));
  if (!planned->heads.empty()) {
    auto locked = engine.lock();
    for (auto& [id, head] : planned->heads) {
      auto noted = review::note_branch_head(*locked, id, std::move(head), now_ms);
      if (!noted) return std::unexpected(noted.error());
      // A stream joins `changed` only when the engine reports that the head was news to it.
      if (*noted) engine::track::note_changed(changed, id);
    }
  }
  if (!planned->records.empty()) {
    auto locked = engine.lock();
    for (const engine::track::StreamPlan& record : planned->records) {
      // These records must be written before the is_landed check further down, which relies on
      // them.
      auto recorded = track::record_plan(*locked, record.stream, record.branch, checkout.target, record, now_ms);
      if (!recorded) return std::unexpected(recorded.error());
      if (*recorded) engine::track::note_changed(changed, record.stream);
    }
  }

  // The current branch counts as free when the checkout is on one and no stream was found for it.
  auto went = branches_come_or_gone(checkout, here, checkout.branch && !stream);
  if (!went) return std::unexpected(EngineError::git(went.error()));
  if (!went->empty()) {
    auto locked = engine.lock();
    // A branch merged and deleted between two looks was just recorded landed:
    // that is where it went, not a branch deleted without landing.
    std::erase_if(*went, [&](const std::pair<std::string, engine::track::Went>& item) {
      if (item.second.kind != engine::track::Went::Kind::Gone) return false;
      // If the landed state cannot be read, the item stays and is noted as gone. Renamed and
      // returned branches are not touched by this filter.
      auto landed = track::is_landed(*locked, item.first);
      return landed && *landed;
    });
    if (auto noted = track::note_branches_gone(*locked, *went, now_ms, changed); !noted) {
      return std::unexpected(noted.error());
    }
  }

  // The optional is filled only by the thread, so it may be read only after this join. The test
  // below then looks at the result inside it.
  digesting.join();
  if (!*digest) return std::unexpected(EngineError::git(digest->error()));
  track::workspace::WorkspaceState state{.workspace = checkout.workspace, .branch = checkout.branch,
                                  .target = checkout.target, .stream = stream, .digest = std::move(**digest),
                                  .seen_late = seen_late().why(repo.root())};
  // Taken means the checkout is on the target, or on a branch that already has a stream.
  state.branch_taken = checkout.on_target || (checkout.branch && stream);
  // Worked out before `changed` is moved away. A planned head or record counts as busy even if the
  // engine found nothing new in it, while branches filtered out as landed do not count.
  const bool busy = !planned->heads.empty() || !planned->records.empty() || !went->empty() || !changed.empty();
  return Look{std::move(state), std::move(changed), busy};
}

// The same look without its busy flag, for callers that need just the state and the changed ids.
EngineResult<std::pair<track::workspace::WorkspaceState, std::vector<std::string>>> observe(qv_model::Locked<Engine>& engine,
                                                                                      std::string_view path,
                                                                                      std::uint64_t now_ms) {
  auto looked = look(engine, path, now_ms);
  if (!looked) return std::unexpected(looked.error());
  return std::pair(std::move(looked->state), std::move(looked->changed));
}

EngineResult<std::pair<track::workspace::WorkspaceState, std::vector<std::string>>> observe_when_free(
    qv_model::Locked<Engine>& engine, std::string_view path, std::uint64_t now_ms) {
  auto opened = qv_git::Repo::open(std::string(path));
  if (!opened) return std::unexpected(EngineError::git(opened.error()));
  // Held until the observation returns, and keyed by the opened root, not the path as given. The
  // order is checkout lock, look lock, engine lock; code taking more than one of them must keep to
  // it.
  auto held = checkout_locks().hold(opened->root());
  return observe(engine, opened->root().string(), now_ms);
}

}  // namespace qv_client_core::track
