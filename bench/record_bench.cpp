// The recording path and the start-up load, each beside plain SQLite doing
// the least the same job needs, in the same run on the same machine:
//  - recording 10,000 events through the engine, beside inserting the same
//    header and payload bytes into one WAL table, one transaction per event;
//  - loading a store of 100,000 events into an engine, in two shapes (20
//    streams of 400-byte messages; one stream of messages from 40 bytes to
//    16 KiB), beside the same rows in one plain table: scanned on one thread,
//    and read with the same work a load must do (decompressing each payload,
//    hashing it and the header, decoding the header) on as many threads as the
//    load uses, once as that alone and once keeping what it read, as a load
//    must: a fresh process's first touch of the memory it keeps can cost more
//    than the rest of the work.
// A load is measured warm (again in this process) and cold (the first load of
// a fresh process, as at start-up: a child process of this program). The
// variants take turns over several rounds; each figure is the median of the
// rounds, and each ratio the median of the rounds' ratios, since the machine
// may be busy with other work.
// For a profiler: --make FOLDER writes the stores of both shapes, and
// --child load FILE (or warm-load, same-work, same-work-keeping, plain-scan on the plain
// file) runs one cold load of one.

#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/find.hpp"
#include "qv_git/process.hpp"
#include "qv_model/pages.hpp"

namespace fs = std::filesystem;
using namespace qv_client_core;
using Clock = std::chrono::steady_clock;

using qv_bench::median;
using qv_bench::open_engine;

namespace {

constexpr int kRecordRounds = 3;
constexpr int kLoadRounds = 5;

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what);
    std::exit(1);
  }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Fresh pages touched so far: on a virtual machine each can cost more than the
// work that fills it, so they tell much of what a cold load costs.
long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Bytes of the heap in use, with the blocks mapped on their own and the room
// taken from the process's pool of large pages: freed memory that the
// allocator or the pool keeps does not count.
long heap_kib() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd + qv_model::pages::pooled_in_use()) / 1024);
}

qv_model::AgentMessage message(std::uint32_t block, int stream = 0) {
  std::string text = "In stream " + std::to_string(stream) + " the agent explains step " + std::to_string(block) + ": ";
  while (text.size() < 400) text += "reading the parser, changing the tokenizer, running the tests; ";
  return {.turn_id = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6", .block = block, .text = text};
}

// A message of the mixed shape: most short, some long, a few very long, of words in no fixed order.
qv_model::AgentMessage mixed_message(std::uint32_t block, std::uint64_t& seed) {
  static const char* const kWords[] = {"parser",  "tokenizer", "test",    "branch", "commit", "reads",  "the",
                                       "a",       "file",      "changes", "error",  "value",  "stream", "turn",
                                       "because", "function",  "returns", "when",   "index",  "buffer", "line",
                                       "and",     "then",      "checks",  "every",  "call",   "of",     "in"};
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  std::uint32_t pick = next() % 100;
  std::size_t length = pick < 60 ? 40 + next() % 260 : pick < 90 ? 300 + next() % 1700 : 2000 + next() % 14384;
  std::string text;
  while (text.size() < length) {
    text += kWords[next() % std::size(kWords)];
    text += next() % 9 == 0 ? ". " : " ";
  }
  return {.turn_id = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6", .block = block, .text = text};
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench failed: %s: %s\n", sql, error ? error : "?");
    std::exit(1);
  }
}

sqlite3* open_plain(const fs::path& file) {
  sqlite3* db = nullptr;
  must(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "open plain");
  exec(db,
       "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
       "CREATE TABLE IF NOT EXISTS plain (id BLOB PRIMARY KEY, header BLOB NOT NULL, payload BLOB NOT NULL) "
       "WITHOUT ROWID;");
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

void recording(const fs::path& folder, std::uint64_t& now) {
  std::vector<double> ours, plain, ratios;
  // The plain side inserts the events the engine made; every other round it goes first, on the last round's.
  std::optional<Engine> previous;
  std::string previous_stream;
  for (int round = 0; round < kRecordRounds; ++round) {
    fs::path file = folder / ("record-" + std::to_string(round) + ".sqlite3");
    fs::path plain_file = folder / ("record-plain-" + std::to_string(round) + ".sqlite3");
    Engine engine = open_engine(file);
    auto made = engine.new_stream("bench", std::nullopt, std::nullopt, std::nullopt, ++now);
    must(made.has_value(), "stream");
    double plain_rate = 0;
    auto insert_plain = [&](const Engine& from, const std::string& stream) {
      sqlite3* db = open_plain(plain_file);
      plain_rate = plain_insert(db, **from.log(stream));
      sqlite3_close(db);
    };
    if (previous && round % 2 == 1) insert_plain(*previous, previous_stream);
    double rate = record(engine, made->id, 10000, now);
    if (round % 2 == 0) insert_plain(engine, made->id);
    ours.push_back(rate);
    plain.push_back(plain_rate);
    ratios.push_back(rate / plain_rate);
    previous.emplace(std::move(engine));
    previous_stream = made->id;
  }
  std::printf(
      "recording 10,000 events (median of %d rounds): %9.0f events/s; plain insert %9.0f rows/s; ratio %.2f (target at "
      "least 0.5)\n",
      kRecordRounds, median(ours), median(plain), median(ratios));
}

// The load's store in one shape: `streams` streams, each a stream_meta event and its messages.
void build_store(const fs::path& file, int streams, int messages, bool mixed, std::uint64_t& now) {
  auto connection = qv_store::open_file(file);
  must(connection.has_value(), "open store");
  auto store = qv_store::Store::init(std::move(*connection));
  must(store.has_value(), "init store");
  std::uint64_t seed = 42;
  for (int s = 0; s < streams; ++s) {
    StreamLog log(qv_model::StreamId::new_());
    // As the engine records: each event in the store, and its search rows in batches.
    std::vector<std::pair<qv_model::Event, qv_model::Payload>> batch;
    auto flush = [&] {
      auto transaction = store->begin();
      must(transaction.has_value(), "begin");
      std::vector<qv_store::SearchEntry> entries;
      for (const auto& [event, payload] : batch) {
        must(qv_store::insert(*transaction, event, &payload).has_value(), "insert");
        entries.push_back(engine::find::entry(event, &payload));
      }
      must(transaction->commit().has_value(), "commit");
      must(store->index(entries).has_value(), "index");
      batch.clear();
    };
    auto add = [&](qv_model::Payload payload, const qv_model::Kind& kind) {
      auto sealed = log.seal_next(store->device(), std::move(payload), kind, "me", qv_model::TxnId::new_(), ++now);
      must(sealed.has_value(), "seal");
      must(log.ingest_matched(sealed->first, sealed->second).has_value(), "ingest");
      batch.push_back(std::move(*sealed));
      if (batch.size() == 2000) flush();
    };
    auto meta = qv_model::to_payload(qv_model::StreamMeta{.title = "bench " + std::to_string(s)});
    must(meta.has_value(), "meta");
    add(std::move(*meta), qv_model::StreamMeta::KIND);
    for (int i = 0; i < messages; ++i) {
      auto body = mixed ? mixed_message(static_cast<std::uint32_t>(i), seed) : message(static_cast<std::uint32_t>(i), s);
      auto payload = qv_model::to_payload(body);
      must(payload.has_value(), "payload");
      add(std::move(*payload), qv_model::AgentMessage::KIND);
    }
    flush();
  }
}

// The plain table of the load: the store's events with their payloads as stored, one row each.
void build_plain(const fs::path& store, const fs::path& file) {
  sqlite3* db = nullptr;
  must(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "open plain");
  std::string attach = "ATTACH DATABASE '" + store.string() + "' AS store";
  exec(db, attach.c_str());
  exec(db,
       "CREATE TABLE plain (id BLOB PRIMARY KEY, header BLOB NOT NULL, codec INTEGER NOT NULL, payload BLOB NOT NULL) "
       "WITHOUT ROWID;"
       "INSERT INTO plain SELECT e.id, e.header, p.codec, p.data FROM store.events e "
       "JOIN store.payloads p ON p.hash = e.payload_hash;"
       "DETACH DATABASE store;");
  sqlite3_close(db);
}

// A start-up reads a store written long before: the files just made are
// written out before any load is timed, so that their write-back does not
// run during the loads.
void write_out(std::initializer_list<fs::path> files) {
  for (const fs::path& file : files) {
    int fd = ::open(file.c_str(), O_RDONLY);
    must(fd >= 0 && ::fsync(fd) == 0, "write out a store");
    ::close(fd);
  }
}

std::uintmax_t file_kib(const fs::path& file) {
  fs::path wal = file.string() + "-wal";
  return (fs::file_size(file) + (fs::exists(wal) ? fs::file_size(wal) : 0)) / 1024;
}

struct Figures {
  double seconds = 0;
  double cpu = 0;
  long heap_kib = 0;
  long faults = 0;
};

Figures load(const fs::path& file) {
  long heap = heap_kib();
  long faults = page_faults();
  double cpu = cpu_seconds();
  auto start = Clock::now();
  Engine engine = open_engine(file);
  Figures figures{seconds_since(start), cpu_seconds() - cpu, heap_kib() - heap, page_faults() - faults};
  std::size_t events = 0;
  for (const auto& [id, log] : engine.logs()) events += log.size();
  must(events == 100000, "every event loaded");
  return figures;
}

// What the load must do with every row, on `threads` threads, each with its own
// connection and its share of the rows: read it, decompress the payload, hash
// it, decode the header (which hashes the header too). With `keep`, each thread
// also keeps the events and the stored payloads it read, as a load must, in
// lists made large enough at once.
Figures same_work(const fs::path& file, std::size_t threads, bool keep = false) {
  long heap = heap_kib();
  long faults = page_faults();
  double cpu = cpu_seconds();
  auto start = Clock::now();
  std::vector<std::size_t> counts(threads);
  std::mutex kept_lock;
  std::vector<std::pair<std::vector<qv_model::Event>, std::vector<qv_model::Bytes>>> kept;
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        sqlite3* db = nullptr;
        must(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
             "open plain");
        sqlite3_stmt* scan = nullptr;
        std::uint8_t low = static_cast<std::uint8_t>(256 * t / threads);
        bool last = t + 1 == threads;
        std::uint8_t high = static_cast<std::uint8_t>(256 * (t + 1) / threads);
        must(sqlite3_prepare_v2(db,
                                last ? "SELECT header, codec, payload FROM plain WHERE id >= ?1"
                                     : "SELECT header, codec, payload FROM plain WHERE id >= ?1 AND id < ?2",
                                -1, &scan, nullptr) == SQLITE_OK,
             "prepare range");
        sqlite3_bind_blob(scan, 1, &low, t == 0 ? 0 : 1, SQLITE_STATIC);
        if (!last) sqlite3_bind_blob(scan, 2, &high, 1, SQLITE_STATIC);
        ZSTD_DCtx* context = ZSTD_createDCtx();
        qv_model::Bytes out;
        std::vector<qv_model::Event> events;
        std::vector<qv_model::Bytes> stored;
        if (keep) {
          events.reserve(2 * 100000 / threads);
          stored.reserve(2 * 100000 / threads);
        }
        while (sqlite3_step(scan) == SQLITE_ROW) {
          const auto* header = static_cast<const std::uint8_t*>(sqlite3_column_blob(scan, 0));
          auto event = qv_model::Event::from_bytes(
              qv_model::ByteView(header, static_cast<std::size_t>(sqlite3_column_bytes(scan, 0))));
          must(event.has_value(), "header decodes");
          const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(scan, 2));
          auto size = static_cast<std::size_t>(sqlite3_column_bytes(scan, 2));
          qv_model::ByteView payload(data, size);
          if (sqlite3_column_int(scan, 1) == 1) {
            out.resize(event->header().payload_len);
            must(ZSTD_decompressDCtx(context, out.data(), out.size(), data, size) == out.size(), "payload decompresses");
            payload = out;
          }
          must(qv_model::Hash32::of(payload) == event->header().payload_hash, "payload matches");
          if (keep) {
            events.push_back(std::move(*event));
            stored.emplace_back(data, data + size);
          }
          ++counts[t];
        }
        ZSTD_freeDCtx(context);
        sqlite3_finalize(scan);
        sqlite3_close(db);
        if (keep) {
          std::lock_guard lock(kept_lock);
          kept.emplace_back(std::move(events), std::move(stored));
        }
      });
    }
  }
  Figures figures{seconds_since(start), cpu_seconds() - cpu, heap_kib() - heap, page_faults() - faults};
  std::size_t rows = 0;
  for (std::size_t count : counts) rows += count;
  must(rows == 100000, "every row read");
  return figures;
}

Figures plain_scan(const fs::path& file) {
  sqlite3* db = nullptr;
  must(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open plain");
  sqlite3_stmt* scan = nullptr;
  must(sqlite3_prepare_v2(db, "SELECT id, header, payload FROM plain ORDER BY id", -1, &scan, nullptr) == SQLITE_OK,
       "plain scan");
  long faults = page_faults();
  double cpu = cpu_seconds();
  auto start = Clock::now();
  std::size_t bytes = 0;
  std::size_t rows = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    bytes += static_cast<std::size_t>(sqlite3_column_bytes(scan, 0) + sqlite3_column_bytes(scan, 1) +
                                      sqlite3_column_bytes(scan, 2));
    ++rows;
  }
  Figures figures{seconds_since(start), cpu_seconds() - cpu, 0, page_faults() - faults};
  sqlite3_finalize(scan);
  sqlite3_close(db);
  must(rows == 100000 && bytes > 0, "every row scanned");
  return figures;
}

std::string self_path() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  must(!error, "own path");
  return path.string();
}

// One load in a fresh process of this program.
Figures in_child(const std::string& variant, const fs::path& file) {
  qv_git::process::Command command{.program = self_path()};
  command.arg("--child").arg(variant).arg(file.string());
  command.stderr_ = qv_git::process::Stdio::inherit;
  auto output = qv_git::process::run(command);
  must(output && output->status.success(), "child load");
  Figures figures;
  std::string text(output->out.begin(), output->out.end());
  must(std::sscanf(text.c_str(), "%lf %lf %ld %ld", &figures.seconds, &figures.cpu, &figures.heap_kib, &figures.faults) == 4,
       "child figures");
  return figures;
}

int child(const std::string& variant, const fs::path& file) {
  // A warm load is the second of its process, as the bench's own warm loads are.
  if (variant == "warm-load") load(file);
  Figures figures = variant == "load" || variant == "warm-load" ? load(file)
                    : variant == "plain-scan" ? plain_scan(file)
                                              : same_work(file, qv_store::load_threads(), variant == "same-work-keeping");
  std::printf("%.6f %.6f %ld %ld\n", figures.seconds, figures.cpu, figures.heap_kib, figures.faults);
  return 0;
}

void loading(const std::string& shape, const fs::path& file, const fs::path& plain) {
  struct Variant {
    std::function<Figures()> run;
    std::vector<Figures> runs;
  };
  std::size_t threads = qv_store::load_threads();
  enum { kLoadWarm, kLoadCold, kSameWarm, kSameCold, kKeepingCold, kScanWarm, kScanCold };
  std::vector<Variant> variants = {
      {[&] { return load(file); }, {}},
      {[&] { return in_child("load", file); }, {}},
      {[&] { return same_work(plain, threads); }, {}},
      {[&] { return in_child("same-work", plain); }, {}},
      {[&] { return in_child("same-work-keeping", plain); }, {}},
      {[&] { return plain_scan(plain); }, {}},
      {[&] { return in_child("plain-scan", plain); }, {}},
  };
  for (int round = 0; round < kLoadRounds; ++round) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      Variant& variant = variants[(i + static_cast<std::size_t>(round)) % variants.size()];
      variant.runs.push_back(variant.run());
    }
  }
  auto of = [&](int v, auto field) {
    std::vector<double> values;
    for (const Figures& f : variants[v].runs) values.push_back(static_cast<double>(f.*field));
    return median(values);
  };
  auto seconds = [&](int v) { return of(v, &Figures::seconds); };
  auto cpu = [&](int v) { return of(v, &Figures::cpu); };
  auto faults = [&](int v) { return of(v, &Figures::faults); };
  auto ratio = [&](int a, int b) {
    std::vector<double> values;
    for (int r = 0; r < kLoadRounds; ++r) values.push_back(variants[a].runs[r].seconds / variants[b].runs[r].seconds);
    return median(values);
  };
  double heap = of(kLoadCold, &Figures::heap_kib);
  double stored = static_cast<double>(file_kib(file));
  std::printf("loading %s (100,000 events; medians of %d interleaved rounds; %zu threads)\n", shape.c_str(), kLoadRounds,
              threads);
  std::printf("  load: cold (a fresh process) %.3f s, %.2f CPU-s, %.0f page faults; warm %.3f s, %.2f CPU-s\n",
              seconds(kLoadCold), cpu(kLoadCold), faults(kLoadCold), seconds(kLoadWarm), cpu(kLoadWarm));
  std::printf("  same work on %zu threads: cold %.3f s, %.2f CPU-s, %.0f page faults; warm %.3f s, %.2f CPU-s\n",
              threads, seconds(kSameCold), cpu(kSameCold), faults(kSameCold), seconds(kSameWarm), cpu(kSameWarm));
  std::printf("  the same work keeping what it read (%.0f KiB): cold %.3f s, %.2f CPU-s, %.0f page faults\n",
              of(kKeepingCold, &Figures::heap_kib), seconds(kKeepingCold), cpu(kKeepingCold), faults(kKeepingCold));
  std::printf("  plain scan on one thread: cold %.3f s, %.2f CPU-s; warm %.3f s, %.2f CPU-s\n", seconds(kScanCold),
              cpu(kScanCold), seconds(kScanWarm), cpu(kScanWarm));
  std::printf("  start-up load vs the same work: ratio %.2f cold, %.2f warm (target at most 1.3)\n",
              ratio(kLoadCold, kSameCold), ratio(kLoadWarm, kSameWarm));
  std::printf("  start-up load vs the same work keeping what it read: ratio %.2f cold\n", ratio(kLoadCold, kKeepingCold));
  std::printf("  start-up load vs the plain scan: ratio %.2f cold, %.2f warm (target at most 2.5)\n",
              ratio(kLoadCold, kScanCold), ratio(kLoadWarm, kScanWarm));
  std::printf("  memory of the loaded engine: %.0f KiB; store file %.0f KiB; ratio %.2f (target at most 0.7)\n", heap,
              stored, heap / stored);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
    // The stores of the two shapes in a folder, for a profiler to load with --child.
    std::uint64_t now = 1700000000000;
    fs::path folder = argv[2];
    build_store(folder / "streams.sqlite3", 20, 4999, false, now);
    build_plain(folder / "streams.sqlite3", folder / "streams-plain.sqlite3");
    build_store(folder / "mixed.sqlite3", 1, 99999, true, now);
    build_plain(folder / "mixed.sqlite3", folder / "mixed-plain.sqlite3");
    return 0;
  }

  char pattern[] = "/tmp/quorvell-record-bench-XXXXXX";
  must(::mkdtemp(pattern) != nullptr, "mkdtemp");
  fs::path folder = pattern;
  std::uint64_t now = 1700000000000;

  recording(folder, now);

  struct Shape {
    std::string name;
    int streams;
    int messages;
    bool mixed;
  };
  const Shape shapes[] = {
      {"20 streams of 400-byte messages", 20, 4999, false},
      {"one stream of messages from 40 bytes to 16 KiB", 1, 99999, true},
  };
  for (const Shape& shape : shapes) {
    fs::path file = folder / "load.sqlite3";
    fs::path plain = folder / "load-plain.sqlite3";
    build_store(file, shape.streams, shape.messages, shape.mixed, now);
    build_plain(file, plain);
    write_out({file, plain});
    loading(shape.name, file, plain);
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(file.string() + suffix, ignored);
      fs::remove(plain.string() + suffix, ignored);
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
