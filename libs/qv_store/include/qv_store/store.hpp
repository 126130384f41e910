#pragma once
// The local store: one SQLite file holding every stream's events and payloads,
// the settings, the known projects and their folders, the streams shared with
// the team server, and the full-text search index.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "qv_log/stream_log.hpp"
#include "qv_model/event.hpp"
#include "qv_model/ids.hpp"
#include "qv_store/sqlite.hpp"
#include "qv_store/store_error.hpp"

namespace qv_store {

using qv_log::StreamLog;
using qv_model::Event;
using qv_model::Payload;
using sqlite::Connection;
using sqlite::Transaction;

// Payloads shorter than this are never compressed.
inline constexpr std::size_t kCompressFrom = 128;
inline constexpr int kZstdLevel = 3;
// The main connection's automatic checkpoint threshold while the checkpointer runs.
inline constexpr int kWalAutocheckpointPages = 10000;

// How a stored payload's bytes are kept.
enum class Codec : std::int64_t { Plain = 0, Zstd = 1 };

// How many threads a load reads and decodes on: the machine's, at most 8.
std::size_t load_threads();

// Opens the store's file as every store connection is opened: read-write,
// create, URI file names, no mutex, a busy timeout of 5 seconds.
Result<Connection> open_file(const std::filesystem::path& path);
// Opens the store's file for reading only, as the file itself stands: SQLite
// takes it as immutable, so nothing is made beside it and a file in a folder
// that cannot be written opens too. What a write-ahead log beside it still
// holds, and what others change meanwhile, go unseen.
Result<Connection> open_file_read_only(const std::filesystem::path& path);
// Merges what the write-ahead log holds into the file, as far as no reader
// holds it back, on a connection of its own. The program ends without closing
// its connections, and a file later opened read-only sees only what was merged.
Result<void> checkpoint(const std::filesystem::path& path);

// Passive checkpoints on a connection of their own, on the thread
// "store-checkpoints": at most about once a second while the store is written,
// none while it is not. Dropping it stops the thread and waits for it.
class Checkpoints {
 public:
  // What a commit on the main connection tells the thread.
  struct Written {
    std::mutex lock;
    std::condition_variable_any changed;
    bool pending = false;
  };

  // Absent when the second connection could not be opened or the thread not started.
  static std::optional<Checkpoints> start(const std::filesystem::path& path);

 private:
  friend class Store;
  Checkpoints(std::shared_ptr<Written> written, std::jthread thread)
      : written_(std::move(written)), thread_(std::move(thread)) {}
  std::shared_ptr<Written> written_;
  std::jthread thread_;
};

// A stream the load left out, and the error of its first bad row.
struct StreamProblem {
  std::optional<StreamId> stream;  // none when the stored stream id itself is malformed
  StoreError error;
  // One line for the user at start-up: the stream is left out, its rows kept.
  std::string text() const;
};

// A loaded stream whose events recorded on this computer lack their payload
// rows. Only this computer wrote them, each with its payload, so the rows were
// lost: those of other computers' events may never have come, withheld by their authors.
struct MissingContent {
  StreamId stream;
  std::size_t events = 0;
  std::vector<std::string> kinds;  // of those events, each once, in the order they were recorded
  // One line for the user at start-up: the stream, and what it is missing.
  std::string text() const;
};

struct LoadedStreams {
  std::vector<StreamLog> logs;          // one per good stream, in the byte order of the stream ids
  std::vector<StreamProblem> problems;  // one per stream left out; its rows stay in the file as they are
  std::vector<MissingContent> missing;  // one per loaded stream that lacks content; the file is left as it is
};

struct WorkspaceRow {
  std::string path;          // the folder
  std::int64_t last_used_ms = 0;
  friend bool operator==(const WorkspaceRow&, const WorkspaceRow&) = default;
};

struct ProjectRow {
  std::string id;
  std::string name;
  std::optional<std::string> remote;    // when one was ever recorded
  std::vector<WorkspaceRow> workspaces;  // most recently used first
  friend bool operator==(const ProjectRow&, const ProjectRow&) = default;
};

struct SharedStream {
  StreamId stream;
  std::int64_t pulled_through = 0;
  friend bool operator==(const SharedStream&, const SharedStream&) = default;
};

// One event offered to the search index.
struct SearchEntry {
  std::string kind;                 // the event's kind name
  std::optional<std::string> text;  // none or blank: the event adds no row
  StreamId stream;
  Hash32 event;
  std::int64_t at = 0;              // the wall_ms of the event's clock
  Hash32 payload;
};

struct SearchHit {
  std::string stream;  // the id's text form, as stored
  std::string event;   // the id in hex
  std::string kind;
  std::int64_t at = 0;
  std::string snippet;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

class Store {
 public:
  // Prepares an opened connection: write-ahead log, the schema brought up to
  // date, the device id read or made, the search tables. On error the
  // connection is closed.
  static Result<Store> init(Connection connection);

  const DeviceId& device() const { return device_; }
  bool search_ready() const { return search_ready_; }
  // Whether the file cannot be written: everything that would save fails.
  bool read_only() const { return connection_.read_only(); }
  // Keeps the checkpointer for the store's life; each commit of the main
  // connection wakes it. The main connection still checkpoints by itself past
  // `kWalAutocheckpointPages`, which the checkpointer makes rare.
  Result<void> install_checkpoints(Checkpoints checkpoints);
  // Moves with every commit on the main connection: a caller that kept the
  // value knows nothing stored changed while it stays the same, without reading.
  std::uint64_t commits() const { return commits_->load(); }
  // Pages the main connection has read, from its cache or the file: what left
  // it unchanged read nothing of the store.
  std::uint64_t pages_read() const;

  // Events and payloads.
  // Stores one event and its payload (null: none came with it) in one
  // transaction; saving an event already stored succeeds and changes nothing.
  // With an `entry`, the event's search rows are written in the same commit;
  // a failure of those is dropped and leaves the event saved.
  Result<void> save(const Event& event, const Payload* payload, const SearchEntry* entry = nullptr);
  // A transaction on the main connection, for callers that `insert` several events at once.
  Result<Transaction> begin();
  // Every stored stream's log. A stream with a bad row is left out and named
  // in `problems`; only a failure of the scan itself fails the load. It reads
  // on `load_threads()` threads, each but the caller's with a read-only
  // connection of its own; a store in memory, or one that cannot be written,
  // is read on its own connection alone.
  Result<LoadedStreams> load_streams();
  Result<void> delete_stream(const StreamId& stream);

  // Settings: key/value rows of `meta`, values held as UTF-8 text.
  Result<std::optional<std::string>> setting(std::string_view key);
  // (rest of the key, value) for every key that starts with `prefix`, in key order.
  Result<std::vector<std::pair<std::string, std::string>>> settings_under(std::string_view prefix);
  // No value deletes the key.
  Result<void> set_setting(std::string_view key, std::optional<std::string_view> value);
  // Several at once, in one transaction: all of them are written or none,
  // so that settings that only make sense together never stand half changed.
  Result<void> set_settings(std::span<const std::pair<std::string_view, std::optional<std::string_view>>> settings);

  // Projects and their workspace folders.
  Result<void> upsert_workspace(std::string_view project_id, std::string_view name,
                                std::optional<std::string_view> remote, std::string_view path, std::int64_t now_ms);
  Result<std::vector<ProjectRow>> projects();
  Result<bool> forget_workspace(std::string_view path);
  Result<void> forget_project(std::string_view project_id);
  Result<std::set<std::string>> forgotten_projects();

  // Streams shared with the team server.
  Result<std::vector<SharedStream>> shared_streams();
  Result<void> share_stream(const StreamId& stream);
  Result<void> set_pulled(const StreamId& stream, std::int64_t pulled_through);

  // The full-text index; without its tables these do nothing.
  Result<void> index(const std::vector<SearchEntry>& entries);
  Result<std::set<Hash32>> search_seen();
  // Newest first; every word must match as a prefix of an indexed word.
  // `streams` absent searches every stream.
  Result<std::vector<SearchHit>> search(const std::vector<std::string>& words,
                                        const std::optional<std::vector<std::string>>& streams, std::uint64_t limit);

 private:
  Result<void> index_rows(std::span<const SearchEntry> entries);

  Store(Connection connection, DeviceId device, bool search_ready);

  // Behind a pointer, so that the connection's hook keeps its address while the store moves.
  std::unique_ptr<std::atomic<std::uint64_t>> commits_;
  std::optional<Checkpoints> checkpoints_;
  Connection connection_;
  DeviceId device_;
  bool search_ready_ = false;
};

// Writes the rows of one event inside the caller's transaction.
Result<void> insert(Transaction& transaction, const Event& event, const Payload* payload);
// Marks a project forgotten when it has no folder left; inside the caller's transaction.
Result<void> forget_if_empty(Connection& connection, std::string_view project_id);

}  // namespace qv_store
