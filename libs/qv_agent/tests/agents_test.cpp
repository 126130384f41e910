/*
 * Checks how the built-in agents are launched and which of them are reported as able to run, using
 * a made-up PATH, home folder and set of keys. The tests of fixed command lines and of JSON output
 * compare returned values and need no such setup. The others share a fixture that points the
 * environment at temporary folders; they place files there first and then ask on_path or agents.
 * Lookups follow the environment as it is at the time of the call, so each change has to be made
 * before the call it is meant for.
 */
#include "qv_agent/agents.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "qv_testing/temp_dir.hpp"
#include "scoped_env.hpp"

namespace qv_agent::agents {
namespace {

namespace fs = std::filesystem;

const std::string kNode = "Needs Node.js: npx must be on the PATH.";
const std::string kCodex = "Sign in first with `codex login`, or set OPENAI_API_KEY.";
const std::string kGemini =
    "Gemini CLI signs in with GEMINI_API_KEY or Vertex AI; Google no longer accepts a personal account from it.";
// Cleared before each fixture test. A key set on the computer running the tests would otherwise
// make codex available, or remove the note from gemini, in rows that expect the opposite.
const char* const kKeys[] = {"OPENAI_API_KEY", "CODEX_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
                             "GOOGLE_GENAI_USE_VERTEXAI"};

// A temporary PATH of "empty" and "bin" folders and an empty home; no keys set.
// The login shell stays off in tests, so lookups see these values.
class AgentSpecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_.path() / "empty");
    fs::create_directories(temp_.path() / "bin");
    fs::create_directories(temp_.path() / "home");
    // The empty folder comes first, so finding a program means going on past a folder that lacks
    // it. With USERPROFILE unset, HOME alone decides where the home folder is.
    env_.set("PATH", (temp_.path() / "empty").string() + ":" + (temp_.path() / "bin").string())
        .set("HOME", (temp_.path() / "home").string())
        .set("USERPROFILE", std::nullopt);
    for (const char* key : kKeys) env_.set(key, std::nullopt);
  }
  // Not executable: only its presence counts.
  void touch(const fs::path& path) {
    // Lets callers name nested files such as home/.codex/auth.json without creating the folders
    // first.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms(0644));
  }
  void put_npx() { touch(temp_.path() / "bin" / "npx"); }

  qv_testing::TempDir temp_;
  testing::ScopedEnv env_;
};

// Names match exactly: a capital letter or a trailing space gives no spec. The package versions
// are part of the expected value, so moving a pin means changing it here as well.
TEST(AgentSpecBuiltInTest, NamesGiveThePinnedNpxCommandLines) {
  struct Case {
    std::string name;
    std::optional<AgentSpec> expected;
  };
  const fs::path folder = "/work/stream";
  const Case cases[] = {
      {"claude", AgentSpec{"npx",
                           {"--yes", "@agentclientprotocol/claude-agent-acp@0.85.1"},
                           {{"CLAUDE_CODE_DISABLE_BACKGROUND_TASKS", "1"}},
                           folder}},
      {"codex", AgentSpec{"npx", {"--yes", "@agentclientprotocol/codex-acp@1.13.1"}, {}, folder}},
      {"gemini", AgentSpec{"npx", {"--yes", "@google/gemini-cli@0.61.0", "--acp"}, {}, folder}},
      {"Claude", std::nullopt},
      {"claude ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AgentSpec::named(c.name, folder), c.expected);
  }
  EXPECT_EQ(AgentSpec::claude(folder), AgentSpec::named("claude", folder));
  // npx puts --yes ahead of the given arguments; it keeps npx from stopping to ask before it
  // installs a package.
  EXPECT_EQ(AgentSpec::npx({"pkg@1", "--flag"}, folder), (AgentSpec{"npx", {"--yes", "pkg@1", "--flag"}, {}, folder}));
}

TEST_F(AgentSpecTest, OnPathLooksForRegularFiles) {
  put_npx();
  fs::create_directories(temp_.path() / "bin" / "a-folder");
  touch(temp_.path() / "here" / "tool");
  // A link to a regular file counts as that file, which the "linked" row relies on.
  fs::create_symlink(temp_.path() / "bin" / "npx", temp_.path() / "bin" / "linked");
  struct Case {
    std::string program;
    bool expected;
  };
  const Case cases[] = {
      {"npx", true},
      {"linked", true},
      {"missing", false},
      {"", false},
      {"a-folder", false},
      {"here/tool", true},       // relative to the current folder
      {"elsewhere/npx", false},  // a folder part never searches the PATH
      {"./npx", false},
      {(temp_.path() / "bin" / "npx").string(), true},
      {(temp_.path() / "bin").string(), false},
  };
  // The current folder belongs to the whole process, so it is restored after the loop. The loop
  // uses EXPECT, which carries on after a failure; an ASSERT would return early and leave later
  // tests in the temporary folder.
  fs::path saved = fs::current_path();
  fs::current_path(temp_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(on_path(c.program), c.expected);
  }
  fs::current_path(saved);

  // An unset PATH finds nothing; no default search path takes its place.
  env_.set("PATH", std::nullopt);
  EXPECT_FALSE(on_path("npx"));
}

TEST_F(AgentSpecTest, TheListSaysWhatCanRunAndWhyNot) {
  using Entry = std::pair<bool, std::optional<std::string>>;  // available, note
  struct Case {
    std::string what;
    bool npx;
    bool codex_auth_file;
    std::vector<std::pair<std::string, std::string>> vars;
    Entry claude, codex, gemini;
  };
  // A missing npx outweighs everything else, keys included. With npx, claude is available, codex
  // also needs a key or its auth file, and gemini is available either way but carries a note until
  // a key is set. A variable set to an empty string counts as unset, while the text "false" still
  // counts as set.
  const Case cases[] = {
      {"no npx, whatever the keys", false, true, {{"OPENAI_API_KEY", "k"}, {"GEMINI_API_KEY", "g"}},
       {false, kNode}, {false, kNode}, {false, kNode}},
      {"npx and nothing else", true, false, {}, {true, {}}, {false, kCodex}, {true, kGemini}},
      {"codex auth file", true, true, {}, {true, {}}, {true, {}}, {true, kGemini}},
      {"empty OpenAI key, a Codex key", true, false, {{"OPENAI_API_KEY", ""}, {"CODEX_API_KEY", "c"}},
       {true, {}}, {true, {}}, {true, kGemini}},
      {"OpenAI key", true, false, {{"OPENAI_API_KEY", "k"}}, {true, {}}, {true, {}}, {true, kGemini}},
      {"empty keys count for nothing", true, false,
       {{"OPENAI_API_KEY", ""}, {"CODEX_API_KEY", ""}, {"GEMINI_API_KEY", ""}},
       {true, {}}, {false, kCodex}, {true, kGemini}},
      {"Google key after an empty Gemini key", true, false, {{"GEMINI_API_KEY", ""}, {"GOOGLE_API_KEY", "g"}},
       {true, {}}, {false, kCodex}, {true, {}}},
      {"Vertex switch set to false", true, false, {{"GOOGLE_GENAI_USE_VERTEXAI", "false"}},
       {true, {}}, {false, kCodex}, {true, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows share one temporary folder, so what an earlier row placed has to go first. Removing
    // something that is not there is no error.
    fs::remove(temp_.path() / "bin" / "npx");
    fs::remove_all(temp_.path() / "home" / ".codex");
    if (c.npx) put_npx();
    if (c.codex_auth_file) touch(temp_.path() / "home" / ".codex" / "auth.json");
    // Lives for one row: the second row expects codex without a key although the first one set
    // OPENAI_API_KEY.
    testing::ScopedEnv env;
    for (const auto& [name, value] : c.vars) env.set(name, value);

    auto entry = [](std::string id, std::string name, const Entry& expected) {
      return AgentChoice{std::move(id), std::move(name), "built-in", expected.first, expected.second};
    };
    // Comparing the whole list also fixes its order, which the next test depends on when it takes
    // index 1 as codex.
    EXPECT_EQ(agents(), (std::vector<AgentChoice>{entry("claude", "Claude", c.claude),
                                                  entry("codex", "Codex", c.codex),
                                                  entry("gemini", "Gemini", c.gemini)}));
  }
}

TEST_F(AgentSpecTest, TheCodexAuthFileIsLookedForInUserProfileWithoutHome) {
  // Without npx codex would be unavailable whatever the auth file says.
  put_npx();
  touch(temp_.path() / "profile" / ".codex" / "auth.json");
  env_.set("HOME", std::nullopt).set("USERPROFILE", (temp_.path() / "profile").string());
  EXPECT_TRUE(agents()[1].available);
  // The file is still there; with neither variable naming a home it is no longer found.
  env_.set("USERPROFILE", std::nullopt);
  EXPECT_FALSE(agents()[1].available);
}

// The dumped text is compared, so key order matters, and a missing note must appear as null and
// not be left out.
TEST(AgentSpecJsonTest, ChoicesKeepTheirKeyOrderAndANullNote) {
  EXPECT_EQ(to_json(AgentChoice{"codex", "Codex", "built-in", false, "Sign in."}).dump(),
            R"({"id":"codex","name":"Codex","source":"built-in","available":false,"note":"Sign in."})");
  EXPECT_EQ(to_json(AgentChoice{"claude", "Claude", "built-in", true, std::nullopt}).dump(),
            R"({"id":"claude","name":"Claude","source":"built-in","available":true,"note":null})");
}

}  // namespace
}  // namespace qv_agent::agents
