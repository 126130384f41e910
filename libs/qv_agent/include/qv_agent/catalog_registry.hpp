#pragma once
// The catalog's side of the public registry: getting its list (fetched, kept
// for a day, from a file, or the copy in the program), installing downloaded
// agents, and trying and signing in agents.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_agent/catalog.hpp"
#include "qv_agent/client.hpp"
#include "qv_agent/registry.hpp"

namespace qv_agent::catalog {

inline constexpr std::string_view kRegistryCacheName = "acp-registry.json";
inline constexpr std::string_view kRegistryPath = "/registry/v1/latest/registry.json";
inline constexpr std::uint64_t kRegistryFreshMs = 86'400'000;
inline constexpr std::size_t kRegistryBodyLimit = 16 * 1024 * 1024;
inline constexpr std::chrono::seconds kRegistryLimit{20};
inline constexpr std::chrono::seconds kDownloadLimit{900};
inline constexpr std::chrono::seconds kTryLimit{180};

// Where a registry list came from: "live", "saved", "file" or "built-in".
struct RegistryList {
  registry::Registry list;
  std::string source;
  std::optional<std::uint64_t> fetched_ms;  // for "saved" and "live"
  std::optional<std::string> problem;       // why the wanted list was not had
};

// One registry agent with what this computer can do with it.
struct RegistryAgentView {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> authors;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> repository;
  std::optional<std::string> icon;
  std::optional<std::string> built_in;       // the built-in agent the id stands for
  std::optional<std::string> added_version;  // of the added registry agent with that id
  std::optional<std::string> runs;           // "npx", "uvx", "download"; none when nothing runs here
  bool checksum = false;                     // a download the registry gives a sha256 for
  std::optional<std::string> command;        // the npx or uvx line, or the archive's address
  std::optional<std::string> needs;          // "node" or "uv" when the runner is missing
  bool operator==(const RegistryAgentView&) const = default;
};

struct RegistryView {
  std::string version;
  std::string source;
  std::optional<std::uint64_t> fetched_ms;
  std::optional<std::string> problem;
  std::vector<RegistryAgentView> agents;
};

// What an agent said of itself in its handshake.
struct TriedView {
  std::optional<std::string> name;
  std::optional<std::string> version;
  bool resumes = false;
  bool images = false;
  std::optional<bool> tools;
  std::vector<std::string> sign_in;
  bool terminal_sign_in = false;
  bool operator==(const TriedView&) const = default;
};

// Keys in the order the window reads them; absent values as null.
nlohmann::ordered_json to_json(const RegistryAgentView& view);
nlohmann::ordered_json to_json(const RegistryView& view);
nlohmann::ordered_json to_json(const TriedView& view);

TriedView tried_view(const client::AgentInfo& info);

// The registry list the program carries, for when no other can be had.
registry::Registry built_in_registry();

// Downloads the archive, checks it against its sha256, unpacks it into
// `folder` in place of what was there and makes the program runnable.
// Answers the download's SHA-256 in lower-case hexadecimal. A launch without
// a sha256 is refused before anything is fetched: nothing unchecked is run.
// Nothing of an archive lands outside `folder`.
std::expected<std::string, std::string> install(const Binary& launch, const std::filesystem::path& folder,
                                                std::string_view name);

// Starts the agent and waits for its handshake, for a try or a sign-in:
// at most `kTryLimit`, or the setting TRY_LIMIT in seconds.
std::expected<std::unique_ptr<client::AgentClient>, std::string> handshake(const AgentSpec& start_as);

// Variable names an agent from the registry may not set: they change how
// every program it starts is loaded.
bool loader_variable(std::string_view name);

}  // namespace qv_agent::catalog
