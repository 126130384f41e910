// The registry's list for the catalog: the setting that says where it comes
// from, the day-long cache of the last fetch, the copy in the program, the
// window's view of it, and adding one of its agents.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "catalog_files.hpp"
#include "qv_agent/http.hpp"
#include "qv_agent/catalog_registry.hpp"
#include "qv_agent/workspace.hpp"
#include "qv_git/process.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"
#include "qv_agent/unpack.hpp"
#include "qv_sync/setting.hpp"

namespace qv_agent::catalog {

// The list as gzip data linked into the program; built_in_registry() unpacks it.
extern const unsigned char kBuiltInRegistry[];
extern const std::size_t kBuiltInRegistrySize;

namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

// Only this default gets kRegistryPath appended; an address from the setting is used as it stands.
constexpr std::string_view kDefaultRegistry = "https://cdn.agentclientprotocol.com";

using detail::optional_text;

std::optional<std::string> read_text(const fs::path& path, std::string* os_error = nullptr) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (os_error) *os_error = qv_git::process::describe(std::error_code(errno, std::system_category()));
    return std::nullopt;
  }
  auto read = workspace::read_all(fd);
  ::close(fd);
  if (!read) {
    if (os_error) *os_error = qv_git::process::describe(read.error());
    return std::nullopt;
  }
  return std::move(*read);
}

struct Cached {
  registry::Registry list;
  std::uint64_t fetched_ms = 0;
};

// The cache counts only for the address it was fetched from; anything that does not read is no cache.
std::optional<Cached> read_cache(const fs::path& data_folder, const std::string& url) {
  auto text = read_text(data_folder / kRegistryCacheName);
  // The UTF-8 check comes first, as dump() below throws on a string that is not UTF-8.
  if (!text || !qv_model::utf8::valid(*text)) return std::nullopt;
  auto document = qv_model::strict_json::parse(*text);
  if (!document || !document->is_object()) return std::nullopt;
  auto found_url = document->find("url");
  auto fetched = document->find("fetchedMs");
  auto list = document->find("registry");
  // After a change of the setting, the cache of the former address counts for nothing, and a later
  // fetch writes over it.
  if (found_url == document->end() || !found_url->is_string() || *found_url != url) return std::nullopt;
  if (fetched == document->end() || !fetched->is_number_unsigned() || list == document->end()) return std::nullopt;
  // Written out and parsed again, so that a cached list passes the same checks as a fetched one.
  auto registry = registry::Registry::parse(list->dump());
  if (!registry) return std::nullopt;
  return Cached{std::move(*registry), fetched->get<std::uint64_t>()};
}

// Failures here are let go: without a cache, the next call fetches again.
void write_cache(const fs::path& data_folder, const std::string& url, std::uint64_t now_ms,
                 const registry::Registry& list) {
  if (qv_model::private_files::make_folder(data_folder)) return;
  Ordered record{{"url", url}, {"fetchedMs", now_ms}, {"registry", registry::to_json(list)}};
  (void)qv_model::private_files::write_file(data_folder / kRegistryCacheName,
                                            record.dump(-1, ' ', false, Ordered::error_handler_t::replace));
}

// The list at `url`, or the problem that kept it away.
std::expected<registry::Registry, std::string> fetch(const std::string& url) {
  std::string body;
  auto answer = http::get(url, kRegistryLimit, [&](std::string_view chunk) -> std::optional<std::string> {
    // Checked before the append, so body stays within kRegistryBodyLimit however much the server
    // sends; a list of exactly that size is taken.
    if (body.size() + chunk.size() > kRegistryBodyLimit) {
      return "the list is larger than " + std::to_string(kRegistryBodyLimit) + " bytes";
    }
    body.append(chunk);
    return std::nullopt;
  });
  // The checks go from the outside in: no answer, a bad status, a body cut short, text that is not
  // UTF-8, then what parse() finds. An error page is thus reported by its status, not as a list
  // that does not read.
  if (!answer) return std::unexpected("the ACP registry is out of reach: " + answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected("the ACP registry answered " + http::status_text(answer->status));
  }
  if (answer->body_error) return std::unexpected("the ACP registry's list did not arrive: " + *answer->body_error);
  if (!qv_model::utf8::valid(body)) {
    return std::unexpected(std::string("the ACP registry's list did not arrive: the list is not UTF-8 text"));
  }
  return registry::Registry::parse(body);
}

// What has to be installed before the agent can run: npx comes with Node.js and uvx with uv. None
// when the command is on PATH already.
std::optional<std::string> needs_of(std::string_view runs) {
  if (runs == "npx" && !agents::on_path("npx")) return "node";
  if (runs == "uvx" && !agents::on_path("uvx")) return "uv";
  return std::nullopt;
}

}  // namespace

// The last resort of registry_list(), with no way to report a failure: data in the program that
// does not unpack or parse ends the process. The messages state what was expected to hold.
registry::Registry built_in_registry() {
  auto text = unpack::gunzip(kBuiltInRegistry, kBuiltInRegistrySize);
  if (!text || !qv_model::utf8::valid(*text)) {
    std::fputs("the built-in registry unpacks\n", stderr);
    std::abort();
  }
  auto list = registry::Registry::parse(*text);
  if (!list) {
    std::fputs("the built-in registry reads\n", stderr);
    std::abort();
  }
  return std::move(*list);
}

// An empty setting means the default address, "off" the built-in list, an http or https address
// that address, and anything else a file path. For an address, a fresh cache comes first, then a
// fetch, then a cache of any age, then the built-in list. A problem returned beside a list tells
// why the wanted source did not serve.
RegistryList AgentCatalog::registry_list(bool refresh, std::uint64_t now_ms) const {
  std::string chosen(qv_model::utf8::trim(qv_sync::setting("ACP_REGISTRY").value_or("")));
  std::string url;
  if (chosen.empty()) {
    url = std::string(kDefaultRegistry) + std::string(kRegistryPath);
  } else if (chosen == "off") {
    return {built_in_registry(), "built-in", std::nullopt, std::nullopt};
  } else if (chosen.starts_with("https://") || chosen.starts_with("http://")) {
    url = chosen;
  } else {
    std::string os_error;
    auto text = read_text(chosen, &os_error);
    if (!text) return {built_in_registry(), "built-in", std::nullopt, chosen + ": " + os_error};
    auto list = registry::Registry::parse(qv_model::utf8::lossy(*text));
    if (!list) return {built_in_registry(), "built-in", std::nullopt, chosen + ": " + list.error()};
    return {std::move(*list), "file", std::nullopt, std::nullopt};
  }

  auto cached = read_cache(data_folder, url);
  if (cached && !refresh) {
    // A fetch time ahead of the clock counts as age 0. Fetched at 5000 and asked at 4000, the
    // unsigned difference would wrap to a huge number and the cache would look old.
    std::uint64_t age = now_ms > cached->fetched_ms ? now_ms - cached->fetched_ms : 0;
    if (age < kRegistryFreshMs) return {std::move(cached->list), "saved", cached->fetched_ms, std::nullopt};
  }
  auto fetched = fetch(url);
  if (fetched) {
    write_cache(data_folder, url, now_ms, *fetched);
    return {std::move(*fetched), "live", now_ms, std::nullopt};
  }
  // A refresh skips the freshness test but not the reading of the cache, so a failed fetch can
  // still fall back to it.
  if (cached) return {std::move(cached->list), "saved", cached->fetched_ms, std::move(fetched.error())};
  return {built_in_registry(), "built-in", std::nullopt, std::move(fetched.error())};
}

RegistryView AgentCatalog::registry(bool refresh, std::uint64_t now_ms) const {
  auto got = registry_list(refresh, now_ms);
  auto agents = added();
  RegistryView view{.version = got.list.version,
                    .source = std::move(got.source),
                    .fetched_ms = got.fetched_ms,
                    .problem = std::move(got.problem),
                    .agents = {}};
  auto platform_key = registry::platform();
  for (auto& entry : got.list.agents) {
    RegistryAgentView shown{.id = entry.id,
                            .name = entry.name,
                            .version = entry.version,
                            .description = entry.description,
                            .authors = entry.authors,
                            .license = entry.license,
                            .website = entry.website,
                            .repository = entry.repository,
                            .icon = entry.icon,
                            .built_in = registry::built_in_for(entry.id)};
    auto added_one = std::find_if(agents.begin(), agents.end(), [&](const AddedAgent& a) { return a.id == entry.id; });
    // Stands beside the list's own version, so that comparing the two shows whether the added
    // agent is of another one.
    if (added_one != agents.end()) shown.added_version = added_one->registry_version;
    // For an entry that has no launch on this platform, runs, command and needs stay empty.
    if (auto launch = entry.launch(platform_key)) {
      if (const auto* binary = std::get_if<Binary>(&launch->how)) {
        shown.runs = "download";
        shown.checksum = binary->sha256.has_value();
        shown.command = binary->archive;
      } else {
        shown.runs = std::string(launch->kind());
        shown.command = launch->command_line(std::nullopt);
        shown.needs = needs_of(*shown.runs);
      }
    }
    view.agents.push_back(std::move(shown));
  }
  return view;
}

// Checks come before installing, and installing before the saved list changes, so a refused or
// failed agent leaves that list as it was. The registry's list may come from the cache here, so
// the version added can be older than the newest one.
CatalogResult<AddedAgent> AgentCatalog::add(std::string_view id, std::uint64_t now_ms) const {
  if (registry::built_in_for(id)) {
    return std::unexpected(CatalogError::install(std::string(id) + " is built in; choose it in the Agent list"));
  }
  auto got = registry_list(false, now_ms);
  auto entry = std::find_if(got.list.agents.begin(), got.list.agents.end(),
                            [&](const registry::RegistryEntry& e) { return e.id == id; });
  if (entry == got.list.agents.end()) {
    return std::unexpected(CatalogError::install("the ACP Registry has no agent " + std::string(id)));
  }
  auto agent = AddedAgent::from_registry(*entry, registry::platform());
  if (!agent) return std::unexpected(CatalogError::install(entry->name + " has nothing that runs on this computer"));
  for (const auto& [name, value] : agent->launch.env()) {
    if (loader_variable(name)) {
      return std::unexpected(CatalogError::install(entry->name + " would set " + name +
                                                   ", which changes how programs load; it was not added"));
    }
  }
  if (const auto* binary = std::get_if<Binary>(&agent->launch.how)) {
    auto installed = install(*binary, install_dir(*agent), entry->name);
    if (!installed) return std::unexpected(CatalogError::install(std::move(installed.error())));
  }

  // Taken only after the install, so a long download does not hold up other changes. The list is
  // read, changed and written under the one lock; otherwise, of two adds at once, the later write
  // could drop the earlier one's agent.
  std::lock_guard lock(detail::changes_lock());
  auto agents = added();
  std::optional<AddedAgent> replaced;
  auto same = std::find_if(agents.begin(), agents.end(), [&](const AddedAgent& a) { return a.id == agent->id; });
  if (same != agents.end()) {
    replaced = std::move(*same);
    agents.erase(same);
  }
  agents.push_back(*agent);
  if (auto saved = detail::write_agents(data_folder, agents); !saved) return std::unexpected(std::move(saved.error()));
  // Done only once the new list is saved, as until then the saved one still names the old version.
  // Adding 1.1.0 over 1.0.0 removes the folder of 1.0.0; with equal versions nothing goes, since
  // the folder can be the one just installed into.
  if (replaced && replaced->registry_version != agent->registry_version) {
    std::error_code ignored;
    fs::remove_all(install_dir(*replaced), ignored);
  }
  return *agent;
}

// Whether a variable can make the dynamic loader or a language runtime load other code, as
// LD_PRELOAD and NODE_OPTIONS can. The prefixes cover whole families, the listed names must match
// in full, and case counts.
bool loader_variable(std::string_view name) {
  static constexpr std::string_view kNamed[] = {"GCONV_PATH", "NODE_OPTIONS", "PYTHONPATH", "PYTHONSTARTUP",
                                                "PERL5OPT", "RUBYOPT"};
  if (name.starts_with("LD_") || name.starts_with("DYLD_")) return true;
  return std::find(std::begin(kNamed), std::end(kNamed), name) != std::end(kNamed);
}

nlohmann::ordered_json to_json(const RegistryAgentView& view) {
  Ordered json;
  json["id"] = view.id;
  json["name"] = view.name;
  json["version"] = view.version;
  json["description"] = view.description;
  json["authors"] = view.authors;
  json["license"] = optional_text(view.license);
  json["website"] = optional_text(view.website);
  json["repository"] = optional_text(view.repository);
  json["icon"] = optional_text(view.icon);
  json["builtIn"] = optional_text(view.built_in);
  json["addedVersion"] = optional_text(view.added_version);
  json["runs"] = optional_text(view.runs);
  json["checksum"] = view.checksum;
  json["command"] = optional_text(view.command);
  json["needs"] = optional_text(view.needs);
  return json;
}

nlohmann::ordered_json to_json(const RegistryView& view) {
  Ordered json;
  json["version"] = view.version;
  json["source"] = view.source;
  // Both arms are made Ordered because a number and nullptr have no common type.
  json["fetchedMs"] = view.fetched_ms ? Ordered(*view.fetched_ms) : Ordered(nullptr);
  json["problem"] = optional_text(view.problem);
  auto agents = Ordered::array();
  for (const auto& agent : view.agents) agents.push_back(to_json(agent));
  json["agents"] = std::move(agents);
  return json;
}

}  // namespace qv_agent::catalog
