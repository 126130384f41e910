// The recording path and the start-up load, each beside plain SQLite doing
// the least the same job needs, in the same run on the same machine:
//  - recording 10,000 events through the engine, beside inserting the same
//    header and payload bytes into one WAL table, one transaction per event;
//  - loading a store of 100,000 events into memory, beside scanning the same rows.

#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv_client_core/engine/engine.hpp"

namespace fs = std::filesystem;
using namespace qv_client_core;
using Clock = std::chrono::steady_clock;

namespace {

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what);
    std::exit(1);
  }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Bytes of the heap in use: freed memory that the allocator keeps does not count.
long heap_kib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

qv_model::AgentMessage message(std::uint32_t block, int stream = 0) {
  std::string text = "In stream " + std::to_string(stream) + " the agent explains step " + std::to_string(block) + ": ";
  while (text.size() < 400) text += "reading the parser, changing the tokenizer, running the tests; ";
  return {.turn_id = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6", .block = block, .text = text};
}

Engine open_engine(const fs::path& file) {
  auto connection = qv_store::open_file(file);
  must(connection.has_value(), "open store");
  auto store = qv_store::Store::init(std::move(*connection));
  must(store.has_value(), "init store");
  auto loaded = store->load_streams();
  must(loaded.has_value(), "load");
  return Engine(std::move(*store), "me", std::nullopt, std::move(loaded->logs));
}

sqlite3* open_plain(const fs::path& file) {
  sqlite3* db = nullptr;
  must(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "open plain");
  must(sqlite3_exec(db,
                    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                    "CREATE TABLE IF NOT EXISTS plain (id BLOB PRIMARY KEY, header BLOB NOT NULL, payload BLOB NOT NULL) "
                    "WITHOUT ROWID;",
                    nullptr, nullptr, nullptr) == SQLITE_OK,
       "plain schema");
  return db;
}

// Records `count` events of the stream numbered `number` (so that streams do not share payloads); gives the rate.
double record(Engine& engine, const std::string& stream, int count, std::uint64_t& now, int number = 0) {
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    must(engine.record(stream, message(static_cast<std::uint32_t>(i), number), qv_model::TxnId::new_(), ++now)
             .has_value(),
         "record");
  }
  return count / seconds_since(start);
}

double plain_insert(sqlite3* db, const StreamLog& log) {
  sqlite3_stmt* insert = nullptr;
  must(sqlite3_prepare_v2(db, "INSERT INTO plain (id, header, payload) VALUES (?1, ?2, ?3)", -1, &insert, nullptr) ==
           SQLITE_OK,
       "plain prepare");
  auto events = log.ordered();
  auto start = Clock::now();
  for (const qv_model::Event* event : events) {
    const qv_model::Payload* payload = log.payload(event->header().payload_hash);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_blob(insert, 1, event->id().bytes.data(), 32, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, event->bytes().data(), static_cast<int>(event->bytes().size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, payload->bytes.data(), static_cast<int>(payload->bytes.size()), SQLITE_STATIC);
    must(sqlite3_step(insert) == SQLITE_DONE, "plain insert");
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  return events.size() / seconds_since(start);
}

double plain_scan(sqlite3* db, std::size_t& rows) {
  sqlite3_stmt* scan = nullptr;
  must(sqlite3_prepare_v2(db, "SELECT id, header, payload FROM plain ORDER BY id", -1, &scan, nullptr) == SQLITE_OK,
       "plain scan");
  auto start = Clock::now();
  std::size_t bytes = 0;
  rows = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    bytes += static_cast<std::size_t>(sqlite3_column_bytes(scan, 1) + sqlite3_column_bytes(scan, 2));
    ++rows;
  }
  sqlite3_finalize(scan);
  double elapsed = seconds_since(start);
  if (bytes == 0) std::puts("");
  return elapsed;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quorvell-record-bench-XXXXXX";
  must(::mkdtemp(pattern) != nullptr, "mkdtemp");
  fs::path folder = pattern;
  std::uint64_t now = 1700000000000;

  // Recording, 10,000 events.
  fs::path small = folder / "record.sqlite3";
  fs::path small_plain = folder / "record-plain.sqlite3";
  double ours, plain;
  {
    Engine engine = open_engine(small);
    auto made = engine.new_stream("bench", std::nullopt, std::nullopt, std::nullopt, ++now);
    must(made.has_value(), "stream");
    ours = record(engine, made->id, 10000, now);
    sqlite3* db = open_plain(small_plain);
    plain = plain_insert(db, **engine.log(made->id));
    sqlite3_close(db);
  }
  std::printf("recording 10,000 events: %9.0f events/s; plain insert %9.0f rows/s; ratio %.2f (target at least 0.5)\n",
              ours, plain, ours / plain);

  // Loading, 100,000 events over 20 streams.
  fs::path large = folder / "load.sqlite3";
  fs::path large_plain = folder / "load-plain.sqlite3";
  {
    Engine engine = open_engine(large);
    sqlite3* db = open_plain(large_plain);
    for (int s = 0; s < 20; ++s) {
      auto made = engine.new_stream("bench " + std::to_string(s), std::nullopt, std::nullopt, std::nullopt, ++now);
      must(made.has_value(), "stream");
      record(engine, made->id, 4999, now, s);
      plain_insert(db, **engine.log(made->id));
    }
    sqlite3_close(db);
  }
  long before = heap_kib();
  auto start = Clock::now();
  std::size_t events = 0;
  {
    Engine engine = open_engine(large);
    double load = seconds_since(start);
    long loaded = heap_kib();
    for (const auto& [id, log] : engine.logs()) events += log.size();
    sqlite3* db = open_plain(large_plain);
    std::size_t rows = 0;
    double scan = plain_scan(db, rows);
    sqlite3_close(db);
    std::printf("loading %zu events: %.3f s; plain scan of %zu rows %.3f s; ratio %.2f (target at most 2.0)\n", events,
                load, rows, scan, load / scan);
    std::printf("memory of the loaded engine: %ld KiB; store file %ju KiB (with its write-ahead log)\n",
                loaded - before,
                static_cast<std::uintmax_t>((fs::file_size(large) +
                                             (fs::exists(large.string() + "-wal") ? fs::file_size(large.string() + "-wal") : 0)) /
                                            1024));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
