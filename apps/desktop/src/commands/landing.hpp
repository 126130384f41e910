#pragma once
// The commands of landing: what landing a stream would do, landing it, land
// when ready, the landing run by the stream's agent, the rebase first, and
// the team's merge queue.

#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_landing_commands(CommandTable& table);

// The stream's landing plan now.
Answer land_plan(AppState& state, std::string stream);
// Lands the stream on its target; its outcome. Wakes the sync service and the branch watcher.
Answer land_stream(AppState& state, std::string stream, bool switch_after);
// Turns land when ready on or off; null.
Answer land_when_ready(AppState& state, std::string stream, bool on, bool switch_after);
// Starts the stream's agent on its landing run; null once it runs.
Answer start_landing(AppState& state, std::string stream);
// Rebases the stream's branch with its submodules onto its target; the conflicting files, empty when it went through.
Answer rebase_stream(AppState& state, std::string stream);

// The merge queue of the stream's project and target.
Answer queue_listing(AppState& state, std::string stream);
// Queues the stream once it may land through the queue; the queue after it.
Answer enqueue_stream(AppState& state, std::string stream);
// Takes the stream out of the queue, saying who did; the queue after it.
Answer leave_queue(AppState& state, std::string stream);

}  // namespace quorvell::commands
