#include "coming_turn.hpp"

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/turn_handler.hpp"

namespace qv_client_core {

namespace {

// The run leaves the stream's coming turns: the last one takes the marks with it.
bool left(agent::StreamRecord::Coming& coming) {
  bool cancelled = coming.cancelled;
  if (--coming.runs == 0) coming = {};
  return cancelled;
}

}  // namespace

std::unique_ptr<ComingTurn> ComingTurn::enter(agent::HubCore& core, const std::string& stream) {
  // Tested and counted under one lock, so that of two messages at once only one becomes a turn.
  bool entered = core.streams.with(stream, [](agent::StreamRecord& record) {
    const std::shared_ptr<Slot>& slot = record.slots.slot;
    bool own_turn = slot && slot->handler && slot->handler->own_turn.load();
    bool busy = record.coming.runs > 0 || (((slot && slot->busy.load()) || record.slots.checking) && !own_turn);
    if (!busy) ++record.coming.runs;
    return !busy;
  });
  if (!entered) return nullptr;
  return std::unique_ptr<ComingTurn>(new ComingTurn(core, stream, Entered{}));
}

ComingTurn::ComingTurn(agent::HubCore& core, std::string stream) : core_(core), stream_(std::move(stream)) {
  core_.streams.with(stream_, [](agent::StreamRecord& record) { ++record.coming.runs; });
}

void ComingTurn::starts(std::shared_ptr<qv_agent::client::Starting> starting) {
  bool cancelled = core_.streams.with(stream_, [&](agent::StreamRecord& record) {
    record.coming.starting = starting;
    return record.coming.cancelled;
  });
  // A cancel that came first finds no agent to stop, so it is stopped here; one that comes after stops it itself.
  if (starting && cancelled) starting->stop();
}

std::shared_ptr<qv_agent::client::Starting> ComingTurn::cancel(agent::HubCore& core, const std::string& stream) {
  return core.streams.with(stream, [](agent::StreamRecord& record) {
    if (record.coming.runs == 0) return std::shared_ptr<qv_agent::client::Starting>();
    record.coming.cancelled = true;
    return record.coming.starting;
  });
}

bool ComingTurn::leave() {
  if (left_) return false;
  left_ = true;
  return core_.streams.with(stream_, [](agent::StreamRecord& record) { return left(record.coming); });
}

}  // namespace qv_client_core
