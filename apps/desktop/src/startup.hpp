#pragma once
// Start-up without the window: where the data folder is, moving an older
// folder into place, the relay program's location, the main store (copied
// from the older product's database on a first start) and the engine over it.
// The window's set-up calls `open_state` and stops the program when it fails.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/mcp/server.hpp"
#include "qv_client_core/relay/data_folder.hpp"
#include "qv_store/store.hpp"

namespace quorvell::startup {

// The name of the application's folder under the user's data home, and the
// names it had before: the folder of the older one is moved to the current
// one; the oldest one's folder may still hold the older product's database.
inline constexpr std::string_view kAppId = qv_client_core::relay::kAppId;
inline constexpr std::string_view kOlderAppId = qv_client_core::relay::kOlderAppId;
inline constexpr std::string_view kOldestAppId = "dev.driftlane.desktop";

inline constexpr std::string_view kStoreFile = "quorvell.sqlite3";
inline constexpr std::string_view kOlderStoreFile = "driftlane.sqlite3";
inline constexpr std::string_view kRelayProgram = "quorvell-acp";

// What start-up reads of the world, so that tests can give their own.
struct Environment {
  std::map<std::string, std::string, std::less<>> variables;
  std::optional<std::filesystem::path> executable;  // the running program's own file, when known
  std::filesystem::path snap_bin = "/snap/bin";     // where a snap's commands are
  // Receives each line start-up writes to standard error, line break included.
  std::function<void(std::string_view)> write_error;

  // The process's own environment, executable and standard error.
  static Environment of_process();

  std::optional<std::string_view> get(std::string_view name) const;
  void error(std::string_view line) const;
};

// A failure that stops start-up; its text is what the user is shown.
class StartError {
 public:
  static StartError no_data_folder() { return StartError("no home folder for the app's data"); }
  static StartError system(std::string text) { return StartError(std::move(text)); }
  static StartError copy(std::string error) { return StartError("cannot copy the database from before: " + error); }
  static StartError open(const std::filesystem::path& store, std::string error) {
    return StartError("cannot open " + store.string() + ": " + error);
  }
  static StartError load(const std::filesystem::path& store, std::string error) {
    return StartError("cannot load " + store.string() + ": " + error);
  }
  static StartError close_turns(std::string error) { return StartError("cannot close interrupted turns: " + error); }
  static StartError link_streams(std::string error) { return StartError("cannot link streams to projects: " + error); }

  const std::string& text() const { return text_; }

 private:
  explicit StartError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

template <class T>
using StartResult = std::expected<T, StartError>;

// What the window's set-up goes on with.
struct State {
  std::filesystem::path data_folder;
  qv_client_core::SharedEngine engine;  // "engine lock"
  // The relay program's location for this run; none when it was not found.
  std::optional<std::filesystem::path> relay;
  // What went wrong without stopping start-up, in the order it was met: for the window.
  std::vector<std::string> problems;
};

// A setting read from `env`, its notice of an older name through `env.error`.
std::optional<std::string> setting(const Environment& env, std::string_view name);

// `env` as the data-folder rule reads it (qv_client_core::relay::data_dir).
qv_client_core::relay::Surroundings surroundings(const Environment& env);

// The local author name: USER when set (even empty), else USERNAME, else "me".
std::string local_user(const Environment& env);
// Whether the built-in scripted agent is chosen: the setting AGENT is exactly "fake".
bool agent_kind(const Environment& env);
// Whether summaries are off: the setting SUMMARIES is exactly "off".
bool summaries_off(const Environment& env);
// How long an agent has to start: the setting AGENT_START_LIMIT in whole
// seconds; none when unset, and none, with a line on standard error, when it
// is not a number of seconds from 1 to 3600.
std::optional<std::chrono::seconds> agent_start_limit(const Environment& env);
// SNAP_NAME when set and not empty while SNAP is set too.
std::optional<std::string> snap_name(const Environment& env);

// Where the relay program is for this run. Under snap only the snap's own
// command counts; from an AppImage, whose mount moves with every start, the
// program is copied into "bin" of the data folder. Failures leave it absent.
std::optional<std::filesystem::path> locate_relay(const Environment& env, const std::filesystem::path& data_folder);

// The relay program's place for the whole run: set once during set-up, never
// changed; absent before that and when no relay program was found.
void keep_relay(std::optional<std::filesystem::path> relay);
std::optional<std::filesystem::path> relay();

// "quorvell.sqlite3" in the data folder.
std::filesystem::path store_path(const std::filesystem::path& data_folder);
// On a first start, copies the older product's database (its "-wal" and
// "-shm" first) to the store's path. Nothing when the store's path exists.
StartResult<void> copy_older_store(const Environment& env, const std::filesystem::path& data_folder);
// The main store, copied from before when needed, prepared, with its checkpointer.
// A store that refuses to be written, or whose folder does, opens for reading
// only; an emptied one is set aside, said through `problem`, and a new one made.
StartResult<qv_store::Store> open_main_store(const Environment& env, const std::filesystem::path& data_folder,
                                             const std::function<void(std::string)>& problem);
// The problem of a store that opened for reading only.
std::string read_only_store(const std::filesystem::path& store);

// What the program entry does before the window: moves an older data folder
// into place, creates the data folder and keeps it its user's alone
// (relay::keep_data_folder), then opens the readings store in it (a failure is
// ignored) and keeps the crash log there. Without a data folder, or with one
// that cannot be kept private, nothing is opened there and no hook installed;
// the folder is still given, for set-up to stop the program on.
std::optional<std::filesystem::path> before_window(const Environment& env);

// The data folder, created and kept its user's alone (a folder or an entry of
// another user's stops start-up); the relay program's place; the engine over the
// main store, with the turns the last run left open ended. Failures that stop
// start-up come back as their error; the problems it goes on with (a stream
// left out or missing content, a store found empty or one that cannot be
// written) are written to standard error and kept in the state for the window.
StartResult<State> open_state(const Environment& env);

// Removes the temporary index files a killed run left in every checkout the
// engine knows of and in its linked work trees (only those of processes that are
// gone); a checkout that no longer reads is passed over. Runs git, so it is left
// to a thread of its own.
void remove_index_leftovers(qv_model::Locked<qv_client_core::Engine>& engine);

// The line start-up writes to standard error when the tool server does not
// start; start-up goes on without agent tools and relay intake.
std::string tools_off(std::string_view error);
// The line written when the bridge file cannot be written; no relay spool then.
std::string bridge_off(std::string_view error);

// Links the hub to the tool server that `started` gave, with the agent plugin
// folder written under `data_folder` when one is given and the writing works;
// when the server did not start, says so with `tools_off`, writes no plugin
// folder and leaves the hub without tools. The running server, or none.
std::shared_ptr<qv_client_core::mcp::ToolServer> give_agent_tools(
    const Environment& env, std::expected<std::shared_ptr<qv_client_core::mcp::ToolServer>, std::string> started,
    qv_client_core::AgentHub& hub, const std::optional<std::filesystem::path>& data_folder);

// Stops the program: "Quorvell failed to start: " and the error, recorded
// through the crash log on the calling thread and reported on standard error.
[[noreturn]] void fail_to_start(const StartError& error, std::source_location where = std::source_location::current());

}  // namespace quorvell::startup
