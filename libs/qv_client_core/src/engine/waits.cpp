/*
 * Works out from a stream's log what it is waiting for a person to do. For someone else's stream
 * that is at most a review, taken from the caller's argument; for one's own it is a stuck or
 * blocked landing, open questions, unanswered moved questions and pending feedback requests.
 * Nothing is stored between calls: the answer is derived again from the recorded events, mostly
 * read from the newest back so that later records override earlier ones.
 */
#include "qv_client_core/engine/waits.hpp"

#include <map>
#include <ranges>

#include "qv_client_core/engine/questions.hpp"
#include "qv_client_core/engine/requests.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::engine::waits {

using qv_model::Event;
using qv_model::KnownKind;

namespace {

std::optional<std::string> unless_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The events of one kind, newest first; summaries of every stream come through here, so nothing is copied.
auto newest_first(const qv_log::StreamLog& log, const qv_model::Kind& kind) {
  // The view refers to the log and yields pointers into it, so the log must outlive both.
  return std::views::reverse(log.entries_of(kind)) |
         std::views::transform([&log](qv_log::OrderEntry entry) -> const Event* { return &log.at(entry); });
}

// The latest record of R that reads, with its event.
template <class R>
std::optional<std::pair<R, const Event*>> latest(const qv_log::StreamLog& log) {
  // A record that does not decode is passed over, so an unreadable newest event falls back to the
  // one before it.
  for (const Event* event : newest_first(log, R::KIND)) {
    if (auto record = qv_log::decoded<R>(log, *event)) return std::pair{std::move(*record), event};
  }
  return std::nullopt;
}

// A stuck landing's reason, or a landing check of the current head that waits for the author.
std::optional<std::optional<std::string>> landing_wait(const qv_log::StreamLog& log) {
  // The outer optional says whether there is a wait, the inner one whether it has a text; a stuck
  // landing with an empty reason is still a wait. Only the newest intent counts, so "resumed"
  // after "stuck" ends this case.
  if (auto intent = latest<qv_model::LandIntent>(log); intent && intent->first.state == "stuck") {
    return unless_empty(std::move(intent->first.reason));
  }
  auto head = latest<qv_model::BranchHead>(log);
  if (!head) return std::nullopt;
  const std::string& current = head->first.head;
  // Since when the branch has had this head: the start of the unbroken run of it.
  std::uint64_t since_ms = head->second->header().hlc.wall_ms;
  // With heads A at 100, B at 200, then A at 300 and 400, the walk stops at B and gives 300. A
  // check recorded at 150, during the first stay on A, then no longer counts.
  for (const Event* event : newest_first(log, KnownKind::branch_head)) {
    auto record = qv_log::decoded<qv_model::BranchHead>(log, *event);
    if (!record) continue;
    if (record->head != current) break;
    since_ms = event->header().hlc.wall_ms;
  }
  for (const Event* event : newest_first(log, KnownKind::gate_result)) {
    // A result from the same millisecond as the start of the run still counts.
    if (event->header().hlc.wall_ms < since_ms) return std::nullopt;
    auto result = qv_log::decoded<qv_model::GateResult>(log, *event);
    if (!result || result->gate != "landing" || result->head != current) continue;
    // The newest landing check of this head decides alone: once it has passed, an older pending
    // one must not bring the wait back.
    if (result->verdict != "pending" || !result->needs_author) return std::nullopt;
    return unless_empty(std::move(result->summary));
  }
  return std::nullopt;
}

// Questions moved into a final answer that the author has not written to the agent since.
std::uint64_t unreplied(const qv_log::StreamLog& log, const std::vector<questions::Question>& folded) {
  std::optional<std::uint64_t> said_ms;
  for (const Event* event : newest_first(log, KnownKind::prompt)) {
    auto prompt = qv_log::decoded<qv_model::Prompt>(log, *event);
    // Prompts that carry a request, a check, a waker or a nudge are not taken as the author's
    // reply.
    if (!prompt || prompt->request || prompt->check || prompt->woken_by || prompt->nudged) continue;
    said_ms = event->header().hlc.wall_ms;
    break;
  }
  std::map<std::string, std::uint64_t> moved_ms;
  for (const Event* event : log.ordered_of(KnownKind::agent_question)) {
    auto record = qv_log::decoded<qv_model::AgentQuestion>(log, *event);
    if (!record || record->op != "moved") continue;
    // A question moved more than once keeps the time of the last move in this walk.
    for (const qv_model::AskedQuestion& moved : record->questions) moved_ms[moved.id] = event->header().hlc.wall_ms;
  }
  std::uint64_t count = 0;
  for (const questions::Question& question : folded) {
    if (question.state != questions::Question::State::moved) continue;
    auto moved = moved_ms.find(question.id);
    // Without any reply every moved question counts. One moved at 500 is still waiting after a
    // prompt at 400, but not after one at 500 or later.
    if (moved != moved_ms.end() && (!said_ms || *said_ms < moved->second)) ++count;
  }
  return count;
}

}  // namespace

nlohmann::ordered_json to_json(const WaitView& wait) {
  // The detail key is written even without a text, as null.
  return {{"kind", wait.kind}, {"count", wait.count}, {"detail", wait.detail ? nlohmann::ordered_json(*wait.detail) : nullptr}};
}

std::vector<WaitView> waits_of(const qv_log::StreamLog& log, bool own, bool landed,
                               const std::optional<std::string>& review) {
  std::vector<WaitView> waits;
  if (!own) {
    if (review == "needs_you") waits.push_back({.kind = "review", .count = 1});
    return waits;
  }
  // A landed stream drops only this wait; questions and feedback below are still reported.
  if (auto landing = landing_wait(log); landing && !landed) {
    waits.push_back({.kind = "landing", .count = 1, .detail = std::move(*landing)});
  }
  // The count check spares streams without questions the work of folding them.
  if (log.count_of(KnownKind::agent_question) > 0) {
    std::vector<questions::Question> folded = questions::questions_of(log);
    auto open = static_cast<std::uint64_t>(std::ranges::count_if(
        folded, [](const questions::Question& q) { return q.state == questions::Question::State::open; }));
    std::uint64_t reply = unreplied(log, folded);
    // Open and moved are separate states, so no question is counted under both kinds.
    if (open > 0) waits.push_back({.kind = "questions", .count = open});
    if (reply > 0) waits.push_back({.kind = "reply", .count = reply});
  }
  if (log.count_of(KnownKind::agent_request) > 0) {
    auto feedback = static_cast<std::uint64_t>(std::ranges::count_if(requests::requests_of(log), [](const auto& r) {
      return r.intent == "feedback" && r.state == "pending";
    }));
    if (feedback > 0) waits.push_back({.kind = "feedback", .count = feedback});
  }
  return waits;
}

}  // namespace qv_client_core::engine::waits
