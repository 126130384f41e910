// The store's file: its schema and versions, the saving and loading of events
// with their payloads, the deletion of a stream, and the checkpointer.

#include "qv_store/store.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <system_error>

#include "qv_model/threads.hpp"
#include "try.hpp"

namespace qv_store {
namespace {

using qv_model::ByteView;
using qv_model::Bytes;
using sqlite::Statement;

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

Result<Bytes> decompress(ByteView data, std::uint64_t expected_len) {
  auto failed = [](std::string message) { return std::unexpected(StoreError(StoreError::Decompression{std::move(message)})); };
  // One context per thread: making one per payload costs more than decompressing it.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return failed("out of memory");
  auto error_text = [](std::size_t code) -> std::string {
    return ZSTD_getErrorCode(code) == ZSTD_error_srcSize_wrong ? "incomplete frame" : ZSTD_getErrorName(code);
  };
  // Our frames name their size: one call into a buffer of exactly that size.
  unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  if (size != ZSTD_CONTENTSIZE_ERROR && size != ZSTD_CONTENTSIZE_UNKNOWN && size == expected_len) {
    Bytes out(size);
    std::size_t got = ZSTD_decompressDCtx(context.get(), out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(got)) return failed(error_text(got));
    if (got != size) return failed("incomplete frame");
    return out;
  }
  Bytes out;
  // The header's length is only a hint: a damaged row must not reserve gigabytes.
  out.reserve(std::min<std::uint64_t>(expected_len, std::uint64_t{1} << 26));
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  const std::size_t chunk = ZSTD_DStreamOutSize();
  std::size_t wanted = 0;  // 0 at the end of a frame; several frames follow each other
  ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
  while (in.pos < in.size || wanted != 0) {
    std::size_t before = out.size();
    out.resize(before + chunk);
    ZSTD_outBuffer buffer{out.data() + before, chunk, 0};
    wanted = ZSTD_decompressStream(context.get(), &buffer, &in);
    out.resize(before + buffer.pos);
    if (ZSTD_isError(wanted)) return failed(error_text(wanted));
    // All input taken, room left in the output, and still a frame open: the data was cut short.
    if (wanted != 0 && in.pos == in.size && buffer.pos < chunk) return failed("incomplete frame");
  }
  out.shrink_to_fit();  // the last chunk's room would otherwise stay with every payload
  return out;
}

// One row of the scan as SQLite gave it, copied out so that it can be decoded
// on another thread while the scan goes on.
struct RawRow {
  int stream_type = SQLITE_NULL;
  Bytes stream;
  int id_type = SQLITE_NULL;
  Bytes id;
  int header_type = SQLITE_NULL;
  Bytes header;
  int codec_type = SQLITE_NULL;
  std::int64_t codec = 0;
  int data_type = SQLITE_NULL;
  std::shared_ptr<const Bytes> data;  // shared with the payload table: most are only decompressed
  std::optional<StoreError> column_error;  // a column of the wrong type, worded by the statement
};

// A stored payload as SQLite gave it, found by its hash while the events are scanned.
struct PayloadRow {
  int codec_type = SQLITE_NULL;
  std::int64_t codec = 0;
  int data_type = SQLITE_NULL;
  std::shared_ptr<const Bytes> data;
  std::optional<StoreError> column_error;
};

Bytes column_copy(const Statement& row, int column) {
  auto view = row.column_bytes(column);
  return Bytes(view.begin(), view.end());
}

// Every payload, read in one pass: looking each event's payload up here costs
// far less than a join that seeks it in the table once per event.
Result<std::unordered_map<Hash32, PayloadRow>> payload_rows(Connection& connection) {
  auto rows = QV_TRY(connection.prepare("SELECT hash, codec, data FROM payloads"));
  std::unordered_map<Hash32, PayloadRow> payloads;
  while (QV_TRY(rows.step())) {
    auto hash = rows.column_bytes(0);
    if (rows.column_type(0) != SQLITE_BLOB || hash.size() != 32) continue;  // no event can name it
    Hash32 key;
    std::ranges::copy(hash, key.bytes.begin());
    PayloadRow row{.codec_type = rows.column_type(1), .data_type = rows.column_type(2), .data = std::make_shared<const Bytes>(column_copy(rows, 2))};
    if (row.codec_type != SQLITE_NULL) {
      if (auto codec = rows.integer(1)) {
        row.codec = *codec;
      } else {
        row.column_error = codec.error();
      }
      if (auto data = rows.blob(2); !data && !row.column_error) row.column_error = data.error();
    }
    payloads.insert_or_assign(key, std::move(row));
  }
  return payloads;
}

RawRow copy_row(const Statement& row, const std::unordered_map<Hash32, PayloadRow>& payloads) {
  RawRow raw{.stream_type = row.column_type(0), .stream = column_copy(row, 0), .id_type = row.column_type(1),
             .id = column_copy(row, 1), .header_type = row.column_type(2), .header = column_copy(row, 2)};
  if (auto header = row.blob(2); !header) raw.column_error = header.error();
  auto hash = row.column_bytes(3);
  if (row.column_type(3) == SQLITE_BLOB && hash.size() == 32) {
    Hash32 key;
    std::ranges::copy(hash, key.bytes.begin());
    if (auto found = payloads.find(key); found != payloads.end()) {
      const PayloadRow& payload = found->second;
      raw.codec_type = payload.codec_type;
      raw.codec = payload.codec;
      raw.data_type = payload.data_type;
      raw.data = payload.data;
      if (!raw.column_error) raw.column_error = payload.column_error;
    }
  }
  return raw;
}

// A decoded row; `matched` tells that its payload was checked against its header.
struct LoadedRow {
  Event event;
  std::optional<Payload> payload;
  bool matched = false;
};

Result<LoadedRow> read_row(RawRow& row) {
  if (row.id_type != SQLITE_BLOB || row.id.size() != 32) return std::unexpected(StoreError::malformed("events.id"));
  if (row.header_type != SQLITE_BLOB) return std::unexpected(*row.column_error);
  auto event = Event::from_bytes(std::move(row.header));
  if (!event) return std::unexpected(StoreError(StoreError::Unreadable{event.error()}));
  Hash32 stored_id;
  std::ranges::copy(row.id, stored_id.bytes.begin());
  if (event->id() != stored_id) return std::unexpected(StoreError(StoreError::IdMismatch{stored_id}));

  LoadedRow loaded{std::move(*event), std::nullopt};
  if (row.codec_type == SQLITE_NULL) return loaded;  // no payload row: the event loads without one
  if (row.codec_type != SQLITE_INTEGER) return std::unexpected(*row.column_error);
  if (row.codec != static_cast<std::int64_t>(Codec::Plain) && row.codec != static_cast<std::int64_t>(Codec::Zstd)) {
    return std::unexpected(StoreError::malformed("payloads.codec"));
  }
  if (row.data_type != SQLITE_BLOB) return std::unexpected(*row.column_error);
  if (row.codec == static_cast<std::int64_t>(Codec::Plain)) {
    loaded.payload = Payload{*row.data};
  } else {
    loaded.payload = Payload{QV_TRY(decompress(*row.data, loaded.event.header().payload_len))};
  }
  loaded.matched = loaded.payload->matches(loaded.event.header());
  return loaded;
}

// Decodes a batch of rows on several threads: header decoding, the two hashes
// and decompression are most of a load's work, and every row stands alone.
std::vector<Result<LoadedRow>> read_rows(std::vector<RawRow> rows) {
  std::vector<std::optional<Result<LoadedRow>>> slots(rows.size());
  std::size_t workers = load_threads();
  workers = std::min(workers, std::max<std::size_t>(1, rows.size() / 256));
  auto work = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < rows.size(); i += step) slots[i] = read_row(rows[i]);
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work, w, workers);
    work(0, workers);
  }
  std::vector<Result<LoadedRow>> decoded;
  decoded.reserve(rows.size());
  for (auto& slot : slots) decoded.push_back(std::move(*slot));
  return decoded;
}

// The rows of one stored stream value, gathered while the scan is inside it.
struct StreamRun {
  int type = SQLITE_NULL;
  Bytes raw;                      // the stored `stream` value
  std::optional<StreamId> stream; // when the value is a 16-byte blob
  std::optional<StreamLog> log;
  bool bad = false;
};

}  // namespace

std::string StreamProblem::text() const {
  return "a stored stream was left out and kept as it is (" + (stream ? stream->to_string() : std::string("unreadable id")) +
         "): " + error.text();
}

std::size_t load_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

Result<Connection> open_file(const std::filesystem::path& path) {
  return Connection::open(path, sqlite::kOpenFlags, sqlite::kBusyTimeout);
}

Result<Connection> open_file_read_only(const std::filesystem::path& path) {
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

Result<Store> Store::init(Connection connection) {
  {
    auto journal = QV_TRY(connection.prepare("PRAGMA journal_mode = WAL"));
    QV_TRY(journal.step());
  }
  QV_TRY(connection.execute_batch("PRAGMA synchronous = NORMAL;"));
  std::int32_t version = QV_TRY(user_version(connection));
  if (version > kSchemaVersion) return std::unexpected(StoreError(StoreError::SchemaTooNew{version}));
  for (std::int32_t next = std::max(version, 0); next < kSchemaVersion; ++next) {
    QV_TRY(connection.execute_batch(kVersionScripts[next]));
  }
  DeviceId device = QV_TRY(device_id(connection));
  bool search_ready = connection.execute_batch(kSearchTables).has_value();
  return Store(std::move(connection), device, search_ready);
}

Result<void> Store::install_checkpoints(Checkpoints checkpoints) {
  checkpoints_.emplace(std::move(checkpoints));
  return connection_.execute_batch("PRAGMA wal_autocheckpoint = " + std::to_string(kWalAutocheckpointPages));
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

Result<LoadedStreams> Store::load_streams() {
  auto payloads = QV_TRY(payload_rows(connection_));
  auto rows = QV_TRY(connection_.prepare(
      "SELECT stream, id, header, payload_hash FROM events ORDER BY stream, device, device_seq"));
  LoadedStreams loaded;
  std::optional<StreamRun> run;
  auto finish = [&loaded](StreamRun& done) {
    if (!done.bad && done.log) loaded.logs.push_back(std::move(*done.log));
  };
  auto refuse = [&loaded](StreamRun& current, StoreError error) {
    current.bad = true;
    loaded.problems.push_back({current.stream, std::move(error)});
  };
  // The scan reads the next batch while the previous one is decoded, and the
  // decoded rows are taken into their logs in scan order.
  constexpr std::size_t kBatch = 4096;
  auto take = [&](std::vector<RawRow>& raw, std::vector<Result<LoadedRow>>& decoded) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Rows come grouped by their stored stream value, each group in chain order.
      const RawRow& row = raw[i];
      if (!run || run->type != row.stream_type || run->raw != row.stream) {
        if (run) finish(*run);
        run.emplace(StreamRun{.type = row.stream_type, .raw = row.stream});
        if (row.stream_type == SQLITE_BLOB && row.stream.size() == 16) {
          std::array<std::uint8_t, 16> bytes;
          std::ranges::copy(row.stream, bytes.begin());
          run->stream = StreamId(bytes);
        } else {
          refuse(*run, StoreError::malformed("events.stream"));
        }
      }
      if (run->bad) continue;
      if (!decoded[i]) {
        refuse(*run, std::move(decoded[i].error()));
        continue;
      }
      if (!run->log) run->log.emplace(*run->stream);
      LoadedRow& loaded = *decoded[i];
      auto ingested = loaded.matched ? run->log->ingest_matched(std::move(loaded.event), std::move(loaded.payload))
                                     : run->log->ingest(std::move(loaded.event), std::move(loaded.payload));
      if (!ingested) refuse(*run, StoreError::Verification{*run->stream, ingested.error()});
    }
  };
  std::vector<RawRow> pending;
  std::future<std::vector<Result<LoadedRow>>> decoding;
  std::vector<RawRow> decoding_rows;  // the rows whose decoding runs, for their stream values
  bool more = true;
  while (more) {
    std::vector<RawRow> batch;
    batch.reserve(kBatch);
    while (batch.size() < kBatch) {
      auto stepped = rows.step();
      if (!stepped) {
        if (decoding.valid()) decoding.wait();
        return std::unexpected(stepped.error());
      }
      if (!*stepped) {
        more = false;
        break;
      }
      batch.push_back(copy_row(rows, payloads));
    }
    if (decoding.valid()) {
      auto decoded = decoding.get();
      take(decoding_rows, decoded);
    }
    decoding_rows.clear();
    for (const RawRow& row : batch) decoding_rows.push_back(RawRow{.stream_type = row.stream_type, .stream = row.stream});
    decoding = std::async(std::launch::async, read_rows, std::move(batch));
  }
  if (decoding.valid()) {
    auto decoded = decoding.get();
    take(decoding_rows, decoded);
  }
  if (run) finish(*run);
  return loaded;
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
  auto checkpoint_every_second = [connection = std::move(*connection)](std::stop_token stop) mutable {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Stopping (the store dropped) is the only wake; every timeout is a checkpoint.
    while (!wake.wait_for(lock, stop, std::chrono::seconds(1), [&stop] { return stop.stop_requested(); })) {
      // A failing checkpoint (a busy file) is simply tried again a second later.
      if (auto statement = connection.prepare("PRAGMA wal_checkpoint(PASSIVE)")) (void)statement->step();
    }
  };
  try {
    return Checkpoints(qv_model::spawn_named("store-checkpoints", std::move(checkpoint_every_second)));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace qv_store
