// The agent catalog's commands: the registry's list, adding, changing and
// removing agents, trying them and opening their sign-in in a terminal.

#include <gtest/gtest.h>

#include <thread>

#include "commands/commands_fixture.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/scoped_env.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;
using testing::write_file;
namespace fs = std::filesystem;

class CommandsAgents : public CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    fs::create_directories(bin());
    env_.set("QUORVELL_ACP_REGISTRY", server_.url("/registry.json"))
        .set("QUORVELL_LOGIN_SHELL", "off")
        .set("TERMINAL", std::nullopt)
        .set("PATH", bin().string() + ":/usr/bin:/bin");
  }
  fs::path bin() const { return tools_.path() / "bin"; }
  fs::path agents_file() const { return data_.path() / "agents.json"; }
  // A stand-in program on the PATH that writes its arguments, one a line, to `said`.
  void recorder(const std::string& name, const fs::path& said) {
    // Quoting "$@" keeps an argument with spaces on one line, which lets a test see where one
    // argument ends and the next begins. The file is overwritten on each run.
    write_file(bin() / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + said.string() + "'\n");
    fs::permissions(bin() / name, fs::perms::owner_all);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The terminal is not waited for: what it was given shows once its script ran.
  static std::string read_when_written(const fs::path& path) {
    // Waits at most 200 times 25 ms, about 5 seconds. The shell creates the file before printf
    // fills it, so a further 50 ms is left for the text to arrive.
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string text = read(path);
    // Removed so that the next call waits for a new file instead of reading the old one.
    fs::remove(path);
    return text;
  }

  qv_testing::TempDir tools_;
  qv_testing::ScopedEnv env_;
  qv_testing::HttpServer server_;
  // The agent choices that adding and removing answer with. An added agent does not show up in
  // them here, so the tests look in the registry's answer or in agents.json to see that it was
  // stored.
  const Json fake_choices_ = Json::parse(R"([{"id":"fake","name":"Test agent","source":"built-in",)"
                                         R"("available":true,"note":null}])");
};

TEST_F(CommandsAgents, TheRegistryIsFetchedOnceADayUnlessARefreshIsAsked) {
  server_.set("/registry.json", {200, R"({"version":"9","agents":[{"id":"np","name":"Np","version":"1",
      "distribution":{"npx":{"package":"np@1"}}}]})"});
  Json first = answer("agent_registry", {{"refresh", false}});
  EXPECT_EQ(first["source"], "live");
  EXPECT_EQ(first["agents"][0]["runs"], "npx");
  EXPECT_EQ(answer("agent_registry", {{"refresh", false}})["source"], "saved");
  EXPECT_EQ(answer("agent_registry", {{"refresh", true}})["source"], "live");
  // Three lists were asked for, but the middle one came from the saved copy, which leaves two
  // requests.
  EXPECT_EQ(server_.hits("/registry.json"), 2);
  // The word is not turned into a boolean; the argument has to be a real one.
  EXPECT_EQ(call("agent_registry", {{"refresh", "yes"}}),
            std::unexpected(std::string("invalid args `refresh` for command `agent_registry`: invalid type: "
                                        "string \"yes\", expected a boolean")));

  // Adding answers the stream's agent choices, which the scripted agent alone makes here.
  EXPECT_EQ(answer("add_agent", {{"id", "np"}}), fake_choices_);
  // The entry now carries the version that was added, next to the version on offer.
  EXPECT_EQ(answer("agent_registry", {{"refresh", false}})["agents"][0]["addedVersion"], "1");
  EXPECT_EQ(call("add_agent", {{"id", "claude-acp"}}),
            std::unexpected(std::string("claude-acp is built in; choose it in the Agent list")));
}

TEST_F(CommandsAgents, OwnAgentsAreCheckedStoredAndRemoved) {
  // A name of blanks alone counts as no name, and the refusal comes before anything is written.
  EXPECT_EQ(call("add_own_agent", {{"agent", {{"name", "  "}, {"program", "x"}}}}),
            std::unexpected(std::string("an agent needs a name and a command")));
  EXPECT_FALSE(fs::exists(agents_file()));
  // Removing an id that is not there is no error and answers the choices as usual.
  EXPECT_EQ(answer("remove_agent", {{"id", "never-added"}}), fake_choices_);

  // With a null id, one is made from the name: Mine is stored as own-mine.
  EXPECT_EQ(answer("add_own_agent", {{"agent", {{"id", nullptr}, {"name", "Mine"}, {"program", "mine"}}}}),
            fake_choices_);
  EXPECT_NE(read(agents_file()).find("own-mine"), std::string::npos);
  EXPECT_EQ(answer("remove_agent", {{"id", "own-mine"}}), fake_choices_);
  // The file stays behind with an empty list when the last agent goes.
  EXPECT_EQ(read(agents_file()), "[]");
}

TEST_F(CommandsAgents, TryingNeedsAnAgentAndTellsHowItEnded) {
  EXPECT_EQ(call("try_agent", {{"id", nullptr}, {"agent", nullptr}}), std::unexpected(std::string("which agent?")));
  EXPECT_EQ(call("try_agent", {{"id", "nobody"}}), std::unexpected(std::string("there is no agent nobody")));

  const fs::path talker = bin() / "talker";
  std::string script = "#!/bin/sh\n";
  for (int i = 1; i <= 14; ++i) script += "echo line " + std::to_string(i) + " >&2\n";
  write_file(talker, script);
  fs::permissions(talker, fs::perms::owner_all);
  std::string said = talker.string() + " ended; it said:";
  for (int i = 3; i <= 14; ++i) said += "\nline " + std::to_string(i);
  EXPECT_EQ(call("try_agent", {{"agent", {{"name", "T"}, {"program", talker.string()}}}}), std::unexpected(said));

  // A working agent given by its program path is tried without being stored, and answers with the
  // name it reports and no ways to sign in.
  Json tried = answer("try_agent", {{"agent", {{"name", "F"}, {"program", qv_testing::build::fake_agent}}}});
  EXPECT_EQ(tried["name"], "fake-acp-agent");
  EXPECT_EQ(tried["signIn"], Json::array());
}

TEST_F(CommandsAgents, SignInOpensATerminalWithTheAgentsLine) {
  const fs::path said = tools_.path() / "terminal-args";
  recorder("x-terminal-emulator", said);
  const std::string line = "npx -y @openai/codex login";
  // The reply is JSON text, hence the quotes around the line.
  EXPECT_EQ(call("sign_in_agent", {{"agent", "codex"}}), Reply("\"" + line + "\""));
  // The line is passed to sh -c as a single argument, with a closing message and a read that keeps
  // the window open until Enter is pressed.
  EXPECT_EQ(read_when_written(said), "-T\nSign in to codex\n-e\nsh\n-c\n" + line +
                            "; echo; echo 'Done. Close this window when you are ready.'; read _\n");

  // TERMINAL, when set, is the one terminal tried, and gets no title.
  recorder("my-term", said);
  env_.set("TERMINAL", (bin() / "my-term").string());
  EXPECT_EQ(call("sign_in_agent", {{"agent", "claude"}}), Reply("\"npx -y @anthropic-ai/claude-code /login\""));
  EXPECT_TRUE(read_when_written(said).starts_with("-e\nsh\n-c\nnpx -y @anthropic-ai/claude-code /login; echo;"));

  EXPECT_EQ(call("sign_in_agent", {{"agent", "nobody"}}), std::unexpected(std::string("there is no agent nobody")));
}

TEST_F(CommandsAgents, WithoutATerminalTheUserIsToldTheLineToRunByHand) {
  env_.set("PATH", bin().string());
  std::string reasons;
  // The order is the one in which the terminals are tried, since the joined reasons are compared
  // as one text.
  for (std::string name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"}) {
    reasons += (reasons.empty() ? "" : "; ") + name + ": No such file or directory (os error 2)";
  }
  EXPECT_EQ(call("sign_in_agent", {{"agent", "codex"}}),
            std::unexpected("no terminal could be opened (" + reasons + "); run `npx -y @openai/codex login` in one"));
}

}  // namespace
}  // namespace quorvell::commands
