// The readings store: what opening it keeps and drops, and the stores that
// stay closed.

#include "qv_client_core/architecture/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qv_git/process.hpp"
#include "qv_store/sqlite.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/file_modes.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::architecture {
namespace {

namespace fs = std::filesystem;
using qv_arch::code::Facts;
using qv_git::Oid;
using qv_model::Bytes;
using qv_store::sqlite::Connection;
using qv_testing::TempDir;

// Pads the number to the 40 hex digits of an id: 26 becomes 38 zeros and "1a".
Oid blob(int number) { return *Oid::parse(fmt::format("{:040x}", number)); }

// A record that tells its blob apart from every other one.
SharedFacts facts_of(int number) {
  Facts facts;
  facts.package = fmt::format("package{}", number);
  facts.functions.push_back({.name = fmt::format("f{}", number), .start = 1, .end = 3, .complexity = 2, .digest = 7});
  facts.values = {"A", "B"};
  facts.outside = static_cast<std::uint64_t>(number);
  return std::make_shared<const Facts>(std::move(facts));
}

// Compresses with the level the store uses, but lets the caller choose whether the frame's header
// names the content's size, because a reader learns the size in different ways in the two cases.
Bytes frame_of(const Bytes& bytes, bool sized = true) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, sized ? 1 : 0);
  // Room for the worst case, so the loop cannot run out of output; the frame is cut to its written
  // length at the end.
  Bytes frame(ZSTD_compressBound(bytes.size()));
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  // Streamed without a size given first, so that the frame names none unless asked to.
  while (ZSTD_compressStream2(context, &out, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(context);
  frame.resize(out.pos);
  return frame;
}

// The test's own look into a store file, beside the store's connection.
Connection look_into(const fs::path& file) {
  // Opened without the flag that creates files, so a wrong path fails here and does not leave an
  // empty database behind.
  auto connection = Connection::open(file, SQLITE_OPEN_READWRITE, std::chrono::milliseconds(1000));
  if (!connection) throw std::runtime_error(connection.error().text());
  return std::move(*connection);
}

// The connection lives for this one statement and is closed again before the caller goes on.
void run(const fs::path& file, const std::string& sql) {
  auto done = look_into(file).execute_batch(sql);
  if (!done) throw std::runtime_error(done.error().text());
}

std::vector<std::string> texts(const fs::path& file, const std::string& sql) {
  auto connection = look_into(file);
  auto query = connection.prepare(sql);
  if (!query) throw std::runtime_error(query.error().text());
  std::vector<std::string> found;
  while (query->step().value_or(false)) found.emplace_back(query->column_text(0));
  return found;
}

std::size_t count(const fs::path& file, const std::string& table) {
  return std::stoul(texts(file, "SELECT count(*) FROM " + table).at(0));
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes past the store's own code, which is the way to place values that keep_facts would not
// produce.
void store_value(const fs::path& file, const Oid& blob, const Bytes& value) {
  auto connection = look_into(file);
  auto insert = connection.prepare("INSERT OR REPLACE INTO readings (blob, facts) VALUES (?1, ?2)");
  if (!insert || !insert->bind_text(1, blob.text()).bind_blob(2, value).run()) throw std::runtime_error("not stored");
}

// Gives the compressed value as it lies in the row, and empty bytes where there is no row.
Bytes stored_value(const fs::path& file, const Oid& blob) {
  auto connection = look_into(file);
  auto read = connection.prepare("SELECT facts FROM readings WHERE blob = ?1");
  if (!read || !read->bind_text(1, blob.text()).step().value_or(false)) return {};
  auto value = read->column_bytes(0);
  return {value.begin(), value.end()};
}

void garbage(const fs::path& file, std::size_t size) {
  // A fixed seed, so every run meets the same bytes.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A store as this program leaves it, with two facts rows of several pages each
// and two measured rows.
void make_store(const fs::path& file) {
  // Closed when the function returns, so a case can change the file as something left over from an
  // earlier run.
  Readings readings;
  auto opened = readings.keep_readings_in(file);
  if (!opened) throw std::runtime_error(opened.error().text());
  run(file,
      "INSERT INTO readings VALUES ('aa', randomblob(20000)), ('bb', randomblob(20000));"
      "INSERT INTO measured VALUES ('aa', 'src/a.rs', 1, x'a0'), ('bb', 'src/b.rs', 2, x'a0');");
}

TEST(ReadingsOpen, ANewFileInMissingFoldersGetsItsTablesAndTheTag) {
  TempDir folder;
  const fs::path file = folder.path() / "data" / "nested" / kStoreFile;
  Readings readings;
  auto opened = readings.keep_readings_in(file);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE(readings.is_open());
  EXPECT_EQ(texts(file, "SELECT version FROM readers"), std::vector<std::string>{std::string(readers_tag)});
  EXPECT_EQ(texts(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // An index with no SQL text is one SQLite made by itself for a key; the condition leaves only
  // those the schema declares.
  EXPECT_EQ(texts(file, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'measured' AND sql IS NOT NULL"),
            std::vector<std::string>{"measured_by_path"});
  // WITHOUT ROWID tables have no rowid to select.
  for (const std::string table : {"readings", "measured"}) {
    auto connection = look_into(file);
    EXPECT_FALSE(connection.prepare("SELECT rowid FROM " + table)) << table;
  }
}

// Each case alters a closed store, opens it and counts what is left. Facts depend on the readers
// that made them and go when the tag differs or is missing; measured rows outlast that and go only
// when the file stays too large without the facts.
TEST(ReadingsOpen, OpeningDropsTheFactsOfOtherReadersAndOfAFileOverTheBound) {
  // 131,072 bytes. The last case gives two measured rows 100,000 random bytes each, so even after
  // the facts are gone the file stays above the bound and the measured rows have to follow.
  constexpr std::uint64_t kSmallBound = 128 * 1024;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;  // what happened to the file since it was last open
    std::uint64_t bound;
    bool facts_kept;
    bool measured_kept;
  };
  const Case cases[] = {
      {"the program's own tag", [](const fs::path&) {}, kSizeBound, true, true},
      {"a tag of other readers", [](const fs::path& file) { run(file, "UPDATE readers SET version = 'older'"); },
       kSizeBound, false, true},
      {"no tag", [](const fs::path& file) { run(file, "DELETE FROM readers"); }, kSizeBound, false, true},
      {"a file of exactly the bound", [](const fs::path& file) { fs::resize_file(file, kSizeBound); }, kSizeBound, true,
       true},
      {"a file a byte over the bound", [](const fs::path& file) { fs::resize_file(file, kSizeBound + 1); }, kSizeBound,
       false, true},
      {"measured rows that alone hold the file over the bound",
       [](const fs::path& file) { run(file, "UPDATE measured SET coverage = randomblob(100000)"); }, kSmallBound, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path file = folder.path() / kStoreFile;
    make_store(file);
    c.change(file);

    Readings readings;
    auto opened = readings.keep_readings_in(file, c.bound);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(texts(file, "SELECT version FROM readers"), std::vector<std::string>{std::string(readers_tag)});
    EXPECT_EQ(count(file, "readings"), c.facts_kept ? 2u : 0u);
    EXPECT_EQ(count(file, "measured"), c.measured_kept ? 2u : 0u);
    if (!c.facts_kept) {
      EXPECT_EQ(texts(file, "PRAGMA freelist_count"), std::vector<std::string>{"0"}) << "vacuumed";
      // Deleting rows alone only frees pages inside the file. If the size stayed over the bound,
      // the next start would drop everything once more.
      EXPECT_LE(fs::file_size(file), c.bound) << "compacted";
    }

    // What the first start dropped is no reason for the next one to drop more.
    run(file, "INSERT INTO readings VALUES ('cc', x'03')");
    auto again = Readings().keep_readings_in(file, c.bound);
    ASSERT_TRUE(again) << again.error().text();
    // The row just added is still there: 2 + 1 where the facts were kept, 0 + 1 where they were
    // dropped. It is only counted, so its value need not be readable.
    EXPECT_EQ(count(file, "readings"), c.facts_kept ? 3u : 1u);
  }
}

// Another program holding the store's file; it lets go when it goes.
class Holder {
 public:
  // Returns only after the other process has reported its lock, so a test never races with it.
  explicit Holder(const fs::path& file) {
    qv_git::process::Command command{.program = qv_testing::build::hold_exclusive, .args = {file.string()}};
    command.stdin_ = qv_git::process::Stdio::pipe;
    auto started = qv_git::process::spawn(command);
    if (!started) throw std::runtime_error(started.error().message());
    child_.emplace(std::move(*started));
    // A process that fails exits without printing, which ends the reading with an empty text and
    // so raises the error below.
    std::string said;
    char letter;
    while (::read(child_->stdout_fd(), &letter, 1) == 1 && letter != '\n') said += letter;
    if (said != "locked") throw std::runtime_error("the holder did not take the lock");
  }
  ~Holder() {
    // The end of its input is the other process's signal to leave. Waiting for it afterwards makes
    // sure that the lock is gone when the destructor returns.
    child_->close_stdin();
    (void)child_->wait();
  }

 private:
  std::optional<qv_git::process::Child> child_;
};

// Tries every unusable file with two objects: one already open on another store, which must keep
// working there, and one never opened, which must stay closed. The file's bytes are compared
// before and after.
TEST(ReadingsOpen, AStoreThatCannotBeUsedStaysClosedAndIsLeftAsItWas) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // given the store's path in a folder of its own
    bool folder_read_only;
    bool held;
  };
  const Case cases[] = {
      {"a folder where the file belongs", [](const fs::path& file) { fs::create_directory(file); }, false, false},
      {"a file of garbage bytes", [](const fs::path& file) { garbage(file, 8192); }, false, false},
      {"a file of garbage shorter than a database's header", [](const fs::path& file) { garbage(file, 5); }, false,
       false},
      {"a read-only data folder", [](const fs::path&) {}, true, false},
      {"a store from before in a data folder made read-only", make_store, true, false},
      {"a store another program holds", make_store, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    // Declared after the folder and therefore destroyed before it, while the folder still exists.
    qv_testing::FolderReopens reopens{folder.path()};
    const fs::path file = folder.path() / kStoreFile;
    c.make(file);
    // Read before the lock is taken. A folder, or no file at all, counts as empty text and is not
    // compared later.
    const std::string bytes = fs::is_regular_file(file) ? bytes_of(file) : "";
    // Only now, because making the store needs a folder that can be written to.
    if (c.folder_read_only) fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    std::optional<Holder> holder;
    if (c.held) holder.emplace(file);

    // Open on a store of its own before, which a failed open leaves in place.
    TempDir before;
    Readings readings;
    ASSERT_TRUE(readings.keep_readings_in(before.path() / kStoreFile));
    Readings fresh;
    {
      qv_testing::ModesBind binds;
      // Root may write in spite of file modes, and the read-only cases would then open without
      // trouble.
      if (!binds.binding()) GTEST_SKIP() << "running as root, this thread cannot give up passing over file modes";
      auto opened = readings.keep_readings_in(file);
      ASSERT_FALSE(opened);
      EXPECT_FALSE(opened.error().text().empty());
      EXPECT_FALSE(fresh.keep_readings_in(file));
    }
    EXPECT_TRUE(readings.is_open());
    EXPECT_FALSE(fresh.is_open());
    readings.keep_facts({{blob(1), facts_of(1)}});
    EXPECT_EQ(readings.kept_facts({blob(1)}).size(), 1u) << "kept where it was open before";
    // A closed store takes facts without complaint and forgets them, so callers need not ask
    // whether it is open.
    fresh.keep_facts({{blob(1), facts_of(1)}});
    EXPECT_TRUE(fresh.kept_facts({blob(1)}).empty());
    // The other process has to let go before the file's bytes can be compared.
    holder.reset();
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(bytes_of(file), bytes);
    }
  }
}

TEST(ReadingsFacts, KeptFactsAreFoundByBlobAsTheyWereKept) {
  TempDir folder;
  const fs::path file = folder.path() / kStoreFile;
  // The free functions take no Readings object; this call opens the store that keep_facts and
  // kept_facts below use.
  ASSERT_TRUE(keep_readings_in(file));
  // More than two work chunks, so that every record must find its own blob again.
  std::vector<std::pair<Oid, SharedFacts>> kept;
  for (int number = 0; number < 600; ++number) kept.emplace_back(blob(number), facts_of(number));
  keep_facts(kept);

  // The row is the record's stored form as one zstd frame at level 1.
  const Bytes cbor = facts_of(5)->to_cbor();
  // Compressed here in one call and compared byte for byte, which pins the stored format: a change
  // of level or framing shows up as a difference.
  Bytes expected(ZSTD_compressBound(cbor.size()));
  expected.resize(ZSTD_compress(expected.data(), expected.size(), cbor.data(), cbor.size(), 1));
  EXPECT_EQ(stored_value(file, blob(5)), expected);

  std::vector<Oid> asked;
  for (const auto& [id, facts] : kept) asked.push_back(id);
  asked.push_back(blob(7));       // listed twice
  asked.push_back(blob(100000));  // never kept
  auto found = kept_facts(asked);
  // 602 ids were asked for; the repeated one and the one never kept add nothing, which leaves 600.
  ASSERT_EQ(found.size(), kept.size());
  for (const auto& [id, facts] : kept) {
    ASSERT_TRUE(found.contains(id)) << id.text();
    EXPECT_EQ(*found.at(id), *facts) << id.text();
  }

  // A blob kept again holds what was kept last.
  keep_facts({{blob(3), facts_of(9)}});
  // Blob 3 now carries the record made for 9, so the second write replaced the first.
  EXPECT_EQ(*kept_facts({blob(3)}).at(blob(3)), *facts_of(9));
}

// A record whose stored form is `size` bytes long, for sizes past 64 KiB.
Bytes record_of_size(std::size_t size) {
  Facts facts;
  // CBOR writes a text's length in as many bytes as it needs, five in all from 65,536 characters
  // on. Starting well past that, each further character adds exactly one byte, so the difference
  // to `size` can be made up in one step. With 100,050 bytes encoded and 1,000,000 wanted, 899,950
  // characters are added.
  facts.package = std::string(100000, 'p');
  const std::size_t around = facts.to_cbor().size();
  facts.package.resize(facts.package.size() + size - around, 'p');
  return facts.to_cbor();
}

// Puts each value straight into a row next to a good one. A value that does not read must look
// like a row that is not there: no error, no effect on its neighbour, and room for a new value.
TEST(ReadingsFacts, AStoredValueThatDoesNotReadCountsAsAbsentUntilItIsKeptAgain) {
  const Bytes record = facts_of(1)->to_cbor();
  const Bytes good = frame_of(record);
  // A frame whose header claims 256 TiB and that holds four raw bytes.
  const Bytes claims_too_much = {0x28, 0xb5, 0x2f, 0xfd, 0xe0, 0, 0, 0, 0, 0, 0, 1, 0, 0x21, 0, 0, 1, 2, 3, 4};
  const Bytes at_limit = record_of_size(kValueLimit);
  const Bytes over_limit = record_of_size(kValueLimit + 1);
  // The cases around the limit mean something only if the two records have exactly these sizes.
  ASSERT_EQ(at_limit.size(), kValueLimit);
  ASSERT_EQ(over_limit.size(), kValueLimit + 1);
  // Each half is a valid frame, and zstd's one-call decompression would accept them in sequence. A
  // stored value must be one frame and nothing after it.
  auto twice = good;
  twice.insert(twice.end(), good.begin(), good.end());
  auto twice_unsized = frame_of(record, false);
  twice_unsized.insert(twice_unsized.end(), twice_unsized.begin(), twice_unsized.end());
  struct Case {
    std::string name;
    Bytes value;
    // Empty where the value must count as absent.
    std::optional<Bytes> found;  // the stored form of what is found
  };
  const Case cases[] = {
      {"a frame that names its size", good, record},
      {"a frame that names no size", frame_of(record, false), record},
      {"a record of the limit's size in a frame that names it", frame_of(at_limit), at_limit},
      {"a record of the limit's size in a frame that names no size", frame_of(at_limit, false), at_limit},
      {"a record a byte over the limit in a frame that names its size", frame_of(over_limit), std::nullopt},
      {"a record a byte over the limit in a frame that names no size", frame_of(over_limit, false), std::nullopt},
      {"a frame that claims a huge size", claims_too_much, std::nullopt},
      {"a truncated value", Bytes(good.begin(), good.end() - 3), std::nullopt},
      {"a truncated frame that names no size", [] {
         // 300,000 bytes are more than zstd puts into one block, so the frame has several and half
         // of it can still begin with whole ones. Some output before the cut must not pass for a
         // record.
         Bytes cut = frame_of(Bytes(300000, 0xf6), false);
         cut.resize(cut.size() / 2);
         return cut;
       }(), std::nullopt},
      {"two frames", twice, std::nullopt},
      {"two frames that name no size", twice_unsized, std::nullopt},
      {"bytes that are no frame", record, std::nullopt},
      {"an empty value", {}, std::nullopt},
      {"a frame of bytes that are no record", frame_of({0x82, 0x01, 0x02}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path file = folder.path() / kStoreFile;
    Readings readings;
    ASSERT_TRUE(readings.keep_readings_in(file));
    readings.keep_facts({{blob(2), facts_of(2)}});
    store_value(file, blob(1), c.value);

    auto found = readings.kept_facts({blob(1), blob(2)});
    // The bad value is left out of the result, and the call still delivers the other blob.
    EXPECT_EQ(found.contains(blob(1)), c.found.has_value());
    if (c.found && found.contains(blob(1))) {
      EXPECT_EQ(found.at(blob(1))->to_cbor(), *c.found);
    }
    EXPECT_TRUE(found.contains(blob(2))) << "a row beside it reads as ever";

    // Keeping the blob again replaces whatever the row held, so a damaged row lasts only until the
    // next write.
    readings.keep_facts({{blob(1), facts_of(1)}});
    EXPECT_TRUE(readings.kept_facts({blob(1)}).contains(blob(1)));
  }
}

TEST(ReadingsMeasured, CoverageIsFoundByBlobAndEachPathsNewestBlobByTime) {
  TempDir folder;
  const fs::path file = folder.path() / kStoreFile;
  Readings closed;
  closed.keep_measured({Measured{.blob = "p b0", .path = "p a.py", .at = 1}});
  EXPECT_TRUE(closed.kept_measured({"p b0"}, {"p a.py"}).by_blob.empty()) << "a closed store keeps nothing";

  Readings readings;
  ASSERT_TRUE(readings.keep_readings_in(file));
  // One record with lines only and one with functions only, so each half of a coverage has to
  // survive storage by itself.
  const qv_arch::coverage::FileCoverage lines{.lines = {{3, 1}, {4, 0}}, .functions = {}};
  const qv_arch::coverage::FileCoverage functions{.lines = {}, .functions = {{3, 0.5}}};
  const std::vector<Measured> rows{
      {.blob = "p b1", .path = "p a.py", .at = 100, .coverage = lines},
      {.blob = "p b2", .path = "p a.py", .at = 200, .coverage = functions},
      {.blob = "p b3", .path = "p c.py", .at = 50, .coverage = {}},
  };
  readings.keep_measured(rows);
  // A row whose coverage does not read but whose path and time are sound.
  run(file, "INSERT INTO measured VALUES ('p b4', 'p d.py', 10, x'80')");

  // Blobs and paths are answered separately: a path can name a newest blob that was not asked for
  // or whose coverage cannot be read.
  const auto kept = readings.kept_measured({"p b1", "p b2", "p b1", "p b4", "p none"}, {"p a.py", "p d.py", "p e.py"});
  EXPECT_EQ(kept.by_blob, (std::map<std::string, Measured>{{"p b1", rows[0]}, {"p b2", rows[1]}}))
      << "a blob listed twice is there once; a row that does not read is not";
  // For a.py time 200 beats 100. d.py names b4 although b4 is missing above, since this answer
  // needs only the path and time. e.py has no row and gets no entry.
  EXPECT_EQ(kept.newest, (std::map<std::string, std::string>{{"p a.py", "p b2"}, {"p d.py", "p b4"}}));

  // A blob kept again holds what was kept last.
  readings.keep_measured({{.blob = "p b1", .path = "p a.py", .at = 300, .coverage = functions}});
  // The new time of 300 passes the 200 of b2, so the same path now answers with b1.
  EXPECT_EQ(readings.kept_measured({"p b1"}, {"p a.py"}).newest.at("p a.py"), "p b1");
}

}  // namespace
}  // namespace qv_client_core::architecture
