#pragma once
// The last lines a shell command wrote to its log file, for the view of what an
// agent is doing now.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_client_core::tail {

// The file the command line redirects its output to (">", ">>", "2>", "2>>",
// "&>", "&>>" or "tee"), made absolute against `folder`; none when there is none.
// No shell quoting is interpreted: words are cut at white space.
std::optional<std::filesystem::path> log_file_of(std::string_view command, const std::filesystem::path& folder);

// At most the last 5 non-blank lines in the file's final 8,192 bytes, each at
// most `width` characters; empty when the file cannot be read.
std::vector<std::string> tail_lines(const std::filesystem::path& file, std::size_t width);

}  // namespace qv_client_core::tail
