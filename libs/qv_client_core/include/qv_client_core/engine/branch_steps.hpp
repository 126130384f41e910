#pragma once
// Streams that are later steps on one branch form a chain in the stream list.

#include <vector>

#include "qv_client_core/engine/summary.hpp"

namespace qv_client_core::branch_steps {

// Fills `steps`, `earlier`, `unlinked` and a chain's `landed` over the whole list, in place.
void link(std::vector<StreamSummary>& summaries);

}  // namespace qv_client_core::branch_steps
