// Moving a branch from one step of its chain to another: a new step that
// takes the branch over, an earlier step that takes it back, and two streams
// of one branch linked as steps. A step's link lives only in its metadata.

#include <algorithm>
#include <map>
#include <utility>

#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/history/branch_steps.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::history::branch_steps {

using qv_model::KnownKind;

namespace {

// The pointer leads into `streams`, so callers keep that list in a variable for as long as they
// use the result.
const StreamSummary* listed(const std::vector<StreamSummary>& streams, std::string_view id) {
  auto found = std::ranges::find(streams, id, &StreamSummary::id);
  return found == streams.end() ? nullptr : &*found;
}

}  // namespace

// Starts a new stream that takes over the branch of `stream`. The old step's state is checked
// before the new stream is created, so a step refused for that state leaves no empty stream
// behind.
EngineResult<StreamSummary> next_step(Engine& engine, std::string_view stream, std::string_view title,
                                      std::uint64_t now_ms) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  if (!owned(**found, engine.device(), engine.account())) {
    return std::unexpected(EngineError::refused("only the stream's author starts its next step"));
  }
  auto before = engine.streams();
  const StreamSummary* old = listed(before, stream);
  if (!old) return std::unexpected(EngineError::refused("no such stream"));
  if (old->landed) return std::unexpected(EngineError::refused("the stream has landed; start a new stream for more work"));
  if (old->earlier) {
    return std::unexpected(EngineError::refused("a later step has the branch; start the next step from that one"));
  }
  found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  if (engine::review::queue_of(**found).first) {
    return std::unexpected(EngineError::refused("the stream is in the merge queue; take it out of the queue first"));
  }
  auto old_meta = engine.meta(stream);
  if (!old_meta) return std::unexpected(old_meta.error());
  if (!old_meta->branch) return std::unexpected(EngineError::refused("the stream has no branch yet"));

  // A view into `old_meta`, which therefore has to outlive the call that creates the stream.
  std::optional<std::string_view> folder;
  if (old_meta->repo) folder = *old_meta->repo;
  auto made = engine.create_stream(title, folder, now_ms);
  if (!made) return std::unexpected(made.error());
  // The metadata of the new stream is read back and extended, so fields not set below keep what
  // creation gave them.
  auto new_meta = engine.meta(made->id);
  if (!new_meta) return std::unexpected(new_meta.error());
  new_meta->took_branch_ms = now_ms;
  new_meta->title = std::string(qv_model::utf8::trim(title));
  new_meta->branch = old_meta->branch;
  new_meta->target = old_meta->target;
  // The new step starts from the same base as the old one; the commits since then are recorded
  // below as inherited.
  new_meta->base_sha = old_meta->base_sha;
  new_meta->continues = std::string(stream);
  if (auto written = engine.write_meta(made->id, *new_meta, now_ms); !written) return std::unexpected(written.error());

  auto old_log = engine.log(stream);
  if (!old_log) return std::unexpected(old_log.error());
  // The old step's live commits are repeated in the new log as "inherited", a relation the commit
  // index passes over. If the old step made `a` and `b`, the new log knows both, yet they still
  // count as the old step's work.
  for (auto& [sha, subject, identity] : engine::track::live_commits(**old_log)) {
    auto commit = engine::track::observed(sha, subject, old_meta->branch, "inherited", std::move(identity));
    if (auto recorded = engine.record(made->id, commit, TxnId::new_(), now_ms); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  // Looked up again, since events have been recorded in the meantime.
  found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  if (auto landing = engine::review::land_intent_of(**found)) {
    // A stuck land-when-ready goes on in the new step as on.
    qv_model::LandIntent moved{.target = landing->target, .queue = landing->queue, .switch_after = landing->switch_after};
    // Turned off in the old step before it is turned on in the new one, so if the second write
    // fails the two are not both on.
    moved.state = "off";
    if (auto recorded = engine.record(stream, moved, TxnId::new_(), now_ms); !recorded) return std::unexpected(recorded.error());
    moved.state = "on";
    if (auto recorded = engine.record(made->id, moved, TxnId::new_(), now_ms); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  // The summary from `create_stream` predates the metadata and events written since, so the list
  // is read again.
  auto after = engine.streams();
  const StreamSummary* next = listed(after, made->id);
  if (!next) return std::unexpected(EngineError::refused("the new step is gone"));
  return *next;
}

// Renews only the time at which the stream took the branch. The `continues` links stay as they
// are, so the chain keeps its shape and just its active step changes.
EngineResult<void> take_branch(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  if (!owned(**found, engine.device(), engine.account())) {
    return std::unexpected(EngineError::refused("only the stream's author moves its branch between steps"));
  }
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  if (!current->branch) return std::unexpected(EngineError::refused("the stream has no branch"));
  current->took_branch_ms = now_ms;
  if (auto written = engine.write_meta(stream, *current, now_ms); !written) return std::unexpected(written.error());
  return {};
}

// Links two streams of one branch through whichever of them does not continue another yet. Both
// must belong to the author, although only one of them may be written.
EngineResult<void> join_steps(Engine& engine, std::string_view earlier, std::string_view later, std::uint64_t now_ms) {
  auto first = engine.meta(earlier);
  if (!first) return std::unexpected(first.error());
  auto second = engine.meta(later);
  if (!second) return std::unexpected(second.error());
  for (std::string_view stream : {earlier, later}) {
    auto found = engine.log(stream);
    if (!found) return std::unexpected(found.error());
    if (!owned(**found, engine.device(), engine.account())) {
      return std::unexpected(EngineError::refused("only their author links streams as steps"));
    }
  }
  // Both branches must be set before they are compared, because two missing ones would be equal.
  // The last test keeps a stream from continuing itself.
  bool same_branch = first->branch && second->branch && *first->branch == *second->branch &&
                     first->project == second->project && earlier != later;
  if (!same_branch) return std::unexpected(EngineError::refused("the two streams do not follow the same branch"));
  // The usual direction: one write sets both the link and the time of taking the branch.
  if (!second->continues) {
    second->continues = std::string(earlier);
    second->took_branch_ms = now_ms;
    if (auto written = engine.write_meta(later, *second, now_ms); !written) return std::unexpected(written.error());
    return {};
  }
  // `later` already continues another stream, so the link runs the other way. If `later` continues
  // K, the chain becomes `earlier`, then `later`, then K.
  if (!first->continues) {
    first->continues = std::string(later);
    if (auto written = engine.write_meta(earlier, *first, now_ms); !written) return std::unexpected(written.error());
    // The later stream takes the branch, so it stays the active step of the joined chain.
    auto again = engine.meta(later);
    if (!again) return std::unexpected(again.error());
    again->took_branch_ms = now_ms;
    if (auto written = engine.write_meta(later, *again, now_ms); !written) return std::unexpected(written.error());
    return {};
  }
  // The field holds a single stream, so another link would overwrite an existing one.
  return std::unexpected(EngineError::refused("both streams continue others already"));
}

}  // namespace qv_client_core::history::branch_steps
