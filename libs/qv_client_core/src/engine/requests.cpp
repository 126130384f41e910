#include "qv_client_core/engine/requests.hpp"

#include <map>
#include <set>

#include "qv_model/payload.hpp"

namespace qv_client_core::engine::requests {

using qv_model::KnownKind;

std::vector<RequestView> requests_of(const qv_log::StreamLog& log) {
  std::vector<RequestView> requests;
  std::map<std::string, std::string> answered_in;  // request id to the turn of its latest prompt
  std::set<std::string> declined;
  const qv_model::Kind kinds[] = {KnownKind::agent_request, KnownKind::prompt};
  for (const qv_model::Event* event : log.ordered_of_kinds(kinds)) {
    if (event->header().kind == KnownKind::prompt) {
      auto prompt = qv_log::decoded<qv_model::Prompt>(log, *event);
      if (prompt && prompt->request) answered_in[*prompt->request] = std::move(prompt->turn_id);
      continue;
    }
    auto request = qv_log::decoded<qv_model::AgentRequest>(log, *event);
    if (!request) continue;
    if (request->op == "decline") {
      declined.insert(std::move(request->request_id));
    } else if (request->op == "ask") {
      requests.push_back({.request_id = std::move(request->request_id),
                          .author = event->header().author,
                          .intent = std::move(request->intent),
                          .text = std::move(request->text),
                          .state = "pending",
                          .comment = std::move(request->comment),
                          .at_ms = event->header().hlc.wall_ms});
    }
  }
  for (RequestView& request : requests) {
    if (auto answer = answered_in.find(request.request_id); answer != answered_in.end()) {
      request.state = "answered";
      request.turn = answer->second;
    } else if (declined.contains(request.request_id)) {
      request.state = "declined";
    }
  }
  return requests;
}

}  // namespace qv_client_core::engine::requests
