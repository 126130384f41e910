#include "qv_client_core/architecture/store.hpp"

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

namespace qv_client_core::readings {
namespace {

namespace fs = std::filesystem;
using qv_store::StoreError;
using qv_store::sqlite::Connection;

// The store's lock serialises every use of the connection.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
// Another program holding the file is no reason to hold up start-up for long:
// a store that did not open only means reading every file again.
constexpr std::chrono::milliseconds kBusyTimeout{1000};

constexpr const char* kOpenBatch =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS readers (version TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS readings (blob TEXT PRIMARY KEY, facts BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS measured (blob TEXT PRIMARY KEY, path TEXT NOT NULL, at INTEGER NOT NULL,"
    " coverage BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS measured_by_path ON measured (path, at);";

// SQLite takes a file shorter than its header for an empty database and writes
// over it; a file that is not a database is left as it is.
bool foreign(const fs::path& file) {
  static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string start(kHeader.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<std::size_t>(in.gcount()));
  return !start.empty() && start != kHeader;
}

ReadingsError failed(const StoreError& error) {
  return ReadingsError(error.is<StoreError::Db>() ? error.as<StoreError::Db>().message : error.text());
}

std::optional<std::string> stored_tag(Connection& connection, std::optional<ReadingsError>& error) {
  auto read = connection.prepare("SELECT version FROM readers");
  if (!read) {
    error = failed(read.error());
    return std::nullopt;
  }
  auto row = read->step();
  if (!row) {
    error = failed(row.error());
    return std::nullopt;
  }
  if (!*row) return std::nullopt;
  return std::string(read->column_text(0));
}

std::uint64_t size_of(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// Under WAL a vacuumed file keeps its size until a checkpoint moves the pages
// back; only then does its size say what it holds. False when the checkpoint
// could not finish, so that the size still says nothing.
bool compact(Connection& connection) {
  auto checkpoint = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint) return false;
  auto row = checkpoint->step();
  return row && *row && checkpoint->column_int(0) == 0;
}

}  // namespace

ReadingsResult<void> Readings::keep_readings_in(const fs::path& file, std::uint64_t size_bound) {
  std::error_code made;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), made);
  if (made) return std::unexpected(ReadingsError(made.message()));
  if (foreign(file)) return std::unexpected(ReadingsError("file is not a database"));
  auto connection = Connection::open(file, kOpenFlags, kBusyTimeout);
  if (!connection) return std::unexpected(failed(connection.error()));
  if (auto batch = connection->execute_batch(kOpenBatch); !batch) return std::unexpected(failed(batch.error()));
  std::optional<ReadingsError> unread;
  auto tag = stored_tag(*connection, unread);
  if (unread) return std::unexpected(std::move(*unread));

  if (tag != readers_tag || size_of(file) > size_bound) {
    if (auto reset = connection->execute_batch("DELETE FROM readings; DELETE FROM readers; VACUUM;"); !reset) {
      return std::unexpected(failed(reset.error()));
    }
    // Rows kept for other reasons may hold the file over the bound on their
    // own; they go too, or every start would reset for the same reason again.
    if (compact(*connection) && size_of(file) > size_bound) {
      if (auto dropped = connection->execute_batch("DELETE FROM measured; VACUUM;"); !dropped) {
        return std::unexpected(failed(dropped.error()));
      }
      compact(*connection);
    }
    auto insert = connection->prepare("INSERT INTO readers (version) VALUES (?1)");
    if (!insert) return std::unexpected(failed(insert.error()));
    if (auto written = insert->bind_text(1, readers_tag).run(); !written) return std::unexpected(failed(written.error()));
  }

  std::lock_guard held(lock_);
  connection_ = std::move(*connection);
  return {};
}

bool Readings::is_open() {
  std::lock_guard held(lock_);
  return connection_.has_value();
}

namespace {
Readings& process_store() {
  static Readings store;
  return store;
}
}  // namespace

ReadingsResult<void> keep_readings_in(const fs::path& file) { return process_store().keep_readings_in(file); }

}  // namespace qv_client_core::readings
