// Teammates' requests to the stream's agent: the first waiting question is
// answered by itself once the agent is idle, any waiting request when the
// author sends it, each in a turn of its own.

#include "qv_client_core/agent/teammate_requests.hpp"

#include <ranges>

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/turn_run.hpp"
#include "qv_client_core/questions/requests.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::agent {

// Returns quietly when the stream is busy, has no log, is not owned by this device and account, or
// has no repository. The engine lock ends with the inner block, before the stream's record is
// touched and the thread is started.
void TeammateRequests::answer_requests(const std::string& stream) {
  if (hub_.is_busy(stream)) return;
  std::optional<engine::requests::RequestView> first;
  {
    auto engine = core_.engine->lock();
    auto log = engine->log(stream);
    if (!log || !owned(**log, engine->device(), engine->account())) return;
    auto repo = engine->stream_repo(stream);
    if (!repo || !*repo) return;
    for (engine::requests::RequestView& request : engine::requests::requests_of(**log)) {
      if (request.state == "pending" && request.intent == "question") {
        first = std::move(request);
        break;
      }
    }
  }
  // Only the first waiting question is looked at: one already tried keeps the rest waiting.
  if (!first) return;
  bool tried = core_.streams.with(stream, [&](StreamRecord& record) {
    // The insert both tests and marks: `second` is false when the id was there already. Marking
    // before the thread starts keeps a repeated call from starting the same request twice.
    return !record.tried.insert(first->request_id).second;
  });
  if (tried) return;
  spawn_request(stream, std::move(*first));
}

// Unlike answer_requests this takes a request of any intent, and one that was tried before. A
// request that is missing from the list or no longer pending is reported as gone.
HubResult<void> TeammateRequests::send_request(const std::string& stream, const std::string& request) {
  if (hub_.is_busy(stream)) return std::unexpected(HubError::busy());
  std::optional<engine::requests::RequestView> found;
  {
    auto engine = core_.engine->lock();
    auto listed = questions::requests(*engine, stream);
    if (!listed) return std::unexpected(HubError(listed.error()));
    auto named = std::ranges::find(*listed, request, &engine::requests::RequestView::request_id);
    if (named != listed->end()) found = std::move(*named);
  }
  if (!found || found->state != "pending") return std::unexpected(HubError::request_gone());
  // The insert's result is ignored on purpose here; the mark keeps answer_requests from starting
  // the same request again.
  core_.streams.with(stream, [&](StreamRecord& record) { record.tried.insert(found->request_id); });
  spawn_request(stream, std::move(*found));
  return {};
}

void TeammateRequests::spawn_request(const std::string& stream, engine::requests::RequestView request) {
  try {
    // The thread outlives this call, so it holds a shared pointer to the hub and its own copies of
    // the stream and the request.
    qv_model::spawn_detached("agent-request", [hub = hub_.shared_from_this(), stream, request = std::move(request)] {
      auto ran = hub->requests().run_request(stream, request);
      if (ran) return;
      // The callers' busy check can be out of date by the time the thread runs, so the turn itself
      // may still be refused.
      if (ran.error().kind() == HubError::Kind::Busy) {
        // Another turn came first: the request waits for the next idle moment.
        hub->core().streams.with(stream, [&](StreamRecord& record) { record.tried.erase(request.request_id); });
        return;
      }
      hub->sink()->turn_finished(
          TurnOutcome::failed(stream, request.author + "'s question could not be answered: " + ran.error().text()));
    });
  } catch (const std::system_error&) {
    // Without a thread the request stays tried until the program starts again.
  }
}

// Blocks for the whole turn. A request attached to a comment also gets its answer posted in that
// comment's thread; for others the turn's outcome is all there is.
HubResult<TurnOutcome> TeammateRequests::run_request(const std::string& stream,
                                                     const engine::requests::RequestView& request) {
  auto outcome = hub_.turns().run_turn_as(stream, request.text, {}, nullptr, &request);
  if (!outcome || !request.comment) return outcome;
  {
    auto engine = core_.engine->lock();
    auto events = engine->stream_events(stream);
    if (!events) return std::unexpected(HubError(events.error()));
    std::vector<EventView> views = std::move(*events).into_vec();
    // Searching from the end finds the turn's last message, which holds the conclusion when the
    // agent wrote several. Messages of other turns are passed over by the turn id.
    auto said = std::ranges::find_if(std::views::reverse(views), [&](const EventView& view) {
      return view.kind == "agent_message" && view.turn == outcome->turn && view.text;
    });
    std::string answer;
    // An error outweighs text already said, so a half-finished reply is not posted as the answer.
    // Blank text counts as no answer.
    if (said != std::views::reverse(views).end() && !outcome->error && !qv_model::utf8::trim(*said->text).empty()) {
      answer = *said->text;
    } else if (outcome->error) {
      answer = "The agent could not answer: " + *outcome->error;
    } else {
      answer = "The agent ended without an answer.";
    }
    auto added = review::add_to_thread(*engine, stream, *request.comment, answer, request.author, now_ms());
    if (!added) return std::unexpected(HubError(added.error()));
  }
  // The engine lock has been released by now, so a listener can read the engine at once.
  core_.sink->stream_changed(stream);
  return outcome;
}

}  // namespace qv_client_core::agent
