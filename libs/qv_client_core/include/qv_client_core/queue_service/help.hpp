#pragma once
// Whether this computer also moves teammates' queued streams along: yes
// unless the setting "queue_help_off" is there.

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::queue_service {

bool helps_queue(Engine& engine);
EngineResult<void> set_helps_queue(Engine& engine, bool helps);

}  // namespace qv_client_core::queue_service
