#pragma once
// Moving a branch along the steps of its chain (engine/branch_steps.hpp): a
// new step that takes the branch over, an earlier step that takes it back,
// and two streams of one branch linked as steps.

#include <cstdint>
#include <string_view>

#include "qv_client_core/engine/branch_steps.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/summary.hpp"

namespace qv_client_core::history::branch_steps {

EngineResult<StreamSummary> next_step(Engine& engine, std::string_view stream, std::string_view title,
                                      std::uint64_t now_ms);
EngineResult<void> take_branch(Engine& engine, std::string_view stream, std::uint64_t now_ms);
EngineResult<void> join_steps(Engine& engine, std::string_view earlier, std::string_view later, std::uint64_t now_ms);

}  // namespace qv_client_core::history::branch_steps
