#pragma once
// The public agent registry's list as this program reads it: the agents it
// offers and the ways each can start, and the launch an added agent keeps of
// them.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_agent/catalog.hpp"

namespace qv_agent::registry {

using catalog::AddedAgent;
using catalog::Binary;
using catalog::Environment;
using catalog::Launch;

// An npx or uvx package; `package` goes to the runner as it stands, version and all.
struct Package {
  std::string package;
  std::vector<std::string> args;
  Environment env;
  bool operator==(const Package&) const = default;
};

struct Distribution {
  std::optional<Package> npx;
  std::optional<Package> uvx;
  std::map<std::string, Binary> binary;  // by platform key, such as "linux-x86_64"
  bool operator==(const Distribution&) const = default;
};

struct RegistryEntry {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::optional<std::string> repository;
  std::optional<std::string> website;
  std::vector<std::string> authors;
  std::optional<std::string> license;
  std::optional<std::string> icon;
  Distribution distribution;

  // npx first, then uvx, then the archive of exactly `platform_key`; none without any.
  std::optional<Launch> launch(const std::optional<std::string>& platform_key) const;

  bool operator==(const RegistryEntry&) const = default;
};

struct Registry {
  std::string version;
  std::vector<RegistryEntry> agents;

  // One whole JSON document; a single bad agent fails it all. Errors read
  // "the ACP registry's list does not read: " and the reader's message with
  // the line and column of the record at fault.
  static std::expected<Registry, std::string> parse(std::string_view text);

  bool operator==(const Registry&) const = default;
};

// Every key written, absent texts and packages as null; compact when dumped.
nlohmann::ordered_json to_json(const Registry& registry);

// The key of this system in a distribution's "binary" map.
std::optional<std::string> platform();

// The built-in agent a registry id stands for: "claude-acp", "codex-acp" and
// "gemini" only, exactly as written.
std::optional<std::string> built_in_for(std::string_view registry_id);

}  // namespace qv_agent::registry
