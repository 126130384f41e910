/*
 * Drives the agent catalog through a temporary data folder and compares exact results: the bytes
 * of agents.json, ids, start specs, notes and error texts. Most tests save or write a list, call
 * the catalog and then look at both its answer and the disk. The free helpers build agents for
 * each launch kind, while the fixture supplies the folders, the PATH and the catalog under test.
 * Since that one catalog object sees files change beneath it within a test, it has to read the
 * list afresh on each call. The last tests check folder names, command lines and parsing without
 * the fixture.
 */
#include "qv_agent/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "qv_model/utf8.hpp"
#include "qv_testing/file_modes.hpp"
#include "qv_testing/temp_dir.hpp"
#include "scoped_env.hpp"

namespace qv_agent::catalog {
namespace {

namespace fs = std::filesystem;

// A downloaded agent nobody gave a checksum for is never fetched.
const std::string kUncheckedError = "the ACP Registry gives no checksum for Gone Agent; it was not downloaded";

// Builds an agent the user added by hand. Having no registry version is what sets it apart: it is
// saved as null, and the install folder is then called "own" in place of a version.
AddedAgent own(std::string id, std::string name, std::string program, std::vector<std::string> args = {},
               Environment env = {}) {
  return {std::move(id), std::move(name), std::nullopt,
          Launch{Command{std::move(program), std::move(args), std::move(env)}}};
}

// Takes a finished Launch, so the same helper serves npx, uvx and binary agents; the version is a
// separate text and need not match the one inside the package name.
AddedAgent from_registry(std::string id, std::string name, std::string version, Launch launch) {
  return {std::move(id), std::move(name), std::move(version), std::move(launch)};
}

Launch npx(std::string package, std::vector<std::string> args = {}, Environment env = {}) {
  return {Npx{std::move(package), std::move(args), std::move(env)}};
}
Launch uvx(std::string package, std::vector<std::string> args = {}) { return {Uvx{std::move(package), args, {}}}; }
// The checksum defaults to none. Such an agent can still start from a file already in its install
// folder, but start_spec returns an error when that file is absent.
Launch binary(std::string cmd, std::vector<std::string> args = {}, std::optional<std::string> sha256 = {}) {
  return {Binary{"https://example.test/tool.tar.gz", std::move(cmd), std::move(args), {}, std::move(sha256)}};
}

// A data folder that does not exist yet, a PATH of one empty folder of our own
// and an empty home; the login shell stays off in tests.
class CatalogTest : public ::testing::Test {
 protected:
  // Only bin and home are created. The data folder stays absent, so tests also cover the first
  // save into a folder that has yet to be made.
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(temp_.path() / "home");
    env_.set("PATH", bin().string()).set("HOME", (temp_.path() / "home").string()).set("USERPROFILE", std::nullopt);
  }

  fs::path data() const { return temp_.path() / "data"; }
  fs::path bin() const { return temp_.path() / "bin"; }
  fs::path file() const { return data() / "agents.json"; }

  // Creates the parent folders and replaces any earlier content. Binary mode keeps the bytes as
  // given, and the temporary stream closes at the end of its statement, so the text is on disk
  // before the caller goes on.
  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
  // proves that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The file gets no execute permission; the lookups tested here go by its presence in the folder.
  void put_on_path(const std::string& program) { write(bin() / program, "#!/bin/sh\n"); }
  // ASSERT_TRUE returns only from this helper. After a failed save the test is marked as failed,
  // but its body carries on.
  void save(const std::vector<AddedAgent>& agents) { ASSERT_TRUE(catalog_.save(agents).has_value()); }

  // Members are built in the order they are declared, and the initializer of catalog_ calls
  // data(), which reads temp_. Keep temp_ above it.
  qv_testing::TempDir temp_;
  testing::ScopedEnv env_;
  AgentCatalog catalog_{data()};
};

// Reading is all or nothing: one bad entry gives an empty list, not the entries that could be
// read. Unknown keys and a missing version, args or env are accepted.
TEST_F(CatalogTest, OnlyAWholeWellFormedListIsRead) {
  // A complete entry with id "a", used as a building block. The loop asks to start "a" in each
  // case, so the id matters.
  const std::string good = R"({"id":"a","name":"A","registryVersion":null,
      "launch":{"kind":"command","program":"a","args":[],"env":{}}})";
  struct Case {
    std::string what;
    std::optional<std::string> text;  // none: no file
    std::vector<std::string> ids;
  };
  // In the case that is not UTF-8, the stray byte goes in after the first ten characters,
  // {"id":"a", and so sits just before the name key.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"empty file", "", {}},
      {"empty list", "[]", {}},
      {"two agents in file order", "[" + good + R"(,{"id":"b","name":"B","registryVersion":"1",
          "launch":{"kind":"npx","package":"b@1","args":["x"],"env":{"K":"v"}}}])",
       {"a", "b"}},
      {"missing version and unknown keys", R"([{"id":"c","name":"C","extra":1,
          "launch":{"kind":"binary","archive":"u","cmd":"./c","args":[],"env":{},"note":"x"}}])",
       {"c"}},
      {"an entry without args and env has none", "[" + good + R"(,{"id":"b","name":"B",
          "launch":{"kind":"uvx","package":"b"}}])",
       {"a", "b"}},
      {"a key given twice", R"([{"id":"a","id":"b","name":"A","launch":{"kind":"command","program":"a",
          "args":[],"env":{}}}])",
       {}},
      {"unknown launch kind", R"([{"id":"a","name":"A","launch":{"kind":"pip","package":"a","args":[],"env":{}}}])",
       {}},
      {"environment value not a text", R"([{"id":"a","name":"A","launch":{"kind":"command","program":"a",
          "args":[],"env":{"K":1}}}])",
       {}},
      {"not UTF-8", "[" + good.substr(0, 10) + "\xff" + good.substr(10) + "]", {}},
      {"an object", good, {}},
      {"cut short", "[" + good, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous case wrote; without this, the cases would depend on their order
    // and "no file" could find an old list.
    fs::remove_all(data());
    if (c.text) write(file(), *c.text);
    std::vector<std::string> ids;
    for (const auto& agent : catalog_.added()) ids.push_back(agent.id);
    EXPECT_EQ(ids, c.ids);
    // There are two layers here: the outer result says whether the lookup worked, the inner
    // optional whether the agent was found. A list that does not read counts as "not found", not
    // as an error.
    auto started = catalog_.start_spec("a", "/work");
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->has_value(), std::find(c.ids.begin(), c.ids.end(), "a") != c.ids.end());
  }
}

TEST_F(CatalogTest, SavedListsHaveTheFixedLayoutAndReadBack) {
  // The environment is given as b, B, a and is expected in the file as B, a, b, which is byte
  // order: capitals sort before small letters. Only the binary with a checksum gets a sha256 key;
  // the other has none, not a null.
  const std::vector<AddedAgent> agents = {
      from_registry("pkg", "Pkg", "1.0.0", npx("@scope/pkg@1.0.0", {"--acp"}, {{"b", "2"}, {"B", "1"}, {"a", "3"}})),
      from_registry("tool", "Tool", "2.1", binary("./bin/tool", {}, "ABC123")),
      from_registry("bare", "Bare", "3", binary("bare")),
      own("own-mine", "Mine \"quoted\"", "/opt/mine", {"--x", "é"}),
  };
  save(agents);
  // Compared byte for byte: two-space indent, fixed key order, empty args and env written out, "é"
  // left unescaped and no newline at the end.
  EXPECT_EQ(read(file()), R"([
  {
    "id": "pkg",
    "name": "Pkg",
    "registryVersion": "1.0.0",
    "launch": {
      "kind": "npx",
      "package": "@scope/pkg@1.0.0",
      "args": [
        "--acp"
      ],
      "env": {
        "B": "1",
        "a": "3",
        "b": "2"
      }
    }
  },
  {
    "id": "tool",
    "name": "Tool",
    "registryVersion": "2.1",
    "launch": {
      "kind": "binary",
      "archive": "https://example.test/tool.tar.gz",
      "cmd": "./bin/tool",
      "args": [],
      "env": {},
      "sha256": "ABC123"
    }
  },
  {
    "id": "bare",
    "name": "Bare",
    "registryVersion": "3",
    "launch": {
      "kind": "binary",
      "archive": "https://example.test/tool.tar.gz",
      "cmd": "bare",
      "args": [],
      "env": {}
    }
  },
  {
    "id": "own-mine",
    "name": "Mine \"quoted\"",
    "registryVersion": null,
    "launch": {
      "kind": "command",
      "program": "/opt/mine",
      "args": [
        "--x",
        "é"
      ],
      "env": {}
    }
  }
])");
  EXPECT_EQ(catalog_.added(), agents);
  // The part file exists only while a save is under way, so none may remain after a successful
  // one.
  EXPECT_FALSE(fs::exists(data() / "agents.json.part"));
  EXPECT_EQ(qv_testing::mode_of(file()), 0600u) << "it names the user's own programs and their settings";

  save({});
  EXPECT_EQ(read(file()), "[]");
}

TEST_F(CatalogTest, AFailedSaveLeavesTheOldList) {
  save({own("own-a", "A", "a")});
  const std::string before = read(file());

  // A folder where the part file belongs makes opening it for writing fail. The folder inside it
  // keeps a plain remove from clearing the way.
  fs::create_directories(data() / "agents.json.part" / "in-the-way");
  auto saved = catalog_.save({});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), CatalogError::Kind::Io);
  EXPECT_EQ(saved.error().text(), "Is a directory (os error 21)");
  // The old list must survive to the byte, so a save may not touch agents.json before the new text
  // has been written.
  EXPECT_EQ(read(file()), before);

  // A later save writes over a leftover part file.
  fs::remove_all(data() / "agents.json.part");
  write(data() / "agents.json.part", "left over from a crash");
  save({});
  EXPECT_EQ(read(file()), "[]");

  // This data folder would lie beneath agents.json, a regular file, so it cannot be created. Only
  // the form of the message is checked, not the error number.
  AgentCatalog under_a_file{file() / "data"};
  auto blocked = under_a_file.save({});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().text().find("(os error "), std::string::npos) << blocked.error().text();
}

TEST_F(CatalogTest, AChangeKeepsAListThatDoesNotReadAside) {
  // Valid JSON, but the entry has no launch, so the list does not read.
  const std::string damaged = R"([{"id":"mine","name":"Mine"}])";
  write(file(), damaged);
  EXPECT_TRUE(catalog_.added().empty());

  auto added = catalog_.add_own({.name = "New", .program = "new"});
  ASSERT_TRUE(added.has_value()) << added.error().text();
  // The change starts from an empty list, and the old bytes are kept under another name so that
  // the user's entries are not lost.
  EXPECT_EQ(read(data() / "agents.json.unreadable"), damaged);
  EXPECT_EQ(catalog_.added(), std::vector{*added});

  // A list that reads is simply replaced.
  ASSERT_TRUE(catalog_.add_own({.name = "Other", .program = "other"}).has_value());
  // Had the second add put its readable predecessor aside too, this file would now hold the list
  // with "New" instead of the damaged text.
  EXPECT_EQ(read(data() / "agents.json.unreadable"), damaged);
  EXPECT_EQ(catalog_.added().size(), 2u);
}

// The id is matched exactly, first against the built-ins, then down the saved list. So a saved
// "claude" cannot replace the built-in one, the first of two equal ids wins, and "Own-x" does not
// find "own-x".
TEST_F(CatalogTest, SpecStartsBuiltInsFirstThenAddedAgents) {
  const fs::path work = "/work/stream";
  const auto installed = from_registry("bin", "Bin", "1.0", binary("././bin/tool", {"--acp"}));
  save({
      own("claude", "Not Claude", "/opt/impostor"),
      own("own-x", "X", "/opt/x", {"--a"}, {{"B", "2"}, {"A", "1"}}),
      from_registry("node-one", "Node One", "1", npx("node-one@1", {"--acp"}, {{"K", "v"}})),
      from_registry("uv-one", "Uv One", "2", uvx("uv-one@2", {"acp"})),
      installed,
      from_registry("gone", "Gone Agent", "1", binary("./gone")),
      own("twice", "First", "first"),
      own("twice", "Second", "second"),
  });
  // The leading "./" parts of the cmd are dropped: "././bin/tool" becomes bin/tool under the
  // install folder. Creating that file is what lets "bin" start although it has no checksum, while
  // "gone" has neither file nor checksum.
  const fs::path program = catalog_.install_dir(installed) / "bin" / "tool";
  write(program, "#!/bin/sh\n");

  // The expected value has three forms: a spec, an empty optional for an unknown id, and an error
  // for an agent that is known but cannot be started.
  struct Case {
    std::string id;
    CatalogResult<std::optional<AgentSpec>> expected;
  };
  // The npx spec gets --yes ahead of the package so that npx does not stop to ask before
  // installing; uvx takes the package first.
  const Case cases[] = {
      {"claude", AgentSpec::named("claude", work)},
      {"own-x", AgentSpec{"/opt/x", {"--a"}, {{"A", "1"}, {"B", "2"}}, work}},
      {"node-one", AgentSpec{"npx", {"--yes", "node-one@1", "--acp"}, {{"K", "v"}}, work}},
      {"uv-one", AgentSpec{"uvx", {"uv-one@2", "acp"}, {}, work}},
      {"bin", AgentSpec{program.string(), {"--acp"}, {}, work}},
      {"gone", std::unexpected(CatalogError::install(kUncheckedError))},
      {"twice", AgentSpec{"first", {}, {}, work}},
      {"nobody", std::nullopt},
      {"Own-x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(catalog_.start_spec(c.id, work), c.expected);
  }
  EXPECT_EQ(catalog_.start_spec("gone", work).error().text(), kUncheckedError);
}

// The name is lower-cased, runs of anything but ASCII letters and digits become one dash, and
// dashes at the ends go. "C++ Builder 2" thus gives c-builder-2, then own-c-builder-2. A name with
// nothing left becomes "agent", and a taken id gets -2, -3 and so on. The prefix keeps an own
// "claude" apart from the built-in id.
TEST_F(CatalogTest, OwnAgentIdsComeFromTheirNames) {
  struct Case {
    std::string name;
    std::string id;
  };
  // In order: each add sees the ones before it.
  const Case cases[] = {
      {"My Tool!", "own-my-tool"},
      {"My Tool!", "own-my-tool-2"},
      {"my  tool", "own-my-tool-3"},
      {"+++", "own-agent"},
      {"!!!", "own-agent-2"},
      {"Café Bot", "own-caf-bot"},
      {"ÉCOLE", "own-cole"},
      {"  Spaced Out\t", "own-spaced-out"},
      {"C++ Builder 2", "own-c-builder-2"},
      {"\xE2\x84\xAA" "elvin", "own-kelvin"},  // the Kelvin sign lower-cases to an ASCII "k"
      {"\xC4\xB0z", "own-i-z"},                // the dotted capital I gives "i" and a combining dot
      {"claude", "own-claude"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No id is given, which asks for a new agent. Name and program are trimmed, while the spaces
    // in arguments and environment values may be meant and must be kept.
    auto added = catalog_.add_own({.name = c.name, .program = " run ", .args = {" a "}, .env = {{"K", " v "}}});
    ASSERT_TRUE(added.has_value()) << added.error().text();
    EXPECT_EQ(*added, own(c.id, std::string(qv_model::utf8::trim(c.name)), "run", {" a "}, {{"K", " v "}}));
    ids.push_back(c.id);
  }
  std::vector<std::string> stored;
  for (const auto& agent : catalog_.added()) stored.push_back(agent.id);
  // New agents go to the end of the list, so the stored order is the order of the adds.
  EXPECT_EQ(stored, ids);
}

// A given id asks for an edit, and it must name a saved agent without a registry version. Unknown
// ids and registry agents get the same refusal.
TEST_F(CatalogTest, OwnAgentsAreEditedInPlaceAndOnlyOwnOnes) {
  save({own("own-a", "A", "a"), from_registry("reg", "Reg", "1", npx("reg@1")), own("own-b", "B", "b")});
  const std::string before = read(file());

  struct Failure {
    OwnAgent own;
    std::string text;
  };
  // Name and command count as missing when they hold only white space, because they are checked
  // after trimming.
  const Failure failures[] = {
      {{.name = " \t", .program = "x"}, "an agent needs a name and a command"},
      {{.name = "Name", .program = "\n"}, "an agent needs a name and a command"},
      {{.id = "ghost", .name = "Ghost", .program = "g"}, "ghost is not an agent of your own"},
      {{.id = "reg", .name = "Reg", .program = "r"}, "reg is not an agent of your own"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    auto added = catalog_.add_own(f.own);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().text(), f.text);
  }
  // Refused changes leave the file as it was, byte for byte.
  EXPECT_EQ(read(file()), before);

  // The id stays own-a although the name changes, and the agent keeps its first place in the list.
  // Deriving the id again would break whatever refers to the agent by it.
  auto edited = catalog_.add_own({.id = "own-a", .name = " Renamed ", .program = "/bin/new", .args = {"-v"}});
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(catalog_.added(), (std::vector{own("own-a", "Renamed", "/bin/new", {"-v"}),
                                           from_registry("reg", "Reg", "1", npx("reg@1")), own("own-b", "B", "b")}));
}

TEST_F(CatalogTest, RemovalDeletesTheAgentWithAllItsFolders) {
  save({own("own-x", "X", "x"), from_registry("reg/1", "Reg", "1.0", binary("./t")), own("..", "Dots", "d")});
  // These folders use the safe form of each id: "reg/1" becomes reg_1 and ".." becomes "_". The
  // 0.9 folder stands for an older version that the saved list no longer names.
  write(data() / "agents" / "own-x" / "own" / "keep", "");
  write(data() / "agents" / "reg_1" / "1.0" / "t", "");
  write(data() / "agents" / "reg_1" / "0.9" / "t", "");
  write(data() / "agents" / "_" / "own" / "d", "");

  ASSERT_TRUE(catalog_.remove("reg/1").has_value());
  EXPECT_EQ(catalog_.added(), (std::vector{own("own-x", "X", "x"), own("..", "Dots", "d")}));
  // The whole folder of the id goes, with both versions in it, not just the install folder of the
  // current one.
  EXPECT_FALSE(fs::exists(data() / "agents" / "reg_1"));
  EXPECT_TRUE(fs::exists(data() / "agents" / "own-x" / "own" / "keep"));

  // An id of dots never reaches outside its own folder.
  ASSERT_TRUE(catalog_.remove("..").has_value());
  EXPECT_FALSE(fs::exists(data() / "agents" / "_"));
  EXPECT_TRUE(fs::exists(data() / "agents" / "own-x" / "own" / "keep"));
  // Used as it stands, ".." would turn agents/.. into the data folder itself, and removing that
  // would take agents.json with it.
  EXPECT_TRUE(fs::exists(file()));

  const std::string before = read(file());
  // Removing an unknown id succeeds and changes nothing, so a repeated removal does no harm.
  ASSERT_TRUE(catalog_.remove("ghost").has_value());
  EXPECT_EQ(read(file()), before);

  // Removal must not create the data folder as a side effect.
  AgentCatalog empty{temp_.path() / "nothing-here"};
  ASSERT_TRUE(empty.remove("ghost").has_value());
  EXPECT_FALSE(fs::exists(temp_.path() / "nothing-here"));
}

// ASCII letters, digits, dots, dashes and underscores stay; any other character becomes one
// underscore. It counts characters, not bytes, so "日本" gives two. Empty names and names of dots
// alone become "_", since "." and ".." would mean other folders. Different texts can share a
// result: "a/b" and "a b" both give a_b.
TEST(CatalogNamesTest, SafeNamesAreSingleFolderNames) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", "_"},           {".", "_"},           {"..", "_"},        {"...", "_"},
      {"a/b", "a_b"},      {"1.2.0", "1.2.0"},   {"v1_x-2", "v1_x-2"}, {"a b", "a_b"},
      {"café", "caf_"},    {"日本", "__"},        {"\xff", "_"},      {".hidden", ".hidden"},
      {"../x", ".._x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(safe_name(c.text), c.expected);
  }
}

// Id and version are made safe separately, so a slash in either cannot add a folder level:
// "1.0/beta" becomes the single folder 1.0_beta.
TEST(CatalogNamesTest, InstallFoldersAreIdThenVersion) {
  AgentCatalog catalog{"/data"};
  EXPECT_EQ(catalog.install_dir(own("own-x", "X", "x")), fs::path("/data/agents/own-x/own"));
  EXPECT_EQ(catalog.install_dir(from_registry("some/agent", "A", "1.0/beta", npx("a"))),
            fs::path("/data/agents/some_agent/1.0_beta"));
}

// Readiness depends on the launch kind: npx and uvx agents need their runner on the PATH, a binary
// is available even before its download but carries a note, and an own program must be found.
TEST_F(CatalogTest, ReadinessSaysWhatIsMissing) {
  const std::string uv_note =
      "Needs uv: uvx must be on the PATH (https://docs.astral.sh/uv/getting-started/installation/).";
  const auto present = from_registry("bin", "Bin", "1", binary("./bin/tool"));
  // Only version 1 gets its file. The "not downloaded" case uses version 2 of the same id, whose
  // install folder does not exist.
  write(catalog_.install_dir(present) / "bin" / "tool", "");
  // Lies outside the PATH folder, so it can be found only through its full path.
  const fs::path absolute = temp_.path() / "tools" / "mine";
  write(absolute, "");

  struct Case {
    std::string what;
    AddedAgent agent;
    std::vector<std::string> on_path;
    Readiness expected;
  };
  const Case cases[] = {
      {"npx missing", from_registry("n", "N", "1", npx("n")), {"uvx"},
       {false, "Needs Node.js: npx must be on the PATH."}},
      {"npx found", from_registry("n", "N", "1", npx("n")), {"npx"}, {true, std::nullopt}},
      {"uvx missing", from_registry("u", "U", "1", uvx("u")), {"npx"}, {false, uv_note}},
      {"uvx found", from_registry("u", "U", "1", uvx("u")), {"uvx"}, {true, std::nullopt}},
      {"program not downloaded", from_registry("bin", "Bin", "2", binary("./bin/tool")), {},
       {true, "Downloads again when it next starts."}},
      {"program downloaded", present, {}, {true, std::nullopt}},
      {"own program on the PATH", own("o", "O", "mytool"), {"mytool"}, {true, std::nullopt}},
      {"own program missing", own("o", "O", "mytool"), {},
       {false, "mytool is not found: change it under More agents."}},
      {"own program at a path", own("o", "O", absolute.string()), {}, {true, std::nullopt}},
      {"a path is never sought on the PATH", own("o", "O", "/nowhere/mytool"), {"mytool"},
       {false, "/nowhere/mytool is not found: change it under More agents."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the PATH folder so that a runner from the previous case cannot satisfy this one.
    // PATH itself keeps naming the same folder.
    fs::remove_all(bin());
    fs::create_directories(bin());
    for (const auto& program : c.on_path) put_on_path(program);
    EXPECT_EQ(catalog_.readiness(c.agent), c.expected);
  }
}

// With nothing saved, the choices equal the built-in list exactly. Saved agents follow in file
// order, marked "own" or "registry", and unavailable ones stay in the list with a note saying why.
TEST_F(CatalogTest, ChoicesAreTheBuiltInsThenTheAddedAgents) {
  EXPECT_EQ(catalog_.choices(), agents::agents());
  EXPECT_TRUE(catalog_.added_views().empty());

  // Must come before choices() is called, or the npx agent would be reported as unavailable.
  put_on_path("npx");
  save({own("own-x", "X", "missing-tool"), from_registry("reg", "Reg", "1", npx("reg@1"))});
  auto expected = agents::agents();
  expected.push_back({"own-x", "X", "own", false, "missing-tool is not found: change it under More agents."});
  expected.push_back({"reg", "Reg", "registry", true, std::nullopt});
  EXPECT_EQ(catalog_.choices(), expected);
}

// Program and args are filled only for own agents; registry agents show null and an empty list
// there, though their arguments do appear in the command text. "needs" names the runtime only
// while it is missing: "node" without npx, null once uvx is found.
TEST_F(CatalogTest, AddedViewsShowEveryKind) {
  put_on_path("uvx");
  put_on_path("tool");
  const auto downloaded = from_registry("bin", "Bin", "1", binary("./bin/tool", {"--acp"}));
  save({
      from_registry("n", "N", "1", npx("n@1", {"--acp"}, {{"Z", "1"}, {"A", "2"}})),
      from_registry("u", "U", "2", uvx("u@2")),
      downloaded,
      own("own-t", "T", "tool", {"-v", "x"}, {{"K", "v"}}),
  });
  // The temporary path differs from run to run, so it is spliced into the expected text. The
  // command shows this path even though the binary has not been downloaded.
  const std::string install = catalog_.install_dir(downloaded).string();
  std::vector<std::string> lines;
  for (const auto& view : catalog_.added_views()) lines.push_back(to_json(view).dump());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"id":"n","name":"N","source":"registry","registryVersion":"1",)"
                       R"("command":"npx --yes n@1 --acp","program":null,"args":[],"env":{"A":"2","Z":"1"},)"
                       R"("available":false,"note":"Needs Node.js: npx must be on the PATH.","needs":"node"})",
                       R"({"id":"u","name":"U","source":"registry","registryVersion":"2",)"
                       R"("command":"uvx u@2","program":null,"args":[],"env":{},)"
                       R"("available":true,"note":null,"needs":null})",
                       R"({"id":"bin","name":"Bin","source":"registry","registryVersion":"1",)"
                       R"("command":")" + install + R"(/bin/tool --acp","program":null,"args":[],"env":{},)"
                       R"("available":true,"note":"Downloads again when it next starts.","needs":null})",
                       R"({"id":"own-t","name":"T","source":"own","registryVersion":null,)"
                       R"("command":"tool -v x","program":"tool","args":["-v","x"],"env":{"K":"v"},)"
                       R"("available":true,"note":null,"needs":null})",
                   }));
}

// Only a binary uses the folder; the other kinds ignore it. Without a folder, the binary's cmd is
// shown with its leading "./" removed.
TEST(CatalogLaunchTest, CommandLinesPerKind) {
  struct Case {
    std::string what;
    Launch launch;
    std::optional<fs::path> folder;
    // None keeps the launch's own arguments, while a list replaces them, even an empty one: binary
    // "tool" with {"a"} and an empty list gives just /f/tool. The package and --yes are not part
    // of what is replaced.
    std::optional<std::vector<std::string>> args;
    std::string expected;
  };
  const Case cases[] = {
      {"npx", npx("@s/p@1", {"--acp"}), "/ignored", std::nullopt, "npx --yes @s/p@1 --acp"},
      {"npx, other arguments", npx("@s/p@1", {"--acp"}), std::nullopt, std::vector<std::string>{"login"},
       "npx --yes @s/p@1 login"},
      {"uvx", uvx("p@1", {"acp"}), std::nullopt, std::nullopt, "uvx p@1 acp"},
      {"binary in its folder", binary("././bin/tool", {"a"}), "/f", std::nullopt, "/f/bin/tool a"},
      {"binary without a folder", binary("./tool"), std::nullopt, std::nullopt, "tool"},
      {"binary, no arguments at all", binary("tool", {"a"}), "/f", std::vector<std::string>{}, "/f/tool"},
      {"command", Launch{Command{"my-agent", {"--stdio"}, {}}}, "/ignored", std::nullopt, "my-agent --stdio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.launch.command_line(c.folder, c.args), c.expected);
  }
}

// Missing, repeated and wrongly typed fields are errors; the integer 2 is not turned into the text
// "2". Unknown keys are ignored, args and env may be left out, and a null id means the same as no
// id, that is, a new agent.
TEST(CatalogOwnAgentTest, TheWindowsDescriptionReadsStrictly) {
  struct Case {
    std::string text;
    std::expected<OwnAgent, std::string> expected;
  };
  const Case cases[] = {
      {R"({"name":"N","program":"p"})", OwnAgent{.name = "N", .program = "p"}},
      {R"({"id":"own-x","name":"N","program":"p","args":["a"],"env":{"K":"v"},"extra":1})",
       OwnAgent{.id = "own-x", .name = "N", .program = "p", .args = {"a"}, .env = {{"K", "v"}}}},
      {R"({"id":null,"name":"N","program":"p"})", OwnAgent{.name = "N", .program = "p"}},
      {R"({"program":"p"})", std::unexpected("missing field `name`")},
      {R"({"name":"N"})", std::unexpected("missing field `program`")},
      {R"("x")", std::unexpected("invalid type: string \"x\", expected struct OwnAgent")},
      {R"({"name":"N","program":"p","args":"a"})", std::unexpected("invalid type: string \"a\", expected a sequence")},
      {R"({"name":"N","program":"p","env":{"K":2}})", std::unexpected("invalid type: integer `2`, expected a string")},
      {R"({"name":"N","name":"M","program":"p"})", std::unexpected("duplicate field `name`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OwnAgent::parse(c.text), c.expected);
  }
}

}  // namespace
}  // namespace qv_agent::catalog
