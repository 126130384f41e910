#pragma once
// The first start of an agent run through npx fetches its package, which can
// take longer than any start should and fails for its own reasons: the fetch
// is a step of its own before the start, with a limit of its own, its output
// shown while it lasts, and skipped when npx's cache holds the package.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_agent/agents.hpp"
#include "qv_agent/client.hpp"
#include "qv_agent/error.hpp"

namespace qv_agent::npx_install {

inline constexpr std::chrono::minutes kLimit{10};

// The package an "npx --yes PACKAGE ..." start runs; none for any other start.
std::optional<std::string> package_of(const AgentSpec& agent);

// Whether npx's cache holds the package, in the version it names when it names one.
bool cached(std::string_view package);

// The same start, taking what npx's cache holds without asking the registry again.
AgentSpec from_cache(AgentSpec agent);

// Fetches `package` into npx's cache as `agent` would run it, in the agent's
// folder and environment. `starting` is told of the install and each line it
// prints, and its stop ends it; `begun` is called once `starting` shows the
// install. `name` is the agent's as the user knows it.
AgentResult<void> install(const AgentSpec& agent, const std::string& package, const std::string& name,
                          client::Starting& starting, const std::function<void()>& begun = {},
                          std::chrono::milliseconds limit = kLimit);

}  // namespace qv_agent::npx_install
