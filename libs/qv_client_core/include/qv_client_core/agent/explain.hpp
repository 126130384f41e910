#pragma once
// Why a change was made, as the explainer tells it, kept in the stream so
// that the same question is not asked twice.

#include <string>

#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

struct HubCore;

// The explainer's trimmed answer, kept as the annotation of `target` (which begins "why:").
HubResult<std::string> explain_change(HubCore& core, const std::string& stream, const std::string& target,
                                      const std::string& question);

}  // namespace qv_client_core::agent
