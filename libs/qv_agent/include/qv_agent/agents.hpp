#pragma once
// How to start an agent process, the built-in agents started through npx,
// and the list of them offered to the user with whether each can run here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_agent::agents {

// Program, arguments and environment values are the system's bytes.
struct AgentSpec {
  std::string program;                                    // a bare name is looked up on the given PATH
  std::vector<std::string> args;                          // in order
  std::vector<std::pair<std::string, std::string>> env;   // set in this order over the inherited ones
  std::filesystem::path working_folder;                   // where the process starts

  // "npx --yes" followed by `arguments`.
  static AgentSpec npx(std::vector<std::string> arguments, std::filesystem::path working_folder);
  // The built-in agent of exactly that name: "claude", "codex" or "gemini".
  static std::optional<AgentSpec> named(std::string_view name, std::filesystem::path working_folder);
  static AgentSpec claude(std::filesystem::path working_folder);

  bool operator==(const AgentSpec&) const = default;
};

// One entry of the built-in agent list.
struct AgentChoice {
  std::string id;
  std::string name;
  std::string source;
  bool available = false;
  std::optional<std::string> note;  // why it cannot run, or a warning

  bool operator==(const AgentChoice&) const = default;
};

// Keys "id", "name", "source", "available", "note" in that order; "note" null when absent.
nlohmann::ordered_json to_json(const AgentChoice& choice);

// claude, codex and gemini, in that order.
std::vector<AgentChoice> agents();

// Whether `program` names a regular file: a path with a folder part as it
// stands, a bare name in a folder of the login PATH. The execute bit is not
// checked.
bool on_path(std::string_view program);

}  // namespace qv_agent::agents

namespace qv_agent {
using agents::AgentChoice;
using agents::AgentSpec;
}  // namespace qv_agent
