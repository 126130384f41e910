// The engine's side of the review status: its inputs gathered, the answer kept
// per stream while nothing it depends on changes, and the events that feed it
// from here (reviewers' verdicts, up for review, the watcher's heads).

#include <algorithm>
#include <limits>

#include "qv_client_core/engine/branch_steps.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_client_core/review/due.hpp"
#include "qv_client_core/review/status.hpp"
#include "review/kept.hpp"

namespace qv_client_core::review {

using namespace qv_model;


namespace {

// The kinds whose events the status reads, counted into the key.
constexpr KnownKind kKeyKinds[] = {
    KnownKind::stream_meta, KnownKind::commit_observed, KnownKind::rewrite,     KnownKind::land_intent,
    KnownKind::branch_head, KnownKind::queue,           KnownKind::landed,      KnownKind::review,
    KnownKind::gate_result, KnownKind::prompt,          KnownKind::turn_end,    KnownKind::comment,
};

// Packs the sixteen id bytes into two words, high byte first, so different ids never give the same
// pair. Eight bytes of zeros ending in 01 02 become 0x0102, which is 258.
void push_id(std::vector<std::uint64_t>& key, const StreamId& id) {
  for (std::size_t half = 0; half < 2; ++half) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = value << 8 | id.bytes()[half * 8 + i];
    key.push_back(value);
  }
}

}  // namespace


// Builds a key from what the answer depends on, hands back the kept status when key, device and
// time window all match, and otherwise computes and keeps a new one. The streams in `others` go
// into both the key and the computation, so a change in one of them also ends the kept answer.
EngineResult<std::pair<review::ReviewStatus, std::vector<review::CheckRun>>> status_at(Engine& engine,
                                                                                        std::string_view stream,
                                                                                        std::uint64_t now_ms) {
  std::vector<const StreamLog*> others;
  for (const std::string& step : engine::branch_steps::other_steps(engine, stream)) {
    // A step whose log cannot be had is left out, while failure on the stream's own log below ends
    // the call.
    if (auto other = engine.log(step)) others.push_back(*other);
  }
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;

  // The key is compared by position, so the order of pushes must stay fixed: twelve counts, the
  // generation and the acknowledged value, then four words for each other stream. With two others
  // that makes 14 + 8 = 22 words. An input added to the computation needs a word here too, or a
  // stale status would be returned.
  std::vector<std::uint64_t> key;
  for (KnownKind kind : kKeyKinds) key.push_back(log.count_of(kind));
  // Moves with every change to the log, a payload that came later included,
  // and differs for a log that was built again.
  key.push_back(log.generation());
  auto acknowledged = engine::review::acked(engine, stream);
  if (!acknowledged) return std::unexpected(acknowledged.error());
  key.push_back(*acknowledged);
  for (const StreamLog* other : others) {
    push_id(key, other->stream());
    key.push_back(other->count_of(KnownKind::review));
    key.push_back(other->generation());
  }
  // The open threads are folded from the comments of exactly these logs, whose
  // generations the key holds: an equal key has the same count, so a kept
  // status is handed back without folding them again.

  review::Kept& remembered = engine.area_state<review::Kept>();
  auto kept = remembered.statuses.find(log.stream());
  // The status also depends on the clock, so an equal key is not enough: now_ms must lie in the
  // half-open window. A clock set back before `from` forces a new computation as well.
  if (kept != remembered.statuses.end() && kept->second.key == key && kept->second.device == engine.device() &&
      kept->second.from <= now_ms && now_ms < kept->second.until) {
    return std::pair{kept->second.status, kept->second.due};
  }

  auto all_comments = review::comments(engine, stream);
  if (!all_comments) return std::unexpected(all_comments.error());
  // Counts threads, not comments: replies have a parent and are passed over, so a root with five
  // replies adds one until it is resolved.
  std::uint64_t open_threads = std::ranges::count_if(*all_comments, [](const engine::comments::CommentView& comment) {
    return !comment.parent && !comment.resolved_by;
  });
  // The facts outlive the kept status, and the first use of a stream creates them empty. They must
  // be brought up to date before status_of and time_breaks read them.
  review::TurnFacts& facts = remembered.facts[log.stream()];
  facts.update(log);
  auto result = review::status_of(log, facts, open_threads, engine.device(), *acknowledged, now_ms, others);
  // Narrows the window to the nearest break on either side of now. With now 100 and breaks 40, 90,
  // 130 and 200, it runs from 90 up to but not including 130. A break exactly at now becomes
  // `from`. Without breaks the window covers all time up to the maximum, which next_time_break
  // reads as no break ahead.
  std::uint64_t from = 0;
  std::uint64_t until = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t at : review::time_breaks(facts, log)) {
    if (at <= now_ms) from = std::max(from, at);
    if (at > now_ms) until = std::min(until, at);
  }
  remembered.statuses.insert_or_assign(
      log.stream(), review::KeptStatus{.key = std::move(key), .device = engine.device(), .from = from, .until = until,
                                       .status = result.first, .due = result.second});
  return result;
}

// Looks only at statuses already kept, so a stream whose status was never computed adds nothing.
// Windows that have already ended are skipped, and the result is empty when no break lies ahead.
std::optional<std::uint64_t> next_time_break(const Engine& engine, std::uint64_t now_ms) {
  std::optional<std::uint64_t> next;
  for (const auto& [stream, kept] : engine.area_state<review::Kept>().statuses) {
    if (kept.until > now_ms && kept.until != std::numeric_limits<std::uint64_t>::max()) {
      next = std::min(next.value_or(kept.until), kept.until);
    }
  }
  return next;
}

// Adds the waiting sentence and the landing note to a copy of the status after status_at returns.
// Neither is covered by the key, so both are read afresh on each call and never enter the kept
// status.
EngineResult<review::ReviewStatus> review_status(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  auto computed = review::status_at(engine, stream, now_ms);
  if (!computed) return std::unexpected(computed.error());
  review::ReviewStatus status = std::move(computed->first);
  auto waiting = review::resolving(engine, stream);
  status.resolution_waiting = waiting ? std::optional(review::waiting_sentence(*waiting)) : std::nullopt;
  if (status.land_intent) {
    auto note = engine.store().setting("land.note:" + std::string(stream));
    if (!note) return std::unexpected(EngineError::store(note.error()));
    status.land_intent->note = *note;
  }
  return status;
}

// Every refusal comes before the record call, so a refused verdict leaves nothing in the log.
EngineResult<review::ReviewStatus> review(Engine& engine, std::string_view stream, std::string_view verdict,
                                          std::optional<std::string_view> note, std::uint64_t now_ms) {
  if (verdict != "approve" && verdict != "request_changes" && verdict != "revoke") {
    return std::unexpected(EngineError::refused("unknown verdict " + std::string(verdict)));
  }
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  auto metas = log.entries_of(KnownKind::stream_meta);
  // The device of the first stream_meta entry counts as the creator, so the creating device is
  // refused even when the owner handle differs from this author.
  bool created_here = !metas.empty() && log.at(metas.front()).header().device == engine.device();
  if (engine::review::owner_handle(log) == engine.author() || created_here) {
    return std::unexpected(EngineError::refused("you drive this stream; reviewers approve it"));
  }
  auto latest = engine::review::latest_head(log);
  if (!latest) return std::unexpected(EngineError::refused("the branch has no commits to review yet"));
  // A note of blanks counts as no note: "  fix it \n" is kept as "fix it", while " \n" leaves
  // kept_note empty and makes request_changes fail below.
  std::optional<std::string> kept_note;
  if (note) {
    std::string_view text = *note;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty()) kept_note = std::string(text);
  }
  if (verdict == "request_changes" && !kept_note) return std::unexpected(EngineError::refused("say what should change"));
  // The verdict carries the fingerprint and head it was given on, which ties it to that state of
  // the branch.
  Review body{.review_id = TxnId::new_().to_string(), .verdict = std::string(verdict),
              .fingerprint = latest->first.fingerprint, .head = latest->first.head, .note = std::move(kept_note)};
  auto recorded = engine.record(stream, body, TxnId::new_(), now_ms);
  if (!recorded) return std::unexpected(recorded.error());
  return review::review_status(engine, stream, now_ms);
}

// Asking again succeeds without writing, so the time of the first request stays.
EngineResult<void> ask_review(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  if (!owned(**found, engine.device(), engine.account())) {
    return std::unexpected(EngineError::refused("only the stream's author puts it up for review"));
  }
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  if (current->review_asked_ms) return {};
  current->review_asked_ms = now_ms;
  auto written = engine.write_meta(stream, *current, now_ms);
  if (!written) return std::unexpected(written.error());
  return {};
}

// Compares with the newest head only, so a branch going from A to B and back to A records three
// heads. True means an event was written.
EngineResult<bool> note_branch_head(Engine& engine, std::string_view stream, BranchHead head, std::uint64_t now_ms) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  auto latest = engine::review::latest_head(**found);
  if (latest && latest->first == head) return false;
  auto recorded = engine.record(stream, head, TxnId::new_(), now_ms);
  if (!recorded) return std::unexpected(recorded.error());
  return true;
}

// A report that does not decode is passed over, so it cannot make a turn count as reported.
EngineResult<bool> turn_reported(const Engine& engine, std::string_view stream, std::string_view turn) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  for (const Event* event : log.ordered_of(KnownKind::gate_result)) {
    auto report = qv_log::decoded<GateResult>(log, *event);
    if (report && report->turn_id == turn) return true;
  }
  return false;
}


}  // namespace qv_client_core::review
