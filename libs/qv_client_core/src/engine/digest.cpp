/*
 * Folds a stream's events into its review state: the latest head, the owner, the reviewers'
 * verdicts, the place in the queue and the intent to land. The functions keep nothing between
 * calls; they read the log in order, pass over bodies that do not decode and let later events
 * override earlier ones. digest_of gathers head, owner and verdicts, and ReviewDigest::state_for
 * turns them into what one handle is shown.
 */
#include "qv_client_core/engine/digest.hpp"

#include <array>

#include "reading.hpp"

namespace qv_client_core::engine::review {

using namespace qv_model;
using qv_log::decoded;
using qv_log::StreamLog;

// Goes backwards, so a last head that does not decode is passed over for the one before it.
std::optional<std::pair<BranchHead, std::uint64_t>> latest_head(const StreamLog& log) {
  auto heads = log.ordered_of(KnownKind::branch_head);
  for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
    if (auto head = decoded<BranchHead>(log, **it)) return std::pair{std::move(*head), time_of(**it)};
  }
  return std::nullopt;
}

// The answer is an event's author, not the owner value in the meta. The last meta that names an
// owner decides; without one, the author of the first decodable meta does.
std::optional<std::string> owner_handle(const StreamLog& log) {
  std::optional<std::string> first;
  std::optional<std::string> named;
  for (const Event* event : log.ordered_of(KnownKind::stream_meta)) {
    auto meta = decoded<StreamMeta>(log, *event);
    if (!meta) continue;
    if (!first) first = event->header().author;
    if (meta->owner) named = event->header().author;
  }
  return named ? named : first;
}

// A verdict counts only for the current head: an approve given for an older fingerprint reads
// needs_you again, as does a current review with another verdict. Without a head, or for the
// owner, there is no state.
std::optional<std::string> ReviewDigest::state_for(const std::string& handle) const {
  if (!has_head || owner == handle) return std::nullopt;
  auto found = reviews.find(handle);
  if (found != reviews.end() && found->second.current) {
    if (found->second.verdict == "request_changes") return "changes_requested";
    if (found->second.verdict == "approve") return "approved";
  }
  return "needs_you";
}

ReviewDigest digest_of(const StreamLog& log) {
  ReviewDigest digest;
  auto latest = latest_head(log);
  if (!latest) return digest;
  const std::string& fingerprint = latest->first.fingerprint;
  for (const Event* event : log.ordered_of(KnownKind::review)) {
    auto body = decoded<Review>(log, *event);
    if (!body) continue;
    // A later review by the same author replaces the earlier one, even if it was for another
    // fingerprint.
    digest.reviews[event->header().author] = {body->verdict, body->fingerprint == fingerprint};
  }
  digest.owner = owner_handle(log);
  digest.has_head = true;
  return digest;
}

// At most one of the pair is set. The actions enqueued, candidate, left give no entry and a
// reason; a further enqueued gives a waiting entry and clears the reason, and a landed event
// clears both.
std::pair<std::optional<QueueView>, std::optional<std::string>> queue_of(const StreamLog& log) {
  // Both kinds are read in one ordered pass, because a landed event must clear only what came
  // before it.
  static const std::array<Kind, 2> kinds{Kind(KnownKind::queue), Kind(KnownKind::landed)};
  std::optional<QueueView> entry;
  std::optional<std::string> reason;
  for (const Event* event : log.ordered_of_kinds(kinds)) {
    if (event->header().kind == Kind(KnownKind::landed)) {
      entry.reset();
      reason.reset();
      continue;
    }
    auto queue = decoded<Queue>(log, *event);
    if (!queue) continue;
    std::string state;
    if (queue->action == "enqueued") {
      state = "waiting";
    } else if (queue->action == "candidate") {
      state = "building";
    } else if (queue->action == "green") {
      state = "green";
    } else if (queue->action == "left") {
      entry.reset();
      reason = queue->reason.value_or("It left the queue.");
      continue;
    } else {
      continue;
    }
    entry = QueueView{.state = std::move(state), .target = queue->target, .head = queue->head,
                      .candidate = queue->candidate, .base = queue->base, .after = queue->after,
                      .branch = queue->branch, .at_ms = time_of(*event)};
    reason.reset();
  }
  return {std::move(entry), std::move(reason)};
}

std::optional<std::pair<std::string, Queue>> last_queue_event(const StreamLog& log) {
  auto events = log.ordered_of(KnownKind::queue);
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (auto queue = decoded<Queue>(log, **it)) return std::pair{(*it)->id().to_hex(), std::move(*queue)};
  }
  return std::nullopt;
}

// stuck and resumed change only a view that an "on" has opened, and keep its since_ms and by.
// After "on" and "stuck" the view is stuck with a reason; "resumed" turns it back on without one,
// and a state not named here drops the view.
std::optional<LandIntentView> land_intent_of(const StreamLog& log) {
  std::optional<LandIntentView> view;
  for (const Event* event : log.ordered_of(KnownKind::land_intent)) {
    auto intent = decoded<LandIntent>(log, *event);
    if (!intent) continue;
    if (intent->state == "on") {
      view = LandIntentView{.state = "on", .target = intent->target, .queue = intent->queue,
                            .switch_after = intent->switch_after, .since_ms = time_of(*event),
                            .by = event->header().author};
    } else if (intent->state == "stuck") {
      if (view) {
        view->state = "stuck";
        view->reason = intent->reason;
      }
    } else if (intent->state == "resumed") {
      if (view) {
        view->state = "on";
        view->reason.reset();
      }
    } else {
      view.reset();
    }
  }
  return view;
}

// nlohmann turns a braced list of pairs that start with a string into an object, and ordered_json
// keeps the keys in the order written.
nlohmann::ordered_json to_json(const ReviewView& view) {
  return {{"by", view.by},           {"verdict", view.verdict}, {"current", view.current},
          {"onServer", view.on_server}, {"note", or_null(view.note)}, {"head", view.head},
          {"atMs", view.at_ms}};
}

nlohmann::ordered_json to_json(const QueueView& view) {
  return {{"state", view.state},
          {"target", view.target},
          {"head", view.head},
          {"candidate", or_null(view.candidate)},
          {"base", or_null(view.base)},
          {"after", or_null(view.after)},
          {"branch", or_null(view.branch)},
          {"atMs", view.at_ms}};
}

nlohmann::ordered_json to_json(const LandIntentView& view) {
  return {{"state", view.state},           {"target", view.target},        {"queue", view.queue},
          {"switchAfter", view.switch_after}, {"reason", or_null(view.reason)}, {"sinceMs", view.since_ms},
          {"by", view.by},                 {"note", or_null(view.note)}};
}

}  // namespace qv_client_core::engine::review
