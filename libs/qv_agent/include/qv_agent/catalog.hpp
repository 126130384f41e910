#pragma once
// The agents a stream can run besides the built-in ones: the user's list of
// added agents in "agents.json" of the data folder, how each of them starts,
// and whether it can run here. Both programs read the same file; it is only
// ever replaced whole through a rename, so a reader never sees half of it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_agent/agents.hpp"

namespace qv_agent::registry {
struct RegistryEntry;
}

namespace qv_agent::catalog {

// Variables set for an agent process, kept and written in ascending byte order of their names.
using Environment = std::map<std::string, std::string>;

// Launch kinds. Registry agents use the first three, the user's own agents the last.
struct Npx {
  std::string package;            // as npx names it, with scope and version
  std::vector<std::string> args;
  Environment env;
  bool operator==(const Npx&) const = default;
};

struct Uvx {
  std::string package;
  std::vector<std::string> args;
  Environment env;
  bool operator==(const Uvx&) const = default;
};

struct Binary {
  std::string archive;                // the download address
  std::string cmd;                    // the program inside the unpacked archive, often "./"-prefixed
  std::vector<std::string> args;
  Environment env;
  std::optional<std::string> sha256;  // hexadecimal in either case; only when known
  bool operator==(const Binary&) const = default;
};

struct Command {
  std::string program;  // a bare name is looked up on the login PATH
  std::vector<std::string> args;
  Environment env;
  bool operator==(const Command&) const = default;
};

struct ProgramArgs {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ProgramArgs&) const = default;
};

// How an added agent starts. Written as an object tagged by "kind" ("npx",
// "uvx", "binary", "command") with the kind's own keys after it.
struct Launch {
  std::variant<Npx, Uvx, Binary, Command> how;

  std::string_view kind() const;
  const Environment& env() const;

  // The program and its arguments. `install_folder` matters only to a binary
  // launch, whose program lies there; `args` replaces the launch's own.
  ProgramArgs command(const std::optional<std::filesystem::path>& install_folder,
                      const std::optional<std::vector<std::string>>& args = std::nullopt) const;
  // The same joined with single blanks, for showing: a word that is empty or
  // holds a blank or a quote stands in double quotes. Not for a shell.
  std::string command_line(const std::optional<std::filesystem::path>& install_folder,
                           const std::optional<std::vector<std::string>>& args = std::nullopt) const;
  AgentSpec start_spec(const std::optional<std::filesystem::path>& install_folder,
                 std::filesystem::path working_folder) const;

  // Unknown keys are skipped; errors are worded as the JSON reader's.
  static std::expected<Launch, std::string> from_value(const nlohmann::json& value);

  bool operator==(const Launch&) const = default;
};

nlohmann::ordered_json to_json(const Launch& launch);

// A binary's "cmd" without every leading "./": its path inside the install folder.
std::string program_path(std::string_view cmd);

// An agent added from the registry (it has a registry version) or the user's own (it has none).
struct AddedAgent {
  std::string id;
  std::string name;
  std::optional<std::string> registry_version;  // the registry's version when it was added
  Launch launch;

  std::string_view source() const { return registry_version ? "registry" : "own"; }

  // "registryVersion" may be missing or null.
  static std::expected<AddedAgent, std::string> from_value(const nlohmann::json& value);
  // The entry at its registry version with the launch it has for `platform_key`; none without one.
  static std::optional<AddedAgent> from_registry(const registry::RegistryEntry& entry,
                                                 const std::optional<std::string>& platform_key);

  bool operator==(const AddedAgent&) const = default;
};

// Keys "id", "name", "registryVersion" (null when absent), "launch".
nlohmann::ordered_json to_json(const AddedAgent& agent);

// The window's description of an own agent; an id when an existing one is edited.
struct OwnAgent {
  std::optional<std::string> id;
  std::string name;
  std::string program;
  std::vector<std::string> args;
  Environment env;

  // "name" and "program" are required, the rest default to empty; unknown keys
  // are skipped. Errors read like "missing field `name`".
  static std::expected<OwnAgent, std::string> from_value(const nlohmann::json& value);
  // The same from text, where a key given twice is refused.
  static std::expected<OwnAgent, std::string> parse(std::string_view text);

  bool operator==(const OwnAgent&) const = default;
};

// Whether an added agent can start here, and what the user should know.
struct Readiness {
  bool available = false;
  std::optional<std::string> note;
  bool operator==(const Readiness&) const = default;
};

// One added agent as the window's agent manager shows it.
struct AddedView {
  std::string id;
  std::string name;
  std::string source;  // "registry" or "own"
  std::optional<std::string> registry_version;
  std::string command;                 // the launch's command line with the install folder
  std::optional<std::string> program;  // of a "command" launch only
  std::vector<std::string> args;       // of a "command" launch only
  Environment env;                     // of every kind
  bool available = false;
  std::optional<std::string> note;
  std::optional<std::string> needs;  // "node" or "uv" when npx or uvx cannot be found
  bool operator==(const AddedView&) const = default;
};

// Keys "id", "name", "source", "registryVersion", "command", "program", "args",
// "env", "available", "note", "needs" in that order; absent values as null.
nlohmann::ordered_json to_json(const AddedView& view);

// A folder name for an id or a version: ASCII letters, digits, "-", "." and
// "_" stay, every other character becomes one "_"; never empty, "." or "..".
std::string safe_name(std::string_view text);

class CatalogError {
 public:
  enum class Kind { NeedsNameAndCommand, NotOwnAgent, Io, Install };

  static CatalogError needs_name_and_command() { return CatalogError(Kind::NeedsNameAndCommand, {}); }
  static CatalogError not_own_agent(std::string id) { return CatalogError(Kind::NotOwnAgent, std::move(id)); }
  // The operating system's words, as "No such file or directory (os error 2)".
  static CatalogError io(std::string os_error) { return CatalogError(Kind::Io, std::move(os_error)); }
  static CatalogError install(std::string text) { return CatalogError(Kind::Install, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string text() const;

  bool operator==(const CatalogError&) const = default;

 private:
  CatalogError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using CatalogResult = std::expected<T, CatalogError>;

struct RegistryList;
struct RegistryView;
struct TriedView;

inline constexpr std::string_view kFileName = "agents.json";
inline constexpr std::string_view kPartFileName = "agents.json.part";
// Where a changed list puts a file that no longer reads, instead of overwriting it.
inline constexpr std::string_view kUnreadableFileName = "agents.json.unreadable";

// The catalog over one data folder. It keeps nothing in memory: every call
// reads "agents.json" anew, and every change rewrites it whole. Changes made
// through catalogs of one program are taken one at a time.
struct AgentCatalog {
  std::filesystem::path data_folder;

  // In file order; a missing, unreadable or malformed file is an empty list.
  std::vector<AddedAgent> added() const;
  // The whole new file, written beside it and renamed over it.
  CatalogResult<void> save(const std::vector<AddedAgent>& agents) const;

  // The built-in agents, then one per added agent in file order.
  std::vector<AgentChoice> choices() const;
  // A built-in name always wins over an added agent of the same id; none for
  // an unknown id; an error when an added agent's program cannot be had.
  CatalogResult<std::optional<AgentSpec>> start_spec(std::string_view id, std::filesystem::path working_folder) const;

  std::vector<AddedView> added_views() const;
  // Adds a new own agent at the end, or replaces the one with the given id in place.
  CatalogResult<AddedAgent> add_own(const OwnAgent& own) const;
  // Also deletes every installed version; an unknown id changes nothing.
  CatalogResult<void> remove(std::string_view id) const;

  Readiness readiness(const AddedAgent& agent) const;
  // agents/<id>/<version>, "own" for the version of an own agent; nothing is created.
  std::filesystem::path install_dir(const AddedAgent& agent) const;
  // The install folder of a binary launch, downloaded first when its program
  // is not there; nothing for other kinds.
  CatalogResult<std::optional<std::filesystem::path>> installed(const AddedAgent& agent) const;

  // The registry's list and where it came from (catalog_registry.hpp); never fails.
  RegistryList registry_list(bool refresh, std::uint64_t now_ms) const;
  RegistryView registry(bool refresh, std::uint64_t now_ms) const;
  // Adds the registry's agent of that id, downloading it when it comes as an archive.
  CatalogResult<AddedAgent> add(std::string_view id, std::uint64_t now_ms) const;
  // Starts the agent once and tells what it said of itself; `own` wins over `id`.
  CatalogResult<TriedView> try_agent(const std::optional<std::string>& id, const std::optional<OwnAgent>& own) const;
  // The line a terminal runs to sign an added agent in.
  CatalogResult<std::string> sign_in_line(std::string_view id) const;
};

}  // namespace qv_agent::catalog

namespace qv_agent {
using catalog::AddedAgent;
using catalog::AgentCatalog;
using catalog::CatalogError;
using catalog::Launch;
}  // namespace qv_agent
