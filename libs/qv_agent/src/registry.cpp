/*
 * Turns the ACP registry's JSON into entries and back, and an entry into something that can be
 * launched. The Schema tables say which keys each record has and how they are read;
 * Registry::parse() reads the top level through them, then each agent on its own, so that a Walker
 * over the same text can say where a faulty one starts. to_json() writes the keys the tables read,
 * as the catalog's cache is parsed again from its output. launch() picks one way to run an entry,
 * and AddedAgent::from_registry() keeps it with the entry's id, name and version.
 */
#include "qv_agent/registry.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <variant>

#include "acp_record.hpp"
#include "catalog_files.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_agent::acp::record {

template <>
struct Schema<registry::Package> {
  static constexpr std::string_view name = "Package";
  static constexpr std::array<Field<registry::Package>, 3> fields{
      required<&registry::Package::package>("package"),
      defaulted<&registry::Package::args>("args"),
      Field<registry::Package>{"env", false, &read_string_map<&registry::Package::env>},
  };
};

// The registry's archive record is the archive launch's own, under the registry's name.
inline constexpr std::array<Field<catalog::Binary>, 5> kRegistryBinary{
    required<&catalog::Binary::archive>("archive"),
    required<&catalog::Binary::cmd>("cmd"),
    defaulted<&catalog::Binary::args>("args"),
    Field<catalog::Binary>{"env", false, &read_string_map<&catalog::Binary::env>},
    defaulted<&catalog::Binary::sha256>("sha256"),
};

// Each key is a platform, such as "linux-x86_64", and its value one archive record. The first
// record that does not read ends the loop with its error and leaves the ones before it in place,
// so the map counts only on success.
inline Status read_binaries(const Json& json, registry::Distribution& distribution) {
  if (!json.is_object()) return invalid_type(json, "a map");
  distribution.binary.clear();
  for (const auto& [platform, value] : json.items()) {
    catalog::Binary binary;
    if (auto status = read_record<catalog::Binary>(value, binary, "Binary", kRegistryBinary); !status) return status;
    distribution.binary[platform] = std::move(binary);
  }
  return {};
}

template <>
struct Schema<registry::Distribution> {
  static constexpr std::string_view name = "Distribution";
  static constexpr std::array<Field<registry::Distribution>, 3> fields{
      defaulted<&registry::Distribution::npx>("npx"),
      defaulted<&registry::Distribution::uvx>("uvx"),
      Field<registry::Distribution>{"binary", false, &read_binaries},
  };
};

template <>
struct Schema<registry::RegistryEntry> {
  static constexpr std::string_view name = "RegistryEntry";
  static constexpr std::array<Field<registry::RegistryEntry>, 10> fields{
      required<&registry::RegistryEntry::id>("id"),
      required<&registry::RegistryEntry::name>("name"),
      required<&registry::RegistryEntry::version>("version"),
      defaulted<&registry::RegistryEntry::description>("description"),
      defaulted<&registry::RegistryEntry::repository>("repository"),
      defaulted<&registry::RegistryEntry::website>("website"),
      defaulted<&registry::RegistryEntry::authors>("authors"),
      defaulted<&registry::RegistryEntry::license>("license"),
      defaulted<&registry::RegistryEntry::icon>("icon"),
      required<&registry::RegistryEntry::distribution>("distribution"),
  };
};

// The entries are read one by one by the registry's parser, to tell where a fault lies.
inline Status skip_agents(const Json&, registry::Registry&) { return {}; }

// `agents` is listed although skip_agents() reads nothing into it; Registry::parse() fills the
// list afterwards.
template <>
struct Schema<registry::Registry> {
  static constexpr std::string_view name = "Registry";
  static constexpr std::array<Field<registry::Registry>, 2> fields{
      required<&registry::Registry::version>("version"),
      Field<registry::Registry>{"agents", true, &skip_agents},
  };
};

}  // namespace qv_agent::acp::record

namespace qv_agent::registry {
namespace {

namespace record = acp::record;
using Ordered = nlohmann::ordered_json;

constexpr std::string_view kDoesNotRead = "the ACP registry's list does not read: ";

// Where a value starts in the document, found by walking the text to it: the
// reader keeps no positions, and a fault is worth showing where it stands.
class Walker {
 public:
  explicit Walker(std::string_view text) : text_(text) {}

  // The offset of `agents[index]` in the top-level object, if it is there.
  std::optional<std::size_t> agent_at(std::size_t index) {
    // Counts on text that has already parsed as JSON, since values are stepped over without being
    // checked. Each call starts from the front again, which costs little as parse() asks only for
    // the first faulty entry.
    at_ = 0;
    space();
    if (!take('{')) return std::nullopt;
    while (space(), at_ < text_.size() && text_[at_] == '"') {
      std::string_view key = string();
      space();
      if (!take(':')) return std::nullopt;
      space();
      // Other values are stepped over whole, so an "agents" nested inside one of them is not taken
      // for the list.
      if (key != "agents") {
        value();
      } else if (take('[')) {
        for (std::size_t i = 0;; ++i) {
          space();
          // Here the walker stands on the first character of element i, past the space before it.
          if (i == index) return at_;
          value();
          space();
          if (!take(',')) return std::nullopt;
        }
      }
      space();
      if (!take(',')) return std::nullopt;
    }
    return std::nullopt;
  }

  // Line and column, both from 1, of a byte offset.
  std::string position(std::size_t offset) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fmt::format(" at line {} column {}", line, column);
  }

 private:
  void space() {
    while (at_ < text_.size() && std::string_view(" \t\n\r").find(text_[at_]) != std::string_view::npos) ++at_;
  }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // The raw text between the quotes; escapes are left as they are.
  std::string_view string() {
    // at_ stands on the opening quote and ends one past the closing one. A backslash takes the
    // next character along, so an escaped quote does not end the string; that step can pass the
    // end of the text, hence the min() below.
    std::size_t start = ++at_;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    std::string_view raw = text_.substr(start, std::min(at_, text_.size()) - start);
    ++at_;
    return raw;
  }
  void value() {
    if (at_ >= text_.size()) return;
    if (text_[at_] == '"') {
      string();
      return;
    }
    // A number, true, false or null runs up to the next delimiter, which is left for the caller.
    if (text_[at_] != '{' && text_[at_] != '[') {
      while (at_ < text_.size() && text_.substr(at_, 1).find_first_of(",}] \t\r\n") == std::string_view::npos) ++at_;
      return;
    }
    // Strings are stepped over whole, so brackets inside them do not count. For [{"a":"]"}] the
    // depth goes 1, 2, 1, 0, and at_ ends past the last bracket.
    int depth = 0;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        string();
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

using catalog::detail::environment_json;
using catalog::detail::optional_text;

Ordered package_json(const std::optional<Package>& package) {
  if (!package) return nullptr;
  return Ordered{{"package", package->package}, {"args", package->args}, {"env", environment_json(package->env)}};
}

Ordered binary_json(const Binary& binary) {
  Ordered json{
      {"archive", binary.archive}, {"cmd", binary.cmd}, {"args", binary.args}, {"env", environment_json(binary.env)}};
  if (binary.sha256) json["sha256"] = *binary.sha256;
  return json;
}

}  // namespace

// npx comes before uvx, and both before an archive. Only the archive depends on the platform:
// without a platform key an entry with npx or uvx still launches, while one with archives alone
// gives none.
std::optional<Launch> RegistryEntry::launch(const std::optional<std::string>& platform_key) const {
  if (const auto& npx = distribution.npx) return Launch{catalog::Npx{npx->package, npx->args, npx->env}};
  if (const auto& uvx = distribution.uvx) return Launch{catalog::Uvx{uvx->package, uvx->args, uvx->env}};
  if (!platform_key) return std::nullopt;
  auto archive = distribution.binary.find(*platform_key);
  if (archive == distribution.binary.end()) return std::nullopt;
  return Launch{archive->second};
}

std::expected<Registry, std::string> Registry::parse(std::string_view text) {
  auto document = qv_model::strict_json::parse(text);
  if (!document) return std::unexpected(std::string(kDoesNotRead) + document.error());
  Walker walker(text);
  auto fault = [&](std::string message, std::size_t offset) {
    return std::unexpected(std::string(kDoesNotRead) + message + walker.position(offset));
  };
  record::Json whole(*document);
  auto registry = record::read<Registry>(whole);
  if (!registry) return fault(std::move(registry.error()), 0);
  const auto& agents = whole["agents"];
  if (!agents.is_array()) return fault(record::invalid_type(agents, "a sequence").error(), 0);
  for (std::size_t i = 0; i < agents.size(); ++i) {
    auto entry = record::read<RegistryEntry>(agents[i]);
    if (!entry) return fault(std::move(entry.error()), walker.agent_at(i).value_or(0));
    registry->agents.push_back(std::move(*entry));
  }
  return registry;
}

nlohmann::ordered_json to_json(const Registry& registry) {
  auto agents = Ordered::array();
  for (const auto& entry : registry.agents) {
    auto binaries = Ordered::object();
    for (const auto& [key, binary] : entry.distribution.binary) binaries[key] = binary_json(binary);
    agents.push_back(Ordered{{"id", entry.id},
                             {"name", entry.name},
                             {"version", entry.version},
                             {"description", entry.description},
                             {"repository", optional_text(entry.repository)},
                             {"website", optional_text(entry.website)},
                             {"authors", entry.authors},
                             {"license", optional_text(entry.license)},
                             {"icon", optional_text(entry.icon)},
                             {"distribution",
                              Ordered{{"npx", package_json(entry.distribution.npx)},
                                      {"uvx", package_json(entry.distribution.uvx)},
                                      {"binary", std::move(binaries)}}}});
  }
  return Ordered{{"version", registry.version}, {"agents", std::move(agents)}};
}

// The key under which launch() looks up an entry's archives; where there is none, it finds no
// archive.
std::optional<std::string> platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#else
  return std::nullopt;
#endif
}

// Takes the registry's id and gives the program's own: "claude-acp" becomes "claude".
// AgentCatalog::add() refuses an id that gives one here.
std::optional<std::string> built_in_for(std::string_view registry_id) {
  if (registry_id == "claude-acp") return "claude";
  if (registry_id == "codex-acp") return "codex";
  if (registry_id == "gemini") return "gemini";
  return std::nullopt;
}

}  // namespace registry

namespace qv_agent::catalog {

// None when launch() has nothing for this platform. The version is kept so that a later add() can
// tell whether the install it replaces is of another version.
std::optional<AddedAgent> AddedAgent::from_registry(const registry::RegistryEntry& entry,
                                                    const std::optional<std::string>& platform_key) {
  auto launch = entry.launch(platform_key);
  if (!launch) return std::nullopt;
  return AddedAgent{
      .id = entry.id, .name = entry.name, .registry_version = entry.version, .launch = std::move(*launch)};
}

}  // namespace qv_agent::catalog
