#pragma once
// The commands of detours and compression: turns folded under a lesson,
// relabelled, unfolded and done again, and a long conversation replaced by
// a handoff summary.

#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"

namespace quorvell::commands {

void add_detour_commands(CommandTable& table);

// The new detour's id; without a lesson (or a blank one) the summarizer writes it.
Answer fold_turns(AppState& state, std::string stream, std::vector<std::string> turns, std::optional<std::string> lesson);
Answer relabel_detour(AppState& state, std::string stream, std::string detour, std::string lesson);
Answer unfold_detour(AppState& state, std::string stream, std::string detour);
// Null once the new turn has started; the turn runs on.
Answer redo_detour(AppState& state, std::string stream, std::string detour, bool pitfalls);
// The handoff summary the stream's next session starts from.
Answer compress_stream(AppState& state, std::string stream);

}  // namespace quorvell::commands
