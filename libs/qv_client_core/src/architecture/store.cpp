#include "qv_client_core/architecture/store.hpp"

#include <sqlite3.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "qv_git/parallel.hpp"
#include "qv_model/private_files.hpp"

namespace qv_client_core::architecture {
namespace {

namespace fs = std::filesystem;
using qv_arch::code::Facts;
using qv_git::Oid;
using qv_model::Bytes;
using qv_model::ByteView;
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

// One context per thread and direction: making one per row costs more than the row.
template <class Context, Context* (*Make)(), std::size_t (*Free)(Context*)>
Context* context() {
  thread_local std::unique_ptr<Context, std::size_t (*)(Context*)> held(Make(), Free);
  return held.get();
}

std::optional<Bytes> compressed(ByteView bytes) {
  auto* compressor = context<ZSTD_CCtx, ZSTD_createCCtx, ZSTD_freeCCtx>();
  if (!compressor) return std::nullopt;
  Bytes frame(ZSTD_compressBound(bytes.size()));
  std::size_t size =
      ZSTD_compressCCtx(compressor, frame.data(), frame.size(), bytes.data(), bytes.size(), kCompressionLevel);
  if (ZSTD_isError(size)) return std::nullopt;
  frame.resize(size);
  return frame;
}

// The value decompressed when it is exactly one whole frame that neither
// claims nor yields more than the limit; nothing is allocated on the word of
// a header beyond that.
std::optional<Bytes> decompressed(ByteView value) {
  if (ZSTD_findFrameCompressedSize(value.data(), value.size()) != value.size()) return std::nullopt;
  auto* decompressor = context<ZSTD_DCtx, ZSTD_createDCtx, ZSTD_freeDCtx>();
  if (!decompressor) return std::nullopt;
  unsigned long long claimed = ZSTD_getFrameContentSize(value.data(), value.size());
  if (claimed == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  Bytes out;
  if (claimed != ZSTD_CONTENTSIZE_UNKNOWN) {
    if (claimed > kValueLimit) return std::nullopt;
    out.resize(claimed);
    std::size_t got = ZSTD_decompressDCtx(decompressor, out.data(), out.size(), value.data(), value.size());
    if (ZSTD_isError(got) || got != claimed) return std::nullopt;
    return out;
  }
  // A frame that names no size is taken in pieces, with room for one byte past
  // the limit to tell a frame that stops at it from one that goes on.
  ZSTD_DCtx_reset(decompressor, ZSTD_reset_session_only);
  ZSTD_inBuffer in{value.data(), value.size(), 0};
  for (;;) {
    std::size_t before = out.size();
    std::size_t room = std::min(ZSTD_DStreamOutSize(), kValueLimit + 1 - before);
    out.resize(before + room);
    ZSTD_outBuffer buffer{out.data() + before, room, 0};
    std::size_t wanted = ZSTD_decompressStream(decompressor, &buffer, &in);
    out.resize(before + buffer.pos);
    if (ZSTD_isError(wanted) || out.size() > kValueLimit) return std::nullopt;
    if (wanted == 0) break;
    // Nothing left to take and room to spare, yet the frame is still open.
    if (in.pos == in.size && buffer.pos < room) return std::nullopt;
  }
  return out;
}

SharedFacts decoded(ByteView value) {
  auto bytes = decompressed(value);
  if (!bytes) return nullptr;
  auto facts = Facts::from_cbor(*bytes);
  if (!facts) return nullptr;
  facts->share();
  return std::make_shared<const Facts>(std::move(*facts));
}

std::optional<Bytes> encoded(const Facts& facts) { return compressed(facts.to_cbor()); }

// Items of `kWorkChunk` in order, each done on a worker of its own without a cap.
template <class T, class F>
auto chunked(const std::vector<T>& items, F&& each) {
  std::vector<std::span<const T>> chunks;
  for (std::size_t at = 0; at < items.size(); at += kWorkChunk) {
    chunks.emplace_back(items.data() + at, std::min(kWorkChunk, items.size() - at));
  }
  return qv_git::parallel::par_map_on(std::numeric_limits<std::size_t>::max(), chunks,
                                      [&](std::span<const T> chunk) {
                                        std::vector<std::invoke_result_t<F&, const T&>> done;
                                        done.reserve(chunk.size());
                                        for (const T& item : chunk) done.push_back(each(item));
                                        return done;
                                      });
}

}  // namespace

ReadingsResult<void> Readings::keep_readings_in(const fs::path& file, std::uint64_t size_bound) {
  std::error_code made;
  if (file.has_parent_path()) made = qv_model::private_files::make_folder(file.parent_path());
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

std::map<Oid, SharedFacts> Readings::kept_facts(const std::vector<Oid>& blobs) {
  std::vector<std::pair<Oid, Bytes>> rows;
  {
    std::lock_guard held(lock_);
    if (!connection_) return {};
    auto read = connection_->cached("SELECT facts FROM readings WHERE blob = ?1");
    if (!read) return {};
    for (const Oid& blob : blobs) {
      auto row = (*read)->bind_text(1, blob.text()).step();
      if (row && *row) {
        ByteView value = (*read)->column_bytes(0);
        rows.emplace_back(blob, Bytes(value.begin(), value.end()));
      }
      (*read)->reset();
    }
  }
  std::map<Oid, SharedFacts> found;
  auto facts = chunked(rows, [](const std::pair<Oid, Bytes>& row) { return decoded(row.second); });
  std::size_t at = 0;
  for (auto& chunk : facts) {
    for (SharedFacts& one : chunk) {
      if (one) found.insert_or_assign(rows[at].first, std::move(one));
      ++at;
    }
  }
  return found;
}

void Readings::keep_facts(const std::vector<std::pair<Oid, SharedFacts>>& facts) {
  if (!is_open() || facts.empty()) return;
  auto values = chunked(facts, [](const std::pair<Oid, SharedFacts>& pair) -> std::optional<Bytes> {
    if (!pair.second) return std::nullopt;
    return encoded(*pair.second);
  });
  std::lock_guard held(lock_);
  if (!connection_) return;
  auto transaction = qv_store::sqlite::Transaction::begin(*connection_);
  if (!transaction) return;
  {
    auto insert = connection_->cached("INSERT OR REPLACE INTO readings (blob, facts) VALUES (?1, ?2)");
    if (!insert) return;
    std::size_t at = 0;
    for (const auto& chunk : values) {
      for (const auto& value : chunk) {
        if (value) (void)(*insert)->bind_text(1, facts[at].first.text()).bind_blob(2, *value).run();
        (*insert)->reset();
        ++at;
      }
    }
  }
  // A commit that fails leaves the transaction to roll back as it goes.
  (void)transaction->commit();
}

void Readings::keep_measured(const std::vector<Measured>& rows) {
  if (rows.empty()) return;
  std::lock_guard held(lock_);
  if (!connection_) return;
  auto transaction = qv_store::sqlite::Transaction::begin(*connection_);
  if (!transaction) return;
  {
    auto insert = connection_->cached("INSERT OR REPLACE INTO measured (blob, path, at, coverage) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return;
    for (const auto& row : rows) {
      (void)(*insert)
          ->bind_text(1, row.blob)
          .bind_text(2, row.path)
          .bind_int(3, row.at)
          .bind_blob(4, qv_arch::coverage::encode(row.coverage))
          .run();
      (*insert)->reset();
    }
  }
  (void)transaction->commit();
}

KeptMeasured Readings::kept_measured(const std::vector<std::string>& blobs, const std::vector<std::string>& paths) {
  KeptMeasured kept;
  std::lock_guard held(lock_);
  if (!connection_) return kept;
  if (auto read = connection_->cached("SELECT path, at, coverage FROM measured WHERE blob = ?1")) {
    for (const auto& blob : blobs) {
      auto row = (*read)->bind_text(1, blob).step();
      if (row && *row) {
        auto coverage = qv_arch::coverage::decode((*read)->column_bytes(2));
        if (coverage) {
          kept.by_blob.insert_or_assign(blob, Measured{.blob = blob,
                                                       .path = std::string((*read)->column_text(0)),
                                                       .at = (*read)->column_int(1),
                                                       .coverage = std::move(*coverage)});
        }
      }
      (*read)->reset();
    }
  }
  if (auto newest = connection_->cached("SELECT blob FROM measured WHERE path = ?1 ORDER BY at DESC LIMIT 1")) {
    for (const auto& path : paths) {
      auto row = (*newest)->bind_text(1, path).step();
      if (row && *row) kept.newest.insert_or_assign(path, std::string((*newest)->column_text(0)));
      (*newest)->reset();
    }
  }
  return kept;
}

namespace {
Readings& process_store() {
  static Readings store;
  return store;
}
}  // namespace

ReadingsResult<void> keep_readings_in(const fs::path& file) { return process_store().keep_readings_in(file); }
std::map<Oid, SharedFacts> kept_facts(const std::vector<Oid>& blobs) { return process_store().kept_facts(blobs); }
void keep_facts(const std::vector<std::pair<Oid, SharedFacts>>& facts) { process_store().keep_facts(facts); }
void keep_measured(const std::vector<Measured>& rows) { process_store().keep_measured(rows); }
KeptMeasured kept_measured(const std::vector<std::string>& blobs, const std::vector<std::string>& paths) {
  return process_store().kept_measured(blobs, paths);
}

}  // namespace qv_client_core::architecture
