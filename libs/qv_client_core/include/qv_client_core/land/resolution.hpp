#pragma once
// A conflict the merge queue handed to the stream's agent: the settings that
// carry the wait, and the look at the checkout after the agent's turn that
// tells whether its claim to have resolved the conflict holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::land {

// The settings of one stream besides its wait (review/status.hpp): its mark
// to go back into the queue, and the queue's "left" event last adopted.
std::string requeue_key(std::string_view stream);
std::string adopted_key(std::string_view stream);

// What is wrong with the checkout after a resolution of `run`, if anything:
// an operation still in progress, a branch not on top of the target, files
// still holding conflict markers. A git failure finds nothing.
std::optional<std::string> check_resolution(const qv_git::Repo& checkout, const review::CheckRun& run);

// After the agent's turn `turn` of the resolution `run`: the wait is dropped,
// and the requeue mark kept only when the agent reported "pass" in that turn
// and the checkout bears it out; a pass the checkout belies is recorded as a
// failed check that hands the stream to its author. The branch watcher then
// looks at the checkout.
// A conflict handed to the stream's agent: the wait (read with `resolving`,
// review/status.hpp), and the mark that the resolved stream goes back into the queue.
EngineResult<void> wait_to_resolve(Engine& engine, std::string_view stream, const review::Waiting& waiting);
EngineResult<void> done_resolving(Engine& engine, std::string_view stream);
EngineResult<void> set_requeue(Engine& engine, std::string_view stream, bool on);
bool requeue(Engine& engine, std::string_view stream);
// The resolution when it is due now: at once without the target's commit
// it conflicted with, else once the target has moved and the commits still
// do not replay onto it; a clean replay ends the wait. Every failure is none.
std::optional<review::CheckRun> due_resolution(Engine& engine, std::string_view stream);

EngineResult<void> finish_resolution(qv_model::Locked<Engine>& engine, const std::string& stream,
                                     const review::CheckRun& run, const std::optional<std::string>& turn);

}  // namespace qv_client_core::land
