#include "qv_client_core/land/queue/handback.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/land/queue/queue.hpp"
#include "qv_client_core/land/resolution.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/track/followed.hpp"

namespace qv_client_core::land::queue {
namespace {

// A stream marked to go back whose wait names the stream ahead it conflicted with.
struct Partnered {
  std::string stream;
  std::string partner;
};

// Whether the stream ahead still waits in the queue of `stream`; none when the listing cannot be had.
std::optional<bool> still_listed(qv_model::Locked<Engine>& engine, const Partnered& pair) {
  auto listing = queue_listing(engine, pair.stream);
  if (!listing) return std::nullopt;
  return std::ranges::any_of(listing->entries,
                             [&](const qv_sync::wire::QueueEntry& entry) { return entry.stream == pair.partner; });
}

// Landed as its commits show, or as the team server recorded when the queue landed it.
bool landed_here(const qv_log::StreamLog& log) {
  return engine::track::is_landed(log) || !log.ordered_of(qv_model::KnownKind::landed).empty();
}

// Waits for a stream ahead that left the queue without landing are over; one that landed keeps the
// wait until the target has moved, which the due test sees.
void release_partners(qv_model::Locked<Engine>& engine) {
  std::vector<Partnered> pairs;
  {
    auto held = engine.lock();
    for (const StreamSummary& summary : held->streams()) {
      if (!summary.own || !land::requeue(*held, summary.id)) continue;
      auto waiting = review::resolving(*held, summary.id);
      if (waiting && waiting->with_stream) pairs.push_back({summary.id, *waiting->with_stream});
    }
  }
  for (const Partnered& pair : pairs) {
    auto listed = still_listed(engine, pair);
    if (!listed || *listed) continue;
    // Out of the listing since it landed, perhaps, which this computer may not have heard yet.
    const bool known = engine.lock()->log(pair.partner).has_value();
    if (known && !sync::sync_one(engine, pair.partner)) continue;
    auto held = engine.lock();
    auto partner = held->log(pair.partner);
    if (!partner || !landed_here(**partner)) (void)land::done_resolving(*held, pair.stream);
  }
}

// The own streams marked to go back that may go now, in listing order, each with the head its review read; a landed
// one loses its mark.
std::vector<std::pair<std::string, std::string>> settled(qv_model::Locked<Engine>& engine) {
  std::vector<std::pair<std::string, std::string>> chosen;
  auto held = engine.lock();
  const std::uint64_t now = now_ms();
  for (const StreamSummary& summary : held->streams()) {
    if (!summary.own || !land::requeue(*held, summary.id)) continue;
    if (summary.landed) {
      (void)land::set_requeue(*held, summary.id, false);
      continue;
    }
    auto log = held->log(summary.id);
    const bool queued = log && engine::review::queue_of(**log).first.has_value();
    auto status = review::review_status(*held, summary.id, now);
    if (!status) continue;
    if (status->ready && !queued && !review::resolving(*held, summary.id)) {
      chosen.emplace_back(summary.id, status->head ? status->head->head : std::string());
    }
  }
  return chosen;
}

}  // namespace

std::vector<std::string> adopt_conflicts(qv_model::Locked<Engine>& engine) {
  std::vector<std::string> adopted;
  auto held = engine.lock();
  for (const StreamSummary& summary : held->streams()) {
    if (!summary.own || summary.landed) continue;
    auto log = held->log(summary.id);
    if (!log) continue;
    auto last = engine::review::last_queue_event(**log);
    if (!last || last->second.action != "left" || !last->second.conflict) continue;
    const auto& [event, queue] = *last;
    auto before = held->store().setting(land::adopted_key(summary.id));
    // An unreadable mark is no proof that the conflict is new; the next call looks again.
    if (!before || *before == event) continue;
    const qv_model::QueueConflict& conflict = *queue.conflict;
    review::Waiting waiting{.files = conflict.files, .target_was = conflict.target_was, .with = conflict.with,
                             .with_stream = conflict.with_stream};
    // The mark of the adoption comes last, so that a failure before it is tried again whole.
    if (!land::wait_to_resolve(*held, summary.id, waiting) || !land::set_requeue(*held, summary.id, true) ||
        !held->store().set_setting(land::adopted_key(summary.id), event)) {
      continue;
    }
    adopted.push_back(summary.id);
  }
  return adopted;
}

namespace {

// The due test reads the target as this computer last fetched it; while a resolution waits for the target to
// move, nothing else here may fetch it.
void fetch_awaited_targets(qv_model::Locked<Engine>& engine) {
  std::vector<std::string> waiting;
  {
    auto held = engine.lock();
    for (const StreamSummary& summary : held->streams()) {
      if (!summary.own || summary.landed || !land::requeue(*held, summary.id)) continue;
      auto wait = review::resolving(*held, summary.id);
      if (wait && wait->target_was) waiting.push_back(summary.id);
    }
  }
  std::set<std::pair<std::string, std::string>> fetched;
  for (const std::string& stream : waiting) {
    auto found = place(engine, stream);
    if (!found || found->remote.empty()) continue;
    if (fetched.emplace(found->repo.root().string(), found->remote).second) (void)found->repo.fetch_remote(found->remote);
  }
}

// The watcher records the head an agent's resolution made a little after the resolution ends; until then the
// review reads the head from before, approved, which the queue would take and hand straight back as no longer
// ready, and the mark that brings the stream back would be gone with it.
bool head_seen(qv_model::Locked<Engine>& engine, const std::string& stream, const std::string& reviewed) {
  auto found = place(engine, stream);
  if (!found) return true;  // the queue says what is wrong with it
  auto branch = found->repo.resolve_commit(found->branch);
  return !branch || !*branch || reviewed.empty() || reviewed == (*branch)->text();
}

}  // namespace

std::vector<std::string> requeue_resolved(qv_model::Locked<Engine>& engine) {
  fetch_awaited_targets(engine);
  release_partners(engine);
  std::vector<std::string> requeued;
  for (const auto& [stream, reviewed] : settled(engine)) {
    if (!head_seen(engine, stream, reviewed)) continue;  // a later pass, once it is
    if (!enqueue(engine, stream)) continue;  // the mark stays, so the next pass tries again
    (void)land::set_requeue(*engine.lock(), stream, false);
    requeued.push_back(stream);
  }
  return requeued;
}

}  // namespace qv_client_core::land::queue
