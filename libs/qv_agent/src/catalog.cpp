/*
 * Keeps the list of added agents in one JSON file under `data_folder` and turns its entries into
 * choices, views and start specs. `load` takes the file whole or not at all, and `write_list`
 * writes a new file and renames it into place. A change that reads the list, alters it and writes
 * it back must hold the mutex from `changes()` throughout, as `add_own` and `remove` do; plain
 * reads take no lock. `start_spec` tries the built-in agents first, then the list, and has a
 * binary agent's files installed before it returns.
 */
#include "qv_agent/catalog.hpp"
#include "qv_agent/catalog_registry.hpp"

#include "qv_agent/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "acp_record.hpp"
#include "catalog_files.hpp"
#include "qv_git/process.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"

namespace qv_agent::catalog {

namespace record = acp::record;
namespace fs = std::filesystem;
using Json = record::Json;

}  // namespace qv_agent::catalog

namespace qv_agent::acp::record {

// A template can be specialised only in a namespace that encloses it, so these schemas stand in
// `acp::record` and not in `catalog`. The `kind` tag is not among the fields, because
// `Launch::from_value` has read it by then.
template <>
struct Schema<catalog::Npx> {
  static constexpr std::string_view name = "variant Launch::Npx";
  static constexpr std::array<Field<catalog::Npx>, 3> fields{
      required<&catalog::Npx::package>("package"),
      defaulted<&catalog::Npx::args>("args"),
      Field<catalog::Npx>{"env", false, &read_string_map<&catalog::Npx::env>},
  };
};

template <>
struct Schema<catalog::Uvx> {
  static constexpr std::string_view name = "variant Launch::Uvx";
  static constexpr std::array<Field<catalog::Uvx>, 3> fields{
      required<&catalog::Uvx::package>("package"),
      defaulted<&catalog::Uvx::args>("args"),
      Field<catalog::Uvx>{"env", false, &read_string_map<&catalog::Uvx::env>},
  };
};

// The checksum is optional, so a binary launch without `sha256` still reads; `to_json` then leaves
// the key out as well.
template <>
struct Schema<catalog::Binary> {
  static constexpr std::string_view name = "variant Launch::Binary";
  static constexpr std::array<Field<catalog::Binary>, 5> fields{
      required<&catalog::Binary::archive>("archive"),
      required<&catalog::Binary::cmd>("cmd"),
      defaulted<&catalog::Binary::args>("args"),
      Field<catalog::Binary>{"env", false, &read_string_map<&catalog::Binary::env>},
      defaulted<&catalog::Binary::sha256>("sha256"),
  };
};

template <>
struct Schema<catalog::Command> {
  static constexpr std::string_view name = "variant Launch::Command";
  static constexpr std::array<Field<catalog::Command>, 3> fields{
      required<&catalog::Command::program>("program"),
      defaulted<&catalog::Command::args>("args"),
      Field<catalog::Command>{"env", false, &read_string_map<&catalog::Command::env>},
  };
};

// A launch has no fixed table of fields, since its `kind` decides them; this hands the field to
// the tagged reader. The agent is changed only when that succeeds.
inline Status read_launch(const Json& json, catalog::AddedAgent& agent) {
  auto launch = catalog::Launch::from_value(json);
  if (!launch) return std::unexpected(std::move(launch.error()));
  agent.launch = std::move(*launch);
  return {};
}

// `registryVersion` may be absent, and that has a meaning: an entry without it is one of the
// user's own agents, which `add_own` may replace.
template <>
struct Schema<catalog::AddedAgent> {
  static constexpr std::string_view name = "AddedAgent";
  static constexpr std::array<Field<catalog::AddedAgent>, 4> fields{
      required<&catalog::AddedAgent::id>("id"),
      required<&catalog::AddedAgent::name>("name"),
      defaulted<&catalog::AddedAgent::registry_version>("registryVersion"),
      Field<catalog::AddedAgent>{"launch", true, &read_launch},
  };
};

// Without an `id` the entry is a new agent and `add_own` makes an id for it; with one it replaces
// an existing agent.
template <>
struct Schema<catalog::OwnAgent> {
  static constexpr std::string_view name = "OwnAgent";
  static constexpr std::array<Field<catalog::OwnAgent>, 5> fields{
      defaulted<&catalog::OwnAgent::id>("id"),
      required<&catalog::OwnAgent::name>("name"),
      required<&catalog::OwnAgent::program>("program"),
      defaulted<&catalog::OwnAgent::args>("args"),
      Field<catalog::OwnAgent>{"env", false, &read_string_map<&catalog::OwnAgent::env>},
  };
};

}  // namespace qv_agent::acp::record

namespace qv_agent::catalog {
namespace {

constexpr std::string_view kNodeNote = "Needs Node.js: npx must be on the PATH.";
constexpr std::string_view kUvNote =
    "Needs uv: uvx must be on the PATH (https://docs.astral.sh/uv/getting-started/installation/).";
constexpr std::string_view kDownloadsAgain = "Downloads again when it next starts.";
// The leading space is needed, as the program's name is put directly in front.
constexpr std::string_view kNotFound = " is not found: change it under More agents.";
// Takes the place of the version in the install path of agents that have no registry version.
constexpr std::string_view kOwnFolder = "own";

// The order must match the alternatives of `Launch::how`, because `Launch::kind` uses the
// variant's index to pick a name. A wrong order would write a list whose `kind` does not fit its
// fields.
constexpr std::array<std::string_view, 4> kKinds{"npx", "uvx", "binary", "command"};

// Changes read the list, alter it and write it back; two at once would lose one of them.
std::mutex& changes() {
  // A static inside a function is set up on first use, in a thread-safe way, so the mutex is ready
  // even for a call made during start-up.
  static std::mutex mutex;
  return mutex;
}

std::string os_text(int error) { return qv_git::process::describe(std::error_code(error, std::system_category())); }

// One character of UTF-8 text: its code point and byte length. A byte that
// starts no valid sequence counts as one character of its own.
struct Char {
  char32_t code;
  std::size_t length;
};

// `at` must be less than the size of the text. The length returned is at least 1, so a loop that
// adds it to its position comes to an end on any input.
Char next_char(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  // The size is tested before the following bytes are touched, so a sequence cut off by the end of
  // the text is not read past it.
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  // The mask keeps the payload bits of the lead byte. For "é", bytes C3 A9, the length is 2 and
  // the mask 0x1F, which leaves 3; the next byte then gives (3 << 6) | 0x29 = 0xE9.
  char32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // A longer form of a short code is refused: E0 80 AF decodes to 0x2F, which is below 0x800.
  // Two-byte forms need no such test, since leads C0 and C1 already got length 0.
  bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
  return {code, length};
}

// Written as plain ranges so that the locale has no say, and so that a code that passes fits into
// a `char`.
bool ascii_alphanumeric(char32_t code) {
  return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
}

// The id part made from an own agent's name. Of all characters outside ASCII,
// full lower-casing turns only the Kelvin sign into an ASCII letter ("k") and
// the dotted capital I into "i" followed by a combining dot; every other one
// stays outside ASCII and so separates words.
std::string slug_of(std::string_view name) {
  std::string slug;
  auto separate = [&] {
    // A dash is added only after a word, which rules out leading and doubled dashes: "My Agent
    // (v2)" becomes "my-agent-v2-", and the last dash is cut off below.
    if (!slug.empty() && slug.back() != '-') slug += '-';
  };
  for (std::size_t at = 0; at < name.size();) {
    auto [code, length] = next_char(name, at);
    at += length;
    if (code == 0x212A) {
      slug += 'k';
    } else if (code == 0x130) {
      slug += 'i';
      separate();
    } else if (ascii_alphanumeric(code)) {
      slug += static_cast<char>(code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code);
    } else {
      separate();
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // A name without a single usable letter or digit still needs an id.
  return slug.empty() ? "agent" : slug;
}

using detail::environment_json;
using detail::optional_text;


// The file's contents; `unreadable` when it is there but cannot be used.
struct Loaded {
  // An absent file gives an empty list with `unreadable` false. `write_list` uses the flag to
  // decide whether the present file must be set aside first.
  std::vector<AddedAgent> agents;
  bool unreadable = false;
};

Loaded load(const fs::path& folder) {
  const auto unreadable = Loaded{{}, true};
  int fd = ::open((folder / kFileName).c_str(), O_RDONLY | O_CLOEXEC);
  // These two errors mean that no list has been saved yet, which is normal. Other failures, such
  // as a denied permission, mean that a list may be there but cannot be used.
  if (fd < 0) return Loaded{{}, errno != ENOENT && errno != ENOTDIR};
  auto read = workspace::read_all(fd);
  ::close(fd);
  if (!read) return unreadable;
  std::string text = std::move(*read);
  // The text must be valid UTF-8 before it goes to the parser; otherwise the whole file counts as
  // unreadable.
  if (!qv_model::utf8::valid(text)) return unreadable;
  auto document = qv_model::strict_json::parse(text);
  if (!document || !document->is_array()) return unreadable;
  Loaded loaded;
  for (const auto& item : *document) {
    // One bad entry spoils the file: using the rest could start the wrong agent.
    auto agent = AddedAgent::from_value(Json(item));
    if (!agent) return unreadable;
    loaded.agents.push_back(std::move(*agent));
  }
  return loaded;
}

// Writes the list beside the file and renames it over, so that the old list
// stays whole until the new one is. Callers hold `changes()`.
CatalogResult<void> write_list(const fs::path& folder, const std::vector<AddedAgent>& agents) {
  // The folder has to exist before the part file can be opened in it.
  if (auto created = qv_model::private_files::make_folder(folder)) {
    return std::unexpected(CatalogError::io(qv_git::process::describe(created)));
  }

  auto list = nlohmann::ordered_json::array();
  for (const auto& agent : agents) list.push_back(to_json(agent));
  // By default `dump` throws on invalid UTF-8. With `replace`, a stray byte in a name or argument
  // becomes U+FFFD and the list can still be saved.
  std::string text = list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  const fs::path part = folder / kPartFileName;
  // `O_TRUNC` clears what an interrupted write may have left behind. `O_NOFOLLOW` makes the open
  // fail if the name is a symbolic link, so the write cannot land in another file.
  int fd = qv_model::private_files::open(part, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(CatalogError::io(os_text(errno)));
  std::error_code written = workspace::write_all(fd, text);
  // The data is flushed before the rename; otherwise a crash could leave the new name on a file
  // whose contents had not reached the disk.
  if (!written && ::fsync(fd) != 0) written = {errno, std::system_category()};
  // `close` stands first in the condition so that it runs even after a failed write, and the
  // earlier error is the one kept.
  if (::close(fd) != 0 && !written) written = {errno, std::system_category()};
  if (written) return std::unexpected(CatalogError::io(qv_git::process::describe(written)));

  // A list that no longer reads is the user's to mend; keep it rather than write over it.
  if (load(folder).unreadable &&
      ::rename((folder / kFileName).c_str(), (folder / kUnreadableFileName).c_str()) != 0) {
    return std::unexpected(CatalogError::io(os_text(errno)));
  }
  // Both names lie in the same folder, so the rename stays within one file system and replaces an
  // existing list in a single step. If it fails, the caller gets the error and the finished part
  // file stays behind.
  if (::rename(part.c_str(), (folder / kFileName).c_str()) != 0) {
    return std::unexpected(CatalogError::io(os_text(errno)));
  }
  return {};
}

}  // namespace

namespace detail {
// Gives code outside this unit the same mutex, so that its changes and those of `AgentCatalog`
// take turns.
std::mutex& changes_lock() { return changes(); }
// Takes no lock itself: the caller must already hold `changes_lock()`. `AgentCatalog::save` cannot
// stand in for it there, as it locks the same mutex, which is not recursive.
CatalogResult<void> write_agents(const fs::path& folder, const std::vector<AddedAgent>& agents) {
  return write_list(folder, agents);
}
}  // namespace detail

std::string CatalogError::text() const {
  switch (kind_) {
    case Kind::NeedsNameAndCommand: return "an agent needs a name and a command";
    case Kind::NotOwnAgent: return detail_ + " is not an agent of your own";
    case Kind::Io:
    case Kind::Install: return detail_;
  }
  // The switch returns for each named kind; this line serves only a value outside the enumeration.
  return detail_;
}

// "././bin/agent" gives "bin/agent". `command`, `readiness` and `installed` all go through this,
// so the file they check is the file that is started.
std::string program_path(std::string_view cmd) {
  while (cmd.starts_with("./")) cmd.remove_prefix(2);
  return std::string(cmd);
}

std::string_view Launch::kind() const { return kKinds[how.index()]; }

const Environment& Launch::env() const {
  // The return type is spelled out to keep the reference. Without it the lambda would return a
  // copy, and the caller would get a reference to an object that is already gone.
  return std::visit([](const auto& launch) -> const Environment& { return launch.env; }, how);
}

// `args`, when given, replaces the launch's own arguments but not the fixed words before them. For
// npx package p with {"--acp"} the line is `npx --yes p --acp`; an empty `args` list leaves `npx
// --yes p`.
ProgramArgs Launch::command(const std::optional<fs::path>& install_folder,
                            const std::optional<std::vector<std::string>>& args) const {
  ProgramArgs line;
  const std::vector<std::string>* own_args = nullptr;
  if (const auto* npx = std::get_if<Npx>(&how)) {
    line.program = "npx";
    line.args = {"--yes", npx->package};
    own_args = &npx->args;
  } else if (const auto* uvx = std::get_if<Uvx>(&how)) {
    line.program = "uvx";
    line.args = {uvx->package};
    own_args = &uvx->args;
  } else if (const auto* binary = std::get_if<Binary>(&how)) {
    std::string inside = program_path(binary->cmd);
    // Without an install folder the program stays a path relative to the unpacked files, which
    // suits display but not a start from elsewhere.
    line.program = install_folder ? (*install_folder / inside).string() : inside;
    own_args = &binary->args;
  } else {
    const auto& command = std::get<Command>(how);
    line.program = command.program;
    own_args = &command.args;
  }
  const auto& chosen = args ? *args : *own_args;
  line.args.insert(line.args.end(), chosen.begin(), chosen.end());
  return line;
}

std::string Launch::command_line(const std::optional<fs::path>& install_folder,
                                 const std::optional<std::vector<std::string>>& args) const {
  auto line = command(install_folder, args);
  // Quoted for reading, not for a shell: only what would make the words run together.
  auto shown = [](std::string_view word) {
    // The word may hold bytes that are not UTF-8, so it is made valid text before it is shown.
    std::string text = qv_model::utf8::lossy(word);
    // An empty word is quoted too, as it would otherwise vanish from the line. A word such as a
    // "b" comes out as "a \"b\"".
    if (!text.empty() && text.find_first_of(" \"'") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
      if (c == '"') quoted += '\\';
      quoted += c;
    }
    return quoted + "\"";
  };
  std::string text = shown(line.program);
  for (const auto& arg : line.args) {
    text += ' ';
    text += shown(arg);
  }
  return text;
}

// Uses the launch's own arguments, as no others are passed to `command`. For a binary agent the
// folder must already hold the program.
AgentSpec Launch::start_spec(const std::optional<fs::path>& install_folder, fs::path working_folder) const {
  auto line = command(install_folder);
  AgentSpec started{.program = std::move(line.program),
                    .args = std::move(line.args),
                    .env = {},
                    .working_folder = std::move(working_folder)};
  for (const auto& [name, value] : env()) started.env.emplace_back(name, value);
  return started;
}

std::expected<Launch, std::string> Launch::from_value(const Json& value) {
  // Only an object will do, since the variant is known by a key and an array has none.
  if (!value.is_object()) return record::invalid_type(value, "internally tagged enum Launch");
  auto tag = value.find("kind");
  if (tag == value.end()) return std::unexpected("missing field `kind`");
  if (!tag->is_string()) return record::invalid_type(*tag, "variant identifier");
  const auto& kind = tag->get_ref<const std::string&>();
  // The four readers return different types; this wraps each result into the variant and passes an
  // error on as it is.
  auto as_launch = [](auto read) -> std::expected<Launch, std::string> {
    if (!read) return std::unexpected(std::move(read.error()));
    return Launch{std::move(*read)};
  };
  if (kind == "npx") return as_launch(record::read<Npx>(value));
  if (kind == "uvx") return as_launch(record::read<Uvx>(value));
  if (kind == "binary") return as_launch(record::read<Binary>(value));
  if (kind == "command") return as_launch(record::read<Command>(value));
  return std::unexpected(record::unknown_variant(kind, kKinds));
}

// The ordered type writes keys in the order they are added here. The names must match the schemas
// above, or a saved list would no longer read back.
nlohmann::ordered_json to_json(const Launch& launch) {
  nlohmann::ordered_json json;
  json["kind"] = launch.kind();
  if (const auto* npx = std::get_if<Npx>(&launch.how)) {
    json["package"] = npx->package;
    json["args"] = npx->args;
  } else if (const auto* uvx = std::get_if<Uvx>(&launch.how)) {
    json["package"] = uvx->package;
    json["args"] = uvx->args;
  } else if (const auto* binary = std::get_if<Binary>(&launch.how)) {
    json["archive"] = binary->archive;
    json["cmd"] = binary->cmd;
    json["args"] = binary->args;
  } else {
    // Reached for the last alternative only; `std::get` would throw for a further kind that has no
    // branch above.
    const auto& command = std::get<Command>(launch.how);
    json["program"] = command.program;
    json["args"] = command.args;
  }
  json["env"] = environment_json(launch.env());
  if (const auto* binary = std::get_if<Binary>(&launch.how); binary && binary->sha256) {
    json["sha256"] = *binary->sha256;
  }
  return json;
}

std::expected<AddedAgent, std::string> AddedAgent::from_value(const Json& value) {
  return record::read<AddedAgent>(value);
}

nlohmann::ordered_json to_json(const AddedAgent& agent) {
  nlohmann::ordered_json json;
  json["id"] = agent.id;
  json["name"] = agent.name;
  json["registryVersion"] = optional_text(agent.registry_version);
  json["launch"] = to_json(agent.launch);
  return json;
}

std::expected<OwnAgent, std::string> OwnAgent::from_value(const Json& value) { return record::read<OwnAgent>(value); }

// Broken JSON and a wrong shape both come back as error text, so the caller handles one kind of
// failure.
std::expected<OwnAgent, std::string> OwnAgent::parse(std::string_view text) {
  auto document = qv_model::strict_json::parse(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return from_value(Json(*document));
}

nlohmann::ordered_json to_json(const AddedView& view) {
  nlohmann::ordered_json json;
  json["id"] = view.id;
  json["name"] = view.name;
  json["source"] = view.source;
  json["registryVersion"] = optional_text(view.registry_version);
  json["command"] = view.command;
  json["program"] = optional_text(view.program);
  json["args"] = view.args;
  json["env"] = environment_json(view.env);
  json["available"] = view.available;
  json["note"] = optional_text(view.note);
  json["needs"] = optional_text(view.needs);
  return json;
}

// Makes a single folder name out of any text: "a/b" becomes "a_b", and "é" becomes one underscore
// because `next_char` takes its two bytes together.
std::string safe_name(std::string_view text) {
  std::string name;
  for (std::size_t at = 0; at < text.size();) {
    auto [code, length] = next_char(text, at);
    at += length;
    bool kept = ascii_alphanumeric(code) || code == '-' || code == '.' || code == '_';
    name += kept ? static_cast<char>(code) : '_';
  }
  // "." and ".." would name the current or the parent folder, so a name of dots alone is replaced.
  // An empty text also ends here, as the search finds nothing in it.
  if (name.find_first_not_of('.') == std::string::npos) return "_";
  return name;
}

// A file that cannot be read looks like an empty list here, since the flag from `load` is dropped.
std::vector<AddedAgent> AgentCatalog::added() const { return load(data_folder).agents; }

// Replaces the whole list with the one given. The lock covers this write alone and not a read that
// the caller made earlier.
CatalogResult<void> AgentCatalog::save(const std::vector<AddedAgent>& agents) const {
  std::lock_guard lock(changes());
  return write_list(data_folder, agents);
}

std::vector<AgentChoice> AgentCatalog::choices() const {
  // Built-in agents come first, followed by the added ones in the order of the file.
  auto choices = agents::agents();
  for (const auto& agent : added()) {
    auto ready = readiness(agent);
    choices.push_back(AgentChoice{.id = agent.id,
                                  .name = agent.name,
                                  .source = std::string(agent.source()),
                                  .available = ready.available,
                                  .note = std::move(ready.note)});
  }
  return choices;
}

// There are three outcomes: a spec, nothing for an unknown id, and an error when the agent is
// known but its files could not be installed.
CatalogResult<std::optional<AgentSpec>> AgentCatalog::start_spec(std::string_view id, fs::path working_folder) const {
  // The folder is copied here, not moved, because it is needed again when the id is not built in.
  if (auto built_in = AgentSpec::named(id, working_folder)) return built_in;
  for (const auto& agent : added()) {
    if (agent.id != id) continue;
    // This may install the agent's files, so the call can take as long as that does.
    auto folder = installed(agent);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // `*folder` is itself optional: a binary agent has a folder, the other kinds have none.
    auto start_as = agent.launch.start_spec(*folder, std::move(working_folder));
    // The registry's word is not enough to change how the agent's programs load.
    if (agent.registry_version) {
      // An own agent has no registry version and keeps all the variables its user gave it.
      std::erase_if(start_as.env, [](const auto& pair) { return loader_variable(pair.first); });
    }
    return start_as;
  }
  return std::nullopt;
}

std::vector<AddedView> AgentCatalog::added_views() const {
  std::vector<AddedView> views;
  for (const auto& agent : added()) {
    auto ready = readiness(agent);
    // The command line uses the folder where a binary would be installed, whether or not it is
    // there yet, so listing the agents does not start an installation.
    AddedView view{.id = agent.id,
                   .name = agent.name,
                   .source = std::string(agent.source()),
                   .registry_version = agent.registry_version,
                   .command = agent.launch.command_line(install_dir(agent)),
                   .env = agent.launch.env(),
                   .available = ready.available,
                   .note = std::move(ready.note)};
    // `program` and `args` are filled in for plain commands only; for the other kinds the command
    // line is all the view shows of them.
    if (const auto* command = std::get_if<Command>(&agent.launch.how)) {
      view.program = command->program;
      view.args = command->args;
    } else if (std::holds_alternative<Npx>(agent.launch.how) && !agents::on_path("npx")) {
      // Set only when the tool is missing, under the same test that makes `readiness` report the
      // agent as unavailable.
      view.needs = "node";
    } else if (std::holds_alternative<Uvx>(agent.launch.how) && !agents::on_path("uvx")) {
      view.needs = "uv";
    }
    views.push_back(std::move(view));
  }
  return views;
}

CatalogResult<AddedAgent> AgentCatalog::add_own(const OwnAgent& own) const {
  std::string name(qv_model::utf8::trim(own.name));
  std::string program(qv_model::utf8::trim(own.program));
  // Tested after trimming, so a name of spaces alone is refused as well. Nothing has been locked
  // or read at this point.
  if (name.empty() || program.empty()) return std::unexpected(CatalogError::needs_name_and_command());

  // Held until the list is written, so an id found free below is still free when it is saved.
  std::lock_guard lock(changes());
  auto agents = added();
  // Searches anew on each call, because adding to the vector may invalidate an iterator found
  // earlier.
  auto with_id = [&](std::string_view id) {
    return std::find_if(agents.begin(), agents.end(), [&](const AddedAgent& agent) { return agent.id == id; });
  };

  std::string id;
  if (own.id) {
    auto existing = with_id(*own.id);
    // An id that is given must belong to an existing own agent; an entry from the registry cannot
    // be overwritten this way.
    if (existing == agents.end() || existing->registry_version) {
      return std::unexpected(CatalogError::not_own_agent(*own.id));
    }
    id = *own.id;
  } else {
    std::string slug = slug_of(name);
    id = "own-" + slug;
    // If "own-my-agent" is taken, the next tries are "own-my-agent-2" and "own-my-agent-3".
    // Built-in names are avoided too, as `start_spec` looks at those first and would hide the new
    // agent.
    for (int counter = 2; with_id(id) != agents.end() || AgentSpec::named(id, {}); ++counter) {
      id = "own-" + slug + "-" + std::to_string(counter);
    }
  }

  AddedAgent agent{.id = id,
                   .name = std::move(name),
                   .registry_version = std::nullopt,
                   .launch = {Command{.program = std::move(program), .args = own.args, .env = own.env}}};
  // An edited agent keeps its place in the list, while a new one goes to the end.
  if (auto existing = with_id(id); existing != agents.end()) {
    *existing = agent;
  } else {
    agents.push_back(agent);
  }
  if (auto saved = write_list(data_folder, agents); !saved) return std::unexpected(std::move(saved.error()));
  return agent;
}

CatalogResult<void> AgentCatalog::remove(std::string_view id) const {
  std::lock_guard lock(changes());
  auto agents = added();
  auto found = std::find_if(agents.begin(), agents.end(), [&](const AddedAgent& agent) { return agent.id == id; });
  // Removing an id that is not in the list counts as success and leaves the file untouched.
  if (found == agents.end()) return {};
  agents.erase(found);
  // The list is written before the files are deleted, so a failed write leaves the agent both
  // listed and installed.
  if (auto saved = write_list(data_folder, agents); !saved) return saved;
  // Leftover files cost only space; the agent is gone from the list either way.
  std::error_code ignored;
  // This folder lies one level above the one from `install_dir`, so the files of every version of
  // the agent go together.
  fs::remove_all(data_folder / "agents" / safe_name(id), ignored);
  return {};
}

// Checks without changing anything; a note can come with an available agent as well as with an
// unavailable one.
Readiness AgentCatalog::readiness(const AddedAgent& agent) const {
  if (std::holds_alternative<Npx>(agent.launch.how) && !agents::on_path("npx")) {
    return {false, std::string(kNodeNote)};
  }
  if (std::holds_alternative<Uvx>(agent.launch.how) && !agents::on_path("uvx")) {
    return {false, std::string(kUvNote)};
  }
  if (const auto* binary = std::get_if<Binary>(&agent.launch.how)) {
    std::error_code ignored;
    // A missing binary does not make the agent unavailable, because `installed` fetches it at the
    // next start. An error during the check counts as missing and does not throw.
    if (!fs::is_regular_file(install_dir(agent) / program_path(binary->cmd), ignored)) {
      return {true, std::string(kDownloadsAgain)};
    }
  }
  // A program given with a slash is checked at that very path; a bare name is searched for on the
  // PATH.
  if (const auto* command = std::get_if<Command>(&agent.launch.how); command && !agents::on_path(command->program)) {
    return {false, command->program + std::string(kNotFound)};
  }
  return {true, std::nullopt};
}

// Agent "x" with version "1.2.0" gets "agents/x/1.2.0", and without a version "agents/x/own". A
// new version thus has a new folder, and an older installation is not mistaken for it.
fs::path AgentCatalog::install_dir(const AddedAgent& agent) const {
  return data_folder / "agents" / safe_name(agent.id) /
         (agent.registry_version ? safe_name(*agent.registry_version) : std::string(kOwnFolder));
}

CatalogResult<std::optional<fs::path>> AgentCatalog::installed(const AddedAgent& agent) const {
  const auto* binary = std::get_if<Binary>(&agent.launch.how);
  // Success without a folder: the other kinds have nothing for this program to install.
  if (!binary) return std::nullopt;
  fs::path folder = install_dir(agent);
  std::error_code ignored;
  // The presence of the program file is the only sign of a finished installation, so a second
  // start returns here without installing again.
  if (fs::is_regular_file(folder / program_path(binary->cmd), ignored)) return folder;
  if (auto done = install(*binary, folder, agent.name); !done) {
    return std::unexpected(CatalogError::install(std::move(done.error())));
  }
  return folder;
}

}  // namespace qv_agent::catalog
