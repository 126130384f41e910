/*
 * Both functions leave the engine untouched and return an empty list.
 */
#include "qv_client_core/land/handback.hpp"

namespace qv_client_core::queue {

std::vector<std::string> adopt_conflicts(qv_model::Locked<Engine>&) { return {}; }

std::vector<std::string> requeue_resolved(qv_model::Locked<Engine>&) { return {}; }

}  // namespace qv_client_core::queue
