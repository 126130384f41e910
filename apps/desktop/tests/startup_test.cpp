/*
 * Runs the steps of a start one by one against a throw-away folder and checks the files, the state
 * and the error lines they leave. The order of a start is that before_window moves an older data
 * folder, makes the current one and keeps the crash log, and open_state then copies an older
 * database, opens the store and builds the engine. Each step reads its surroundings from an
 * Environment that the fixture fills, so the real home folder is not touched. Many tests start
 * twice on one folder: the first start makes the store, the test changes it, and the second has to
 * cope.
 */
#include "startup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crash_log.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/mcp/guides.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/threads.hpp"
#include "qv_testing/file_modes.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"
#include "test_files.hpp"
#include "qv_client_core/agent/briefing.hpp"
#include "qv_client_core/agent/hub_core.hpp"

namespace quorvell::startup {
namespace {

namespace fs = std::filesystem;
namespace relay = qv_client_core::relay;

using testing::read;
using testing::write;

// A throw-away world: "{t}" in a variable's value or a path stands for the
// test's own folder, and what start-up writes to standard error is kept.
class StartupTest : public ::testing::Test {
 protected:
  // Searches from the start after each replacement until no "{t}" is left, which ends because the
  // folder's own path does not contain that mark.
  std::string at(std::string text) const {
    for (auto found = text.find("{t}"); found != std::string::npos; found = text.find("{t}")) {
      text.replace(found, 3, root().string());
    }
    return text;
  }
  fs::path path(const std::string& text) const { return fs::path(at(text)); }

  // Values may hold "{t}". The result refers to this fixture through write_error, so it must not
  // outlive it, and its lines gather in errors_ until that is cleared.
  Environment env(const std::map<std::string, std::string>& variables) {
    Environment made;
    for (const auto& [name, value] : variables) made.variables.emplace(name, at(value));
    // Points the folder of snap commands into the test's own, so that a snap on the machine cannot
    // change a result.
    made.snap_bin = root() / "snap" / "bin";
    made.write_error = [this](std::string_view line) { errors_ += line; };
    return made;
  }

  // Makes each path a folder ("/" at its end) or a file holding "x".
  void make(const std::vector<std::string>& paths) const {
    for (const std::string& entry : paths) {
      if (entry.ends_with("/")) {
        fs::create_directories(path(entry));
      } else {
        // The tables name files without listing their parent folders, so this relies on write to
        // make those.
        write(path(entry), "x");
      }
    }
  }

  // A new folder and no errors heard, for the next case of a table.
  void fresh() {
    // The new folder is made before the old one is let go, so the two cases cannot share a path.
    // Texts with "{t}" have to be expanded after this call, not before it.
    root_ = std::make_unique<qv_testing::TempDir>();
    errors_.clear();
  }
  const fs::path& root() const { return root_->path(); }

  std::unique_ptr<qv_testing::TempDir> root_ = std::make_unique<qv_testing::TempDir>();
  std::string errors_;
};

// Both names keep "{t}" unexpanded, so they need at or path before use and stay right after
// fresh().
const std::string kCurrent = "{t}/share/" + std::string(kAppId);
const std::string kOlder = "{t}/share/" + std::string(kOlderAppId);

TEST_F(StartupTest, DataFolderRules) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    std::vector<std::string> present;
    std::optional<std::string> expected;
    std::string errors;
  };
  // The current setting comes first, then the older one, then XDG_DATA_HOME, then HOME with
  // .local/share. An empty QUORVELL_DATA_DIR counts as set and gives an empty path, while an empty
  // XDG_DATA_HOME or HOME counts as missing. Below a share folder, the older name is used only if
  // it is a folder and the current one is not there.
  const Case cases[] = {
      {"the setting, unchanged",
       {{"QUORVELL_DATA_DIR", "/elsewhere/data"}, {"XDG_DATA_HOME", "{t}/share"}},
       {},
       "/elsewhere/data",
       ""},
      {"an empty setting still counts", {{"QUORVELL_DATA_DIR", ""}, {"HOME", "{t}"}}, {}, "", ""},
      {"the older setting, with its notice",
       {{"DRIFTLANE_DATA_DIR", "/old/data"}},
       {},
       "/old/data",
       "DRIFTLANE_DATA_DIR is the old name of QUORVELL_DATA_DIR; it still works for now\n"},
      {"the setting that is not UTF-8 gives way to the older one",
       {{"QUORVELL_DATA_DIR", "/bad\xff"}, {"DRIFTLANE_DATA_DIR", "/old/data"}},
       {},
       "/old/data",
       "DRIFTLANE_DATA_DIR is the old name of QUORVELL_DATA_DIR; it still works for now\n"},
      {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "{t}/share"}, {"HOME", "{t}/home"}}, {}, kCurrent, ""},
      {"an empty XDG_DATA_HOME falls back to HOME",
       {{"XDG_DATA_HOME", ""}, {"HOME", "{t}"}},
       {},
       "{t}/.local/share/" + std::string(kAppId),
       ""},
      {"no home at all", {{"XDG_DATA_HOME", ""}, {"HOME", ""}}, {}, std::nullopt, ""},
      {"only the older folder: it stays in use", {{"XDG_DATA_HOME", "{t}/share"}}, {kOlder + "/"}, kOlder, ""},
      {"an older file is no folder", {{"XDG_DATA_HOME", "{t}/share"}}, {kOlder}, kCurrent, ""},
      {"both folders: the current one", {{"XDG_DATA_HOME", "{t}/share"}}, {kOlder + "/", kCurrent + "/"}, kCurrent, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    make(c.present);
    auto found = relay::data_dir(surroundings(env(c.variables)));
    if (c.expected) {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, path(*c.expected));
    } else {
      EXPECT_FALSE(found);
    }
    // Compared in full, so a case with no errors also proves that nothing was said.
    EXPECT_EQ(errors_, at(c.errors));
  }
}

TEST_F(StartupTest, TheOlderFolderMovesOnce) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    std::vector<std::string> present;
    std::string data_folder;  // afterwards
    std::string errors;
    bool older_left;
  };
  // The file "streams" marks the older folder, so that its content can be followed through the
  // move. A move happens only when the current folder is missing and no setting names another; in
  // the other cases the older folder stays and nothing is said.
  const Case cases[] = {
      {"only the older one",
       {{"XDG_DATA_HOME", "{t}/share"}},
       {kOlder + "/streams"},
       kCurrent,
       "moved " + kOlder + " to " + kCurrent + "\n",
       false},
      {"both", {{"XDG_DATA_HOME", "{t}/share"}}, {kOlder + "/streams", kCurrent + "/"}, kCurrent, "", true},
      {"the setting is set",
       {{"XDG_DATA_HOME", "{t}/share"}, {"QUORVELL_DATA_DIR", "{t}/own"}},
       {kOlder + "/streams"},
       "{t}/own",
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    make(c.present);
    Environment world = env(c.variables);
    relay::move_old_data_dirs(surroundings(world));
    EXPECT_EQ(errors_, at(c.errors));
    // Asked after the move with the same surroundings: both functions have to agree on the folder,
    // or a start would move the data to one place and look for it in another.
    EXPECT_EQ(relay::data_dir(surroundings(world)), path(c.data_folder));
    EXPECT_EQ(fs::exists(path(kOlder)), c.older_left);
    if (!c.older_left) {
      EXPECT_TRUE(fs::exists(path(kCurrent) / "streams"));
    }
  }
}

TEST_F(StartupTest, AFailedMoveLeavesTheOlderFolderInUse) {
  make({kOlder + "/streams"});
  // A dangling link cannot be examined, and a folder cannot be renamed over it.
  fs::create_directory_symlink(path("{t}/nowhere"), path(kCurrent));
  Environment world = env({{"XDG_DATA_HOME", "{t}/share"}});
  relay::move_old_data_dirs(surroundings(world));
  // "Not a directory" is the system's answer to renaming a folder onto a link, which rename does
  // not follow.
  EXPECT_EQ(errors_, at("cannot move " + kOlder + " to " + kCurrent + ": Not a directory; it is used where it is\n"));
  // The link at the current name leads nowhere and so is no folder, which leaves the older one as
  // the choice.
  EXPECT_EQ(relay::data_dir(surroundings(world)), path(kOlder));
}

TEST_F(StartupTest, SettingsReadAtStart) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string user;
    bool fake_agent;
    bool summaries_off;
  };
  // USER wins over USERNAME even when it is empty, and "me" is used when neither is set. The other
  // two settings are compared exactly: "fake " with a space is not the fake agent, and "OFF" does
  // not turn summaries off.
  const Case cases[] = {
      {{{"USER", ""}, {"USERNAME", "other"}}, "", false, false},
      {{{"USERNAME", "other"}, {"QUORVELL_AGENT", "fake"}}, "other", true, false},
      {{{"QUORVELL_AGENT", "fake "}, {"QUORVELL_SUMMARIES", "off"}}, "me", false, true},
      {{{"USER", "ann"}, {"QUORVELL_SUMMARIES", "OFF"}}, "ann", false, false},
  };
  for (const Case& c : cases) {
    Environment world = env(c.variables);
    EXPECT_EQ(local_user(world), c.user);
    // agent_kind answers true for the fake agent.
    EXPECT_EQ(agent_kind(world), c.fake_agent);
    EXPECT_EQ(summaries_off(world), c.summaries_off);
  }
}

TEST_F(StartupTest, TheAgentStartLimitIsAWholeNumberOfSeconds) {
  const std::string refused =
      "QUORVELL_AGENT_START_LIMIT is not a number of seconds from 1 to 3600; agents have 60 s to start\n";
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::chrono::seconds> limit;
    std::string errors;
  };
  // The values 0 and 3601 lie just outside the range. "30s" is refused as a whole and not read as
  // 30. An unset limit says nothing, while a refused one gives the same empty result with a line
  // that names the limit in force.
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{{"QUORVELL_AGENT_START_LIMIT", "120"}}, std::chrono::seconds(120), ""},
      {{{"QUORVELL_AGENT_START_LIMIT", "0"}}, std::nullopt, refused},
      {{{"QUORVELL_AGENT_START_LIMIT", "30s"}}, std::nullopt, refused},
      {{{"QUORVELL_AGENT_START_LIMIT", "3601"}}, std::nullopt, refused},
  };
  for (const Case& c : cases) {
    fresh();
    EXPECT_EQ(agent_start_limit(env(c.variables)), c.limit);
    EXPECT_EQ(errors_, c.errors);
  }
}

TEST_F(StartupTest, RelayProgramPlace) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    std::vector<std::string> present;
    std::optional<std::string> expected;
  };
  // With SNAP set and SNAP_NAME not empty, the place is the command "quorvell.acp" in the folder
  // of snap commands, and a program beside the executable is passed over. Otherwise it is
  // "quorvell-acp" beside the executable. Either way it has to be a file that exists, not a
  // folder.
  const Case cases[] = {
      {"beside the program", {}, {"{t}/app/quorvell-acp"}, "{t}/app/quorvell-acp"},
      {"nothing beside the program", {}, {}, std::nullopt},
      {"a folder of that name", {}, {"{t}/app/quorvell-acp/"}, std::nullopt},
      {"under snap only the snap's command counts",
       {{"SNAP", "/snap/quorvell/1"}, {"SNAP_NAME", "quorvell"}},
       {"{t}/app/quorvell-acp"},
       std::nullopt},
      {"the snap's command",
       {{"SNAP", "/snap/quorvell/1"}, {"SNAP_NAME", "quorvell"}},
       {"{t}/snap/bin/quorvell.acp"},
       "{t}/snap/bin/quorvell.acp"},
      {"a snap name without SNAP is no snap",
       {{"SNAP_NAME", "quorvell"}},
       {"{t}/app/quorvell-acp"},
       "{t}/app/quorvell-acp"},
      {"an empty snap name is no snap",
       {{"SNAP", "/snap/q"}, {"SNAP_NAME", ""}},
       {"{t}/app/quorvell-acp"},
       "{t}/app/quorvell-acp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    make(c.present);
    Environment world = env(c.variables);
    // The path alone matters here; no file is made for the executable itself.
    world.executable = path("{t}/app/quorvell");
    auto found = locate_relay(world, path("{t}/data"));
    if (c.expected) {
      EXPECT_EQ(found, path(*c.expected));
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
  Environment unknown = env({});
  EXPECT_EQ(locate_relay(unknown, path("{t}/data")), std::nullopt) << "no executable known";
}

// An AppImage's mount goes away when the program ends, so other programs need a path that lasts.
// The relay program is therefore copied to bin in the data folder.
TEST_F(StartupTest, FromAnAppImageTheRelayProgramIsCopiedOnlyWhenItChanged) {
  Environment world = env({{"APPIMAGE", "{t}/Quorvell.AppImage"}});
  world.executable = path("{t}/mount/quorvell");
  fs::path data = path("{t}/data");
  fs::path target = data / "bin" / "quorvell-acp";
  // Content cannot tell a file left alone from one rewritten with the same bytes. The inode can,
  // because a replacement written beside the old file has another one.
  auto inode = [](const fs::path& file) {
    struct stat seen {};
    ::stat(file.c_str(), &seen);
    return seen.st_ino;
  };
  auto mode = [](const fs::path& file) {
    struct stat seen {};
    ::stat(file.c_str(), &seen);
    // Masks off the file type, leaving the permission bits with the set-id and sticky bits.
    return seen.st_mode & 07777;
  };

  write(path("{t}/mount/quorvell-acp"), "first");
  EXPECT_EQ(locate_relay(world, data), target);
  EXPECT_EQ(read(target), "first");
  EXPECT_EQ(mode(target), 0700u) << "runnable by its owner alone";
  auto first = inode(target);

  EXPECT_EQ(locate_relay(world, data), target);
  EXPECT_EQ(inode(target), first) << "an unchanged program is not written again";

  write(path("{t}/mount/quorvell-acp"), "second");
  EXPECT_EQ(locate_relay(world, data), target);
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(mode(target), 0700u);
  // A new file put in place by renaming leaves the old inode to whoever is still running it, and
  // nobody sees a half-written program.
  EXPECT_NE(inode(target), first) << "replaced through a new file";
  // The name used while writing must be gone once the copy is in place.
  EXPECT_FALSE(fs::exists(data / "bin" / "quorvell-acp.new"));
}

TEST_F(StartupTest, TheOlderDatabaseIsCopiedOnAFirstStart) {
  const std::string data = "{t}/data/" + std::string(kAppId);
  const std::string oldest = "{t}/data/" + std::string(kOldestAppId);
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;     // path -> content
    std::map<std::string, std::string> expected;  // the store's files afterwards; "" suffix is the database
    std::string errors;
  };
  // The data folder's own older database comes before the one in the oldest folder, and companions
  // are taken from the place the database came from. A store that exists is kept even when an
  // older database lies beside it, so the copy happens on the first start only.
  const Case cases[] = {
      {"the database with its companions",
       {{data + "/driftlane.sqlite3", "db"},
        {data + "/driftlane.sqlite3-wal", "wal"},
        {data + "/driftlane.sqlite3-shm", "shm"}},
       {{"", "db"}, {"-wal", "wal"}, {"-shm", "shm"}},
       "copied the streams from " + data + "/driftlane.sqlite3 to " + data + "/quorvell.sqlite3\n"},
      {"the data folder's before the oldest folder's",
       {{data + "/driftlane.sqlite3", "here"}, {oldest + "/driftlane.sqlite3", "there"}},
       {{"", "here"}},
       "copied the streams from " + data + "/driftlane.sqlite3 to " + data + "/quorvell.sqlite3\n"},
      {"the oldest folder's",
       {{oldest + "/driftlane.sqlite3", "there"}, {oldest + "/driftlane.sqlite3-wal", "w"}},
       {{"", "there"}, {"-wal", "w"}},
       "copied the streams from " + oldest + "/driftlane.sqlite3 to " + data + "/quorvell.sqlite3\n"},
      {"a store already there is never replaced",
       {{data + "/quorvell.sqlite3", "mine"}, {data + "/driftlane.sqlite3", "newer"}},
       {{"", "mine"}},
       ""},
      {"nothing from before", {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    fs::create_directories(path(data));
    for (const auto& [file, content] : c.files) write(path(file), content);
    // The variables are empty because the folder is passed in; the Environment is needed for its
    // error lines.
    ASSERT_TRUE(copy_older_store(env({}), path(data)));
    EXPECT_EQ(errors_, at(c.errors));
    fs::path store = store_path(path(data));
    // SQLite's write-ahead log can hold changes that are not yet in the main file, so a database
    // copied without it could lose the latest ones.
    for (std::string suffix : {"", "-wal", "-shm"}) {
      fs::path file = store.string() + suffix;
      auto expected = c.expected.find(suffix);
      // A companion that did not exist before must not appear either: the oldest folder's case has
      // a "-wal" and no "-shm".
      if (expected == c.expected.end()) {
        EXPECT_FALSE(fs::exists(file)) << file;
      } else {
        EXPECT_EQ(read(file), expected->second) << file;
      }
    }
  }
}

TEST_F(StartupTest, StartFailuresThatStopTheProgram) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    std::string expected;
    std::optional<std::string> absent = std::nullopt;  // a file start-up must not have made
  };
  const std::string data = "{t}/data";
  // A regular file in the path stops the data folder from being made. A folder in the place of the
  // "-wal" copy makes that copy fail while the database itself could be copied. A file full of "x"
  // lacks the header of a SQLite database.
  const Case cases[] = {
      {"no home", {{"HOME", ""}}, {}, {}, "no home folder for the app's data"},
      {"the data folder cannot be made",
       {{"QUORVELL_DATA_DIR", "{t}/file/data"}},
       {{"{t}/file", "x"}},
       {},
       "Not a directory"},
      {"a companion cannot be copied, so the database is not either",
       {{"QUORVELL_DATA_DIR", data}},
       {{data + "/driftlane.sqlite3", "db"}, {data + "/driftlane.sqlite3-wal", "wal"}},
       {data + "/quorvell.sqlite3-wal"},
       "cannot copy the database from before: Invalid argument",
       data + "/quorvell.sqlite3"},
      {"the store is no database",
       {{"QUORVELL_DATA_DIR", data}},
       {{data + "/quorvell.sqlite3", std::string(4096, 'x')}},
       {},
       "cannot open " + data + "/quorvell.sqlite3: database: file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (const auto& [file, content] : c.files) write(path(file), content);
    for (const auto& folder : c.folders) fs::create_directories(path(folder));
    auto state = open_state(env(c.variables));
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(), at(c.expected));
    if (c.absent) {
      // A database left here would count as the store on the next start, which would then not copy
      // again and would go on without the companion's content.
      EXPECT_FALSE(fs::exists(path(*c.absent)));
    }
  }
}

TEST_F(StartupTest, StartsWithoutWhatItCanDoWithout) {
  // No relay program, a move of the older folder that failed, and a stored
  // account that does not read: each is passed over.
  make({kOlder + "/"});
  fs::create_directory_symlink(path("{t}/nowhere"), path(kCurrent));
  Environment world = env({{"XDG_DATA_HOME", "{t}/share"}, {"USER", "ann"}});
  world.executable = path("{t}/app/quorvell");
  relay::move_old_data_dirs(surroundings(world));
  {
    // The block lets go of the first state, and with it the store, before the second start opens
    // the same file.
    auto first = open_state(world);
    ASSERT_TRUE(first) << first.error().text();
    // The text is stored without being read as JSON, so the fault is met only by the next start.
    ASSERT_TRUE(first->engine->lock()->store().set_setting("account", "{not json").has_value());
  }
  auto state = open_state(world);
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->data_folder, path(kOlder));
  EXPECT_EQ(state->relay, std::nullopt);
  // The lock is held to the end of the test, so nothing below may ask for it again.
  auto engine = state->engine->lock();
  // With no account that reads, the author is the local user.
  EXPECT_EQ(engine->author(), "ann");
  EXPECT_EQ(engine->account(), std::nullopt);
  EXPECT_EQ(engine->personal_root(), path(kOlder) / "projects");
  EXPECT_TRUE(fs::exists(path(kOlder) / "quorvell.sqlite3"));
}

// Every stored event row, read without writing anything.
std::string event_rows(const fs::path& store) {
  auto connection = qv_store::open_file_read_only(store);
  if (!connection) return "(error) " + connection.error().text();
  // hex turns ids and headers into text whatever their bytes or length, so damaged rows can be
  // compared too. The fixed order makes two readings of the same rows give the same text.
  auto rows = connection->prepare("SELECT hex(stream) || hex(id) || hex(header) FROM events ORDER BY stream, device, device_seq");
  if (!rows) return "(error) " + rows.error().text();
  std::string all;
  while (rows->step().value_or(false)) all += std::string(rows->column_text(0)) + "\n";
  return all;
}

TEST_F(StartupTest, ProblemsItGoesOnWithAreKeptForTheWindow) {
  struct Case {
    std::string name;
    // Damages the store between two starts, while no engine has it open.
    std::function<void(const fs::path& data)> spoil;
    std::vector<std::string> problems;  // "{id}" stands for the stream's id
    bool listed;                        // whether the stream is among the engine's
    std::string kept = "quorvell.sqlite3";  // where the damaged store is afterwards, in the data folder
  };
  const std::string read_only = "cannot write {t}/data/quorvell.sqlite3: nothing new will be kept";
  // The cases fall into three kinds: damage inside the store, where the rest is still used; a
  // store with no bytes, which is set aside under another name before a new one is made; and a
  // store or folder without write permission, where the streams can still be read.
  const Case cases[] = {
      {"nothing wrong", [](const fs::path&) {}, {}, true},
      {"a stream with a damaged row",
       [](const fs::path& data) {
         auto connection = qv_store::open_file(store_path(data));
         // Ids of the wrong length, each of its own.
         ASSERT_TRUE(connection && connection->execute_batch("UPDATE events SET id = zeroblob(device_seq)"));
       },
       {"a stored stream was left out and kept as it is ({id}): malformed stored value in events.id"},
       false},
      {"the content of an event made here gone",
       [](const fs::path& data) {
         // The event with the highest device_seq is the turn recorded last, which is why the
         // expected problem names turn_start. The event row stays and only its content goes.
         auto connection = qv_store::open_file(store_path(data));
         ASSERT_TRUE(connection && connection->execute_batch(
                                       "DELETE FROM payloads WHERE hash = (SELECT payload_hash FROM events "
                                       "ORDER BY device_seq DESC LIMIT 1)"));
       },
       {"stream {id} is missing the content of 1 event recorded on this computer (turn_start); it is shown without it"},
       true},
      {"a store emptied to no bytes",
       [](const fs::path& data) { fs::resize_file(store_path(data), 0); },
       {"the store was empty: {t}/data/quorvell.sqlite3 held nothing and is kept as {t}/data/quorvell.sqlite3.empty; "
        "Quorvell starts with no streams"},
       false,
       "quorvell.sqlite3.empty"},
      {"a store that cannot be written",
       [](const fs::path& data) { fs::permissions(store_path(data), fs::perms::owner_read); },
       {read_only},
       true},
      {"a data folder that cannot be written",
       [](const fs::path& data) { fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec); },
       {read_only},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    Environment world = env({{"QUORVELL_DATA_DIR", "{t}/data"}});
    const fs::path data = path("{t}/data");
    qv_testing::FolderReopens reopens{data};
    std::string id;
    {
      auto first = open_state(world);
      ASSERT_TRUE(first) << first.error().text();
      auto engine = first->engine->lock();
      auto made = engine->new_stream("Work", std::nullopt, std::nullopt, std::nullopt, 100);
      ASSERT_TRUE(made) << made.error().text();
      id = made->id;
      // A turn the last run left open: a store that cannot be written cannot end it.
      qv_model::TurnStart start{.turn_id = "t1", .agent = "claude"};
      ASSERT_TRUE(engine->record(id, start, qv_model::TxnId::new_(), 200));
    }
    c.spoil(data);
    // Read after the damage, so the comparison at the end shows what the second start changed and
    // not what the case did.
    const std::string rows = event_rows(store_path(data));
    // Lines from the first start do not belong to the comparison.
    errors_.clear();

    std::vector<std::string> expected;
    std::string lines;
    for (std::string problem : c.problems) {
      // "{t}" is filled in by at and "{id}" by hand, as the stream's id is known only once the
      // first start has made it.
      problem = at(problem);
      if (auto found = problem.find("{id}"); found != std::string::npos) problem.replace(found, 4, id);
      lines += problem + "\n";
      expected.push_back(std::move(problem));
    }
    {
      // Declared before the state, so it is still in force when the state is let go at the end of
      // the block.
      qv_testing::ModesBind binds;
      if (!binds.binding()) GTEST_SKIP() << "running as root, this thread cannot give up passing over file modes";
      auto state = open_state(world);
      ASSERT_TRUE(state) << state.error().text();
      EXPECT_EQ(state->problems, expected);
      EXPECT_EQ(errors_, lines) << "standard error hears them too";
      auto streams = state->engine->lock()->streams();
      // Compares each summary by its id and checks both ways: a damaged stream must be missing
      // from the list, and a readable one must be in it.
      EXPECT_EQ(std::ranges::find(streams, id, &qv_client_core::StreamSummary::id) != streams.end(), c.listed);
    }
    // Rows of a healthy store are not compared, as the start may write to it, for instance to end
    // the turn left open.
    if (c.problems.empty()) continue;
    EXPECT_EQ(event_rows(data / c.kept), rows) << "the stored events are left as they were";
  }
}

TEST_F(StartupTest, TheSignedInAccountNamesTheAuthor) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;
    std::string author;
    std::optional<std::string> account;
  };
  const std::string ann = R"({"id":"u-1","email":"ann@example.org","handle":"ann","name":"Ann","admin":false})";
  // The author is the account's handle and the account is its id; without a usable account they
  // are USER and nothing. Signing out leaves the account stored, and the mark beside it decides. A
  // missing "admin" or a key given twice makes the whole account unreadable, while unknown keys
  // are passed over.
  const Case cases[] = {
      {"signed in", {{"account", ann}}, "ann", "u-1"},
      {"signed out", {{"account", ann}, {"account_signed_out", "1"}}, "local", std::nullopt},
      {"never signed in", {}, "local", std::nullopt},
      {"an account without its flags",
       {{"account", R"({"id":"u-1","email":"e","handle":"ann","name":"A"})"}},
       "local",
       std::nullopt},
      {"an account that is not JSON", {{"account", "{not json"}}, "local", std::nullopt},
      {"an account with a key twice",
       {{"account", R"({"id":"u-1","id":"u-3","email":"e","handle":"ann","name":"A","admin":false})"}},
       "local",
       std::nullopt},
      {"unknown keys are ignored",
       {{"account", R"({"id":"u-2","email":"e","handle":"bo","name":"B","admin":true,"disabled":false,"x":1})"}},
       "bo",
       "u-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    Environment world = env({{"QUORVELL_DATA_DIR", "{t}/data"}, {"USER", "local"}});
    {
      auto first = open_state(world);
      ASSERT_TRUE(first) << first.error().text();
      for (const auto& [key, value] : c.settings) {
        // The settings need a store to go into, so the first start makes it and the second is the
        // one under test.
        ASSERT_TRUE(first->engine->lock()->store().set_setting(key, value).has_value());
      }
    }
    auto state = open_state(world);
    ASSERT_TRUE(state) << state.error().text();
    auto engine = state->engine->lock();
    EXPECT_EQ(engine->author(), c.author);
    EXPECT_EQ(engine->account(), c.account);
  }
}

TEST_F(StartupTest, StoredStreamsThatNameAFolderButNoProjectAreLinkedToItsProject) {
  qv_testing::GitWorld checkout;
  Environment world = env({{"QUORVELL_DATA_DIR", "{t}/data"}, {"USER", "local"}});
  std::string linked;
  std::string gone;
  {
    auto first = open_state(world);
    ASSERT_TRUE(first) << first.error().text();
    auto engine = first->engine->lock();
    // The stream gets a folder and no project, like one stored before projects were known. The
    // second start has to fill in the project.
    linked = engine->new_stream("old", checkout.repo.string(), std::nullopt, std::nullopt, 1000)->id;
    gone = engine->new_stream("gone", at("{t}/nowhere"), std::nullopt, std::nullopt, 1000)->id;
  }
  auto state = open_state(world);
  ASSERT_TRUE(state) << state.error().text();
  auto engine = state->engine->lock();
  // A project is known by the commit of its repository that has no parent. That commit is the same
  // in every clone and work tree, wherever the folder lies.
  EXPECT_EQ(engine->meta(linked)->project,
            "git:" + qv_testing::git(checkout.repo, {"rev-list", "--max-parents=0", "HEAD"}));
  EXPECT_EQ(engine->meta(gone)->project, std::nullopt) << "a folder that is gone does not stop the start";
}

TEST_F(StartupTest, IndexFilesAKilledRunLeftAreRemovedFromEveryKnownCheckoutAndItsLinkedWorkTrees) {
  qv_testing::GitWorld checkout;
  // Opened as a workspace below, so that the search cannot rely on the folders of streams alone.
  qv_testing::GitWorld opened;  // a project's folder that no stream names
  const fs::path linked = checkout.home.path() / "linked";
  // Git keeps the index of a linked work tree under .git/worktrees of the main repository and not
  // in the work tree, so that folder has to be searched as well.
  qv_testing::git(checkout.repo, {"worktree", "add", "-q", "-b", "side", linked.string()});
  Environment world = env({{"QUORVELL_DATA_DIR", "{t}/data"}, {"USER", "local"}});
  {
    auto first = open_state(world);
    ASSERT_TRUE(first) << first.error().text();
    auto engine = first->engine->lock();
    ASSERT_TRUE(engine->new_stream("s", checkout.repo.string(), std::nullopt, std::nullopt, 1000));
    ASSERT_TRUE(engine->open_workspace(opened.repo.string(), 1000));
  }
  // A child that has already ended gives the id of a process that no longer runs, which is what a
  // killed run leaves in a file name.
  auto ended = qv_git::process::spawn({.program = "true"});
  ASSERT_TRUE(ended);
  const pid_t gone = ended->pid();
  // Until it is waited for, an ended child still holds its process id and would look alive.
  ASSERT_TRUE(ended->wait());
  const std::string left = "quorvell-index-" + std::to_string(gone) + "-7";
  // Same pattern with this process's id: the file of a run that is still going must stay, because
  // a git command may be using it.
  const std::string ours = "quorvell-index-" + std::to_string(::getpid()) + "-7";  // a live run's
  const fs::path folders[] = {checkout.repo / ".git", checkout.repo / ".git" / "worktrees" / "linked",
                              opened.repo / ".git"};
  for (const fs::path& folder : folders) {
    write(folder / left, "x");
    write(folder / ours, "x");
  }

  auto state = open_state(world);
  ASSERT_TRUE(state) << state.error().text();
  // Called apart from open_state, which gives it the engine that knows the checkouts.
  remove_index_leftovers(*state->engine);
  for (const fs::path& folder : folders) {
    EXPECT_FALSE(fs::exists(folder / left)) << folder;
    EXPECT_TRUE(fs::exists(folder / ours)) << folder;
  }
}

TEST_F(StartupTest, NonFatalFailuresAreSaidOnStandardError) {
  // Each function returns the very line it writes, so callers can show the same words elsewhere.
  EXPECT_EQ(tools_off("address in use"), "Quorvell's agent tools are off: address in use\n");
  EXPECT_EQ(bridge_off("Permission denied"), "other editors' agents cannot reach Quorvell: Permission denied\n");
}

TEST_F(StartupTest, TheHubGetsTheToolServerOnlyWhenItStarted) {
  auto state = open_state(env({{"QUORVELL_DATA_DIR", "{t}/data"}}));
  ASSERT_TRUE(state) << state.error().text();
  auto stream = state->engine->lock()->new_stream("s", std::nullopt, std::nullopt, std::nullopt, 1000)->id;
  // The briefing is what an agent is told at its start, so a line about the server there shows
  // that the hub knows of it.
  auto mentions_tools = [&](qv_client_core::AgentHub& hub) {
    auto lines = qv_client_core::agent::briefing(hub.core(), stream, "codex");
    return std::ranges::any_of(lines, [](const std::string& line) { return line.starts_with("The quorvell MCP server"); });
  };

  auto without = qv_client_core::AgentHub::new_(state->engine, nullptr, true);
  // The reason the server did not start takes the server's place in the argument. The result is
  // then null, and the start goes on without tools.
  EXPECT_EQ(give_agent_tools(env({}), std::unexpected("address in use"), *without, path("{t}/data")), nullptr);
  EXPECT_EQ(errors_, "Quorvell's agent tools are off: address in use\n");
  EXPECT_FALSE(mentions_tools(*without));
  EXPECT_FALSE(fs::exists(path("{t}/data/agent-plugin"))) << "no plugin folder without the server";

  auto with = qv_client_core::AgentHub::new_(state->engine, nullptr, true);
  // A server without its listener thread, which the death tests' forks would not carry along.
  auto server = std::make_shared<qv_client_core::mcp::ToolServer>(state->engine, "127.0.0.1:9", qv_client_core::mcp::Limits{});
  // The server comes back as it was given, so the caller can keep it and use it for what follows.
  EXPECT_EQ(give_agent_tools(env({}), server, *with, path("{t}/data")), server);
  EXPECT_TRUE(mentions_tools(*with));
  EXPECT_TRUE(fs::exists(path("{t}/data/agent-plugin/.claude-plugin/plugin.json")));
}

TEST_F(StartupTest, BeforeTheWindowTheDataFolderIsMadeAndTheCrashLogKept) {
  // The terminate handler and the failure hook belong to the whole process. Each test that calls
  // before_window puts them back, or later tests would run with a handler that writes to a deleted
  // folder.
  auto terminate_before = std::get_terminate();
  // Without a home there is no folder for a crash log, so nothing may be installed.
  EXPECT_EQ(before_window(env({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(std::get_terminate(), terminate_before) << "no hook without a data folder";

  make({kOlder + "/streams"});
  auto folder = before_window(env({{"XDG_DATA_HOME", "{t}/share"}}));
  EXPECT_EQ(folder, path(kCurrent));
  // Had the current folder been made before the move, the older one would have counted as a second
  // folder and stayed where it was.
  EXPECT_TRUE(fs::exists(path(kCurrent) / "streams")) << "moved first";
  EXPECT_NE(std::get_terminate(), terminate_before);
  qv_model::threads::set_failure_hook(nullptr);
  std::set_terminate(terminate_before);

  // Neither "new" nor "data" exists yet, so the missing parent is made as well.
  EXPECT_EQ(before_window(env({{"QUORVELL_DATA_DIR", "{t}/new/data"}})), path("{t}/new/data"));
  EXPECT_TRUE(fs::is_directory(path("{t}/new/data")));
  qv_model::threads::set_failure_hook(nullptr);
  std::set_terminate(terminate_before);
}

// Each entry of `folder` and all they hold, by path within it, with its mode.
std::map<std::string, unsigned> modes_in(const fs::path& folder) {
  std::map<std::string, unsigned> modes;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Keyed by the path within the folder, so that a failure names the entry and two readings can
    // be compared.
    modes[fs::relative(entry.path(), folder).string()] = qv_testing::mode_of(entry.path());
  }
  return modes;
}

// The prompts and answers, the team server's token and the relay's spool all
// live in the data folder: under the usual umask it is made for its user
// alone, with every folder and file start-up puts in it, the store's
// write-ahead log and shared memory too.
TEST_F(StartupTest, AFreshDataFolderAndAllThatStartUpPutsInItAreItsUsersAlone) {
  // Sets the common umask for the length of the test. Under a stricter one on the machine, files
  // would come out private even if start-up did nothing for it.
  qv_testing::Umask usual;
  const fs::path data = path("{t}/share") / kAppId;
  Environment world = env({{"XDG_DATA_HOME", "{t}/share"}});
  auto terminate_before = std::get_terminate();
  EXPECT_EQ(before_window(world), data);
  qv_model::threads::set_failure_hook(nullptr);
  std::set_terminate(terminate_before);
  // The state stays open while the modes are read, because SQLite removes the "-wal" and "-shm"
  // files when the last connection closes.
  auto state = open_state(world);
  ASSERT_TRUE(state) << state.error().text();
  // A write, so that the write-ahead log has a reason to exist.
  ASSERT_TRUE(state->engine->lock()->new_stream("Work", std::nullopt, std::nullopt, std::nullopt, 100));
  ASSERT_TRUE(qv_client_core::mcp::agent_plugin_folder(data));
  const auto modes = modes_in(data);
  // The loop over modes below says nothing about a file that was not made, so these names are
  // checked first.
  for (std::string_view name : {std::string_view("quorvell.sqlite3"), std::string_view("quorvell.sqlite3-wal"),
                                std::string_view("quorvell.sqlite3-shm"), qv_client_core::architecture::kStoreFile,
                                std::string_view("agent-plugin")}) {
    EXPECT_TRUE(modes.contains(std::string(name))) << name << " was made";
  }
  for (const auto& [name, mode] : modes) {
    // A folder needs the execute bit to be entered; a file here gets read and write for its owner
    // and no more.
    EXPECT_EQ(mode, fs::is_directory(data / name) ? 0700u : 0600u) << name;
  }
  EXPECT_EQ(qv_testing::mode_of(data), 0700u);
  EXPECT_EQ(errors_, "") << "nothing was narrowed";
}

// A data folder of the user's own that another user may read or change, as
// an older start made it under the usual umask: it and each entry in it are
// narrowed to the owner, said in one line, and the next start says nothing.
TEST_F(StartupTest, ADataFolderOfTheUsersOwnOpenToOthersIsNarrowedSayingWhatChangedOnce) {
  const fs::path data = path("{t}/data");
  Environment world = env({{"QUORVELL_DATA_DIR", "{t}/data"}});
  // This start makes the folder and the store, and its state is let go at once. The permissions
  // are then widened by hand.
  ASSERT_TRUE(open_state(world));
  fs::permissions(data, fs::perms(0755));
  fs::permissions(data / "quorvell.sqlite3", fs::perms(0644));
  write(data / "relay.json", "{}");
  fs::permissions(data / "relay.json", fs::perms(0640));
  write(data / "crash.log", "== earlier\n");
  fs::permissions(data / "crash.log", fs::perms(0666));
  // The file inside blob-cache is not named in the expected line: narrowing looks at the folder's
  // direct entries, and a closed folder shuts off what is in it.
  write(data / "blob-cache" / "0123", "a version of a file");
  fs::permissions(data / "blob-cache", fs::perms(0755));
  // Changing the mode of a link would change the file it points to. The expected line has no entry
  // for the link.
  fs::create_symlink(data / "crash.log", data / "a link");
  errors_.clear();
  {
    auto state = open_state(world);
    ASSERT_TRUE(state) << state.error().text();
  }
  // One line for the whole folder: the folder first, then its entries in name order, each with its
  // mode before and after. The modes are octal.
  EXPECT_EQ(errors_, at("made {t}/data private to its owner, as another user could read or change it: the folder from "
                        "0755 to 0700, blob-cache from 0755 to 0700, crash.log from 0666 to 0600, quorvell.sqlite3 from "
                        "0644 to 0600, relay.json from 0640 to 0600\n"));
  // The empty name stands for the data folder itself.
  for (const auto& [name, mode] : std::map<std::string, unsigned>{
           {"", 0700}, {"quorvell.sqlite3", 0600}, {"relay.json", 0600}, {"crash.log", 0600}, {"blob-cache", 0700}}) {
    EXPECT_EQ(qv_testing::mode_of(data / name), mode) << name;
  }
  errors_.clear();
  // The modes are private now, so a second start finds nothing to change and must not repeat the
  // line.
  ASSERT_TRUE(open_state(world));
  EXPECT_EQ(errors_, "") << "nothing left to narrow";
}

// A data folder, or an entry in it, that another user owns: they could read
// what Quorvell keeps there, or have put it there for Quorvell to take in.
// The program does not start on it, writes nothing there, and keeps no crash
// log in it.
TEST_F(StartupTest, ADataFolderOrAnEntryOfAnotherUsersStopsStartUpAndNothingIsWrittenThere) {
  if (!qv_testing::can_give_away()) GTEST_SKIP() << "only root can give a folder to another user";
  struct Case {
    std::string name;
    std::function<void(const fs::path& data)> plant;
    std::string expected;
  };
  const std::string why = "; Quorvell keeps its data only in a folder of its user's own";
  // In the first case the folder itself belongs to someone else. In the second the folder is the
  // user's own with mode 0700, so the check has to look at the owner of each entry too.
  const Case cases[] = {
      {"a folder all may write, of another user's, as /tmp is",
       [](const fs::path& data) {
         fs::permissions(data, fs::perms(01777));
         ASSERT_TRUE(qv_testing::give_to_another_user(data));
       },
       "the data folder {t}/data belongs to another user (uid 65534), who could read and change what Quorvell keeps "
       "there" + why},
      {"a store another user put in the user's own folder",
       [](const fs::path& data) {
         write(data / "quorvell.sqlite3", "x");
         fs::permissions(data / "quorvell.sqlite3", fs::perms(0666));
         ASSERT_TRUE(qv_testing::give_to_another_user(data / "quorvell.sqlite3"));
       },
       "{t}/data/quorvell.sqlite3 in the data folder belongs to another user (uid 65534), who could read and change "
       "it" + why},
  };
  auto terminate_before = std::get_terminate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const fs::path data = path("{t}/data");
    fs::create_directories(data);
    // Set explicitly, so that the owner is the one thing out of order in the second case.
    fs::permissions(data, fs::perms(0700));
    c.plant(data);
    auto before = modes_in(data);
    // The listing leaves out the folder itself, so its mode is added under ".".
    before["."] = qv_testing::mode_of(data);
    Environment world = env({{"QUORVELL_DATA_DIR", "{t}/data"}});
    // before_window reports no failure itself; it returns the path, and open_state then stops the
    // start with a message that names it.
    EXPECT_EQ(before_window(world), data) << "given for the failure to name";
    EXPECT_EQ(std::get_terminate(), terminate_before) << "no crash log kept there";
    auto state = open_state(world);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(), at(c.expected));
    auto after = modes_in(data);
    after["."] = qv_testing::mode_of(data);
    // The comparison covers names and modes, so a new file, a removed one and a changed permission
    // would all show.
    EXPECT_EQ(after, before) << "nothing made or narrowed there";
    EXPECT_EQ(errors_, "");
  }
}

TEST_F(StartupTest, BeforeTheWindowTheReadingsStoreOpensAndOneThatCannotStopsNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> made;  // what the data folder holds before the start
    bool opened;
  };
  const std::string store = "{t}/data/" + std::string(qv_client_core::architecture::kStoreFile);
  // The readings store can be made afresh in the first case and cannot be opened in the other two.
  // Those must leave what they found as it was and let the start go on.
  const Case cases[] = {
      {"no data folder yet", {}, true},
      {"a folder where the store belongs", {store + "/"}, false},
      {"a file that is no store", {store}, false},
  };
  auto terminate_before = std::get_terminate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, so that a store made there is not taken for this one's.
    fs::remove_all(path("{t}/data"));
    make(c.made);
    EXPECT_EQ(before_window(env({{"QUORVELL_DATA_DIR", "{t}/data"}})), path("{t}/data"));
    EXPECT_NE(std::get_terminate(), terminate_before) << "the crash log is kept all the same";
    // Put back in each round, as the check above needs the handler to be the test's own before
    // every call.
    qv_model::threads::set_failure_hook(nullptr);
    std::set_terminate(terminate_before);
    if (!c.opened) {
      // Each case that does not open lists one path, whose ending tells whether a folder or a file
      // was put there.
      EXPECT_EQ(fs::is_directory(path(store)), c.made[0].ends_with("/"));
      if (fs::is_regular_file(path(store))) {
        EXPECT_EQ(read(path(store)), "x");
      }
    } else {
      sqlite3* db = nullptr;
      // Opened without the flag that creates a file, so a missing store fails here instead of
      // being made by the test.
      ASSERT_EQ(sqlite3_open_v2(path(store).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      sqlite3_stmt* tag = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT version FROM readers", -1, &tag, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_step(tag), SQLITE_ROW);
      // The text belongs to the statement and is gone once that is finalized, so it is copied into
      // a string first.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(tag, 0))),
                qv_client_core::architecture::readers_tag);
      sqlite3_finalize(tag);
      sqlite3_close(db);
    }
  }
}

// The record names the place of the call.
constexpr int kFailLine = __LINE__ + 1;
[[noreturn]] void fail_without_home() { fail_to_start(StartError::no_data_folder()); }

// The record holds the file and line of the call to fail_to_start. kFailLine counts one line on
// from itself, so fail_without_home has to stay directly below it, with nothing put in between.
TEST_F(StartupTest, AFailedStartIsRecordedAndEndsTheProgram) {
  fs::path log = root() / crash::kFileName;
  // Forked, so that the child writes into this test's folder.
  std::string style = ::testing::FLAGS_gtest_death_test_style;
  ::testing::FLAGS_gtest_death_test_style = "fast";
  auto stop = [this] {
    // Runs in the child, so the handlers it installs do not reach this process and need no putting
    // back.
    crash::keep_crash_log(root());
    fail_without_home();
  };
  // The child has to end with code 101 and say the failure on standard error; the second text is
  // matched there as a pattern.
  EXPECT_EXIT(stop(), ::testing::ExitedWithCode(101),
              "thread main stopped: Quorvell failed to start: no home folder for the app's data");
  ::testing::FLAGS_gtest_death_test_style = style;
  // Read once the child has ended, from the folder that both processes share.
  std::string text = read(log);
  std::string expected = "\u00b7 thread main \u00b7 " + std::string(__FILE__) + ":" + std::to_string(kFailLine) +
                         "\nQuorvell failed to start: no home folder for the app's data\n";
  // Searched for and not compared whole, as the record may hold more before and after this part,
  // such as a time.
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvell::startup
