/*
 * Covers the small tables beside the events: settings, projects with their folders, and shared
 * streams with the position each was pulled to. Tests write and read through the store's own
 * methods, and turn to the fixture's plain connection for a trigger, a malformed row or the stored
 * form of a value. The marks of forgotten projects are themselves settings, under the prefix
 * "forgotten:", so the rules for reading keys under a prefix bear on them too.
 */
#include <gtest/gtest.h>

#include "qv_store/store.hpp"
#include "store_fixture.hpp"

namespace qv_store {
namespace {

using namespace testing;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(StoreTest, SettingsReadBackWhatWasWritten) {
  auto store = open();
  EXPECT_EQ(store.setting("never written").value(), std::nullopt);
  // The empty string is a value like the others and must not come back as nullopt, which means
  // that the key is not there.
  for (std::string value : {"plain", "", "ünïcödé ✓", "two\nlines"}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(store.set_setting("key", value));
    EXPECT_EQ(store.setting("key").value(), value);
  }
  ASSERT_TRUE(store.set_setting("key", std::nullopt));
  EXPECT_EQ(store.setting("key").value(), std::nullopt);
  EXPECT_TRUE(store.set_setting("key", std::nullopt));  // deleting what is not there
}

TEST_F(StoreTest, SeveralSettingsAreWrittenAllOrNone) {
  using Settings = std::vector<std::pair<std::string_view, std::optional<std::string_view>>>;
  struct Case {
    std::string name;
    Settings settings;
    bool written;
    Pairs after;  // every setting under "s." afterwards
  };
  const std::vector<Case> cases = {
      {"written and deleted together", {{"s.url", "new"}, {"s.token", "t2"}, {"s.old", std::nullopt}}, true,
       {{"token", "t2"}, {"url", "new"}}},
      {"a refused write undoes the ones before it", {{"s.url", "new"}, {"s.old", std::nullopt}, {"s.refused", "x"}},
       false, {{"old", "1"}, {"token", "t1"}, {"url", "old"}}},
      {"nothing to write", {}, true, {{"old", "1"}, {"token", "t1"}, {"url", "old"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = open();
    // The cases share one file, so each begins by putting the three keys back to "old", "t1" and
    // "1".
    exec("DELETE FROM meta WHERE key LIKE 's.%'");
    for (auto [key, value] : Settings{{"s.url", "old"}, {"s.token", "t1"}, {"s.old", "1"}}) {
      ASSERT_TRUE(store.set_setting(key, value));
    }
    // The trigger refuses a single key. It stays in the file after the first case, hence IF NOT
    // EXISTS.
    exec("CREATE TRIGGER IF NOT EXISTS refuse BEFORE INSERT ON meta WHEN NEW.key = 's.refused' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // In the refused case "s.url" has been set and "s.old" deleted by the time "s.refused" fails.
    // Both must be undone, so "url" is "old" again and "old" is back at "1".
    EXPECT_EQ(store.set_settings(c.settings).has_value(), c.written);
    // The keys come back in key order without the prefix: "s.token" is listed as "token".
    EXPECT_EQ(store.settings_under("s.").value(), c.after);
  }
}

TEST_F(StoreTest, SettingsReadStoredBytesLossily) {
  auto store = open();
  // The byte ff cannot occur in UTF-8, so 61 ff 62 reads as "a", the replacement character and
  // "b". The text value, by contrast, is an error: bad bytes are replaced, but a wrong column type
  // is not accepted.
  exec("INSERT INTO meta (key, value) VALUES ('bad', x'61ff62'), ('text', 'not a blob')");
  EXPECT_EQ(store.setting("bad").value(), "a\uFFFDb");
  auto text = store.setting("text");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is<StoreError::Db>());
}

TEST_F(StoreTest, SettingsUnderAPrefixAreOneRunInKeyOrder) {
  auto store = open();
  // The keys lie close around the prefix. In ASCII ";" follows ":" directly, so "hidden;" is the
  // first key past the run, while "hidden" and "hidde" sort before it.
  for (const char* key : {"hiddenx", "hidden:b", "hidden", "hidden:a", "hidde", "hidden;"}) {
    ASSERT_TRUE(store.set_setting(key, std::string("value of ") + key));
  }
  EXPECT_EQ(store.settings_under("hidden:").value(), (Pairs{{"a", "value of hidden:a"}, {"b", "value of hidden:b"}}));
  EXPECT_EQ(store.settings_under("nothing:").value(), Pairs{});
  auto every = store.settings_under("").value();
  // The six keys written above and the "device_id" that opening the store adds. An empty prefix
  // takes in the whole table and cuts nothing from the keys.
  EXPECT_EQ(every.size(), 7u);
  EXPECT_EQ(every.front().first, "device_id");
}

// A cached statement left in the middle of its rows would keep its read snapshot.
TEST_F(StoreTest, CachedReadsSeeWritesOfOtherConnections) {
  auto store = open();
  ASSERT_TRUE(store.set_setting("a:1", "x"));
  ASSERT_TRUE(store.set_setting("b:1", "x"));
  ASSERT_EQ(store.settings_under("a:").value().size(), 1u);  // stops at "b:1"
  ASSERT_EQ(store.setting("a:1").value(), "x");
  // Written through the plain connection; x'79' is "y". A statement still holding its old snapshot
  // would miss this row in both readings below.
  exec("INSERT INTO meta (key, value) VALUES ('a:2', x'79')");
  EXPECT_EQ(store.settings_under("a:").value().size(), 2u);
  EXPECT_EQ(store.setting("a:2").value(), "y");
}

TEST_F(StoreTest, UpsertingAKnownProjectKeepsOrReplacesItsRemote) {
  struct Case {
    std::optional<std::string> remote;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, "origin-1"},
      {"origin-2", "origin-2"},
  };
  auto store = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote.value_or("(none)"));
    // Forgetting removes the folders and the next line the project's row, so each case starts from
    // nothing. In the first round there is no such project yet, and forgetting it still succeeds.
    ASSERT_TRUE(store.forget_project("p"));
    exec("DELETE FROM projects");
    ASSERT_TRUE(store.upsert_workspace("p", "Old name", "origin-1", "/work/p", 100));
    ASSERT_TRUE(store.upsert_workspace("p", "New name", c.remote, "/work/p", 200));
    EXPECT_EQ(store.projects().value(),
              (std::vector<ProjectRow>{{"p", "New name", c.expected, {{"/work/p", 200}}}}));
    // The second call changes the name and the folder's time to 200 but leaves the time of
    // creation at the first call's 100.
    EXPECT_EQ(scalar("SELECT created_ms FROM projects WHERE id = 'p'"), "100");
  }
}

TEST_F(StoreTest, ProjectsComeByTheirMostRecentFolder) {
  auto store = open();
  ASSERT_TRUE(store.upsert_workspace("one", "One", std::nullopt, "/one/a", 10));
  ASSERT_TRUE(store.upsert_workspace("two", "Two", "git@host:two", "/two", 20));
  ASSERT_TRUE(store.upsert_workspace("one", "One", std::nullopt, "/one/b", 30));
  // A project ranks by its newest folder: "one" has 30 and 10, "two" has 20, so "one" comes first.
  // Its folders are in the same newest-first order.
  EXPECT_EQ(store.projects().value(), (std::vector<ProjectRow>{
                                          {"one", "One", std::nullopt, {{"/one/b", 30}, {"/one/a", 10}}},
                                          {"two", "Two", "git@host:two", {{"/two", 20}}},
                                      }));
}

TEST_F(StoreTest, AFolderRecordedUnderAnotherProjectMoves) {
  auto store = open();
  ASSERT_TRUE(store.upsert_workspace("first", "First", std::nullopt, "/shared", 10));
  ASSERT_TRUE(store.upsert_workspace("second", "Second", std::nullopt, "/shared", 20));
  // The first project has lost its only folder and is no longer listed, yet it carries no mark: a
  // folder that moves away is not a forgotten one.
  EXPECT_EQ(store.projects().value(), (std::vector<ProjectRow>{{"second", "Second", std::nullopt, {{"/shared", 20}}}}));
  EXPECT_EQ(store.forgotten_projects().value(), std::set<std::string>{});
}

TEST_F(StoreTest, ForgettingFoldersMarksTheProjectWhenNoneIsLeft) {
  auto store = open();
  ASSERT_TRUE(store.upsert_workspace("p", "P", std::nullopt, "/a", 10));
  ASSERT_TRUE(store.upsert_workspace("p", "P", std::nullopt, "/b", 20));

  // An unknown folder is not an error; the call succeeds with false and both rows stay.
  EXPECT_EQ(store.forget_workspace("/not recorded").value(), false);
  EXPECT_EQ(count("workspaces"), 2);
  EXPECT_EQ(store.forget_workspace("/a").value(), true);
  EXPECT_EQ(store.forgotten_projects().value(), std::set<std::string>{});
  EXPECT_EQ(store.forget_workspace("/b").value(), true);
  EXPECT_EQ(store.forgotten_projects().value(), std::set<std::string>{"p"});
  EXPECT_EQ(store.projects().value(), std::vector<ProjectRow>{});
  // The mark's value is the single byte 31 in hex, the character "1".
  EXPECT_EQ(scalar("SELECT hex(value) FROM meta WHERE key = 'forgotten:p'"), "31");

  // Recording a folder for the project again lifts the mark.
  ASSERT_TRUE(store.upsert_workspace("p", "P", std::nullopt, "/a", 30));
  EXPECT_EQ(store.forgotten_projects().value(), std::set<std::string>{});
}

TEST_F(StoreTest, ForgettingAProjectForgetsEveryFolderAndKeepsItsRow) {
  auto store = open();
  ASSERT_TRUE(store.upsert_workspace("p", "P", std::nullopt, "/a", 10));
  ASSERT_TRUE(store.upsert_workspace("p", "P", std::nullopt, "/b", 20));
  ASSERT_TRUE(store.upsert_workspace("q", "Q", std::nullopt, "/q", 30));
  ASSERT_TRUE(store.forget_project("p"));
  EXPECT_EQ(count("workspaces"), 1);
  // The rows of both projects stay; only the folders of "p" are gone.
  EXPECT_EQ(count("projects"), 2);
  EXPECT_EQ(store.forgotten_projects().value(), std::set<std::string>{"p"});
}

// The mark's prefix comes off once and only as written: an id may begin with it.
TEST_F(StoreTest, ForgottenProjectsAreTheKeysUnderTheMarkExactly) {
  auto store = open();
  // The key is then "forgotten:forgotten:odd". Taking the prefix off once gives back the id,
  // taking it off repeatedly would give "odd".
  ASSERT_TRUE(store.forget_project("forgotten:odd"));
  ASSERT_TRUE(store.forget_project("plain"));
  // SQLite's LIKE ignores the case of ASCII letters, so a lookup by LIKE would wrongly take this
  // key for a mark.
  ASSERT_TRUE(store.set_setting("Forgotten:other case", "1"));
  ASSERT_TRUE(store.set_setting("forgotten", "1"));
  EXPECT_EQ(store.forgotten_projects().value(), (std::set<std::string>{"forgotten:odd", "plain"}));
}

TEST_F(StoreTest, SharedStreamsOnlyEverPullFurther) {
  auto store = open();
  auto shared = StreamId::new_(), unshared = StreamId::new_();
  ASSERT_TRUE(store.share_stream(shared));
  EXPECT_EQ(store.shared_streams().value(), (std::vector<SharedStream>{{shared, 0}}));
  // The position goes to 7, is not lowered by the 3, and is not set back to 0 when the stream is
  // shared again.
  ASSERT_TRUE(store.set_pulled(shared, 7));
  ASSERT_TRUE(store.set_pulled(shared, 3));
  ASSERT_TRUE(store.share_stream(shared));
  // A position for a stream that is not shared is accepted but adds no row.
  ASSERT_TRUE(store.set_pulled(unshared, 9));
  EXPECT_EQ(store.shared_streams().value(), (std::vector<SharedStream>{{shared, 7}}));

  // One id of the wrong length fails the whole listing, and the error names the column it came
  // from.
  exec("INSERT INTO shared_streams (stream) VALUES (x'0102')");
  auto listed = store.shared_streams();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "malformed stored value in shared_streams.stream");
}

}  // namespace
}  // namespace qv_store
