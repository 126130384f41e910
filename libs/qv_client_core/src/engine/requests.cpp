#include "qv_client_core/engine/requests.hpp"

#include <map>

#include "qv_model/payload.hpp"

namespace qv_client_core::requests {

using qv_model::KnownKind;

std::vector<RequestView> requests_of(const qv_log::StreamLog& log) {
  std::vector<RequestView> requests;
  std::map<std::string, std::size_t> by_id;
  // The asks first: a decline or prompt sorted before its ask (a clock behind)
  // still settles it.
  auto asked = log.ordered_of(KnownKind::agent_request);
  for (const qv_model::Event* event : asked) {
    auto request = qv_log::decoded<qv_model::AgentRequest>(log, *event);
    if (!request || request->op != "ask" || by_id.contains(request->request_id)) continue;
    by_id.emplace(request->request_id, requests.size());
    requests.push_back({.id = request->request_id,
                        .intent = std::move(request->intent),
                        .state = "pending",
                        .comment = std::move(request->comment)});
  }
  auto pending = [&](const std::string& id) -> RequestView* {
    auto found = by_id.find(id);
    if (found == by_id.end() || requests[found->second].state != "pending") return nullptr;
    return &requests[found->second];
  };
  const qv_model::Kind settling[] = {KnownKind::agent_request, KnownKind::prompt};
  for (const qv_model::Event* event : log.ordered_of_kinds(settling)) {
    if (event->header().kind == KnownKind::prompt) {
      auto prompt = qv_log::decoded<qv_model::Prompt>(log, *event);
      if (!prompt || !prompt->request) continue;
      if (RequestView* request = pending(*prompt->request)) {
        request->state = "answered";
        request->turn = std::move(prompt->turn_id);
      }
    } else if (auto decline = qv_log::decoded<qv_model::AgentRequest>(log, *event); decline && decline->op == "decline") {
      if (RequestView* request = pending(decline->request_id)) request->state = "declined";
    }
  }
  return requests;
}

}  // namespace qv_client_core::requests
