#pragma once
// The thread "notices": it hears of every changed stream from the window
// sink, gathers the changes of a short while, looks at each changed stream
// once and tells the page what is new as the window event "notices".

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "qv_client_core/agent/hub.hpp"
#include "qv_model/channel.hpp"
#include "window_sink.hpp"

namespace quorvell::notices {

// A burst of changes (the many events of one turn) is looked at once.
inline constexpr std::chrono::milliseconds kGathering{400};

// The thread's body: returns once every sender is gone. A broken engine lock
// stops it with "engine lock".
void watch_notices(Emitter& app, qv_model::Locked<qv_client_core::Engine>& engine,
                   qv_model::Receiver<std::string> streams, std::chrono::milliseconds gathering = kGathering);

// Starts the thread "notices" over the engine; what goes into the sink's
// notices slot, or the system's text when the thread cannot start.
std::expected<std::function<void(std::string)>, std::string> start_notices(
    std::shared_ptr<Emitter> app, qv_client_core::SharedEngine engine,
    std::chrono::milliseconds gathering = kGathering);

}  // namespace quorvell::notices
