#pragma once
// The commands behind the diff viewer: what a stream or a checkout changed,
// and the versions, hunks and changed stretches of one file of such a diff.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "commands.hpp"
#include "qv_client_core/history/range.hpp"

namespace quorvell::commands {

void add_diff_commands(CommandTable& table);

// "since-review" and "branch" win over a turn; else the turn, else the whole stream.
qv_client_core::history::diff::DiffScope scope_of(const std::optional<std::string>& turn, const std::optional<std::string>& scope);
// The stream's range with concrete ends, for the commands that read its two ends.
std::expected<qv_client_core::history::diff::DiffRange, std::string> read_range(AppState& state, const std::string& stream,
                                                                       const qv_client_core::history::diff::DiffScope& scope);
// The folder whose repository holds the versions: the workspace, else the stream's diff folder.
std::expected<std::string, std::string> read_root(AppState& state, const std::optional<std::string>& stream,
                                                  const std::optional<std::string>& workspace);

// Where large versions are spooled: the data folder's "blob-cache", when there is one.
std::optional<std::filesystem::path> blob_cache(const AppState& state);

// A teammate's stream is read from the snapshots the team server holds,
// fetched into this computer's checkout first; nothing for a stream driven here.
std::expected<void, std::string> teammate_snapshots(AppState& state, const std::string& stream);

// The stream's DiffView for one turn or one scope, without build output.
Answer stream_diff(AppState& state, std::string stream, std::optional<std::string> turn,
                   std::optional<std::string> scope);
// The stream's turns and hand edits, each with its diff and the fates of its files; oldest first.
Answer stream_steps(AppState& state, std::string stream);
// The same, one step per commit of the branch that would land; empty without a recorded head.
Answer stream_commits(AppState& state, std::string stream);
// What is not committed yet in the checkout folder.
Answer workspace_diff(AppState& state, std::string workspace);
// One version's whole text.
Answer file_text(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                 std::optional<std::string> submodule, std::string blob);
// [text, done]: a window of whole lines of the hunks between two versions.
Answer file_hunks(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                  std::optional<std::string> submodule, std::optional<std::string> old_blob,
                  std::optional<std::string> new_blob, std::uint64_t from_line, std::uint64_t length);
// [start, end] of the next stretch at or after `from` where two versions differ, or null.
Answer file_change(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                   std::optional<std::string> submodule, std::string old_blob, std::string new_blob,
                   std::uint64_t from);

}  // namespace quorvell::commands
