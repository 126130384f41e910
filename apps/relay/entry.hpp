#pragma once
// The relay program's entry: the command line read into the agent's start,
// the agent relayed, and the process's exit status.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_agent/agents.hpp"

namespace quorvell_acp {

inline constexpr std::string_view kUsage =
    "usage: quorvell-acp [claude | codex | gemini | <added agent>] | quorvell-acp -- <command> [args…]";

// What the command line asks for: the usage line, an agent by name, or a command as it stands.
struct ShowUsage {};
struct AgentName {
  std::string name;
};
using Asked = std::variant<ShowUsage, AgentName, qv_agent::AgentSpec>;

// Only the first argument counts; what follows an agent name is ignored.
Asked read_command_line(const std::vector<std::string>& args, const std::filesystem::path& here);

// The desktop program's data folder, where its catalog lies; none when no folder can be named.
std::optional<std::filesystem::path> data_folder();

// Relays the agent with the observer as its tap, reporting to the desktop
// program of the data folder, or its spool, from a thread of its own, which
// has handed on every observation before this returns; the status to end with.
int relay(const qv_agent::AgentSpec& agent);

// The whole program over its arguments after its name: the status to end with.
int main(const std::vector<std::string>& args);

}  // namespace quorvell_acp
