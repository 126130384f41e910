// The engine's side of one look at a checkout: which streams it follows, what
// their planned changes record, and what becomes of streams whose branch went;
// and the small questions others ask of a stream's recorded commits.


#include <algorithm>
#include <filesystem>

#include "qv_client_core/background/kept.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/followed.hpp"

namespace qv_client_core::track {
namespace {

using qv_model::CommitIdentity;
using qv_model::CommitObserved;
using qv_model::KnownKind;
using qv_model::Rewrite;

// The part after the first "/", the whole when there is none.
std::string short_name(std::string_view name) {
  // Cuts at the first slash alone, so "origin/feature/x" becomes "feature/x" and "main" stays
  // "main".
  auto slash = name.find('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool is_live(const engine::track::Commits& commits, std::string_view id) {
  return std::find(commits.live.begin(), commits.live.end(), id) != commits.live.end();
}

// True for an empty list, so a change that names no old commits passes this test.
bool all_live(const engine::track::Commits& commits, const std::vector<std::string>& ids) {
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return is_live(commits, id); });
}

// The patch stays empty when the plan has no entry for the commit; the other fields come straight
// from the commit.
CommitIdentity identity_of(const qv_git::ops::CommitInfo& commit, const std::map<std::string, std::string>& patches) {
  std::optional<std::string> patch;
  if (auto found = patches.find(commit.sha); found != patches.end()) patch = found->second;
  return CommitIdentity{.author = commit.email, .authored = commit.authored, .message = commit.message_hash,
                        .patch = std::move(patch)};
}

// A .git file, as in a linked worktree, counts as well as a folder. A path that can't be checked
// counts as gone, which lets the stream be followed from this checkout.
bool lives_elsewhere(const std::string& folder) {
  std::error_code failed;
  return std::filesystem::exists(std::filesystem::path(folder) / ".git", failed);
}

}  // namespace

// Filters the engine's streams down to this project's own ones with a branch, fills in missing
// branch and remote on the way, and returns two lists: the streams to plan for, and those that
// belong to this very checkout. Ids of streams written to are appended to changed, twice if both
// branch and remote were filled. An error ends the pass, but what was written before it stays.
EngineResult<std::pair<std::vector<engine::track::Followed>, std::vector<engine::track::HereStream>>> followed_streams(
    Engine& engine, const engine::track::Checkout& checkout, std::optional<std::string_view> pending_stream,
    std::uint64_t now_ms, std::vector<std::string>& changed) {
  std::vector<engine::track::Followed> followed;
  std::vector<engine::track::HereStream> here;
  for (StreamSummary& summary : engine.streams()) {
    if (!summary.own || summary.earlier || summary.project != checkout.key || !summary.branch) continue;
    // Another clone of the project may hold the same branch at another head:
    // planned there too, the stream's commits would be dropped and found
    // again pass after pass. It is followed in its own checkout while that is there.
    if (summary.repo && *summary.repo != checkout.workspace && lives_elsewhere(*summary.repo)) continue;
    const std::string branch = *summary.branch;
    auto log = engine.log(summary.id);
    if (!log) return std::unexpected(log.error());
    auto head = engine::review::latest_head(**log);
    // Needs the recorded folder to be this one, so a stream without a folder can be followed below
    // yet is missing from here. Streams whose branch is marked gone are listed too, with that
    // mark.
    if (summary.repo == checkout.workspace && !summary.landed) {
      here.push_back({summary.id, branch, head ? std::optional(head->first.head) : std::nullopt, summary.branch_gone});
    }
    auto current = engine.meta(summary.id);
    if (!current) return std::unexpected(current.error());
    // A branch known only from the turns is written down, unless the stream
    // waits for a branch here or another stream is the branch's.
    if (!current->branch && pending_stream != summary.id) {
      // Binding goes ahead when the branch has no stream or this one. If another stream owns the
      // branch, this one stays unbound but is still followed under the summary's branch.
      auto owner = stream_of_branch(engine, checkout.key, checkout.workspace, branch);
      if (!owner || *owner == summary.id) {
        if (auto bound = bind_branch(engine, summary.id, branch, checkout.target, now_ms); !bound) {
          return std::unexpected(bound.error());
        }
        changed.push_back(summary.id);
      }
    }
    // Read again because bind_branch may just have changed it: the write below puts back a whole
    // record, and an older copy would wipe out the new branch.
    current = engine.meta(summary.id);
    if (!current) return std::unexpected(current.error());
    // Fills a gap and leaves a remote that is already recorded alone, even if the checkout's
    // differs.
    if (!current->remote && checkout.remote) {
      qv_model::StreamMeta filled = *current;
      filled.remote = checkout.remote;
      if (auto written = engine.write_meta(summary.id, filled, now_ms); !written) return std::unexpected(written.error());
      changed.push_back(summary.id);
    }
    // Fetched anew after the writes above, so that the commits and the generation handed on
    // describe the log as it now stands.
    log = engine.log(summary.id);
    if (!log) return std::unexpected(log.error());
    engine::track::Commits commits = engine::track::commits_of(**log);
    // A landed stream is followed only while its branch is checked out, where work may go on.
    if (commits.landed() && checkout.branch != branch) continue;
    followed.push_back({std::move(summary.id), branch, std::move(commits), std::move(head), (*log)->generation()});
  }
  return std::pair(std::move(followed), std::move(here));
}

// Writes a plan's changes into the stream's log, testing each against the commits live at the
// start, so a change that no longer fits is skipped and not treated as an error. Returns true if
// at least one entry was written. Entries are written one by one: when a later one fails, the
// earlier ones remain.
EngineResult<bool> record_plan(Engine& engine, std::string_view stream, std::string_view branch,
                               const std::optional<std::string>& target, const engine::track::StreamPlan& plan,
                               std::uint64_t now_ms) {
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  // Read once: what this plan records does not change the tests of its later changes.
  const engine::track::Commits commits = engine::track::commits_of(**log);
  const std::optional<std::string> short_target = target ? std::optional(short_name(*target)) : std::nullopt;
  const std::optional<std::string> on_branch{std::string(branch)};
  bool recorded = false;
  // Gives each entry a transaction id of its own and notes that something was written, for the
  // return value.
  auto keep = [&](const auto& body) -> EngineResult<void> {
    auto done = engine.record(stream, body, TxnId::new_(), now_ms);
    if (!done) return std::unexpected(done.error());
    recorded = true;
    return {};
  };
  for (const engine::track::Change& change : plan.changes) {
    // Starts out as success, so a change of a kind not handled below passes through without
    // effect.
    EngineResult<void> done;
    if (const auto* seen = std::get_if<engine::track::Change::Observed>(&change.value)) {
      // A commit already live is not recorded a second time, which makes it harmless to run the
      // same plan again.
      if (is_live(commits, seen->commit.sha)) continue;
      done = keep(engine::track::observed(seen->commit.sha, seen->commit.subject, on_branch, "created",
                                          identity_of(seen->commit, plan.patches)));
    } else if (const auto* rewritten = std::get_if<engine::track::Change::Rewritten>(&change.value)) {
      // All the old commits must still be live. If a plan folds a and b into c but b has since
      // been dropped, the whole rewrite is skipped, not recorded for a alone.
      if (!all_live(commits, rewritten->old)) continue;
      done = keep(Rewrite{.old = rewritten->old, .new_ = rewritten->commit.sha, .subject = rewritten->commit.subject,
                          .cause = rewritten->cause, .identity = identity_of(rewritten->commit, plan.patches)});
    } else if (const auto* merged = std::get_if<engine::track::Change::Merged>(&change.value)) {
      if (!is_live(commits, merged->id)) continue;
      // The branch recorded here is the one merged into, not the stream's own: with target
      // "origin/main" the entry says "main". A drop, below, names the stream's branch instead.
      done = keep(engine::track::observed(merged->id, "", short_target, "merged", std::nullopt));
    } else if (const auto* dropped = std::get_if<engine::track::Change::Dropped>(&change.value)) {
      if (!is_live(commits, dropped->id)) continue;
      done = keep(engine::track::observed(dropped->id, "", on_branch, "dropped", std::nullopt));
    } else if (const auto* landed = std::get_if<engine::track::Change::Landed>(&change.value)) {
      if (!all_live(commits, landed->old)) continue;
      // Shared by both entries below, so the rewrite and the merge describe the landed commit
      // alike.
      const CommitIdentity identity = identity_of(landed->onto, plan.patches);
      // Landing takes two entries in this order: the old commits are first replaced by the one
      // they landed as, then that one is marked merged. The second is written only if the first
      // succeeded.
      done = keep(Rewrite{.old = landed->old, .new_ = landed->onto.sha, .subject = landed->onto.subject,
                          .cause = landed->how, .identity = identity});
      if (done)
        done = keep(engine::track::observed(landed->onto.sha, landed->onto.subject, short_target, "merged", identity));
    }
    if (!done) return std::unexpected(done.error());
  }
  return recorded;
}

// Applies what was found out about each stream's branch. The first error stops the loop, so later
// streams are left untouched and the failing one is not added to changed.
EngineResult<void> note_branches_gone(Engine& engine,
                                      const std::vector<std::pair<std::string, engine::track::Went>>& went,
                                      std::uint64_t now_ms, std::vector<std::string>& changed) {
  for (const auto& [stream, what] : went) {
    switch (what.kind) {
      case engine::track::Went::Kind::Gone: {
        // Read under the same lock as the removal: only a stream the server holds whole goes.
        auto view = engine.removal(stream);
        if (!view) return std::unexpected(view.error());
        // A stream not wholly on the server is kept and marked instead, since removing it would
        // lose what exists only here.
        if (view->on_server) {
          // Collected before the removal, while the stream can still be looked up, and ended after
          // it, so a failed removal leaves the background work running.
          auto left = background::kept_background(engine, stream);
          if (auto removed = engine.remove_stream(stream); !removed) return std::unexpected(removed.error());
          background::end_leftovers(stream, left);
        } else if (auto marked = engine.set_branch_gone(stream, true); !marked) {
          return std::unexpected(marked.error());
        }
        break;
      }
      case engine::track::Went::Kind::Back:
        if (auto marked = engine.set_branch_gone(stream, false); !marked) return std::unexpected(marked.error());
        break;
      // The branch lives on under another name: the gone mark is cleared first, then the stream is
      // bound to the new name, with no target passed along.
      case engine::track::Went::Kind::Renamed:
        if (auto marked = engine.set_branch_gone(stream, false); !marked) return std::unexpected(marked.error());
        if (auto bound = bind_branch(engine, stream, what.branch, std::nullopt, now_ms); !bound) {
          return std::unexpected(bound.error());
        }
        break;
    }
    // Reached after each kind that succeeded, since the breaks leave just the switch.
    engine::track::note_changed(changed, stream);
  }
  return {};
}

EngineResult<std::vector<std::tuple<std::string, std::string, std::optional<CommitIdentity>>>> live_commits(
    const Engine& engine, std::string_view stream) {
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  return engine::track::live_commits(**log);
}

// Gives the ids alone, where live_commits also carries further text and the optional identity with
// each.
EngineResult<std::vector<std::string>> stream_commits(const Engine& engine, std::string_view stream) {
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  return engine::track::commits_of(**log).live;
}

// A log that can't be read is an error, not false, so a caller doesn't mistake an unreadable
// stream for one still open.
EngineResult<bool> is_landed(const Engine& engine, std::string_view stream) {
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  return engine::track::is_landed(**log);
}


}  // namespace qv_client_core::track
