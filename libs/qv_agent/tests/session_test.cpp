// A whole prompt round trip against the stub agent: sessions, streamed
// updates, the agent's file and permission requests, cancelling.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "qv_agent/client.hpp"
#include "qv_agent/workspace.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/scoped_env.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_agent {
namespace {

using namespace std::chrono_literals;
using rpc::Json;

// Serves the agent from a workspace and notes, in order, everything it hears.
class SessionRecorder : public ClientHandler {
 public:
  // canonical resolves links and throws if the folder does not exist, so the folder has to be
  // there before the recorder is made.
  explicit SessionRecorder(std::filesystem::path root) : workspace_{std::filesystem::canonical(root)} {}

  void on_update(const std::string& session_id, acp::SessionUpdate update) override {
    // The return type is spelled out because the branches give both literals and strings, and
    // visit needs one type.
    std::string note = std::visit(
        [](const auto& value) -> std::string {
          using T = std::decay_t<decltype(value)>;
          // These tests are made at compile time, since `text` or `tool_call_id` exists only in
          // some of the kinds and a plain if would not compile for the others.
          if constexpr (std::is_same_v<T, acp::SessionUpdate::AgentMessageChunk>) return "message " + value.text;
          if constexpr (std::is_same_v<T, acp::SessionUpdate::AgentThoughtChunk>) return "thought " + value.text;
          if constexpr (std::is_same_v<T, acp::ToolCall>) return "tool " + value.tool_call_id + " " + value.title;
          if constexpr (std::is_same_v<T, acp::ToolCallUpdate>) return "tool update " + value.tool_call_id;
          return "other";
        },
        update.value);
    add(session_id + ": " + note);
  }
  std::expected<std::string, std::string> read_text_file(const acp::ReadTextFile& request) override {
    // Noted before the workspace is asked, so a refused read leaves its note as well; the test
    // sees "read /etc/passwd" although the agent gets an error.
    add("read " + request.path);
    auto text = workspace_.read(request.path, request.line, request.limit);
    if (!text) return std::unexpected(text.error().text());
    return *text;
  }
  std::expected<void, std::string> write_text_file(const acp::WriteTextFile& request) override {
    add("write " + request.path);
    auto written = workspace_.write(request.path, request.content);
    // Only the error's text is handed back; the agent receives it as an error answer.
    if (!written) return std::unexpected(written.error().text());
    return {};
  }
  // Stands in for the user by choosing the first option offered, or cancelling when there is none
  // to choose.
  acp::PermissionOutcome request_permission(const acp::PermissionRequest& request) override {
    add("permission " + request.tool_call.tool_call_id);
    if (request.options.empty()) return {acp::PermissionOutcome::Cancelled{}};
    return {acp::PermissionOutcome::Selected{request.options.front().option_id}};
  }
  std::vector<std::string> notes() {
    std::lock_guard guard(lock_);
    return notes_;
  }

 private:
  // The one place that adds to the notes, under the lock, as the client's calls may come while the
  // test's thread reads them.
  void add(std::string note) {
    std::lock_guard guard(lock_);
    notes_.push_back(std::move(note));
  }
  std::mutex lock_;
  std::vector<std::string> notes_;
  Workspace workspace_;
};

// Starts the stub agent in a temporary folder and steers it through environment variables. The
// stub writes what it receives to a file, so a test can compare what the client reported with what
// really went over the wire.
class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("QUORVELL_LOGIN_SHELL", "off", 1); }

  // Makes a new recorder for each client, so a test that starts several finds only the latest
  // one's notes.
  std::unique_ptr<AgentClient> start(std::vector<std::pair<std::string, std::string>> env) {
    env.emplace_back("STUB_RECORD", received_.string());
    recorder_ = std::make_shared<SessionRecorder>(dir_.path());
    auto client = AgentClient::spawn(
        agents::AgentSpec{.program = qv_testing::build::stub_agent, .env = std::move(env), .working_folder = dir_.path()}, recorder_);
    // Throws because the function returns a value, and a fatal gtest assertion can only be used
    // where nothing is returned.
    if (!client) throw std::runtime_error(client.error().text());
    return std::move(*client);
  }
  // What the agent received, one message a line, parsed.
  std::vector<Json> received() {
    // Reads the file anew on each call, so a later call sees more messages; a file that is not
    // there gives an empty list.
    std::vector<Json> messages;
    std::ifstream in(received_);
    std::string line;
    while (std::getline(in, line)) messages.push_back(Json::parse(line));
    return messages;
  }
  // Gives the first message with that method, or null when there is none, which tests also use to
  // show that something was not sent.
  Json received_for(const std::string& method) {
    for (Json& message : received()) {
      // The default covers answers, which carry no method.
      if (message.value("method", "") == method) return message;
    }
    return nullptr;
  }

  qv_testing::TempDir dir_;
  // Uses `dir_`, so it has to be declared after it.
  std::filesystem::path received_ = dir_.path() / "received";
  std::shared_ptr<SessionRecorder> recorder_;
};

TEST_F(SessionTest, APromptRoundTrip) {
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the agent asks for it.
    std::ofstream(dir_.path() / "notes.txt") << "line one\nline two\n";
  }
  // The script that the stub plays during the prompt: "update" steps become session updates and
  // "request" steps become requests to the client. Five are requests, which is the number of
  // answers counted at the end.
  Json steps = Json::array({
      {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "Looking"}}}}}},
      {{"update", {{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"title", "Read notes"}}}},
      {{"request", {{"method", "fs/read_text_file"}, {"params", {{"path", (dir_.path() / "notes.txt").string()}, {"line", 2}}}}}},
      {{"request",
        {{"method", "session/request_permission"},
         {"params", {{"toolCall", {{"toolCallId", "c2"}}},
                     {"options", Json::array({{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}}})}}}}}},
      {{"request", {{"method", "fs/write_text_file"},
                    {"params", {{"path", (dir_.path() / "out/result.txt").string()}, {"content", "done\n"}}}}}},
      {{"request", {{"method", "fs/read_text_file"}, {"params", {{"path", "/etc/passwd"}}}}}},
      {{"request", {{"method", "terminal/create"}, {"params", {{"command", "ls"}}}}}},
      {{"update", {{"sessionUpdate", "no_such_update"}}}},
      {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "Done"}}}}}},
  });
  auto client = start({{"STUB_PROMPT", steps.dump()}});
  auto session = client->new_session(dir_.path());
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->id, "sess-1");
  ASSERT_EQ(session->config_options.size(), 1u);
  // The list of servers is sent even when it is empty.
  EXPECT_EQ(received_for("session/new")["params"], (Json{{"cwd", dir_.path().string()}, {"mcpServers", Json::array()}}));

  auto result = client->prompt_text(session->id, "fix it");
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->stop_reason, acp::StopReason::parse("end_turn"));
  ASSERT_TRUE(result->usage);
  // The plain text is wrapped in a list with a single text block.
  EXPECT_EQ(received_for("session/prompt")["params"]["prompt"], Json::parse(R"([{"text":"fix it","type":"text"}])"));

  // Updates arrive in the agent's order, each request before the update that followed it.
  EXPECT_EQ(recorder_->notes(), (std::vector<std::string>{
                                    "sess-1: message Looking",
                                    "sess-1: tool c1 Read notes",
                                    "read " + (dir_.path() / "notes.txt").string(),
                                    "permission c2",
                                    "write " + (dir_.path() / "out/result.txt").string(),
                                    "read /etc/passwd",
                                    "sess-1: other",  // a kind of update this program does not know
                                    "sess-1: message Done",
                                }));
  // The test never makes the folder `out`, so the write has to create it as well.
  std::ifstream written(dir_.path() / "out/result.txt");
  std::string content((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(content, "done\n");

  // The answers the agent got to its requests.
  std::vector<Json> answers;
  for (Json& message : received()) {
    // The stub gives its own requests string ids while the client numbers its requests, so a
    // string id marks an answer to the agent.
    if (message.contains("id") && message["id"].is_string()) answers.push_back(message);
  }
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0]["result"], (Json{{"content", "line two\n"}}));
  EXPECT_EQ(answers[1]["result"], Json::parse(R"({"outcome":{"optionId":"yes","outcome":"selected"}})"));
  EXPECT_EQ(answers[2]["result"], Json::object());
  EXPECT_EQ(answers[3]["error"]["code"], -32603) << "a path outside the workspace is refused";
  // Answered without asking the handler, which is why no note for it appears among those above.
  EXPECT_EQ(answers[4]["error"], (Json{{"code", -32601}, {"message", "Quorvell does not implement terminal/create"}}));
}

TEST_F(SessionTest, CancelEndsAWaitingTurn) {
  // This step keeps the turn open until a cancel arrives, so the prompt cannot end by itself.
  auto client = start({{"STUB_PROMPT", R"([{"wait_cancel": true}])"}});
  auto session = client->new_session(dir_.path());
  ASSERT_TRUE(session);
  // The prompt blocks, so it runs on another thread. The future is declared after the client and
  // the session, so it is destroyed first and waits for the task that refers to them.
  auto turn = std::async(std::launch::async, [&] { return client->prompt_text(session->id, "long job"); });
  // Gives the prompt time to reach the agent, so that the cancel meets a running turn.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(client->cancel(session->id));
  ASSERT_EQ(turn.wait_for(10s), std::future_status::ready);
  auto result = turn.get();
  ASSERT_TRUE(result) << result.error().text();
  // A cancelled turn is a normal result with its own stop reason, not an error.
  EXPECT_EQ(result->stop_reason, acp::StopReason::parse("cancelled"));
  EXPECT_EQ(received_for("session/cancel")["params"], (Json{{"sessionId", "sess-1"}}));
}

TEST_F(SessionTest, ResumingAndForkingFollowWhatTheAgentCan) {
  struct Case {
    std::string init;
    std::string method;  // empty: refused before anything is sent
  };
  // The capabilities in the stub's answer to initialize choose the method: "resume" leads to
  // session/resume, "loadSession" to session/load, and neither to a refusal.
  const Case cases[] = {
      {R"({"protocolVersion":1,"agentCapabilities":{"sessionCapabilities":{"resume":{}}}})", "session/resume"},
      {R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true}})", "session/load"},
      {R"({"protocolVersion":1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init);
    // Removes the record of the case before, since received_for returns the first match and could
    // find an old message.
    std::filesystem::remove(received_);
    auto client = start({{"STUB_INIT", c.init}});
    auto resumed = client->resume_session_with("old-1", dir_.path(), {});
    if (c.method.empty()) {
      ASSERT_FALSE(resumed);
      EXPECT_EQ(resumed.error().text(), "agent protocol error: the agent cannot resume sessions");
      EXPECT_TRUE(received_for("session/resume").is_null() && received_for("session/load").is_null());
    } else {
      ASSERT_TRUE(resumed) << resumed.error().text();
      // The session keeps the id that was asked for.
      EXPECT_EQ(resumed->id, "old-1");
      EXPECT_EQ(received_for(c.method)["params"]["sessionId"], "old-1");
    }
  }
  // Without STUB_INIT the stub gives its standard answer, which offers no forking.
  auto client = start({});
  auto fork = client->fork_session("s", dir_.path(), "m1");
  ASSERT_FALSE(fork);
  EXPECT_EQ(fork.error().text(), "agent protocol error: the agent cannot fork sessions");
}

TEST_F(SessionTest, HttpToolServersGoOnlyToAgentsThatTakeThem) {
  // One server is reached over HTTP and the other is started by a command; only the first depends
  // on what the agent can take.
  SessionExtras extras{.mcp_servers = {{{"type", "http"}, {"name", "quorvell"}, {"url", "http://127.0.0.1:1/mcp"}},
                                       {{"name", "local"}, {"command", "tool"}}},
                       .meta = Json{{"stream", "s"}}};
  struct Case {
    std::string init;
    std::size_t servers;
  };
  // Only an explicit false drops the HTTP server and leaves 1. An agent that says nothing about it
  // is sent both.
  const Case cases[] = {
      {R"({"protocolVersion":1,"agentCapabilities":{"mcpCapabilities":{"http":false}}})", 1},
      {R"({"protocolVersion":1})", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init);
    std::filesystem::remove(received_);
    auto client = start({{"STUB_INIT", c.init}});
    ASSERT_TRUE(client->new_session_with(dir_.path(), extras));
    Json params = received_for("session/new")["params"];
    EXPECT_EQ(params["mcpServers"].size(), c.servers);
    // The extra data goes along unchanged under "_meta", whichever servers were dropped.
    EXPECT_EQ(params["_meta"], (Json{{"stream", "s"}}));
  }
}

TEST_F(SessionTest, ASessionThatNeedsSignInSignsInByItselfOnlyWithAKeyAtHand) {
  qv_testing::ScopedEnv keys;
  // Covers the three states a variable can have: not set, set but empty, and set. An empty one
  // counts as not at hand, as the first case shows.
  keys.set("QV_STUB_UNSET_KEY", std::nullopt).set("QV_STUB_EMPTY_KEY", "").set("QV_STUB_KEY", "sk-1");
  const std::string browser =
      R"({"id":"browser","name":"Log in with a browser","description":"Opens a page where you sign in"})";
  const std::string terminal = R"({"id":"term","name":"Log in","type":"terminal"})";
  // Builds a sign-in method that names a variable but has no "name" of its own, so the error text
  // falls back on the id.
  auto key = [](const std::string& id, const std::string& var) {
    return R"({"id":")" + id + R"(","vars":[{"name":")" + var + R"("}]})";
  };
  struct Case {
    std::string name;
    std::string methods;
    std::vector<std::string> sent;  // after "initialize"
    std::string outcome;            // the session's id, or the error's text
  };
  // With no key at hand, no sign-in is tried, and the error lists the methods in the agent's
  // order, each with the variable to set or its description if it has one. With a key at hand the
  // client authenticates and asks for the session a second time.
  const std::vector<Case> cases = {
      {"a browser and keys not at hand",
       key("unset", "QV_STUB_UNSET_KEY") + "," + browser + "," + key("empty", "QV_STUB_EMPTY_KEY") + "," + terminal,
       {"session/new"},
       "the agent needs you to sign in: unset (set QV_STUB_UNSET_KEY); Log in with a browser (Opens a page where you "
       "sign in); empty (set QV_STUB_EMPTY_KEY); Log in"},
      {"a key at hand after a browser", browser + "," + key("key", "QV_STUB_KEY"),
       {"session/new", "authenticate", "session/new"}, "sess-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(received_);
    auto client = start({{"STUB_AUTH_FIRST", "1"}, {"STUB_INIT", R"({"protocolVersion":1,"authMethods":[)" + c.methods + "]}"}});
    auto session = client->new_session(dir_.path());
    std::vector<std::string> sent;
    for (Json& message : received()) {
      // The check with contains comes first because answers have no method, and indexing a missing
      // member would add it as null.
      if (message.contains("method") && message["method"] != "initialize") sent.push_back(message["method"]);
    }
    EXPECT_EQ(sent, c.sent);
    // Either branch compares with the expected outcome, so a session where an error is due, or the
    // reverse, still fails.
    if (session) {
      EXPECT_EQ(session->id, c.outcome);
      // The method with the key is chosen although the browser comes before it in the list.
      EXPECT_EQ(received_for("authenticate")["params"], (Json{{"methodId", "key"}}));
    } else {
      EXPECT_EQ(session.error().kind(), AgentError::Kind::SignIn);
      EXPECT_EQ(session.error().text(), c.outcome);
    }
  }
}

TEST_F(SessionTest, AnAgentsRequestNestedPastTheReadersLimitEndsTheTurnWithTheReason) {
  // A read request whose id nests `depth` arrays inside the message's object.
  auto deep_request = [](std::size_t depth) {
    return R"({"jsonrpc":"2.0","method":"fs/read_text_file","params":{"path":"x"},"id":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // The message's own object counts as one level: limit - 1 arrays reach the limit exactly and
  // limit arrays go one beyond, 257 levels for a limit of 256.
  const std::size_t limit = qv_model::strict_json::kDepthLimit;
  {
    // The turn waits for the refusal, so that it is recorded before the turn ends.
    auto client = start(
        {{"STUB_PROMPT", Json::array({{{"raw", deep_request(limit - 1)}}, {{"await_answer", true}}}).dump()}});
    auto session = client->new_session(dir_.path());
    ASSERT_TRUE(session) << session.error().text();
    auto result = client->prompt_text(session->id, "read");
    ASSERT_TRUE(result) << result.error().text();
    // The request is answered, but its id is not echoed.
    std::vector<Json> refusals;
    for (Json& message : received()) {
      // A refusal carries a null id, which sets it apart from the answers to requests whose ids
      // could be echoed.
      if (message.contains("error") && message["id"].is_null()) refusals.push_back(message);
    }
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0]["error"]["code"], -32600);
  }
  std::filesystem::remove(received_);
  // Nobody cancels this turn, so only the failed connection can end it, and the error seen below
  // has to come from the message that was too deep.
  auto client = start({{"STUB_PROMPT", Json::array({{{"raw", deep_request(limit)}}, {{"wait_cancel", true}}}).dump()}});
  auto session = client->new_session(dir_.path());
  ASSERT_TRUE(session) << session.error().text();
  auto result = client->prompt_text(session->id, "read");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "agent protocol error: the agent sent a message with nesting deeper than 256 levels");
}

}  // namespace
}  // namespace qv_agent
