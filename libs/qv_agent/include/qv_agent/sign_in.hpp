#pragma once
// Signing an agent in: the built-in agents' sign-in lines, and opening a line
// in a terminal window of the user's desktop with the login environment.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv_agent::sign_in {

// The built-in agent's sign-in line, for "claude", "codex" and "gemini" exactly.
std::optional<std::string> sign_in_command(std::string_view agent_id);

// Starts the first terminal that starts, running `command` with `sh -c`, and
// does not wait for it. The error names every terminal tried and ends with
// the command for the user to run by hand.
std::expected<void, std::string> open_in_terminal(std::string_view title, std::string_view command);

// One word for `sh`: as it stands when it holds nothing the shell reads
// specially, else in single quotes with each quote written '\''.
std::string shell_word(std::string_view word);

}  // namespace qv_agent::sign_in
