#include "coming_turn.hpp"

namespace qv_client_core {

std::unique_ptr<ComingTurn> ComingTurn::enter(AgentHub& hub, const std::string& stream) {
  // Tested and counted under one lock, so that of two messages at once only one becomes a turn.
  auto coming = hub.coming_.lock();
  auto& entry = (*coming)[stream];
  bool busy = entry.runs > 0 || ((hub.slot_busy(stream) || hub.checking_.lock()->contains(stream)) && !hub.own_turn(stream));
  if (busy) {
    if (entry.runs == 0) coming->erase(stream);
    return nullptr;
  }
  ++entry.runs;
  return std::unique_ptr<ComingTurn>(new ComingTurn(hub, stream, Entered{}));
}

ComingTurn::ComingTurn(AgentHub& hub, std::string stream) : hub_(hub), stream_(std::move(stream)) {
  ++(*hub_.coming_.lock())[stream_].runs;
}

void ComingTurn::starts(std::shared_ptr<qv_agent::client::Starting> starting) {
  auto coming = hub_.coming_.lock();
  auto& entry = (*coming)[stream_];
  if (starting && entry.cancelled) starting->stop();
  entry.starting = std::move(starting);
}

bool ComingTurn::leave() {
  if (left_) return false;
  left_ = true;
  auto coming = hub_.coming_.lock();
  auto found = coming->find(stream_);
  bool cancelled = found->second.cancelled;
  if (--found->second.runs == 0) coming->erase(found);
  return cancelled;
}

}  // namespace qv_client_core
