#pragma once
// Queue conflicts handed back to the stream's own agent: the conflict a stream
// left the queue with is adopted once, and a stream whose conflict is settled
// goes back into the queue. Their state is the resolution settings only.

#include <string>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::land::queue {

// The own streams whose latest "left" carries a conflict not adopted yet; those adopted now.
std::vector<std::string> adopt_conflicts(qv_model::Locked<Engine>& engine);

// The streams marked to come back whose conflict is settled, put back into the queue now.
std::vector<std::string> requeue_resolved(qv_model::Locked<Engine>& engine);

}  // namespace qv_client_core::land::queue
