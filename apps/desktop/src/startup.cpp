#include "startup.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "crash_log.hpp"
#include "qv_client_core/account/account.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/mcp/guides.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/utf8.hpp"
#include "qv_sync/setting.hpp"

extern char** environ;

namespace quorvell::startup {
namespace {

namespace fs = std::filesystem;

// "Cannot be examined": missing, or the file system will not say.
bool examinable(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::status(path, ignored));
}

bool a_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The folder beside `folder` named `name`; a trailing separator does not count.
fs::path sibling(fs::path folder, std::string_view name) {
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.replace_filename(name);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.string() + std::string(suffix));
}

// The AppImage's copy of the relay program in "bin" of the data folder,
// written only when its bytes differ, and through a new file renamed over the
// old, so that a relay program running from it never sees half a file.
std::optional<fs::path> stable_copy(const fs::path& candidate, const fs::path& data_folder) {
  fs::path bin = data_folder / "bin";
  fs::path target = bin / candidate.filename();
  auto bytes = read_bytes(candidate);
  if (!bytes) return std::nullopt;
  if (auto kept = read_bytes(target); kept && *kept == *bytes) return target;
  if (qv_model::private_files::make_folder(bin)) return std::nullopt;
  fs::path fresh = bin / (candidate.filename().string() + ".new");
  if (qv_model::private_files::write_file(fresh, *bytes, qv_model::private_files::kProgramMode)) return std::nullopt;
  std::error_code error;
  fs::rename(fresh, target, error);
  if (error) return std::nullopt;
  return target;
}

}  // namespace

Environment Environment::of_process() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    env.variables.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) env.executable = std::move(self);
  env.write_error = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
  return env;
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  auto found = variables.find(name);
  if (found == variables.end()) return std::nullopt;
  return std::string_view(found->second);
}

void Environment::error(std::string_view line) const {
  if (write_error) {
    write_error(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

std::optional<std::string> setting(const Environment& env, std::string_view name) {
  return qv_sync::setting_from(
      name, [&](std::string_view variable) { return env.get(variable); },
      [&](std::string_view line) { env.error(line); });
}

qv_client_core::relay::Surroundings surroundings(const Environment& env) {
  return {[&env](std::string_view name) { return env.get(name); }, [&env](std::string_view line) { env.error(line); }};
}

std::string local_user(const Environment& env) {
  if (auto user = env.get("USER")) return std::string(*user);
  if (auto user = env.get("USERNAME")) return std::string(*user);
  return "me";
}

bool agent_kind(const Environment& env) { return setting(env, "AGENT") == "fake"; }

bool summaries_off(const Environment& env) { return setting(env, "SUMMARIES") == "off"; }

std::optional<std::chrono::seconds> agent_start_limit(const Environment& env) {
  auto text = setting(env, "AGENT_START_LIMIT");
  if (!text) return std::nullopt;
  int seconds = 0;
  auto [end, failed] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (failed != std::errc() || end != text->data() + text->size() || seconds < 1 || seconds > 3600) {
    env.error("QUORVELL_AGENT_START_LIMIT is not a number of seconds from 1 to 3600; agents have " +
              std::to_string(qv_client_core::AgentHub::kStartLimit.count()) + " s to start\n");
    return std::nullopt;
  }
  return std::chrono::seconds(seconds);
}

std::optional<std::string> snap_name(const Environment& env) {
  auto name = env.get("SNAP_NAME");
  if (!name || name->empty() || !qv_model::utf8::valid(*name) || !env.get("SNAP")) return std::nullopt;
  return std::string(*name);
}

std::optional<fs::path> locate_relay(const Environment& env, const fs::path& data_folder) {
  if (auto name = snap_name(env)) {
    fs::path candidate = env.snap_bin / (*name + ".acp");
    if (examinable(candidate)) return candidate;
    return std::nullopt;
  }
  if (!env.executable || !env.executable->has_parent_path()) return std::nullopt;
  fs::path candidate = env.executable->parent_path() / kRelayProgram;
  if (!a_file(candidate)) return std::nullopt;
  if (!env.get("APPIMAGE")) return candidate;
  return stable_copy(candidate, data_folder);
}

namespace {
struct RelaySlot {
  bool set = false;
  std::optional<fs::path> path;
};
qv_model::Locked<RelaySlot>& relay_slot() {
  static qv_model::Locked<RelaySlot> slot("relay slot");
  return slot;
}
}  // namespace

void keep_relay(std::optional<fs::path> relay) {
  auto slot = relay_slot().lock();
  if (slot->set) return;
  slot->set = true;
  slot->path = std::move(relay);
}

std::optional<fs::path> relay() { return relay_slot().lock()->path; }

fs::path store_path(const fs::path& data_folder) { return data_folder / kStoreFile; }

StartResult<void> copy_older_store(const Environment& env, const fs::path& data_folder) {
  fs::path store = store_path(data_folder);
  if (examinable(store)) return {};
  std::optional<fs::path> source;
  for (const fs::path& candidate :
       {data_folder / kOlderStoreFile, sibling(data_folder, kOldestAppId) / kOlderStoreFile}) {
    if (a_file(candidate)) {
      source = candidate;
      break;
    }
  }
  if (!source) return {};
  auto copy = [](const fs::path& from, const fs::path& to) -> StartResult<void> {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    // The copy takes its source's mode; the store is its user's alone.
    if (!error) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, error);
    if (error) return std::unexpected(StartError::copy(error.message()));
    return {};
  };
  // The journal's companions go first, so that the database never stands
  // beside none of them as if it were complete.
  for (std::string_view suffix : {"-wal", "-shm"}) {
    fs::path companion = with_suffix(*source, suffix);
    if (!a_file(companion)) continue;
    if (auto copied = copy(companion, with_suffix(store, suffix)); !copied) return copied;
  }
  if (auto copied = copy(*source, store); !copied) return copied;
  env.error("copied the streams from " + source->string() + " to " + store.string() + "\n");
  return {};
}

namespace {

// Moves an emptied store and its journal's companions to the first free name
// "<store>.empty", "<store>.empty.2"...; where the store is kept now.
StartResult<fs::path> set_aside_empty(const fs::path& store) {
  fs::path kept = with_suffix(store, ".empty");
  for (int n = 2; examinable(kept) || examinable(with_suffix(kept, "-wal")) || examinable(with_suffix(kept, "-shm")); ++n) {
    kept = with_suffix(store, ".empty." + std::to_string(n));
  }
  // The companions go first: a new store beside a write-ahead log would drop
  // it, and what it holds may still be recovered.
  for (std::string_view suffix : {"-wal", "-shm", ""}) {
    fs::path from = with_suffix(store, suffix);
    if (!examinable(from)) continue;
    std::error_code error;
    fs::rename(from, with_suffix(kept, suffix), error);
    if (error) return std::unexpected(StartError::open(store, "the file is empty and cannot be moved aside: " + error.message()));
  }
  return kept;
}

std::string empty_store(const fs::path& store, const fs::path& kept) {
  return "the store was empty: " + store.string() + " held nothing and is kept as " + kept.string() +
         "; Quorvell starts with no streams";
}

}  // namespace

StartResult<qv_store::Store> open_main_store(const Environment& env, const fs::path& data_folder,
                                             const std::function<void(std::string)>& problem) {
  if (auto copied = copy_older_store(env, data_folder); !copied) return std::unexpected(copied.error());
  fs::path path = store_path(data_folder);
  auto prepared = [](qv_store::Result<qv_store::Connection> connection) -> qv_store::Result<qv_store::Store> {
    if (!connection) return std::unexpected(connection.error());
    return qv_store::Store::init(std::move(*connection));
  };
  auto store = prepared(qv_store::open_file(path));
  // Kept where the user can find it, and never written into: a new store starts beside it.
  if (!store && store.error().is<qv_store::StoreError::Empty>()) {
    auto kept = set_aside_empty(path);
    if (!kept) return std::unexpected(kept.error());
    problem(empty_store(path, *kept));
    store = prepared(qv_store::open_file(path));
  }
  // Its streams can still be shown; the window says that nothing new is kept.
  if (!store && store.error().refused_write()) {
    if (auto reading = prepared(qv_store::open_file_read_only(path))) store = std::move(reading);
  }
  if (!store) return std::unexpected(StartError::open(path, store.error().text()));
  if (store->read_only()) return std::move(*store);
  // Without the checkpointer the main connection keeps SQLite's own threshold.
  if (auto checkpoints = qv_store::Checkpoints::start(path)) {
    if (auto raised = store->install_checkpoints(std::move(*checkpoints)); !raised) {
      return std::unexpected(StartError::open(path, raised.error().text()));
    }
  }
  return std::move(*store);
}

std::string read_only_store(const fs::path& store) { return "cannot write " + store.string() + ": nothing new will be kept"; }

std::optional<fs::path> before_window(const Environment& env) {
  qv_client_core::relay::move_old_data_dirs(surroundings(env));
  auto folder = qv_client_core::relay::data_dir(surroundings(env));
  if (!folder) return std::nullopt;
  // Nothing goes into a folder another user could read or change; set-up
  // tries again and stops the program then, saying why.
  if (!qv_client_core::relay::keep_data_folder(*folder, surroundings(env).notice)) return folder;
  // Before anything reads it; a store that does not open stays closed and keeps nothing.
  (void)qv_client_core::architecture::keep_readings_in(*folder / qv_client_core::architecture::kStoreFile);
  crash::keep_crash_log(*folder);
  return folder;
}

StartResult<State> open_state(const Environment& env) {
  auto folder = qv_client_core::relay::data_dir(surroundings(env));
  if (!folder) return std::unexpected(StartError::no_data_folder());
  if (auto kept = qv_client_core::relay::keep_data_folder(*folder, surroundings(env).notice); !kept) {
    return std::unexpected(StartError::system(kept.error()));
  }

  auto relay = locate_relay(env, *folder);

  std::vector<std::string> problems;
  auto problem = [&](std::string text) {
    env.error(text + "\n");
    problems.push_back(std::move(text));
  };
  auto store = open_main_store(env, *folder, problem);
  if (!store) return std::unexpected(store.error());
  fs::path path = store_path(*folder);
  bool read_only = store->read_only();
  if (read_only) problem(read_only_store(path));
  auto loaded = store->load_streams();
  if (!loaded) return std::unexpected(StartError::load(path, loaded.error().text()));
  // A stream that does not read is left out and its rows kept; the rest start.
  for (const auto& left_out : loaded->problems) problem(left_out.text());
  for (const auto& missing : loaded->missing) problem(missing.text());
  auto account = qv_client_core::account::signed_in(*store);
  if (!account) return std::unexpected(StartError::load(path, account.error().text()));

  std::string author = *account ? (*account)->handle : local_user(env);
  std::optional<std::string> account_id;
  if (*account) account_id = (*account)->id;
  qv_client_core::Engine engine(std::move(*store), std::move(author), std::move(account_id), std::move(loaded->logs));
  // A store that cannot be written keeps its open turns for a start that can end them.
  if (!read_only) {
    // A relayed turn may still end through its relay: the relay intake ends those
    // left open once it has taken in what the relays spooled meanwhile.
    if (auto closed = engine.close_interrupted_turns(
            qv_client_core::now_ms(),
            [](std::string_view, const qv_model::TurnStart& start) { return qv_client_core::agent::is_relayed(start); });
        !closed) {
      return std::unexpected(StartError::close_turns(closed.error().text()));
    }
    if (auto unsent = engine.record_unsent_prompts(qv_client_core::now_ms()); !unsent) {
      return std::unexpected(StartError::close_turns(unsent.error().text()));
    }
  }
  engine.set_personal_root(*folder / "projects");
  // Linking records metadata, so a store that cannot be written leaves it to a start that can.
  if (!read_only) {
    if (auto linked = engine.link_streams_to_projects(qv_client_core::now_ms()); !linked) {
      return std::unexpected(StartError::link_streams(linked.error().text()));
    }
  }

  auto shared = std::make_shared<qv_model::Locked<qv_client_core::Engine>>("engine lock", std::move(engine));
  return State{std::move(*folder), std::move(shared), std::move(relay), std::move(problems)};
}

void remove_index_leftovers(qv_model::Locked<qv_client_core::Engine>& engine) {
  auto folders = engine.lock()->checkout_folders();
  if (!folders) return;  // the next snapshot of each checkout removes them all the same
  for (const std::string& folder : *folders) {
    if (auto repo = qv_git::Repo::open(folder)) (void)qv_git::snapshot::remove_leftover_indexes(*repo);
  }
}

std::string tools_off(std::string_view error) { return "Quorvell's agent tools are off: " + std::string(error) + "\n"; }

std::string bridge_off(std::string_view error) {
  return "other editors' agents cannot reach Quorvell: " + std::string(error) + "\n";
}

std::shared_ptr<qv_client_core::mcp::ToolServer> give_agent_tools(
    const Environment& env, std::expected<std::shared_ptr<qv_client_core::mcp::ToolServer>, std::string> started,
    qv_client_core::AgentHub& hub, const std::optional<std::filesystem::path>& data_folder) {
  if (!started) {
    env.error(tools_off(started.error()));
    return nullptr;
  }
  // A plugin folder that cannot be written only leaves the agents without its skills.
  std::optional<std::filesystem::path> plugin;
  if (data_folder) {
    if (auto written = qv_client_core::mcp::agent_plugin_folder(*data_folder)) plugin = std::move(*written);
  }
  hub.give_agents(*started, std::move(plugin));
  return std::move(*started);
}

void fail_to_start(const StartError& error, std::source_location where) {
  crash::report("Quorvell failed to start: " + error.text(),
                crash::Location{where.file_name(), static_cast<std::uint32_t>(where.line())});
  std::exit(101);
}

}  // namespace quorvell::startup
