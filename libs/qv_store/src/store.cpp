// The store's file: its schema and versions, the saving of events with their
// payloads, the deletion of a stream, and the checkpointer. The load is in load.cpp.

#include "qv_store/store.hpp"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "qv_model/threads.hpp"
#include "try.hpp"

namespace qv_store {
namespace {

using qv_model::Bytes;

// Script n brings a file from version n to n + 1; each is all or nothing.
constexpr const char* kVersionScripts[kSchemaVersion] = {
    R"(BEGIN;
CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE events (
  stream BLOB NOT NULL,
  device BLOB NOT NULL,
  device_seq INTEGER NOT NULL,
  id BLOB NOT NULL UNIQUE,
  header BLOB NOT NULL,
  payload_hash BLOB NOT NULL,
  PRIMARY KEY (stream, device, device_seq)
) WITHOUT ROWID;
CREATE TABLE payloads (
  hash BLOB PRIMARY KEY,
  codec INTEGER NOT NULL,
  len INTEGER NOT NULL,
  data BLOB NOT NULL
) WITHOUT ROWID;
PRAGMA user_version = 1;
COMMIT;)",
    R"(BEGIN;
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  remote TEXT,
  created_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE workspaces (
  path TEXT PRIMARY KEY,
  project TEXT NOT NULL REFERENCES projects(id),
  last_used_ms INTEGER NOT NULL
) WITHOUT ROWID;
PRAGMA user_version = 2;
COMMIT;)",
    R"(BEGIN;
CREATE TABLE shared_streams (
  stream BLOB PRIMARY KEY,
  pulled_through INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
PRAGMA user_version = 3;
COMMIT;)",
};

// Outside the versions: created at every start, and search is off when this fails.
constexpr const char* kSearchTables = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5(
  text, stream UNINDEXED, event UNINDEXED, kind UNINDEXED, at UNINDEXED, payload UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS search_seen (event BLOB PRIMARY KEY) WITHOUT ROWID;)";

Result<std::int32_t> user_version(Connection& connection) {
  auto statement = QV_TRY(connection.prepare("PRAGMA user_version"));
  if (!QV_TRY(statement.step())) return 0;
  return static_cast<std::int32_t>(statement.column_int(0));
}

Result<DeviceId> device_id(Connection& connection) {
  auto read = QV_TRY(connection.prepare("SELECT value FROM meta WHERE key = 'device_id'"));
  if (QV_TRY(read.step())) {
    auto value = QV_TRY(read.blob(0));
    if (value.size() != 16) return std::unexpected(StoreError::malformed("meta.device_id"));
    std::array<std::uint8_t, 16> bytes;
    std::ranges::copy(value, bytes.begin());
    return DeviceId(bytes);
  }
  auto device = DeviceId::new_();
  auto write = QV_TRY(connection.prepare("INSERT INTO meta (key, value) VALUES ('device_id', ?1)"));
  QV_TRY(write.bind_blob(1, device.bytes()).run());
  return device;
}

// The zstd frame of a payload, when storing it compressed makes it shorter.
std::optional<Bytes> compressed_form(const Bytes& payload) {
  if (payload.size() < kCompressFrom) return std::nullopt;
  Bytes frame(ZSTD_compressBound(payload.size()));
  std::size_t size = ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), kZstdLevel);
  if (ZSTD_isError(size) || size >= payload.size()) return std::nullopt;
  frame.resize(size);
  return frame;
}

// SQLite takes a file of no bytes for a new database and writes one into it,
// and drops the write-ahead log beside it: one that was emptied is refused as it stands.
Result<void> not_emptied(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == 0 && !error) {
    return std::unexpected(StoreError(StoreError::Empty{}));
  }
  return {};
}

// Whether the file holds tables that no version of the store made: it is then
// left as it is rather than taken for an older store and brought up to date.
Result<bool> foreign(Connection& connection, std::int32_t version) {
  auto statement = QV_TRY(connection.prepare(
      version == 0 ? "SELECT count(*) > 0 FROM sqlite_master"
                   : "SELECT count(*) < 2 FROM sqlite_master WHERE type = 'table' AND name IN ('meta', 'events')"));
  QV_TRY(statement.step());
  return statement.column_int(0) != 0;
}

}  // namespace

std::string StreamProblem::text() const {
  return "a stored stream was left out and kept as it is (" + (stream ? stream->to_string() : std::string("unreadable id")) +
         "): " + error.text();
}

std::string MissingContent::text() const {
  std::string listed;
  for (const std::string& kind : kinds) listed += (listed.empty() ? "" : ", ") + kind;
  return "stream " + stream.to_string() + " is missing the content of " + std::to_string(events) +
         (events == 1 ? " event" : " events") + " recorded on this computer (" + listed + "); " +
         (events == 1 ? "it is" : "they are") + " shown without it";
}

std::size_t load_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

Result<Connection> open_file(const std::filesystem::path& path) {
  QV_TRY(not_emptied(path));
  return Connection::open(path, sqlite::kOpenFlags, sqlite::kBusyTimeout);
}

Result<Connection> open_file_read_only(const std::filesystem::path& path) {
  QV_TRY(not_emptied(path));
  // As a URI, whose empty authority keeps a path that starts with "//" a path;
  // the characters a URI reads as its own are escaped.
  std::string uri = path.is_absolute() ? "file://" : "file:";
  for (char c : path.string()) {
    switch (c) {
      case '%': uri += "%25"; break;
      case '?': uri += "%3f"; break;
      case '#': uri += "%23"; break;
      default: uri += c;
    }
  }
  return Connection::open(uri + "?immutable=1", sqlite::kReadOnlyFlags, sqlite::kBusyTimeout);
}

Result<void> checkpoint(const std::filesystem::path& path) {
  auto connection = QV_TRY(open_file(path));
  auto statement = QV_TRY(connection.prepare("PRAGMA wal_checkpoint(PASSIVE)"));
  QV_TRY(statement.step());
  return {};
}

Result<Store> Store::init(Connection connection) {
  // Judged before the journal mode, whose change is a write.
  std::int32_t version = QV_TRY(user_version(connection));
  if (version > kSchemaVersion) return std::unexpected(StoreError(StoreError::SchemaTooNew{version}));
  if (QV_TRY(foreign(connection, version))) return std::unexpected(StoreError(StoreError::Foreign{}));
  {
    auto journal = QV_TRY(connection.prepare("PRAGMA journal_mode = WAL"));
    QV_TRY(journal.step());
  }
  QV_TRY(connection.execute_batch("PRAGMA synchronous = NORMAL;"));
  for (std::int32_t next = std::max(version, 0); next < kSchemaVersion; ++next) {
    QV_TRY(connection.execute_batch(kVersionScripts[next]));
  }
  DeviceId device = QV_TRY(device_id(connection));
  bool search_ready = connection.execute_batch(kSearchTables).has_value();
  return Store(std::move(connection), device, search_ready);
}

namespace {

int count_commit(void* commits) {
  static_cast<std::atomic<std::uint64_t>*>(commits)->fetch_add(1);
  return 0;  // the commit goes ahead
}

// Called after each commit in the write-ahead log. It takes the place of
// SQLite's own automatic checkpoint, so it does that one's work too.
int wake_checkpoints(void* written, sqlite3* db, const char* name, int pages) {
  if (pages >= kWalAutocheckpointPages) sqlite3_wal_checkpoint(db, name);
  auto* shared = static_cast<Checkpoints::Written*>(written);
  {
    std::lock_guard guard(shared->lock);
    shared->pending = true;
  }
  shared->changed.notify_all();
  return SQLITE_OK;
}

}  // namespace

Store::Store(Connection connection, DeviceId device, bool search_ready)
    : commits_(std::make_unique<std::atomic<std::uint64_t>>(0)),
      connection_(std::move(connection)),
      device_(device),
      search_ready_(search_ready) {
  sqlite3_commit_hook(connection_.handle(), &count_commit, commits_.get());
}

std::uint64_t Store::pages_read() const {
  std::uint64_t total = 0;
  for (int counter : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
    int now = 0;
    int highest = 0;
    if (sqlite3_db_status(connection_.handle(), counter, &now, &highest, 0) == SQLITE_OK) total += static_cast<std::uint64_t>(now);
  }
  return total;
}

Result<void> Store::install_checkpoints(Checkpoints checkpoints) {
  sqlite3_wal_hook(connection_.handle(), &wake_checkpoints, checkpoints.written_.get());
  checkpoints_.emplace(std::move(checkpoints));
  return {};
}

Result<Transaction> Store::begin() { return Transaction::begin(connection_); }

Result<void> insert(Transaction& transaction, const Event& event, const Payload* payload) {
  Connection& connection = transaction.connection();
  const auto& header = event.header();
  auto seq = static_cast<std::int64_t>(header.device_seq);
  auto row = QV_TRY(connection.cached(
      "INSERT INTO events (stream, device, device_seq, id, header, payload_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT DO NOTHING"));
  QV_TRY(row->bind_blob(1, header.stream.bytes())
             .bind_blob(2, header.device.bytes())
             .bind_int(3, seq)
             .bind_blob(4, event.id().bytes)
             .bind_blob(5, event.bytes())
             .bind_blob(6, header.payload_hash.bytes)
             .run());
  if (connection.changes() == 0) {
    auto held = QV_TRY(connection.cached("SELECT id FROM events WHERE stream = ?1 AND device = ?2 AND device_seq = ?3"));
    held->bind_blob(1, header.stream.bytes()).bind_blob(2, header.device.bytes()).bind_int(3, seq);
    bool same = QV_TRY(held->step()) && held->column_type(0) == SQLITE_BLOB &&
                std::ranges::equal(held->column_bytes(0), event.id().bytes);
    if (!same) return std::unexpected(StoreError(StoreError::Conflict{header.device, header.device_seq}));
  }
  if (payload) {
    auto frame = compressed_form(payload->bytes);
    auto write = QV_TRY(connection.cached(
        "INSERT INTO payloads (hash, codec, len, data) VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING"));
    QV_TRY(write->bind_blob(1, payload->hash().bytes)
               .bind_int(2, static_cast<std::int64_t>(frame ? Codec::Zstd : Codec::Plain))
               .bind_int(3, static_cast<std::int64_t>(payload->bytes.size()))
               .bind_blob(4, frame ? *frame : payload->bytes)
               .run());
  }
  return {};
}

Result<void> Store::save(const Event& event, const Payload* payload, const SearchEntry* entry) {
  auto transaction = QV_TRY(Transaction::begin(connection_));
  QV_TRY(insert(transaction, event, payload));
  // The index rows ride in the same commit, but under a savepoint of their own:
  // a failing index never costs the event.
  if (entry && search_ready_ && connection_.execute_batch("SAVEPOINT search_rows;")) {
    if (index_rows(std::span(entry, 1))) {
      (void)connection_.execute_batch("RELEASE search_rows;");
    } else {
      (void)connection_.execute_batch("ROLLBACK TO search_rows; RELEASE search_rows;");
    }
  }
  return transaction.commit();
}

Result<void> Store::delete_stream(const StreamId& stream) {
  auto transaction = QV_TRY(Transaction::begin(connection_));
  auto run = [this, &stream](std::string_view sql, bool as_text) -> Result<void> {
    auto statement = QV_TRY(connection_.prepare(sql));
    if (as_text) {
      statement.bind_text(1, stream.to_string());
    } else {
      statement.bind_blob(1, stream.bytes());
    }
    return statement.run();
  };
  // Payloads and index rows are found through `events`, so they go before it.
  QV_TRY(run("DELETE FROM payloads WHERE hash IN (SELECT payload_hash FROM events WHERE stream = ?1) "
             "AND hash NOT IN (SELECT payload_hash FROM events WHERE stream <> ?1)",
             false));
  if (search_ready_) {
    QV_TRY(run("DELETE FROM search_seen WHERE event IN (SELECT id FROM events WHERE stream = ?1)", false));
    QV_TRY(run("DELETE FROM search WHERE stream = ?1", true));
  }
  QV_TRY(run("DELETE FROM events WHERE stream = ?1", false));
  QV_TRY(run("DELETE FROM shared_streams WHERE stream = ?1", false));
  QV_TRY(run("DELETE FROM meta WHERE key LIKE '%:' || ?1", true));
  return transaction.commit();
}

std::optional<Checkpoints> Checkpoints::start(const std::filesystem::path& path) {
  auto connection = open_file(path);
  if (!connection) return std::nullopt;
  auto written = std::make_shared<Written>();
  // Looks at: the commits of the main connection, which set `pending`. Without
  // one the thread sleeps; after one it waits a second, so that a burst of
  // commits costs one checkpoint, and tries again a second later while readers
  // hold part of the log back.
  auto checkpoint_when_written = [connection = std::move(*connection), written](std::stop_token stop) mutable {
    std::unique_lock lock(written->lock);
    while (written->changed.wait(lock, stop, [&] { return written->pending; })) {
      written->pending = false;
      lock.unlock();
      {
        std::mutex pause;
        std::condition_variable_any never;
        std::unique_lock held(pause);
        never.wait_for(held, stop, std::chrono::seconds(1), [] { return false; });
      }
      if (stop.stop_requested()) return;
      // The pragma, not sqlite3_wal_checkpoint: it reads the file's header first,
      // so a connection that has not read yet knows the file keeps a log.
      // Its row: whether it was held up, the frames in the log, those copied.
      bool done = false;
      if (auto statement = connection.prepare("PRAGMA wal_checkpoint(PASSIVE)")) {
        auto row = statement->step();
        done = row && *row && statement->column_int(0) == 0 && statement->column_int(2) >= statement->column_int(1);
      }
      lock.lock();
      if (!done) written->pending = true;
    }
  };
  try {
    return Checkpoints(written, qv_model::spawn_named("store-checkpoints", std::move(checkpoint_when_written)));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace qv_store
