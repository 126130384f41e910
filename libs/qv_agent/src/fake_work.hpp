#pragma once
// Helpers of the scripted agent's work commands that deserve tests of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_agent::fake {

// The delay word of "agents": decimal digits with an optional "+"; none for
// anything else, an overflow of 64 bits included.
std::optional<std::uint64_t> agents_delay(std::string_view word);

// Whether `content` was written to the file at `path`, made or emptied first.
bool write_file(const std::string& path, const std::string& content);
// The whole content of the regular file at `path`; none for anything else or when it cannot be read.
std::optional<std::string> file_text(const std::string& path);

}  // namespace qv_agent::fake
