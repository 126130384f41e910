/*
 * Takes the store through its whole life on real files: opening, upgrading and refusing them,
 * saving events, rebuilding streams, deleting them, and copying the write-ahead log from a thread.
 * Events come from `EventChain`, which links each to the one before, so a lost or altered row
 * shows up when the stream is loaded. Damage is done behind the store's back, through a second
 * connection or on the file's bytes, and a test then compares the exact error text. Tests that
 * would disturb each other's cases make a new folder for each case; others share the fixture's
 * file and look streams up by id.
 */
#include "qv_store/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "event_chain.hpp"
#include "qv_testing/file_modes.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/thread_wakes.hpp"
#include "store_fixture.hpp"

namespace qv_store {
namespace {

using namespace testing;
using qv_model::Bytes;

// Repeats "abcd", which zstd makes shorter at the sizes used here.
Bytes compressible(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 4);
  return bytes;
}

// Seeded with the size, so a size gives the same bytes on each run and a failure can be repeated,
// while different sizes give different payloads.
Bytes incompressible(std::size_t size) {
  std::mt19937 random(size);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// An id of one repeated byte has a known place in the order of ids, which a newly made id does
// not.
std::array<std::uint8_t, 16> filled(std::uint8_t value) {
  std::array<std::uint8_t, 16> bytes;
  bytes.fill(value);
  return bytes;
}

// Gives a whole SQL blob literal, with the x and the quotes, to be put into a statement as it is,
// not bare hex digits.
std::string hex_of(const Hash32& hash) { return blob_literal(hash.bytes); }
std::string hex_of(const StreamId& stream) { return blob_literal(stream.bytes()); }

// Init

TEST_F(StoreTest, InitPreparesANewFile) {
  DeviceId device;
  {
    // The block closes this store before the rows are looked at, so the checks below read what it
    // left in the file.
    auto store = open();
    device = store.device();
    EXPECT_TRUE(store.search_ready());
  }
  EXPECT_EQ(scalar("PRAGMA user_version"), "3");
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("SELECT hex(value) FROM meta WHERE key = 'device_id'"), scalar("SELECT hex(" + blob_literal(device.bytes()) + ")"));
  std::vector<std::string> tables;
  {
    // A full-text table keeps its data in helper tables named after it. The filter drops those and
    // lets `search_seen` back in. The underscore is escaped because LIKE otherwise takes it for
    // any one character.
    auto rows = raw().prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND (name NOT LIKE 'search\\_%' ESCAPE '\\' OR name = 'search_seen') ORDER BY name");
    ASSERT_TRUE(rows);
    while (rows->step().value_or(false)) {
      std::string name(rows->column_text(0));
      tables.push_back(name);
      if (name != "search") {
        EXPECT_NE(rows->column_text(1).find("WITHOUT ROWID"), std::string_view::npos) << name;
      }
    }
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"events", "meta", "payloads", "projects", "search", "search_seen",
                                              "shared_streams", "workspaces"}));

  // A second opening has to find the stored device id. A newly made one would change the device
  // under events already saved; `meta` still has its one row.
  auto again = open();
  EXPECT_EQ(again.device(), device);
  EXPECT_EQ(count("meta"), 1);
}

// The store holds every prompt and answer: under the usual umask a new one is
// its owner's alone, and so are the write-ahead log and shared memory SQLite
// makes beside it.
TEST_F(StoreTest, ANewFileAndItsJournalsFilesAreTheOwnersAlone) {
  qv_testing::Umask usual;
  auto store = open();
  // A write through the log makes sure that the "-wal" and "-shm" files exist while the
  // connections are open, so that their modes can be read.
  exec("CREATE TABLE written (x); INSERT INTO written VALUES (1);");
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(qv_testing::mode_of(path().string() + suffix), 0600u) << suffix;
  }
}

TEST_F(StoreTest, InitUpgradesOlderFilesAndKeepsTheirEvents) {
  struct Case {
    int version;
    std::string drop;  // the tables that version did not have yet
  };
  const Case cases[] = {
      {1, "DROP TABLE projects; DROP TABLE workspaces; DROP TABLE shared_streams;"},
      {2, "DROP TABLE shared_streams;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EventChain chain;
    {
      auto store = open();
      save(store, chain.add_chat("kept"));
    }
    // An older file is imitated by dropping the tables it did not have and setting its version
    // back. The store was closed by the block above, so the next `open` runs the upgrade.
    exec(c.drop + "PRAGMA user_version = " + std::to_string(c.version) + ";");
    auto store = open();
    EXPECT_EQ(scalar("PRAGMA user_version"), "3");
    EXPECT_EQ(count("sqlite_master WHERE name IN ('projects', 'workspaces', 'shared_streams')"), 3);
    // Uses the tables the upgrade made, so that a table with the right name but the wrong columns
    // would fail here.
    ASSERT_TRUE(store.upsert_workspace("p", "P", std::nullopt, "/w", 1));
    ASSERT_TRUE(store.share_stream(chain.stream()));
    auto loaded = store.load_streams();
    ASSERT_TRUE(loaded);
    // Both cases run on one file, so the second load also holds the first case's stream, and the
    // log is found by its id and not by position.
    auto log = std::ranges::find(loaded->logs, chain.stream(), &StreamLog::stream);
    ASSERT_NE(log, loaded->logs.end());
    EXPECT_EQ(log->size(), 1u);
  }
}

TEST_F(StoreTest, InitRefusesANewerSchemaAndLeavesItsTablesAlone) {
  // No store has opened this file yet, so it holds a version number and no tables. The count of 0
  // at the end shows that the refusal came before any table was made.
  exec("PRAGMA user_version = 4;");
  auto store = try_open();
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is<StoreError::SchemaTooNew>());
  EXPECT_EQ(store.error().text(), "database schema 4 is newer than this build supports (3)");
  EXPECT_EQ(scalar("PRAGMA user_version"), "4");
  EXPECT_EQ(count("sqlite_master"), 0);
}

TEST_F(StoreTest, InitRefusesADeviceIdOfAnotherLength) {
  { open(); }
  // An id has 16 bytes, so these are one too few, one too many and none. The stored value is
  // reported and not replaced by a new id.
  for (std::size_t length : {15u, 17u, 0u}) {
    SCOPED_TRACE(length);
    exec("UPDATE meta SET value = " + blob_literal(Bytes(length, 7)) + " WHERE key = 'device_id';");
    auto store = try_open();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().text(), "malformed stored value in meta.device_id");
  }
}

TEST_F(StoreTest, InitReportsAFileThatIsNoDatabase) {
  // The file has the size of a database page but does not begin with SQLite's header, so the first
  // reading of it fails.
  std::ofstream(path()) << std::string(4096, 'x');
  auto store = try_open();
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is<StoreError::Db>());
  EXPECT_EQ(store.error().text(), "database: file is not a database");
}

TEST_F(StoreTest, OpenFileReportsAFolderThatDoesNotExist) {
  // SQLite makes a missing file but not a missing folder, so the failure comes from opening and
  // never reaches init.
  auto connection = open_file(path().parent_path() / "missing" / "quorvell.sqlite3");
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().text(), "database: unable to open database file");
}

// Files that cannot be written

std::string bytes_of(const fs::path& file) {
  // Reads around SQLite, since opening the database just to compare it could itself make files
  // beside it.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Joins opening and init in one result, so a test can choose how the file is opened and still see
// whichever of the two steps failed.
Result<Store> prepared(Result<Connection> connection) {
  if (!connection) return std::unexpected(connection.error());
  return Store::init(std::move(*connection));
}

// Each case opens one saved store under other file modes and then tries to save. Where the store
// is read-only, reading must work, the save must fail as a refused write, and the file's bytes
// must stay the same.
TEST(StoreReadOnly, AStoreThatCannotBeWrittenOpensForReadingAndChangesNothing) {
  struct Case {
    std::string name;
    fs::perms file;
    fs::perms folder;
    bool asked_read_only;  // opened through `open_file_read_only` from the start
    bool refused;          // `open_file` cannot prepare it, and says so as a refused write
    bool read_only;
  };
  const auto writable = fs::perms::owner_read | fs::perms::owner_write;
  const auto open_folder = fs::perms::owner_all;
  const auto closed_folder = fs::perms::owner_read | fs::perms::owner_exec;
  // The folder's mode counts as much as the file's: the write-ahead log needs its files beside the
  // database. So the writable file in the closed folder is refused by `open_file`, while the
  // read-only file in an open folder opens at once, for reading.
  const Case cases[] = {
      {"a file that can be written", writable, open_folder, false, false, false},
      {"a file made read-only", fs::perms::owner_read, open_folder, false, false, true},
      {"a file in a folder made read-only", writable, closed_folder, false, true, true},
      {"a file opened for reading only", writable, open_folder, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    // Declared after `folder` and therefore destroyed before it. Files cannot be removed from a
    // folder that is still without write permission.
    qv_testing::FolderReopens reopens{folder.path()};
    const fs::path file = folder.path() / "quorvell.sqlite3";
    EventChain chain;
    {
      // The block closes the store before the modes change and the bytes are taken, so its own
      // last work on the file cannot be mistaken for a change.
      auto store = qv_testing::open_store(file);
      const ChainedEvent& kept = chain.add_chat("kept");
      ASSERT_TRUE(store.save(kept.event, &kept.payload));
    }
    fs::permissions(file, c.file);
    fs::permissions(folder.path(), c.folder);
    const std::string bytes = bytes_of(file);
    const std::set<std::string> names = names_in(folder.path());
    {
      // Modes do not hold root back, so the cases would prove nothing there. GTEST_SKIP leaves the
      // whole test, not just this case.
      qv_testing::ModesBind binds;
      if (!binds.binding()) GTEST_SKIP() << "running as root, this thread cannot give up passing over file modes";
      auto store = prepared(c.asked_read_only ? open_file_read_only(file) : open_file(file));
      // The failure has to be recognizable as a refused write, because that is what the second
      // attempt, for reading only, is based on.
      if (c.refused) {
        ASSERT_FALSE(store);
        EXPECT_TRUE(store.error().refused_write()) << store.error().text();
        store = prepared(open_file_read_only(file));
      }
      ASSERT_TRUE(store) << store.error().text();
      EXPECT_EQ(store->read_only(), c.read_only);
      auto loaded = store->load_streams();
      ASSERT_TRUE(loaded) << loaded.error().text();
      ASSERT_EQ(loaded->logs.size(), 1u);
      EXPECT_EQ(loaded->logs[0].size(), 1u);

      // The save is tried in each case. In the writable one it must succeed, which shows that the
      // refusals come from the modes and not from the event.
      const ChainedEvent& next = chain.add_chat("new");
      auto saved = store->save(next.event, &next.payload);
      EXPECT_EQ(saved.has_value(), !c.read_only);
      if (!saved) {
        EXPECT_TRUE(saved.error().refused_write()) << saved.error().text();
      }
    }
    // The writable case is left out, since its save rightly changes the file.
    if (c.read_only) {
      EXPECT_EQ(bytes_of(file), bytes);
    }
    // SQLite makes its journal files only where it may write.
    if (c.asked_read_only || c.refused) {
      EXPECT_EQ(names_in(folder.path()), names);
    }
  }
}

TEST(StoreReadOnly, AFileOpenedForReadingAfterACheckpointHoldsWhatTheOpenStoreSaved) {
  TempDir folder;
  const fs::path file = folder.path() / "quorvell.sqlite3";
  EventChain chain;
  // Still open, as when the program ends without closing its connections.
  auto store = qv_testing::open_store(file);
  const ChainedEvent& kept = chain.add_chat("kept");
  ASSERT_TRUE(store.save(kept.event, &kept.payload));
  // A save goes into the write-ahead log first. The checkpoint copies it into the database file
  // while `store` keeps its connection.
  ASSERT_TRUE(checkpoint(file));

  auto reading = prepared(open_file_read_only(file));
  ASSERT_TRUE(reading) << reading.error().text();
  auto loaded = reading->load_streams();
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->logs.size(), 1u);
  EXPECT_EQ(loaded->logs[0].size(), 1u);
}

// Saving

TEST_F(StoreTest, SavingAnEventTwiceKeepsOneRow) {
  auto store = open();
  EventChain chain;
  // The reference points into the chain's vector and is good until the next `add`. Here none
  // follows before its last use.
  const auto& first = chain.add_chat("hello");
  save(store, first);
  save(store, first);
  EXPECT_EQ(count("events"), 1);
  EXPECT_EQ(count("payloads"), 1);
}

TEST_F(StoreTest, SavingAnotherEventAtATakenPlaceStoresNothing) {
  auto store = open();
  EventChain chain;
  save(store, chain.add_chat("first"));
  // The same device and seq 1, but the author "someone else", so the header and with it the id
  // differ.
  auto rival = chain.seal_at(1, chat_payload("rival"));
  auto saved = store.save(rival.event, &rival.payload);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().is<StoreError::Conflict>());
  EXPECT_EQ(saved.error().text(), "device " + chain.device().to_string() + " seq 1 is already stored as a different event");
  EXPECT_EQ(count("events"), 1);
  // The rival's payload must not stay behind, or a refused save would leave a row that no event
  // names.
  EXPECT_EQ(count("payloads WHERE hash = " + hex_of(rival.payload.hash())), 0);
}

TEST_F(StoreTest, PayloadsAreCompressedOnlyFrom128BytesAndOnlyWhenShorter) {
  struct Case {
    std::string name;
    Bytes payload;
    Codec codec;
  };
  // 127 and 128 lie on either side of the limit. The random payloads of 128 bytes and 64 KiB show
  // that size alone is not enough: zstd cannot shorten them, so they stay plain.
  const Case cases[] = {
      {"empty", {}, Codec::Plain},
      {"127 compressible", compressible(127), Codec::Plain},
      {"128 compressible", compressible(128), Codec::Zstd},
      {"128 incompressible", incompressible(128), Codec::Plain},
      {"64 KiB compressible", compressible(65536), Codec::Zstd},
      {"64 KiB incompressible", incompressible(65536), Codec::Plain},
  };
  auto store = open();
  // The pointers lead into `cases`, which outlives this vector.
  std::vector<std::pair<EventChain, const Case*>> saved;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventChain chain;
    const auto& event = chain.add(qv_model::Payload{c.payload});
    save(store, event);
    std::string row = " FROM payloads WHERE hash = " + hex_of(event.payload.hash());
    EXPECT_EQ(scalar("SELECT codec" + row), std::to_string(static_cast<int>(c.codec)));
    // The length recorded is that of the payload before compression, also in the compressed rows,
    // whose data is shorter.
    EXPECT_EQ(scalar("SELECT len" + row), std::to_string(c.payload.size()));
    if (c.codec == Codec::Plain) {
      EXPECT_EQ(scalar("SELECT hex(data) = hex(" + blob_literal(c.payload) + ")" + row), "1");
    } else {
      EXPECT_LT(std::stoll(scalar("SELECT length(data)" + row)), static_cast<std::int64_t>(c.payload.size()));
    }
    saved.emplace_back(std::move(chain), &c);
  }
  // Loading has to give back the original bytes for both codecs, including the empty payload,
  // which must be present and not count as missing.
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->problems.empty());
  for (const auto& [chain, c] : saved) {
    SCOPED_TRACE(c->name);
    auto log = std::ranges::find(loaded->logs, chain.stream(), &StreamLog::stream);
    ASSERT_NE(log, loaded->logs.end());
    const auto* payload = log->payload(chain.at(1).payload.hash());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->bytes, c->payload);
  }
}

// Loading

TEST_F(StoreTest, LoadRebuildsEveryStreamInIdOrder) {
  auto store = open();
  // The high id first: ids compare as unsigned bytes, not by when they were saved.
  EventChain later{StreamId(filled(0xf0))}, earlier{StreamId(filled(0x01))};
  // A second device in the same stream: its chain starts again at seq 1 and is checked apart from
  // the first device's.
  EventChain second_device{earlier.stream()};
  for (int i = 0; i < 3; ++i) {
    save(store, later.add_chat("later " + std::to_string(i)));
    save(store, earlier.add_chat("earlier " + std::to_string(i)));
  }
  save(store, second_device.add_chat("other device"));
  auto no_payload = earlier.add_chat("payload not kept");
  // Without a payload only the event is stored. It keeps its place in the chain, and the log later
  // answers nullptr for its payload.
  ASSERT_TRUE(store.save(no_payload.event, nullptr));

  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->problems.empty());
  ASSERT_EQ(loaded->logs.size(), 2u);
  EXPECT_EQ(loaded->logs[0].stream(), earlier.stream());
  EXPECT_EQ(loaded->logs[1].stream(), later.stream());
  const auto& log = loaded->logs[0];
  // Three chat events, the one without a payload and the other device's single one make 5, and 4
  // of them are the first device's.
  EXPECT_EQ(log.size(), 5u);
  EXPECT_EQ(log.chain(earlier.device()).size(), 4u);
  EXPECT_EQ(log.chain(second_device.device()).size(), 1u);
  EXPECT_NE(log.payload(earlier.at(1).payload.hash()), nullptr);
  EXPECT_EQ(log.payload(no_payload.payload.hash()), nullptr);
}

TEST_F(StoreTest, AnEventWhosePayloadRowIsGoneLoadsWithoutIt) {
  auto store = open();
  EventChain chain;
  save(store, chain.add_chat("one"));
  // The event row still names the payload, but the row it names is gone. The event loads all the
  // same, since the chain is built from headers.
  exec("DELETE FROM payloads;");
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->logs.size(), 1u);
  EXPECT_EQ(loaded->logs[0].size(), 1u);
  EXPECT_EQ(loaded->logs[0].payload(chain.at(1).payload.hash()), nullptr);
}

TEST_F(StoreTest, AnEventWhoseRowNamesNoPayloadLoadsWithoutIt) {
  // An empty blob, a short blob, a text and a number: none can be a 32-byte hash. The event then
  // counts as one without a payload and its stream is not treated as damaged.
  for (std::string_view name : {"x''", "x'0102'", "'text'", "7"}) {
    SCOPED_TRACE(name);
    auto store = open();
    EventChain chain;
    save(store, chain.add_chat("one"));
    save(store, chain.add_chat("two"));
    exec("UPDATE events SET payload_hash = " + std::string(name) + " WHERE id = " + hex_of(chain.at(1).event.id()));
    auto loaded = store.load_streams();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->logs.size(), 1u);
    EXPECT_EQ(loaded->logs[0].size(), 2u);
    EXPECT_EQ(loaded->logs[0].payload(chain.at(1).payload.hash()), nullptr);
    EXPECT_NE(loaded->logs[0].payload(chain.at(2).payload.hash()), nullptr);
    // The next value runs on the same file and expects exactly one log, so the rows of this round
    // have to go.
    exec("DELETE FROM events; DELETE FROM payloads;");
  }
}

TEST_F(StoreTest, ACutZstdFrameFailsItsStreamAsIncomplete) {
  auto store = open();
  EventChain chain;
  save(store, chain.add(qv_model::Payload{compressible(65536)}));
  // Without its last 3 bytes the frame begins correctly and never ends. zstd reports no error for
  // that by itself but waits for more input, so the end of the data has to be noticed separately.
  exec("UPDATE payloads SET data = substr(data, 1, length(data) - 3)");
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->problems.size(), 1u);
  EXPECT_EQ(loaded->problems[0].error.text(), "payload decompression failed: incomplete frame");
}

TEST_F(StoreTest, APayloadNamedByManyEventsLoadsWithEachOfThem) {
  auto store = open();
  // One short payload and one long enough to be compressed. Each is named twice in both streams,
  // so 8 events share 2 payload rows, and each log must still hold both.
  const qv_model::Payload shared[] = {chat_payload("the same words"), qv_model::Payload{compressible(4096)}};
  EventChain one, other;
  for (auto* chain : {&one, &other}) {
    for (const auto& payload : shared) {
      save(store, chain->add(payload));
      save(store, chain->add(payload));
    }
  }
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->problems.empty());
  ASSERT_EQ(loaded->logs.size(), 2u);
  for (const auto& log : loaded->logs) {
    EXPECT_EQ(log.size(), 4u);
    for (const auto& payload : shared) {
      const auto* held = log.payload(payload.hash());
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->bytes, payload.bytes);
    }
  }
}

// A stream long enough to be read in several runs, from two devices. Its
// events and their payloads may be checked apart, but what is reported is
// still the first bad row, and within a row the payload before the chain.
TEST_F(StoreTest, ALongStreamLoadsInItsStoredOrder) {
  using Row = std::pair<int, int>;  // (device, seq)
  // A gap is a missing sequence number in a device's chain; a mismatch is a payload that does not
  // have the hash in its event's header.
  enum class Reported { none, gap, mismatch };
  struct Case {
    std::string name;
    std::vector<Row> missing;
    std::vector<Row> changed;  // payloads
    Reported reported;
    Row at;  // of the gap: the sequence number it expected
  };
  // In the last case seq 301 is wrong in two ways: it follows the missing 300, and its own payload
  // was changed. The payload is what gets reported. In the case before it the gap at 300 comes
  // long before the payload at 950, so the gap wins.
  const Case cases[] = {
      {"whole", {}, {}, Reported::none, {}},
      {"a row missing late", {{1, 900}}, {}, Reported::gap, {1, 900}},
      {"rows missing early and late", {{0, 300}, {1, 900}}, {}, Reported::gap, {0, 300}},
      {"a payload changed early, a row missing late", {{1, 900}}, {{0, 350}}, Reported::mismatch, {}},
      {"a row missing early, a payload changed late", {{0, 300}}, {{1, 950}}, Reported::gap, {0, 300}},
      {"a payload changed where a row is missing", {{0, 300}}, {{0, 301}}, Reported::mismatch, {}},
  };
  // The numbers of events for devices 0 and 1, 3200 rows in all.
  constexpr int kCounts[] = {2200, 1000};
  StreamId stream = StreamId::new_();
  std::vector<EventChain> chains = {EventChain(stream), EventChain(stream)};
  // The log to compare with: it takes the same events directly, without a store, and so gives the
  // order that loading has to reproduce.
  StreamLog expected(stream);
  for (int d = 0; d < 2; ++d) {
    for (int i = 1; i <= kCounts[d]; ++i) {
      // Now and then a payload long enough to be stored compressed.
      auto payload = i % 100 == 0 ? qv_model::Payload{compressible(1000 + i)} : chat_payload(std::to_string(i));
      const auto& added = chains[d].add(std::move(payload));
      ASSERT_TRUE(expected.ingest(added.event, added.payload));
    }
  }
  auto ids = [](const StreamLog& log) {
    std::vector<Hash32> ids;
    for (const auto* event : log.ordered()) ids.push_back(event->id());
    return ids;
  };
  auto failed = [&](const std::string& why) { return "stored stream " + stream.to_string() + " failed verification: " + why; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    auto file = folder.path() / "quorvell.sqlite3";
    auto store = Store::init(*open_file(file));
    ASSERT_TRUE(store);
    {
      // Rows are put in one by one so that some can be left out. `insert` accepts a row after a
      // gap; the gap is found when the stream is loaded.
      auto transaction = store->begin();
      ASSERT_TRUE(transaction);
      for (int d = 0; d < 2; ++d) {
        for (const auto& added : chains[d].events()) {
          if (std::ranges::find(c.missing, Row{d, static_cast<int>(added.event.header().device_seq)}) == c.missing.end()) {
            ASSERT_TRUE(insert(*transaction, added.event, &added.payload));
          }
        }
      }
      ASSERT_TRUE(transaction->commit());
    }
    auto raw = *open_file(file);
    // The seqs changed, 350, 950 and 301, are no multiples of 100 and so carry short chat payloads
    // stored plain. A compressed one would fail to decompress before its hash could be compared.
    for (auto [device, seq] : c.changed) {
      ASSERT_TRUE(raw.execute_batch("UPDATE payloads SET data = x'00' WHERE hash = " +
                                    hex_of(chains[device].at(seq).payload.hash())));
    }
    auto loaded = store->load_streams();
    ASSERT_TRUE(loaded) << loaded.error().text();
    if (c.reported == Reported::none) {
      EXPECT_TRUE(loaded->problems.empty());
      ASSERT_EQ(loaded->logs.size(), 1u);
      EXPECT_EQ(ids(loaded->logs[0]), ids(expected));
      for (const auto& chain : chains) {
        // Seq 100 carries 1100 repeating bytes, one of the payloads stored compressed, so this
        // also checks that long streams are unpacked correctly.
        const auto& packed = chain.at(100).payload;
        const auto* held = loaded->logs[0].payload(packed.hash());
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->bytes, packed.bytes);
      }
      continue;
    }
    // A stream with a fault gives no log at all, not even one of the rows before the fault.
    EXPECT_TRUE(loaded->logs.empty());
    ASSERT_EQ(loaded->problems.size(), 1u);
    // The row after the gap is the one that fails: with seq 300 missing the text reads "expected
    // seq 300, got 301".
    auto [device, seq] = c.at;
    EXPECT_EQ(loaded->problems[0].error.text(),
              c.reported == Reported::mismatch
                  ? failed("payload does not match its header")
                  : failed("device " + chains[device].device().to_string() + " expected seq " + std::to_string(seq) +
                           ", got " + std::to_string(seq + 1)));
  }
}

// Three streams, each of three events; the middle one is damaged.
struct ThreeStreams {
  // The ids 10, 20 and 30 in hex fix the load order, so the damaged stream has a whole one on each
  // side. An error in it must neither stop the load nor spoil its neighbours.
  EventChain first{StreamId(filled(0x10))}, bad{StreamId(filled(0x20))}, last{StreamId(filled(0x30))};
};

// Every damage hits the bad stream's second event, and its third where that can
// be done the same way: still only the first bad row is reported.
TEST_F(StoreTest, LoadLeavesOutADamagedStreamAndLoadsTheOthers) {
  using Text = std::function<std::string(const ThreeStreams&)>;
  struct Case {
    std::string name;
    Text damage;  // SQL
    Text error;
  };
  // This and the next lambda give blob literals, so that the damage can name its rows directly in
  // SQL.
  auto id = [](const EventChain& c, int seq) { return hex_of(c.at(seq).event.id()); };
  auto payload = [](const EventChain& c, int seq) { return hex_of(c.at(seq).payload.hash()); };
  auto failed = [](const ThreeStreams& s, const std::string& why) {
    return "stored stream " + s.bad.stream().to_string() + " failed verification: " + why;
  };
  // The text is taken from the parser itself, given the one zero byte that the "unreadable header"
  // case writes, so its wording is not fixed here.
  const std::string unreadable = "stored event is unreadable: " + Event::from_bytes(Bytes{0}).error().text();
  const Case cases[] = {
      {"codec 2",
       [&](const ThreeStreams& s) {
         return "UPDATE payloads SET codec = 2 WHERE hash IN (" + payload(s.bad, 2) + ", " + payload(s.bad, 3) + ")";
       },
       [](const ThreeStreams&) { return "malformed stored value in payloads.codec"; }},
      {"codec of another type",
       [&](const ThreeStreams& s) { return "UPDATE payloads SET codec = 'zero' WHERE hash = " + payload(s.bad, 2); },
       [](const ThreeStreams&) { return "database: column codec holds a text where an integer belongs"; }},
      {"not a zstd frame",
       [&](const ThreeStreams& s) { return "UPDATE payloads SET codec = 1 WHERE hash = " + payload(s.bad, 2); },
       [](const ThreeStreams&) { return "payload decompression failed: Unknown frame descriptor"; }},
      {"header of another event",
       [&](const ThreeStreams& s) {
         // The header put in is a readable one. It fails because it belongs to event 3 while the
         // row still has the id of event 2.
         return "UPDATE events SET header = (SELECT header FROM events WHERE id = " + id(s.bad, 3) + ") WHERE id = " +
                id(s.bad, 2);
       },
       [](const ThreeStreams& s) {
         return "stored event " + s.bad.at(2).event.id().to_hex() + " does not match its recorded id";
       }},
      {"unreadable header",
       [&](const ThreeStreams& s) {
         return "UPDATE events SET header = x'00' WHERE id IN (" + id(s.bad, 2) + ", " + id(s.bad, 3) + ")";
       },
       [&](const ThreeStreams&) { return unreadable; }},
      {"short id",
       [&](const ThreeStreams& s) { return "UPDATE events SET id = x'01' WHERE id = " + id(s.bad, 2); },
       [](const ThreeStreams&) { return "malformed stored value in events.id"; }},
      {"missing event",
       [&](const ThreeStreams& s) { return "DELETE FROM events WHERE id = " + id(s.bad, 2); },
       [&](const ThreeStreams& s) {
         // Event 3 is the first row after the gap and is the one that reveals it.
         return failed(s, "device " + s.bad.device().to_string() + " expected seq 2, got 3");
       }},
      {"changed payload",
       [&](const ThreeStreams& s) { return "UPDATE payloads SET data = x'00' WHERE hash = " + payload(s.bad, 2); },
       [&](const ThreeStreams& s) { return failed(s, "payload does not match its header"); }},
      {"a row naming another event's payload",
       [&](const ThreeStreams& s) {
         // The payload row is whole and fits its own hash. The fault shows only because the bytes
         // are held against the hash in the event's header, not against the one in the row.
         return "UPDATE events SET payload_hash = " + payload(s.bad, 3) + " WHERE id = " + id(s.bad, 2);
       },
       [&](const ThreeStreams& s) { return failed(s, "payload does not match its header"); }},
      {"event of another stream",  // the first stream keeps its first two events
       [&](const ThreeStreams& s) {
         // Only the third event can be moved without harm to the first stream: taking an earlier
         // one would leave a gap there and make a second problem.
         return "UPDATE events SET stream = " + hex_of(s.bad.stream()) + " WHERE id = " + id(s.first, 3);
       },
       [&](const ThreeStreams& s) { return failed(s, "event belongs to stream " + s.first.stream().to_string()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    auto file = folder.path() / "quorvell.sqlite3";
    auto store = Store::init(*open_file(file));
    ASSERT_TRUE(store);
    ThreeStreams streams;
    for (auto* chain : {&streams.first, &streams.bad, &streams.last}) {
      for (int i = 1; i <= 3; ++i) {
        // The stream and number in the text make each payload different, so damage aimed at one
        // payload hash touches a single event.
        const auto& event = chain->add_chat(chain->stream().to_string() + " " + std::to_string(i));
        ASSERT_TRUE(store->save(event.event, &event.payload));
      }
    }
    auto raw = *open_file(file);
    ASSERT_TRUE(raw.execute_batch(c.damage(streams)));
    // Lists the stored values of the events with their payloads. The LEFT JOIN keeps events whose
    // payload row is not found, so a row lost during the load would show as well.
    auto rows = [&raw] {
      std::string dump;
      auto statement = raw.prepare(
          "SELECT hex(e.stream), hex(e.id), hex(e.header), p.codec, hex(p.data) FROM events e "
          "LEFT JOIN payloads p ON p.hash = e.payload_hash ORDER BY 1, 2");
      while (statement && statement->step().value_or(false)) {
        for (int i = 0; i < 5; ++i) dump += std::string(statement->column_text(i)) + "|";
        dump += "\n";
      }
      return dump;
    };
    // Taken after the damage: the load may report the bad rows but must neither repair nor delete
    // them.
    std::string before = rows();

    auto loaded = store->load_streams();
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_EQ(loaded->problems.size(), 1u);
    EXPECT_EQ(loaded->problems[0].stream, streams.bad.stream());
    EXPECT_EQ(loaded->problems[0].error.text(), c.error(streams));
    ASSERT_EQ(loaded->logs.size(), 2u);
    EXPECT_EQ(loaded->logs[0].stream(), streams.first.stream());
    EXPECT_EQ(loaded->logs[1].stream(), streams.last.stream());
    // Only the last stream surely has 3 events; in the case that moves an event the first one
    // keeps 2.
    EXPECT_EQ(loaded->logs[1].size(), 3u);
    EXPECT_EQ(rows(), before);
  }
}

TEST_F(StoreTest, LoadLeavesOutRowsWhoseStreamIdIsMalformed) {
  auto store = open();
  EventChain good, bad;
  save(store, good.add_chat("good"));
  save(store, bad.add_chat("bad 1"));
  save(store, bad.add_chat("bad 2"));
  // Both rows of the bad stream get the same two-byte id and so make one problem together, not
  // two. No stream id can be read from them, hence the nullopt below.
  exec("UPDATE events SET stream = x'0102' WHERE stream = " + hex_of(bad.stream()) + ";");
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->problems.size(), 1u);
  EXPECT_EQ(loaded->problems[0].stream, std::nullopt);
  EXPECT_EQ(loaded->problems[0].error.text(), "malformed stored value in events.stream");
  EXPECT_EQ(loaded->problems[0].text(),
            "a stored stream was left out and kept as it is (unreadable id): malformed stored value in events.stream");
  ASSERT_EQ(loaded->logs.size(), 1u);
  EXPECT_EQ(loaded->logs[0].stream(), good.stream());
}

// Damaged files

// The outcome of opening and loading the store's file as the program does:
// the error, or the load's problems and what its streams are missing.
std::string opened_and_loaded(const fs::path& file) {
  auto store = prepared(open_file(file));
  if (!store) return "error: " + store.error().text();
  auto loaded = store->load_streams();
  if (!loaded) return "error: " + loaded.error().text();
  std::string said;
  for (const auto& problem : loaded->problems) said += problem.text() + "\n";
  // A stream listed under `missing` has loaded, only without some of its content, whereas one
  // listed under `problems` was left out.
  for (const auto& missing : loaded->missing) said += missing.text() + "\n";
  return said;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Each case builds a new store, closes it, damages the file and opens it as the program would. The
// message must name the damage, and the file and its folder must be exactly as the damage left
// them.
TEST(StoreDamage, ADamagedFileIsNamedAndNoByteOfItChanges) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file, const ChainedEvent& prompt)> damage;
    std::function<std::string(const StreamId& stream)> outcome;
  };
  const Case cases[] = {
      {"a payload row deleted",
       [](const fs::path& file, const ChainedEvent& prompt) {
         auto raw = open_file(file);
         ASSERT_TRUE(raw);
         ASSERT_TRUE(raw->execute_batch("DELETE FROM payloads WHERE hash = " + hex_of(prompt.payload.hash())));
       },
       [](const StreamId& stream) {
         return "stream " + stream.to_string() +
                " is missing the content of 1 event recorded on this computer (prompt); it is shown without it\n";
       }},
      {"emptied to 0 bytes", [](const fs::path& file, const ChainedEvent&) { fs::resize_file(file, 0); },
       [](const StreamId&) { return std::string("error: the file is empty"); }},
      {"cut in half", [](const fs::path& file, const ChainedEvent&) { fs::resize_file(file, fs::file_size(file) / 2); },
       [](const StreamId&) { return std::string("error: database: database disk image is malformed"); }},
      {"zeroed",
       [](const fs::path& file, const ChainedEvent&) { write_bytes(file, std::string(fs::file_size(file), '\0')); },
       [](const StreamId&) { return std::string("error: database: file is not a database"); }},
      {"replaced by a text file", [](const fs::path& file, const ChainedEvent&) { write_bytes(file, "notes\n"); },
       [](const StreamId&) { return std::string("error: database: file is not a database"); }},
      {"replaced by another program's database",
       [](const fs::path& file, const ChainedEvent&) {
         // With the old file gone `open_file` makes a new database, and the table put into it is
         // not one of the store's.
         fs::remove(file);
         auto other = open_file(file);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->execute_batch("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');"));
       },
       [](const StreamId&) { return std::string("error: the file is another program's database"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path file = folder.path() / "quorvell.sqlite3";
    StreamId stream = StreamId::new_();
    // A copy that outlives the block below. The chain it comes from is destroyed there, but the
    // damage needs the prompt's payload hash after the store is closed.
    std::optional<ChainedEvent> prompt;
    {
      auto store = qv_testing::open_store(file);
      // Enough rows for the file to span many pages; a prompt whose content only this computer holds.
      EventChain own(stream, store.device());
      for (int i = 0; i < 100; ++i) {
        // 300 to 399 random bytes each, close to 35 kB in all. They cannot be compressed away, so
        // cutting the file in half really removes pages.
        const ChainedEvent& filler = own.add(qv_model::Payload{incompressible(300 + i)});
        ASSERT_TRUE(store.save(filler.event, &filler.payload));
      }
      prompt = own.add(chat_payload("the user's own words"), qv_model::KnownKind::prompt);
      ASSERT_TRUE(store.save(prompt->event, &prompt->payload));
      // Withheld by its author on another computer: its content never came, which is no damage.
      EventChain other(stream);
      const ChainedEvent& withheld = other.add_chat("kept on the other computer");
      // The first case expects 1 event to be reported as missing its content, so this one, also
      // without a payload, must not be counted.
      ASSERT_TRUE(store.save(withheld.event, nullptr));
    }
    c.damage(file, *prompt);
    // Read after the damage, so the comparison below shows whether opening and loading tried to
    // mend the file.
    const std::string bytes = bytes_of(file);
    const std::set<std::string> names = names_in(folder.path());

    EXPECT_EQ(opened_and_loaded(file), c.outcome(stream));
    EXPECT_TRUE(bytes_of(file) == bytes) << "the damaged file changed";
    // No journal may be left beside the file, and the file may not have been moved away or
    // replaced under another name.
    EXPECT_EQ(names_in(folder.path()), names);
  }
}

// Deleting

TEST_F(StoreTest, DeletingAStreamRemovesWhatIsItsAlone) {
  // Two streams share one payload, and `gone` has one more of its own. After `gone` is deleted,
  // each table may hold only what belongs to `kept`, apart from the one setting whose key has no
  // colon.
  auto store = open();
  EventChain kept, gone;
  auto shared = chat_payload("said in both streams");
  save(store, kept.add(shared));
  save(store, gone.add(shared));
  save(store, gone.add_chat("only here"));
  std::vector<SearchEntry> entries;
  for (const auto* chain : {&kept, &gone}) {
    for (const auto& e : chain->events()) {
      entries.push_back({.kind = "chat", .text = "words", .stream = chain->stream(), .event = e.event.id(), .at = 1,
                         .payload = e.payload.hash()});
    }
  }
  ASSERT_TRUE(store.index(entries));
  ASSERT_TRUE(store.share_stream(gone.stream()));
  ASSERT_TRUE(store.share_stream(kept.stream()));
  // A setting belongs to a stream when its key ends in a colon and the stream's id, whatever comes
  // before the colon.
  for (const auto* key : {"hidden:", "removed:", "branch_gone:"}) {
    ASSERT_TRUE(store.set_setting(key + gone.stream().to_string(), "1"));
    ASSERT_TRUE(store.set_setting(key + kept.stream().to_string(), "1"));
  }
  ASSERT_TRUE(store.set_setting(gone.stream().to_string(), "no colon before it"));

  ASSERT_TRUE(store.delete_stream(gone.stream()));
  EXPECT_EQ(count("events WHERE stream = " + hex_of(gone.stream())), 0);
  EXPECT_EQ(count("events"), 1);
  // The payload that only `gone` named is removed. The shared one stays because an event of `kept`
  // still names it.
  EXPECT_EQ(count("payloads"), 1);
  EXPECT_EQ(count("payloads WHERE hash = " + hex_of(shared.hash())), 1);
  EXPECT_EQ(count("search"), 1);
  EXPECT_EQ(count("search WHERE stream = '" + kept.stream().to_string() + "'"), 1);
  // The mark that an event was offered to the index goes with the stream too: of the three events
  // offered only the one in `kept` remains.
  EXPECT_EQ(count("search_seen"), 1);
  EXPECT_EQ(count("shared_streams"), 1);
  EXPECT_EQ(count("meta WHERE key LIKE '%" + gone.stream().to_string() + "'"), 1);  // the key without a colon
  EXPECT_EQ(count("meta WHERE key LIKE '%" + kept.stream().to_string() + "'"), 3);

  ASSERT_TRUE(store.delete_stream(kept.stream()));
  // No event names the shared payload any more, so deleting the second stream removes it.
  EXPECT_EQ(count("payloads"), 0);
}

TEST_F(StoreTest, DeletingAStreamWithoutRowsChangesNothing) {
  auto store = open();
  EventChain chain;
  save(store, chain.add_chat("stays"));
  ASSERT_TRUE(store.set_setting("x:" + chain.stream().to_string(), "1"));
  // Joins the row counts of four tables into one string, so a single comparison covers them all.
  auto dump = [this] {
    return scalar("SELECT group_concat(n) FROM (SELECT count(*) AS n FROM events UNION ALL SELECT count(*) FROM payloads "
                  "UNION ALL SELECT count(*) FROM meta UNION ALL SELECT count(*) FROM search_seen)");
  };
  std::string before = dump();
  ASSERT_TRUE(store.delete_stream(StreamId::new_()));
  EXPECT_EQ(dump(), before);
}

// The checkpointer

std::set<std::string> thread_names() {
  // On Linux each thread of the process has a folder under /proc/self/task, whose file "comm"
  // holds the thread's name.
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST_F(StoreTest, CheckpointsRunOnANamedThreadUntilDropped) {
  {
    auto checkpoints = Checkpoints::start(path());
    ASSERT_TRUE(checkpoints);
    // Linux keeps 15 characters of a thread's name, so the last letter is cut off.
    EXPECT_TRUE(thread_names().contains("store-checkpoin"));
  }
  // Checked without waiting, so the thread must have ended by the time the destructor returns.
  EXPECT_FALSE(thread_names().contains("store-checkpoin"));
  EXPECT_FALSE(Checkpoints::start(path().parent_path() / "missing" / "quorvell.sqlite3"));
}

TEST_F(StoreTest, CheckpointsSleepUntilAWriteAndCopyTheLogIntoTheFile) {
  auto store = open();
  auto checkpoints = Checkpoints::start(path());
  ASSERT_TRUE(checkpoints);
  ASSERT_TRUE(store.install_checkpoints(std::move(*checkpoints)));
  // The thread has to wait to be woken: a thread that looked for work at intervals would show
  // wakes in these 2.5 seconds with nothing written.
  EXPECT_EQ(qv_testing::wakes_while_left("store-checkpoin", std::chrono::milliseconds(2500)), 0u);

  auto before = fs::file_size(path());
  EventChain chain;
  // 1,048,576 random bytes are stored plain, so copying the log must make the file grow by at
  // least that much.
  save(store, chain.add(qv_model::Payload{incompressible(1 << 20)}));
  // The main connection no longer checkpoints this little: only the thread grows the file.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Watches the size for up to 30 seconds instead of sleeping a fixed time. If the thread never
  // copies the log, the loop ends and the check below fails.
  while (fs::file_size(path()) < before + (1 << 20) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(fs::file_size(path()), before + (1 << 20));
  // Once the log is in the file, the thread sleeps again.
  EXPECT_EQ(qv_testing::wakes_while_left("store-checkpoin", std::chrono::milliseconds(2500)), 0u);
}

TEST_F(StoreTest, CommitsMoveWithEveryWriteAndPagesReadWithEveryReading) {
  auto store = open();
  const std::uint64_t opened = store.commits();
  std::uint64_t read = store.pages_read();
  // Each reading must raise the count above the one before it, also when it finds nothing, as both
  // do here.
  for (auto reading : std::vector<std::function<bool()>>{[&] { return store.setting("some.key").has_value(); },
                                                         [&] { return store.shared_streams().has_value(); }}) {
    ASSERT_TRUE(reading());
    EXPECT_GT(store.pages_read(), read);
    read = store.pages_read();
  }
  // Reading alone must not move the count of commits; the write that follows must.
  EXPECT_EQ(store.commits(), opened);
  ASSERT_TRUE(store.set_setting("some.key", "1"));
  EXPECT_GT(store.commits(), opened);
}

}  // namespace
}  // namespace qv_store
