/*
 * Checks what the relay program answers to its arguments: its texts, its exit status and the agent
 * it starts. One test calls read_command_line directly and one only compares build paths; the
 * others run the built program through run_relay and compare its results with tables of cases or
 * fixed texts. A run's surroundings come from the variables a test passes and the files it has put
 * in its own temporary folder, so that setup has to be finished before run_relay is called.
 */
#include "entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/fake_npx.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell_acp {
namespace {

namespace fs = std::filesystem;
namespace process = qv_git::process;

// A status of -1 means that the program could not be run or ended without an exit code. No case
// expects -1, so either one fails the comparison.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs the built relay in `folder` with the editor's `input`, the data
// folder's settings taken away and `env` set over them.
Ran run_relay(const fs::path& folder, std::vector<std::string> args, const std::string& input = "",
              std::vector<std::pair<std::string, std::string>> env = {}) {
  process::Command command{.program = qv_testing::build::relay, .args = std::move(args)};
  // Left in place, these would let the relay find the data folder of whoever runs the tests, and a
  // name could then be looked up in a real catalog.
  for (const char* name : {"QUORVELL_DATA_DIR", "DRIFTLANE_DATA_DIR", "DATA_DIR", "XDG_DATA_HOME", "HOME"}) {
    command.remove_env(name);
  }
  // Set after the removals, so that a case can bring back a name just taken away, as many do with
  // QUORVELL_DATA_DIR.
  for (auto& [name, value] : env) command.set_env(name, value);
  command.cwd = folder.string();
  command.stdin_ = process::Stdio::pipe;
  auto output = process::run(command, qv_model::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  if (!output) return {};
  return {.status = output->status.code.value_or(-1),
          .out = std::string(output->out.begin(), output->out.end()),
          .err = std::string(output->err.begin(), output->err.end())};
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The unnamed stream closes at the end of this statement, so the whole text is in the file
  // before a relay is started on it.
  std::ofstream(path, std::ios::binary) << text;
}

const std::string kUsageLine = std::string(kUsage) + "\n";
const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})" "\n";
// Compared byte for byte with the relay's output, so the order of the keys and the closing newline
// count too.
const std::string kAnswer = R"({"id":1,"jsonrpc":"2.0","result":{"protocolVersion":1}})" "\n";

std::string unknown(const std::string& name) {
  return "quorvell-acp: unknown agent " + name + "; use claude, codex, gemini, an agent added in the app, or -- <command>\n";
}

TEST(RelayEntry, TheCommandLineIsReadFromItsFirstArgument) {
  const fs::path here = "/work/here";
  EXPECT_EQ(std::get<AgentName>(read_command_line({}, here)).name, "claude");
  EXPECT_EQ(std::get<AgentName>(read_command_line({"codex", "--model", "x"}, here)).name, "codex");
  // A lone -- has no command after it, so it falls through to being an agent name, which main then
  // reports as unknown with status 2.
  EXPECT_EQ(std::get<AgentName>(read_command_line({"--"}, here)).name, "--");
  EXPECT_TRUE(std::holds_alternative<ShowUsage>(read_command_line({"-h", "claude"}, here)));
  EXPECT_EQ(std::get<qv_agent::AgentSpec>(read_command_line({"--", "/bin/agent", "--acp"}, here)),
            (qv_agent::AgentSpec{.program = "/bin/agent", .args = {"--acp"}, .working_folder = here}));
}

TEST(RelayEntry, EachOutcomeHasItsTextAndStatus) {
  qv_testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  const std::string stub = qv_testing::build::stub_agent;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string err;
    std::string out;
  };
  // Status 1 is reached in two ways. A command that cannot start leaves relay() without a status,
  // so it prints the reason and falls back to 1. For the agent ended by a signal the empty error
  // text matters: it shows that the 1 was a status the run gave, as a failed run would have
  // printed a line.
  const std::vector<Case> cases = {
      {"-h", {"-h"}, {}, 0, kUsageLine, ""},
      {"--help with more after it", {"--help", "claude", "x"}, {}, 0, kUsageLine, ""},
      {"a lone --", {"--"}, {{"QUORVELL_DATA_DIR", data.string()}}, 2, unknown("--"), ""},
      {"an unknown name with no data folder", {"nosuch"}, {}, 2, unknown("nosuch"), ""},
      {"an unknown name where the desktop program never ran", {"nosuch"},
       {{"XDG_DATA_HOME", (dir.path() / "never").string()}}, 2, unknown("nosuch"), ""},
      {"a command that cannot start", {"--", (dir.path() / "missing").string()}, {}, 1,
       "quorvell-acp: cannot start the agent: No such file or directory (os error 2)\n", ""},
      {"an agent relayed as it answers", {"--", stub}, {}, 0, "", kAnswer},
      {"an agent's own status", {"--", stub}, {{"STUB_EXIT_ON", "initialize"}}, 3, "", ""},
      {"an agent ended by a signal", {"--", stub}, {{"STUB_EXIT_ON", "initialize"}, {"STUB_END", "signal"}}, 1, "",
       ""},
      // What the agent writes on its standard error passes through as it is.
      {"the agent's own standard error", {"--", stub}, {{"STUB_STDERR_RAW", "agent says\n"}}, 0, "agent says\n",
       kAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = run_relay(dir.path(), c.args, kInitialize, c.env);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(ran.out, c.out);
  }
}

TEST(RelayEntry, ADirectCommandStartsInTheCurrentFolderWithTheRelaysEnvironment) {
  qv_testing::TempDir dir;
  // The path is compared as text with what pwd prints, so links in the temporary folder's path are
  // resolved first.
  const fs::path folder = fs::canonical(dir.path());
  auto ran = run_relay(folder, {"--", "/usr/bin/printenv", "RELAY_MARK"}, "", {{"RELAY_MARK", "kept"}});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "kept\n");
  ran = run_relay(folder, {"--", "/bin/pwd"});
  EXPECT_EQ(ran.out, folder.string() + "\n");
}

// A file that cannot be opened reads as empty text, so a fake npx that was never called shows as a
// mismatch below.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RelayEntry, ABuiltInAgentStartsThroughNpxWithItsFixedPackage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string agent;
  };
  const std::vector<Case> cases = {
      {"no argument", {}, "claude"},
      {"codex, the arguments after its name ignored", {"codex", "--model", "x"}, "codex"},
      {"gemini", {"gemini"}, "gemini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    const fs::path calls = dir.path() / "calls";
    qv_testing::write_fake_npx(bin, qv_testing::build::stub_agent);
    // The fake's folder stands first in PATH, so it is found before an npx installed on the
    // machine.
    auto ran = run_relay(dir.path(), c.args, kInitialize,
                         {{"PATH", bin.string() + ":/usr/bin:/bin"},
                          {"FAKE_NPX_CALLS", calls.string()},
                          {"npm_config_cache", (dir.path() / "cache").string()}});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, kAnswer);
    std::string words;
    // The expected words come from the same AgentSpec::named that the program uses. The test
    // therefore follows a change of package, and checks that the relay starts what is named there,
    // not which package that is.
    const auto agent = qv_agent::AgentSpec::named(c.agent, dir.path());
    ASSERT_TRUE(agent.has_value());
    for (const auto& word : agent->args) words += (words.empty() ? "" : " ") + word;
    EXPECT_EQ(read_file(calls), words + "\n");
  }
}

TEST(RelayEntry, AnAddedAgentIsStartedOrSaysWhyItCannotBeSetUp) {
  qv_testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path ran_marker = dir.path() / "ran";
  qv_testing::HttpServer server;
  server.set("/tool", {.body = "#!/bin/sh\ntouch " + ran_marker.string() + "\n"});
  // The text in sha goes in as it stands before the closing brace: empty, it leaves the checksum
  // field out; otherwise it must begin with its own comma to keep the JSON valid.
  auto binary = [&](const std::string& sha) {
    return R"({"kind":"binary","archive":")" + server.url("/tool") + R"(","cmd":"./tool","args":[],"env":{})" + sha + "}";
  };
  write_file(data / "agents.json",
             R"([{"id":"mine","name":"Mine","launch":{"kind":"command","program":")" +
                 std::string(qv_testing::build::stub_agent) +
                 R"(","args":[],"env":{"STUB_EXIT_ON":"initialize"}}},
                 {"id":"unvouched","name":"Unvouched","registryVersion":"1","launch":)" + binary("") + R"(},
                 {"id":"altered","name":"Altered","registryVersion":"1","launch":)" +
                 binary(R"(,"sha256":")" + std::string(64, '0') + R"(")") + "}]");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The first case ends with 3 only if the env written in agents.json reaches the stub, since the
  // run itself sets nothing but the data folder.
  const std::vector<Case> cases = {
      {"an own agent, the arguments after its name ignored", {"mine", "--ignored"}, 3, ""},
      {"a download with no checksum", {"unvouched"}, 1,
       "quorvell-acp: unvouched cannot be set up: the ACP Registry gives no checksum for Unvouched; it was not "
       "downloaded\n"},
      {"a download whose checksum differs", {"altered"}, 1,
       "quorvell-acp: altered cannot be set up: the download of Altered is not the file the ACP Registry lists (its "
       "checksum differs); nothing was installed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = run_relay(dir.path(), c.args, kInitialize, {{"QUORVELL_DATA_DIR", data.string()}});
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.err, c.err);
  }
  // The served script would create this marker, so its absence shows that neither download was
  // run.
  EXPECT_FALSE(fs::exists(ran_marker));
  // Two agents name this address but it is fetched once: the one without a checksum is refused
  // before any request, the altered one only after its download.
  EXPECT_EQ(server.hits("/tool"), 1);
}

// Only the paths are compared; nothing is started here.
TEST(RelayEntry, TheRelayIsBuiltBesideTheDesktopProgram) {
  EXPECT_EQ(fs::path(qv_testing::build::relay).parent_path(), fs::path(qv_testing::build::program).parent_path());
  EXPECT_EQ(fs::path(qv_testing::build::relay).filename(), "quorvell-acp");
}

}  // namespace
}  // namespace quorvell_acp
