// Teammates' requests to the stream's agent: the first waiting question is
// answered by itself once the agent is idle, any waiting request when the
// author sends it, each in a turn of its own.

#include <ranges>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/questions/requests.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

void AgentHub::answer_requests(const std::shared_ptr<AgentHub>& hub, const std::string& stream) {
  if (hub->is_busy(stream)) return;
  std::optional<requests::RequestView> first;
  {
    auto engine = hub->engine_->lock();
    auto log = engine->log(stream);
    if (!log || !owned(**log, engine->device(), engine->account())) return;
    auto repo = engine->stream_repo(stream);
    if (!repo || !*repo) return;
    for (requests::RequestView& request : requests::requests_of(**log)) {
      if (request.state == "pending" && request.intent == "question") {
        first = std::move(request);
        break;
      }
    }
  }
  // Only the first waiting question is looked at: one already tried keeps the rest waiting.
  if (!first || !hub->tried_.lock()->insert(first->request_id).second) return;
  spawn_request(hub, stream, std::move(*first));
}

HubResult<void> AgentHub::send_request(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                       const std::string& request) {
  if (hub->is_busy(stream)) return std::unexpected(HubError::busy());
  std::optional<requests::RequestView> found;
  {
    auto engine = hub->engine_->lock();
    auto listed = questions::requests(*engine, stream);
    if (!listed) return std::unexpected(HubError(listed.error()));
    auto named = std::ranges::find(*listed, request, &requests::RequestView::request_id);
    if (named != listed->end()) found = std::move(*named);
  }
  if (!found || found->state != "pending") return std::unexpected(HubError::request_gone());
  hub->tried_.lock()->insert(found->request_id);
  spawn_request(hub, stream, std::move(*found));
  return {};
}

void AgentHub::spawn_request(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                             requests::RequestView request) {
  try {
    qv_model::spawn_detached("agent-request", [hub, stream, request = std::move(request)] {
      auto ran = hub->run_request(stream, request);
      if (ran) return;
      if (ran.error().kind() == HubError::Kind::Busy) {
        // Another turn came first: the request waits for the next idle moment.
        hub->tried_.lock()->erase(request.request_id);
        return;
      }
      hub->sink_->turn_finished(
          TurnOutcome::failed(stream, request.author + "'s question could not be answered: " + ran.error().text()));
    });
  } catch (const std::system_error&) {
    // Without a thread the request stays tried until the program starts again.
  }
}

HubResult<TurnOutcome> AgentHub::run_request(const std::string& stream, const requests::RequestView& request) {
  auto outcome = run_turn_as(stream, request.text, {}, nullptr, &request);
  if (!outcome || !request.comment) return outcome;
  {
    auto engine = engine_->lock();
    auto events = engine->stream_events(stream);
    if (!events) return std::unexpected(HubError(events.error()));
    std::vector<EventView> views = std::move(*events).into_vec();
    auto said = std::ranges::find_if(std::views::reverse(views), [&](const EventView& view) {
      return view.kind == "agent_message" && view.turn == outcome->turn && view.text;
    });
    std::string answer;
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
  sink_->stream_changed(stream);
  return outcome;
}

}  // namespace qv_client_core
