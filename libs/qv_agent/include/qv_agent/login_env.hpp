#pragma once
// The login shell's environment, captured once. A program started from the
// desktop lacks what the user's shell start files set up (PATH entries where
// npx lives, exported API keys); agent processes get those additions, and
// single lookups see them first.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_agent::login_env {

// Names and values are the shell's raw bytes.
using Variable = std::pair<std::string, std::string>;

inline constexpr std::string_view kStartMarker = "__QUORVELL_ENVIRONMENT__";
inline constexpr std::string_view kEndMarker = "__QUORVELL_ENVIRONMENT_END__";

// Starts computing `additions` on a detached thread and returns at once, so
// that the shell has usually finished before the first agent starts.
void preload_login_environment();

// The variables the login shell has and this program lacks, with a merged
// PATH, in the shell's order. Computed by the first caller; callers meanwhile
// wait for it; never refreshed.
const std::vector<Variable>& additions();

// The addition of exactly that name, else the program's own variable.
std::optional<std::string> var(std::string_view name);

// Runs the shell (bounded to about 4 seconds) and gives what it would add.
std::vector<Variable> read_login_environment();

// The NUL-separated pieces between the markers, or none without a whole block.
std::optional<std::vector<std::string>> printed(std::string_view output);

}  // namespace qv_agent::login_env
