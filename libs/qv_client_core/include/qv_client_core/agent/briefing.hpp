#pragma once
// What every agent session on a stream is told once: where it works and how
// its answers are read, sentence by sentence.

#include <string>
#include <string_view>
#include <vector>

namespace qv_client_core::agent {

struct HubCore;

// Told with the first prompt of a session, or in Claude's system prompt.
std::vector<std::string> briefing(HubCore& core, const std::string& stream, std::string_view agent);

}  // namespace qv_client_core::agent
