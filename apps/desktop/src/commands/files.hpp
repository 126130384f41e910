#pragma once
// The commands of the file editor and of raw file versions: a checkout's file
// as the editor opens it, the author's edits saved into a checkout or a
// stream, where a name is used outside the edited files, and a window of a
// file version's bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "qv_client_core/context/edit.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_file_commands(CommandTable& table);

// Each command takes the stream or the checkout folder (`workspace`, which
// decides when both are given).

// {path, text, version} of the checkout's file.
Answer disk_file(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                 std::string path);
// Writes into the workspace as it is, or into the stream's checkout recording
// the author's own edit; the files as read back, one per write.
Answer save_edits(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                  std::vector<qv_client_core::context::edit::FileWrite> writes);
// [{path, count}] of the tracked files that use `name`, leaving out `except`.
Answer uses_outside(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                    std::string name, std::vector<std::string> except);
// Raw bytes, not JSON: the version's whole size as 8 bytes, least significant
// first, then at most 32 MiB of it from `offset` on.
Answer file_bytes(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                  std::optional<std::string> submodule, std::string blob, std::uint64_t offset, std::uint64_t length);

}  // namespace quorvell::commands
