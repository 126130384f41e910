#pragma once
// The history page: a workspace's commits page by page, narrowed by a search,
// each with the streams that made it, and the streams whose recorded words
// match the search, here and on the team server.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_git/log.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core {
using SharedEngine = std::shared_ptr<qv_model::Locked<Engine>>;  // "engine lock"
}

namespace qv_client_core::history {

// A stream known to have made a commit.
struct StreamRef {
  std::string id;
  std::string title;
  friend bool operator==(const StreamRef&, const StreamRef&) = default;
};

// One commit for the window.
struct CommitView {
  std::string sha;
  std::string short_;
  std::string subject;
  std::string author;  // the name; the e-mail address is not shown
  std::uint64_t time_ms = 0;
  std::uint64_t committed_ms = 0;
  std::vector<StreamRef> streams;
  friend bool operator==(const CommitView&, const CommitView&) = default;
};

struct HistoryQuery {
  std::string rev;
  std::string text;
  std::string author;
  std::string path;
  std::optional<std::uint64_t> before_ms;
  std::string submodule;
  bool only_streams = false;
  std::uint64_t cursor = 0;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const HistoryQuery&, const HistoryQuery&) = default;
};

// The window's query object; keys of no field are ignored, a value of the
// wrong type is refused naming its key.
std::expected<HistoryQuery, std::string> read_query(const nlohmann::ordered_json& value);

struct StreamMatch {
  std::string id;
  std::string title;
  std::optional<std::string> owner;  // the handle the team server reports
  bool landed = false;
  bool here = false;
  std::string kind;
  std::string snippet;
  std::int64_t at_ms = 0;
  friend bool operator==(const StreamMatch&, const StreamMatch&) = default;
};

struct HistoryPage {
  std::vector<CommitView> commits;
  std::optional<std::uint64_t> next;  // the cursor that continues; none when the log is exhausted
  std::uint64_t read = 0;             // commits git listed during the call
  std::vector<StreamMatch> streams;   // on the first page only
  bool offline = false;               // the team server could not be reached, or signed this computer out
};

nlohmann::ordered_json to_json(const CommitView& view);
nlohmann::ordered_json to_json(const HistoryPage& page);

// Unreachable or signed out marks the page offline.
using engine::sync::SyncError;
using qv_client_core::SyncConfig;  // from the engine's settings

// One request to the team server: a GET of `path`, or a POST of `body` to it;
// the answer as JSON, which the callers read as the request's record. The
// callers above the team-server client pass its `sync::json_exchange`; tests give
// answers of their own.
using Exchange = std::function<std::expected<nlohmann::json, SyncError>(
    const SyncConfig& config, std::string_view path, const std::optional<nlohmann::json>& body)>;

// The page's limits: commits a call reads at most, commits a pass keeps, the
// largest and the usual page.
inline constexpr std::uint64_t kReadLimit = 20'000;
inline constexpr std::uint64_t kPassKeeps = 200;
inline constexpr std::uint64_t kLargestPage = 500;
inline constexpr std::uint64_t kUsualPage = 100;

// One page; takes the engine lock itself, in short sections, never while git or the team server works.
EngineResult<HistoryPage> history(const SharedEngine& engine, const std::filesystem::path& workspace,
                                  const HistoryQuery& query, const Exchange& server);

// Asks the team server which streams made the commits no local stream claims.
std::expected<void, SyncError> link_on_server(const Exchange& server, const SyncConfig& config,
                                              const std::vector<qv_git::ops::CommitInfo>& commits,
                                              std::vector<CommitView>& views);

}  // namespace qv_client_core::history
