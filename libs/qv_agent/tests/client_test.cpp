/*
 * Starts a stub agent program through AgentClient and checks how its handshake, its failures and
 * its end look to the caller. STUB_ variables in the agent's environment choose how the stub
 * behaves, so a test here is mostly a set of variables and an expected error text or process
 * state. Tests about the end of a process group read a child's process id from a file the stub is
 * told to write, then poll until that process has ended. The last test starts no process and hands
 * handshake results straight to agent_info_of.
 */
#include "qv_agent/client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <thread>

#include "qv_testing/build_paths.hpp"
#include "qv_testing/scoped_env.hpp"
#include "qv_testing/temp_dir.hpp"
#include "silent_handler.hpp"

namespace qv_agent {
namespace {

using namespace std::chrono_literals;
using rpc::Json;

using NoRequests = testing::SilentHandler;

class ClientTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the variable is set before an agent starts;
  // the last argument, 1, overwrites an inherited value.
  static void SetUpTestSuite() { ::setenv("QUORVELL_LOGIN_SHELL", "off", 1); }

  agents::AgentSpec stub(std::vector<std::pair<std::string, std::string>> env) {
    return agents::AgentSpec{.program = qv_testing::build::stub_agent, .args = {}, .env = std::move(env), .working_folder = dir_.path()};
  }
  AgentResult<std::unique_ptr<AgentClient>> spawn(std::vector<std::pair<std::string, std::string>> env) {
    return AgentClient::spawn(stub(std::move(env)), std::make_shared<NoRequests>());
  }
  // Waits (bounded) for a process to be gone; what matters is that it goes, not how fast.
  static bool gone(pid_t pid) {
    // 250 tries with 20 ms between them bound the wait at about 5 s.
    for (int i = 0; i < 250; ++i) {
      // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists,
      // so this turns true only once the process has been reaped; another errno, such as EPERM,
      // does not count as gone.
      if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  qv_testing::TempDir dir_;
};

TEST_F(ClientTest, TheHandshakeIsTheFirstLineSent) {
  auto record = dir_.path() / "received";
  auto client = spawn({{"STUB_RECORD", record.string()},
                       {"STUB_INIT", R"({"protocolVersion":1,"agentInfo":{"name":"stub","version":"9"}})"}});
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ((*client)->info().name, "stub");
  EXPECT_EQ((*client)->info().version, "9");
  std::ifstream in(record);
  std::string first;
  std::getline(in, first);
  // Compared as a whole line, so the test also fixes the id 1, the lack of spaces and the
  // alphabetical order of keys at each level.
  EXPECT_EQ(first,
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":true},"subagents":{},"terminal":false},"clientInfo":{"name":"quorvell","version":"0.1.0"},"protocolVersion":1}})");
}

TEST_F(ClientTest, HandshakesThatFail) {
  std::string lines;
  // The stub is told to write 250 lines and the error keeps the last 200: 51 to 250, joined by
  // line breaks with none at the end.
  for (int i = 51; i <= 250; ++i) lines += (i > 51 ? "\n" : "") + ("stderr line " + std::to_string(i));
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string text;
  };
  // A missing protocolVersion reads as 0 and fails like any other wrong version. The exit status
  // or signal is told only when stderr stayed empty; otherwise the kept lines take its place. The
  // bytes ff fe are not valid UTF-8, and from that line on nothing is kept, which leaves "kept"
  // alone.
  const std::vector<Case> cases = {
      {"another protocol version", {{"STUB_INIT", R"({"protocolVersion":2})"}},
       "agent protocol error: agent speaks ACP version 2, Quorvell speaks 1"},
      {"no protocol version", {{"STUB_INIT", R"({})"}},
       "agent protocol error: agent speaks ACP version 0, Quorvell speaks 1"},
      {"exits without a word", {{"STUB_EXIT_ON", "initialize"}}, "the agent exited with status 3 and left no output"},
      {"ended by a signal without a word", {{"STUB_EXIT_ON", "initialize"}, {"STUB_END", "signal"}},
       "the agent was ended by signal 15 (SIGTERM) and left no output"},
      {"closes its output and runs on", {{"STUB_EXIT_ON", "initialize"}, {"STUB_END", "close"}},
       "the agent closed its output while still running"},
      {"exits after much stderr", {{"STUB_EXIT_ON", "initialize"}, {"STUB_STDERR", "250"}},
       "the agent exited; last output:\n" + lines},
      {"stderr that stops being text", {{"STUB_EXIT_ON", "initialize"}, {"STUB_STDERR_RAW", "kept\n\xff\xfe\nnot kept\n"}},
       "the agent exited; last output:\nkept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = spawn(c.env);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), c.text);
  }
  auto missing = AgentClient::spawn(agents::AgentSpec{.program = (dir_.path() / "no-such-agent").string(),
                                                    .working_folder = dir_.path()},
                                    std::make_shared<NoRequests>());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AgentError::Kind::Spawn);
  // Only the prefix is compared, as the rest tells the system's own reason.
  EXPECT_TRUE(missing.error().text().starts_with("cannot start the agent: ")) << missing.error().text();
}

TEST_F(ClientTest, AHandshakeThatNeverAnswersGivesUpAtItsLimit) {
  auto pid_file = dir_.path() / "child";
  auto client = AgentClient::spawn_within(stub({{"STUB_INIT_HANG", "1"}, {"STUB_CHILD_PID", pid_file.string()},
                                                {"STUB_STDERR", "1"}}),
                                          std::make_shared<NoRequests>(), 1500ms);  // time to start on a loaded machine
  ASSERT_FALSE(client);
  // Giving up here reads as an exit with its last output; the limit is named only when the start
  // is timed by a Starting, as in the next test.
  EXPECT_EQ(client.error().text(), "the agent exited; last output:\nstderr line 1");
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  // A file that is missing or holds no number leaves 0, and kill with 0 would address this test's
  // own process group, so gone() must not get it.
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(child)) << "the agent's group was killed";
}

TEST_F(ClientTest, AStartThatRunsPastItsLimitEndsTheAgentsGroupAndSaysWhereItWas) {
  // A key at hand is the one sign-in tried by itself.
  qv_testing::ScopedEnv key;
  key.set("QV_STUB_KEY", "sk-1");
  // The method asks for the very variable set above, which is what lets the client try this
  // sign-in by itself.
  const std::string signs_in = R"({"protocolVersion":1,"authMethods":[{"id":"key","vars":[{"name":"QV_STUB_KEY"}]}]})";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string text;
  };
  // The limit of 1500 ms is told as "2 s": the text gives whole seconds and does not cut the
  // fraction off.
  const std::vector<Case> cases = {
      {"a silent agent", {{"STUB_INIT_HANG", "1"}}, "the agent did not start within 2 s; last output:\nstderr line 1"},
      {"no answer to session/new", {{"STUB_HANG_ON", "session/new"}},
       "the agent did not start within 2 s; last output:\nstderr line 1"},
      {"a sign-in that never ends",
       {{"STUB_INIT", signs_in}, {"STUB_AUTH_FIRST", "1"}, {"STUB_HANG_ON", "authenticate"}},
       "the agent did not finish signing in within 2 s; last output:\nstderr line 1"},
  };
  // Numbers the pid files, so that a case cannot read the process id an earlier one left.
  int at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pid_file = dir_.path() / ("child-" + std::to_string(at++));
    auto env = c.env;
    env.emplace_back("STUB_CHILD_PID", pid_file.string());
    env.emplace_back("STUB_STDERR", "1");
    // Time to start on a loaded machine.
    auto starting = client::Starting::within(1500ms);
    // The same Starting goes through the spawn and the session/new that follows, so one limit
    // covers both.
    auto client = AgentClient::spawn(stub(env), std::make_shared<NoRequests>(), starting);
    // A failed spawn hands its error on as the session's, so the checks below hold whichever of
    // the two steps ran out of time.
    AgentResult<Session> session = client ? (*client)->new_session(dir_.path()) : std::unexpected(client.error());
    starting->done();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), AgentError::Kind::NotStarted);
    EXPECT_EQ(session.error().text(), c.text);
    // Asked after done(), so having run out must outlast the end of the start.
    EXPECT_TRUE(starting->ran_out());
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(child)) << "the agent's group was killed";
  }
}

TEST_F(ClientTest, TheProgramsEndEndsEveryAgentGroupItStarted) {
  std::vector<std::unique_ptr<AgentClient>> clients;
  std::vector<pid_t> processes;
  for (int at = 0; at < 2; ++at) {
    auto pid_file = dir_.path() / ("child-" + std::to_string(at));
    auto client = spawn({{"STUB_CHILD_PID", pid_file.string()}, {"STUB_IGNORE_EOF", "1"}});
    ASSERT_TRUE(client) << client.error().text();
    processes.push_back(static_cast<pid_t>((*client)->pid()));
    pid_t child = 0;
    // A returned spawn does not mean the pid file is written yet, so the file is opened afresh on
    // each try, for about 5 s at most.
    for (int tries = 0; tries < 250 && !(std::ifstream(pid_file) >> child); ++tries) std::this_thread::sleep_for(20ms);
    ASSERT_GT(child, 0);
    processes.push_back(child);
    // Kept alive to the end of the test; a client destroyed earlier could end its agent itself and
    // hide what end_all_groups does.
    clients.push_back(std::move(*client));
  }

  client::end_all_groups();

  // The agents are this program's children, unreaped until their clients go: a zombie has ended.
  auto ended = [](pid_t pid) {
    // gone() would not do here, because kill with signal 0 still succeeds on a zombie.
    for (int tries = 0; tries < 250; ++tries) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      // The state letter follows the program name in parentheses, and that name may itself hold
      // ")" or spaces, so the last ")" is searched for: in "812 (a) b) Z 1" it is the one after b,
      // and two places on stands Z. No readable line means the process is gone.
      if (!std::getline(stat, line) || line[line.rfind(')') + 2] == 'Z') return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  for (pid_t pid : processes) EXPECT_TRUE(ended(pid)) << pid << " still runs";
}

TEST_F(ClientTest, EndingTheClientEndsWhatTheAgentLeftRunning) {
  for (bool agent_ignores_eof : {false, true}) {
    SCOPED_TRACE(agent_ignores_eof);
    auto pid_file = dir_.path() / ("child-" + std::to_string(agent_ignores_eof));
    std::vector<std::pair<std::string, std::string>> env = {{"STUB_CHILD_PID", pid_file.string()}};
    if (agent_ignores_eof) env.emplace_back("STUB_IGNORE_EOF", "1");
    auto client = spawn(env);
    ASSERT_TRUE(client) << client.error().text();
    pid_t agent = static_cast<pid_t>((*client)->pid());
    // Resets the unique_ptr inside the result, which destroys the client; the result itself still
    // holds a value, now null. The pid had to be taken before this.
    client->reset();
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(child));
    // The agent is this program's own child, so this also shows that destroying the client reaped
    // it.
    EXPECT_TRUE(gone(agent));
  }
}

TEST_F(ClientTest, KillFailsAWaitingRequest) {
  auto client = spawn({{"STUB_HANG_ON", "wait/forever"}, {"STUB_IGNORE_EOF", "1"}});
  ASSERT_TRUE(client);
  auto& agent = **client;
  // A request the stub never answers.
  auto waiting = std::async(std::launch::async, [&] { return agent.connection()->send_request("wait/forever", nullptr); });
  // Gives the other thread time to send, so that the kill meets a request already waiting.
  std::this_thread::sleep_for(50ms);
  agent.kill();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto result = waiting.get();
  ASSERT_FALSE(result);
  // The request's own error tells of the connection; closed() turns it into how the process ended,
  // and gives the same ending when asked again.
  EXPECT_EQ(agent.closed(result.error()).kind(), AgentError::Kind::Exited);
  EXPECT_EQ(agent.closed(result.error()).text(), "the agent was ended by signal 9 (SIGKILL) and left no output");
}

TEST(AgentInfo, ReadsWhatTheAgentStates) {
  struct Case {
    std::string result;
    std::function<bool(const AgentInfo&)> check;
  };
  // Values of the wrong type count as not stated: "yes" is no true for loadSession, nor is 1 for
  // embeddedContext. For resume an object is enough, while null is not. A protocolVersion of -1
  // reads as 0.
  const std::vector<Case> cases = {
      {R"({"agentCapabilities":{"sessionCapabilities":{"resume":{}}}})", [](const AgentInfo& i) { return i.resume; }},
      {R"({"agentCapabilities":{"sessionCapabilities":{"resume":null}}})", [](const AgentInfo& i) { return !i.resume; }},
      {R"({"agentCapabilities":{"loadSession":"yes"}})", [](const AgentInfo& i) { return !i.load_session; }},
      {R"({"agentCapabilities":{"loadSession":true,"promptCapabilities":{"image":true,"embeddedContext":1}}})",
       [](const AgentInfo& i) { return i.load_session && i.image && !i.embedded_context; }},
      {R"({"agentCapabilities":{"mcpCapabilities":{"http":false}}})",
       [](const AgentInfo& i) { return i.mcp_http == false; }},
      {R"({"agentCapabilities":{}})", [](const AgentInfo& i) { return !i.mcp_http; }},
      {R"({"_meta":{"steering":{"supported":true}},"protocolVersion":-1})",
       [](const AgentInfo& i) { return i.steering && i.protocol_version == 0; }},
      {R"({"authMethods":[{"id":"key","vars":[{"name":"API_KEY"},{"other":1}]},{"name":"no id"},
          {"id":"login","name":"Log in","type":"terminal","args":["--login",3],"env":{"A":"1","B":2}}]})",
       [](const AgentInfo& i) {
         // The method without an id is dropped, and "key", which has no name, shows its id
         // instead. The variable without a name, the argument 3 and the env value 2 are left out,
         // while the rest of their method stays.
         return i.auth_methods ==
                std::vector<client::AuthMethod>{{"key", "key", {"API_KEY"}, std::nullopt},
                                                {"login", "Log in", {}, client::TerminalSignIn{{"--login"}, {{"A", "1"}}}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_TRUE(c.check(client::agent_info_of(Json::parse(c.result))));
  }
}

}  // namespace
}  // namespace qv_agent
