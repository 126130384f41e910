// The scripted agent, seen from its client: the exact lines it writes, and
// what a client's handler hears of each command word.

#include <gtest/gtest.h>

#include "fake_fixture.hpp"
#include "fake_transports.hpp"
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "qv_agent/client.hpp"
#include "qv_agent/fake.hpp"
#include "../src/fake_agent.hpp"

namespace qv_agent {
namespace {

using namespace std::chrono_literals;
using rpc::Json;

using testing::both_ways;
using testing::name_of;
using testing::Over;
using testing::replaced;
using testing::Wire;

// Compared as text with what dump() gives for a fresh session's options, so the keys must stay
// sorted and no spaces may slip in. The values of effort sit one level deeper, inside a group,
// while fast has no list of options because a boolean takes true or false.
const std::string kConfig =
    R"([{"category":"model","currentValue":"fake-fast","id":"model","name":"Model","options":[{"name":"Fake Fast","value":"fake-fast"},{"name":"Fake Smart","value":"fake-smart"}],"type":"select"},)"
    R"({"category":"thought_level","currentValue":"low","id":"effort","name":"Effort","options":[{"group":"level","name":"Level","options":[{"name":"Low","value":"low"},{"name":"High","value":"high"}]}],"type":"select"},)"
    R"({"category":"model_config","currentValue":false,"id":"fast","name":"Fast mode","type":"boolean"}])";

// Ids made inside the test program carry this process id. An agent running as a program of its own
// has another one, which is why tests over Wire ask wire.pid() when they check its ids.
std::string pid() { return std::to_string(::getpid()); }

// The id 4 is part of this text, so a case that expects this answer must send its request with id
// 4.
const std::string kUnknownSession = R"({"error":{"code":-32602,"message":"session not found"},"id":4,"jsonrpc":"2.0"})";


// The number at the end of a session id made by this process, or -1.
long serial_of(const std::string& id, const std::string& prefix) {
  // With prefix "fake-session" in process 812, the id "fake-session-812-17" starts with
  // "fake-session-812-", and the rest gives 17. The closing dash matters: without it process 81
  // would also match ids of process 812. std::stol throws if no number follows the prefix.
  std::string start = prefix + "-" + pid() + "-";
  if (!id.starts_with(start)) return -1;
  return std::stol(id.substr(start.size()));
}

TEST(FakeAgent, AnswersTheHandshakeWithFixedCapabilitiesAsOneCompactSortedLine) {
  // Passing std::nullopt leaves the handshake to the test, which sends its own so that the raw
  // answer can be compared.
  for (Over over : both_ways()) {
    Wire wire(over, std::nullopt);
    // The client asks for version 9 and the agent still answers with 1: it states its own version
    // instead of echoing the number it was given. The id is a text here, and must come back as the
    // same text.
    wire.send_line(R"({"jsonrpc":"2.0","id":"h","method":"initialize","params":{"protocolVersion":9}})");
    EXPECT_EQ(wire.next(1), std::vector<std::string>{
        R"({"id":"h","jsonrpc":"2.0","result":{"_meta":{"steering":{"supported":true}},"agentCapabilities":{"loadSession":false,)"
        R"("promptCapabilities":{"embeddedContext":true,"image":true},"sessionCapabilities":{"fork":{},"resume":{}}},)"
        R"("agentInfo":{"name":"fake-acp-agent","version":"1.0.0"},"authMethods":[],"protocolVersion":1}})"}) << name_of(over);
  }
}

// A process of its own counts its sessions from 1.
TEST(FakeAgent, TheProgramsFirstSessionIsNumberedOne) {
  // Run over the program alone, since a new process starts with a fresh counter. Inside the test
  // program the counter is shared with the other tests, and the first number here would depend on
  // which of them ran before.
  Wire wire(Over::program);
  EXPECT_EQ(wire.new_session(), fmt::format("fake-session-{}-1", wire.pid()));
  EXPECT_EQ(wire.new_session(), fmt::format("fake-session-{}-2", wire.pid()));
}

// Requests the agent refuses or passes over, after the handshake and with
// one session open ("{S}"); each case ends with a request the agent surely
// answers, so that anything sent before it would show.
TEST(FakeAgent, RefusesOrPassesOverWhatItDoesNotServe) {
  // The id is a text, while the cases that carry an id use numbers, so this answer cannot be taken
  // for the answer to a case.
  const std::string end = R"({"id":"end","method":"session/steering/none"})";
  const std::string end_answer = R"({"error":{"code":-32601,"message":"not supported"},"id":"end","jsonrpc":"2.0"})";
  struct Case {
    std::string input;
    std::vector<std::string> expected;
  };
  // An empty list means silence: broken JSON, an empty line, a message without an id, a method
  // that is not a text and a stray answer all pass without a reply. Method names are case
  // sensitive, so "Initialize" is refused. For options the type of the value counts: the text
  // "true" does not set a boolean, and the number 1 does not choose a model. Steering a session in
  // which no turn runs is no error; it answers promptRequired.
  const Case cases[] = {
      {"not json", {}},
      {"", {}},
      {R"({"method":"nope"})", {}},
      {R"({"method":"session/cancel","params":{"sessionId":"s"}})", {}},
      {R"({"id":5,"method":7})", {}},
      {R"({"id":5,"result":{}})", {}},
      {R"({"id":3,"method":"session/load"})", {R"({"error":{"code":-32601,"message":"not supported"},"id":3,"jsonrpc":"2.0"})"}},
      {R"({"id":3,"method":"Initialize"})", {R"({"error":{"code":-32601,"message":"not supported"},"id":3,"jsonrpc":"2.0"})"}},
      {R"({"id":4,"method":"session/resume","params":{"sessionId":"fake-session-0-0"}})", {kUnknownSession}},
      {R"({"id":4,"method":"session/resume"})", {kUnknownSession}},
      {R"({"id":6,"method":"session/fork","params":{"sessionId":"nobody","_meta":{"vodevirur":{"air":{"fork":{"messageId":"m"}}}}}})",
       {R"({"error":{"code":-32602,"message":"no such session or fork point"},"id":6,"jsonrpc":"2.0"})"}},
      {R"({"id":7,"method":"session/set_config_option","params":{"sessionId":"{S}","configId":"fast","value":"true"}})",
       {R"({"error":{"code":-32602,"message":"unknown option or value"},"id":7,"jsonrpc":"2.0"})"}},
      {R"({"id":7,"method":"session/set_config_option","params":{"sessionId":"{S}","configId":"model","value":1}})",
       {R"({"error":{"code":-32602,"message":"unknown option or value"},"id":7,"jsonrpc":"2.0"})"}},
      {R"({"id":7,"method":"session/set_config_option","params":{"sessionId":"{S}","configId":"colour","value":"red"}})",
       {R"({"error":{"code":-32602,"message":"unknown option or value"},"id":7,"jsonrpc":"2.0"})"}},
      {R"({"id":8,"method":"_session/steering","params":{"sessionId":"{S}"}})",
       {R"({"id":8,"jsonrpc":"2.0","result":{"outcome":"promptRequired"}})"}},
      // A session the agent never made, or one made but never opened on this connection.
      {R"({"id":4,"method":"session/prompt","params":{"sessionId":"nobody","prompt":[{"type":"text","text":"hello"}]}})",
       {kUnknownSession}},
      {R"({"id":4,"method":"session/prompt","params":{"prompt":[{"type":"text","text":"hello"}]}})", {kUnknownSession}},
      {R"({"id":4,"method":"session/prompt","params":{"sessionId":"{OTHER}","prompt":[{"type":"text","text":"hello"}]}})",
       {kUnknownSession}},
      {R"({"id":4,"method":"session/set_config_option","params":{"sessionId":"nobody","configId":"fast","value":true}})",
       {kUnknownSession}},
      {R"({"id":4,"method":"session/set_config_option","params":{"configId":"fast","value":true}})", {kUnknownSession}},
      {R"({"id":4,"method":"_session/steering","params":{"sessionId":"nobody"}})", {kUnknownSession}},
  };
  // Made by the process, on a connection of its own.
  const std::string other = fake::new_session_id("fake-session");
  // The id in other must be unknown to the connection either way: inside the program because
  // another connection would have to open it first, and over the process because it was made in a
  // different process from the agent's.
  for (Over over : both_ways()) {
    for (const Case& c : cases) {
      // A new connection for each case keeps state and unread lines of one case out of the next. A
      // session is opened even where the input has no "{S}", so a refusal cannot come from the
      // lack of an open session.
      Wire wire(over);
      std::string input = replaced(replaced(c.input, "{S}", wire.new_session()), "{OTHER}", other);
      wire.send_line(input);
      wire.send_line(end);
      std::vector<std::string> expected = c.expected;
      expected.push_back(end_answer);
      // Asking for one line more than the case expects brings in the closing answer. An unexpected
      // reply would take its place in the list and make the comparison fail.
      EXPECT_EQ(wire.next(expected.size()), expected) << c.input << " " << name_of(over);
    }
  }
}

TEST(FakeAgent, RefusesEveryRequestBeforeTheHandshake) {
  struct Case {
    std::string input;
    std::vector<std::string> expected;
  };
  // One refusal serves for all the methods that need a handshake, so the cases share the id 3.
  // Being refused must not break the connection, which the rest of the test shows by going on with
  // it.
  const std::string refused = R"({"error":{"code":-32600,"message":"the connection is not initialized"},"id":3,"jsonrpc":"2.0"})";
  const Case cases[] = {
      {R"({"id":3,"method":"session/new","params":{"cwd":"/work"}})", {refused}},
      {R"({"id":3,"method":"session/resume","params":{"sessionId":"s"}})", {refused}},
      {R"({"id":3,"method":"session/fork","params":{"sessionId":"s"}})", {refused}},
      {R"({"id":3,"method":"session/set_config_option","params":{"sessionId":"s","configId":"fast","value":true}})", {refused}},
      {R"({"id":3,"method":"session/prompt","params":{"sessionId":"s","prompt":[{"type":"text","text":"hello"}]}})", {refused}},
      {R"({"id":3,"method":"_session/steering","params":{"sessionId":"s"}})", {refused}},
      // A method the agent has not at all is not one it could serve later.
      {R"({"id":3,"method":"session/load"})", {R"({"error":{"code":-32601,"message":"not supported"},"id":3,"jsonrpc":"2.0"})"}},
      {R"({"method":"session/cancel","params":{"sessionId":"s"}})", {}},
  };
  const std::string handshake = R"({"id":"h","method":"initialize","params":{"protocolVersion":1}})";
  for (Over over : both_ways()) {
    for (const Case& c : cases) {
      Wire wire(over, std::nullopt);
      wire.send_line(c.input);
      wire.send_line(handshake);
      // The case's own lines come first and the handshake's answer last, so a silent case yields
      // one line and a refused one yields two. The size is asserted before back() and end() - 1
      // are used, as both need a list that is not empty.
      std::vector<std::string> lines = wire.next(c.expected.size() + 1);
      ASSERT_EQ(lines.size(), c.expected.size() + 1) << c.input << " " << name_of(over);
      EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), c.expected) << c.input << " " << name_of(over);
      EXPECT_TRUE(Json::parse(lines.back()).contains("result")) << lines.back();
      // Once the handshake is made, the same request is served.
      EXPECT_TRUE(wire.new_session().starts_with("fake-session-")) << name_of(over);
    }
  }
}

TEST(FakeAgent, OpensResumesAndForksSessionsKnownToTheWholeProcess) {
  // Both connections run inside the test program: the ids are checked against pid(), and
  // fake::known is asked directly about a session that the second connection made.
  Wire first;
  first.send_line(R"({"id":1,"method":"session/new","params":{"cwd":"/work"}})");
  Json opened = first.next_value();
  std::string id = opened["result"]["sessionId"];
  // The counter has already moved if other tests ran earlier, so this number is only a starting
  // point and the later ids are checked relative to it.
  long serial = serial_of(id, "fake-session");
  ASSERT_GT(serial, 0) << id;
  EXPECT_EQ(opened["result"]["configOptions"].dump(), kConfig);

  // Another connection resumes it and forks it; the numbers run on across prefixes.
  Wire second;
  second.send(Json{{"id", 2}, {"method", "session/resume"}, {"params", {{"sessionId", id}, {"cwd", "/elsewhere"}}}});
  EXPECT_EQ(second.next(1), std::vector<std::string>{R"({"id":2,"jsonrpc":"2.0","result":{"configOptions":)" + kConfig + "}}"});
  Json fork_params = {{"sessionId", id}, {"_meta", {{"vodevirur", {{"air", {{"fork", {{"messageId", "msg-x-0"}}}}}}}}}};
  second.send(Json{{"id", 3}, {"method", "session/fork"}, {"params", fork_params}});
  std::string forked = second.next_value()["result"]["sessionId"];
  // Forks draw from the same counter as new sessions. If the first session was number 12, this
  // fork is 13, and only the prefix tells the two kinds apart.
  EXPECT_EQ(forked, fmt::format("fake-fork-{}-{}", pid(), serial + 1));
  EXPECT_TRUE(fake::known(forked));

  // Without a fork point even a known session is not forked; a fork resumes like any session.
  fork_params["_meta"]["vodevirur"]["air"]["fork"]["messageId"] = 4;
  // The message id is now the number 4 and not a text, so it names no fork point, although the
  // session itself is known.
  second.send(Json{{"id", 4}, {"method", "session/fork"}, {"params", fork_params}});
  EXPECT_EQ(second.next_value()["error"]["code"], -32602);
  second.send(Json{{"id", 5}, {"method", "session/resume"}, {"params", {{"sessionId", forked}}}});
  EXPECT_TRUE(second.next_value().contains("result"));
  // The refused fork used up no number: with a first session of 12 and a fork of 13, the next one
  // is 14. Opening another session between these steps would break the sum.
  EXPECT_EQ(serial_of(fake::new_session_id("fake-session"), "fake-session"), serial + 2);
}

TEST(FakeAgent, AConfigChangeIsNotifiedBeforeItIsAnsweredAndShownByWhoami) {
  struct Case {
    Json change;
    std::string option;
    Json shown;
    std::string whoami;
  };
  // The value "anything" is not among the models offered and is still taken: for a select option
  // this agent wants a text and does not compare it with the list. Each case changes one option,
  // and the whoami text shows that the other two kept their defaults.
  const Case cases[] = {
      {{{"configId", "model"}, {"value", "anything"}}, "model", "anything", "model=anything effort=low fast=false"},
      {{{"configId", "effort"}, {"value", "high"}}, "effort", "high", "model=fake-fast effort=high fast=false"},
      {{{"configId", "fast"}, {"value", true}}, "fast", true, "model=fake-fast effort=low fast=true"},
  };
  for (Over over : both_ways()) for (const Case& c : cases) {
    Wire wire(over);
    std::string session = wire.new_session();
    Json params = c.change;
    params["sessionId"] = session;
    wire.send(Json{{"jsonrpc", "2.0"}, {"id", "c"}, {"method", "session/set_config_option"}, {"params", params}});
    // Reading two lines in this order is the check that the notification comes first; were the
    // answer sent earlier, it would land in notified and the method would not match.
    Json notified = wire.next_value();
    Json answer = wire.next_value();
    EXPECT_EQ(notified["method"], "session/update");
    EXPECT_EQ(notified["params"]["sessionId"], session);
    EXPECT_EQ(notified["params"]["update"]["sessionUpdate"], "config_option_update");
    EXPECT_EQ(answer["id"], "c");
    // Notification and answer carry the same full list of options, not just the one that changed,
    // so a client may replace its whole list from either.
    EXPECT_EQ(answer["result"]["configOptions"], notified["params"]["update"]["configOptions"]);
    for (const Json& option : answer["result"]["configOptions"]) {
      if (option["id"] == c.option) {
        EXPECT_EQ(option["currentValue"], c.shown) << c.option;
      }
    }
    // The prompt reads the options back from the session itself, which shows that the change was
    // kept and not merely reported.
    wire.prompt(session, "whoami");
    EXPECT_EQ(wire.next_value()["params"]["update"]["content"]["text"], c.whoami) << name_of(over);
  }
}

TEST(FakeAgent, ATurnStreamsItsChunksThenUsageThenTheAnswer) {
  for (Over over : both_ways()) {
  Wire wire(over);
  std::string s = wire.new_session();
  wire.prompt(s, "hello there", 21);
  // The thought has no message id, while both halves of the greeting share one, so a client can
  // join "Hel" and "lo!" into a single message. The id ends in 0 because no turn has finished yet
  // on this connection.
  EXPECT_EQ(wire.next(5), (std::vector<std::string>{
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + s +
          R"(","update":{"content":{"text":"Planning a greeting","type":"text"},"sessionUpdate":"agent_thought_chunk"}}})",
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + s +
          R"(","update":{"content":{"text":"Hel","type":"text"},"messageId":"msg-)" + s + R"(-0","sessionUpdate":"agent_message_chunk"}}})",
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + s +
          R"(","update":{"content":{"text":"lo!","type":"text"},"messageId":"msg-)" + s + R"(-0","sessionUpdate":"agent_message_chunk"}}})",
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + s +
          R"(","update":{"_meta":{"_claude/rateLimit":{"rateLimitType":"five_hour","resetsAt":1900000000,"status":"allowed","utilization":0.25}},)"
          R"("cost":{"amount":0.01,"currency":"USD"},"sessionUpdate":"usage_update","size":200000,"used":1000}}})",
      R"({"id":21,"jsonrpc":"2.0","result":{"stopReason":"end_turn","usage":{"inputTokens":100,"outputTokens":50,"totalTokens":150}}})",
  }));

  // Turns count per connection, across its sessions; the message id carries the turns finished before.
  std::string other = wire.new_session();
  // This is the second turn of the connection although the first of its session, so the id ends in
  // 1, the usage is 2 times 1000, and the tokens are 2 times 150. A counter kept per session would
  // give 0, 1000 and 150.
  wire.prompt(other, "whoami", 22);
  EXPECT_EQ(wire.next_value()["params"]["update"]["messageId"], "msg-" + other + "-1");
  EXPECT_EQ(wire.next_value()["params"]["update"]["used"], 2000);
  EXPECT_EQ(wire.next_value()["result"]["usage"]["totalTokens"], 300);
  wire.prompt(s, "nothing", 23);
  // An unknown command is still a full turn with a message, usage and an answer, so it counts too:
  // back in the first session the id now ends in 2.
  EXPECT_EQ(wire.next_value()["params"]["update"]["messageId"], "msg-" + s + "-2");
  Json usage = wire.next_value()["params"]["update"];
  EXPECT_EQ(usage["used"], 3000);
  // Compared with a small tolerance, as 0.01 taken three times need not give exactly the double
  // nearest to 0.03.
  EXPECT_DOUBLE_EQ(usage["cost"]["amount"].get<double>(), 0.03);
  EXPECT_EQ(wire.next_value()["result"], Json::parse(R"({"stopReason":"end_turn","usage":{"inputTokens":300,"outputTokens":150,"totalTokens":450}})"));
  // "say" answers with the rest of its prompt.
  wire.prompt(s, "say Next, add a readGauge function.", 24);
  // What follows the first space comes back as it was written, with its comma and full stop. The
  // usage and the answer of this turn stay unread, since the connection ends here.
  EXPECT_EQ(wire.next_value()["params"]["update"]["content"]["text"], "Next, add a readGauge function.");
  }
}

TEST(FakeAgent, AHangingTurnAnswersNothingMore) {
  for (Over over : both_ways()) {
    Wire wire(over);
    std::string s = wire.new_session();
    wire.prompt(s, "hang");
    EXPECT_EQ(wire.next_value()["params"]["update"]["content"]["text"], "almost done") << name_of(over);
    wire.send(Json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", s}}}});
    // A serving agent answers initialize, so silence after this request shows that the hanging
    // turn reads nothing more, and not merely that it ignores the cancel.
    wire.send(Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "initialize"}});
    // That nothing comes can only be shown by waiting a while and finding no line left; checking
    // at once would pass even if an answer were on its way.
    EXPECT_EQ(wire.untaken_after_a_pause(), std::vector<std::string>{}) << name_of(over);
  }
}

TEST(FakeAgent, ACrashStopsServingWithoutAnAnswerAndTheEndOfInputEndsIt) {
  for (Over over : both_ways()) {
    Wire crashed(over);
    crashed.prompt(crashed.new_session(), "crash");
    // The two endings must stay distinct: a crash stops the agent while its input is still open,
    // whereas closing the input lets it finish by itself. After the crash no line is left to read,
    // neither a chunk nor an answer to the prompt.
    EXPECT_EQ(crashed.ending(), "stopped") << name_of(over);
    EXPECT_EQ(crashed.next(1), std::vector<std::string>{}) << name_of(over);

    Wire closed(over);
    closed.close_input();
    EXPECT_EQ(closed.ending(), "input ended") << name_of(over);
  }
}

// Notes what the client's handler hears of the agent's chunks.
class ChunkRecorder : public ClientHandler {
 public:
  // Other kinds of update, such as usage, are dropped, so the expected lists hold message and
  // thought text alone. The lock allows updates to arrive on another thread than the one that
  // reads notes().
  void on_update(const std::string&, acp::SessionUpdate update) override {
    std::lock_guard guard(lock_);
    if (auto* message = std::get_if<acp::SessionUpdate::AgentMessageChunk>(&update.value)) {
      notes_.push_back("message " + message->text);
    } else if (auto* thought = std::get_if<acp::SessionUpdate::AgentThoughtChunk>(&update.value)) {
      notes_.push_back("thought " + thought->text);
    }
  }
  // None of the prompts sent with this recorder makes the agent ask for a file or a permission, so
  // fixed replies are enough to satisfy the interface.
  std::expected<std::string, std::string> read_text_file(const acp::ReadTextFile&) override { return ""; }
  std::expected<void, std::string> write_text_file(const acp::WriteTextFile&) override { return {}; }
  acp::PermissionOutcome request_permission(const acp::PermissionRequest&) override {
    return {acp::PermissionOutcome::Cancelled{}};
  }
  std::vector<std::string> notes() {
    std::lock_guard guard(lock_);
    return notes_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> notes_;
};

Json text_block(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

TEST(FakeAgent, PromptsThroughTheClient) {
  // These blocks cover what the attachments command has to tell apart. The file's text holds
  // quotes, a newline, a tab and a backslash to exercise the escaping, while null_text and
  // image_without_type are malformed on purpose and must be left out of its answer.
  const Json image = {{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAAA"}};
  const Json file = {{"type", "resource"}, {"resource", {{"uri", "file:///a.txt"}, {"text", "say \"hi\"\n\tnow\\"}}}};
  const Json blob = {{"type", "resource"}, {"resource", {{"uri", "file:///b.bin"}, {"blob", "AAAA"}}}};
  const Json null_text = {{"type", "resource"}, {"resource", {{"uri", "file:///c.txt"}, {"text", nullptr}}}};
  const Json image_without_type = {{"type", "image"}, {"data", "AAAA"}};
  struct Case {
    Json blocks;
    std::vector<std::string> notes;
  };
  // The command is read from the last block, even if its type is resource_link, as long as it has
  // a text. A space ends the command word but a newline does not, so "hello\nthere" is unknown,
  // and so is a leading space or a capital letter. For recall, the earlier text blocks are joined
  // with newlines and the image is skipped. The three canned sentences match only at the very
  // start of the prompt.
  const Case cases[] = {
      {{text_block("hello")}, {"thought Planning a greeting", "message Hel", "message lo!"}},
      {{text_block("hello\nthere")}, {"message unknown command"}},
      {{text_block(" hello")}, {"message unknown command"}},
      {{text_block("")}, {"message unknown command"}},
      {{text_block("Hello")}, {"message unknown command"}},
      {{image}, {"message unknown command"}},
      {{text_block("whoami"), text_block("hello")}, {"thought Planning a greeting", "message Hel", "message lo!"}},
      {{text_block("hello"), image, {{"type", "resource_link"}, {"text", "whoami"}}},
       {"message model=fake-fast effort=low fast=false"}},
      {{text_block("recall")}, {"message context: none"}},
      {{text_block("first"), image, text_block("second"), text_block("recall whatever comes after")},
       {"message context: first\nsecond"}},
      {{text_block("attachments")}, {"message attachments: "}},
      {{file, image, text_block("x"), blob, null_text, image_without_type, text_block("attachments")},
       {R"(message attachments: file file:///a.txt "say \"hi\"\n\tnow\\"; image image/png; blob file:///b.bin)"}},
      {{text_block("Write a handoff summary for the stream")}, {"message fake handoff summary"}},
      {{text_block("Say why this change was made")}, {"message fake reason: the turn asked for it"}},
      {{text_block("The turns below, from a recorded stream of work, went")},
       {"message fake lesson: the first way did not work, the second did"}},
      {{text_block("Please Write a handoff summary")}, {"message unknown command"}},
  };
  for (const auto& transport : testing::fake_transports()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(transport.name);
      auto recorder = std::make_shared<ChunkRecorder>();
      auto client = transport.connect(recorder);
      ASSERT_TRUE(client) << client.error().text();
      auto session = (*client)->new_session("/work");
      ASSERT_TRUE(session) << session.error().text();
      // Sent as a raw request, because prompt_text takes a plain text and could not carry several
      // blocks or malformed ones.
      auto answer = (*client)->connection()->send_request("session/prompt", {{"sessionId", session->id}, {"prompt", c.blocks}});
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ((*answer)["stopReason"], "end_turn") << c.blocks.dump();
      // The notes are read without waiting, so this also relies on the handler having heard the
      // whole turn by the time the answer is returned.
      EXPECT_EQ(recorder->notes(), c.notes) << c.blocks.dump();
    }
  }
}

TEST(FakeAgent, TheClientReadsTheHandshakeAndMeetsAClosedConnectionAfterACrash) {
  for (const auto& transport : testing::fake_transports()) {
    SCOPED_TRACE(transport.name);
    auto client = transport.connect(std::make_shared<ChunkRecorder>());
    ASSERT_TRUE(client) << client.error().text();
    const AgentInfo& info = (*client)->info();
    EXPECT_EQ(info.name, "fake-acp-agent");
    EXPECT_EQ(info.version, "1.0.0");
    EXPECT_TRUE(info.resume && info.fork && info.image && info.embedded_context && info.steering);
    EXPECT_FALSE(info.load_session);

    auto session = (*client)->new_session("/work");
    ASSERT_TRUE(session);
    // The crash comes before any answer, so the waiting call must return an error instead of
    // hanging. The second prompt must fail as well, although it is sent when the agent is already
    // gone.
    EXPECT_FALSE((*client)->prompt_text(session->id, "crash"));
    EXPECT_FALSE((*client)->prompt_text(session->id, "hello"));
  }
}

// The agent's own requests, seen from inside: what arrives while it waits is set aside in order.
TEST(FakeAgentCall, WaitsForItsOwnAnswerAndSetsAsideEverythingElse) {
  // The whole test runs on one thread, and call() blocks until it has an answer. Whatever the
  // agent is to read must therefore be in the pipe before the call, which works because the ids of
  // its requests are predictable: 1, then 2, then 3.
  auto [to_agent, input] = pipe::pipe();
  auto [output, from_agent] = pipe::pipe();
  fake::Agent agent(std::move(input), std::move(output));
  // One read is expected to deliver what the agent wrote since the last check, up to 4096 bytes. A
  // failed read gives a negative count, which is raised to 0 so that it becomes an empty text and
  // not a huge length.
  auto written = [&reader = from_agent] {
    char buffer[4096];
    long got = reader->read(buffer, sizeof buffer);
    return std::string(buffer, static_cast<std::size_t>(std::max(got, 0L)));
  };
  // Each line fails to be the answer to request 1 in its own way: a notification, an id that is
  // the text "1", an id that no call used, and a request from the client that happens to carry the
  // number 1.
  const std::vector<std::string> aside = {
      R"({"method":"session/cancel","params":{"sessionId":"s"}})",
      R"({"id":"1","result":"the right number as a text"})",
      R"({"id":99,"result":{}})",
      R"({"id":1,"method":"session/prompt"})",
  };
  for (const std::string& line : aside) to_agent->write(line + "\n");
  to_agent->write("{\"id\":1,\"result\":{\"content\":\"x\"}}\n");

  // The cancel among them is another session's: it does not end this call.
  EXPECT_EQ(agent.call("other", "fs/read_text_file", {{"path", "a"}}), Json::parse(R"({"id":1,"result":{"content":"x"}})"));
  EXPECT_EQ(written(), R"({"id":1,"jsonrpc":"2.0","method":"fs/read_text_file","params":{"path":"a"}})" "\n");
  std::vector<std::string> set_aside;
  for (const Json& message : agent.backlog) set_aside.push_back(message.dump());
  EXPECT_EQ(set_aside, aside);
  // The pipe is empty by now, so a next_message that did not look into the backlog first would
  // block here.
  EXPECT_EQ(agent.next_message(), Json::parse(aside.front()));  // the backlog before the channel

  // The steering request "st" is answered before the text is said, so the client knows its words
  // were taken when it hears the reply.
  agent.injected_and_say("st", "s", "steered");
  EXPECT_EQ(written(), R"({"id":"st","jsonrpc":"2.0","result":{"outcome":"injected"}})" "\n"
                       R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":)"
                       R"({"content":{"text":"steered","type":"text"},"messageId":"msg-s-0","sessionUpdate":"agent_message_chunk"}}})" "\n");

  // A cancel of the call's own turn ends the wait; the answer that comes after is the serving loop's to pass over.
  to_agent->write(aside.front() + "\n" R"({"id":2,"result":{"outcome":{"outcome":"selected","optionId":"a"}}})" "\n");
  // The cancel lies ahead of the answer to request 2 in the pipe, so the call returns on reading
  // it and leaves that answer unread.
  EXPECT_EQ(agent.call("s", "session/request_permission", nullptr), std::unexpected(fake::Interrupted::cancelled));
  EXPECT_EQ(written(), R"({"id":2,"jsonrpc":"2.0","method":"session/request_permission","params":null})" "\n");

  // Ids are never reused; a client that closes during a call leaves it without an answer.
  to_agent.reset();
  // The late answer to request 2 is still in the pipe and does not fit request 3. The call reads
  // past it and then meets the end of the input, which gives closed and not cancelled.
  EXPECT_EQ(agent.call("s", "fs/write_text_file", nullptr), std::unexpected(fake::Interrupted::closed));
  EXPECT_EQ(written(), R"({"id":3,"jsonrpc":"2.0","method":"fs/write_text_file","params":null})" "\n");
}

TEST(FakeAgentAttachment, DescribesOnlyBlocksOfTheRightShape) {
  struct Case {
    Json block;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {Json::parse(R"({"type":"image","mimeType":"image/jpeg"})"), "image image/jpeg"},
      {Json::parse(R"({"type":"image","mimeType":3})"), std::nullopt},
      {Json::parse(R"({"type":"text","text":"a","mimeType":"text/plain"})"), std::nullopt},
      {Json::parse(R"({"mimeType":"image/png"})"), std::nullopt},
      {Json::parse(R"({"type":"resource","resource":{"uri":"u","text":""}})"), "file u \"\""},
      {Json::parse(R"({"type":"resource","resource":{"uri":"u","text":"a\u0000b\r\u0007é\u0301"}})"),
       "file u \"a\\0b\\r\\u{7}é\\u{301}\""},
      {Json::parse(R"({"type":"resource","resource":{"uri":7,"text":"t"}})"), std::nullopt},
      {Json::parse(R"({"type":"resource","resource":{"uri":"u","text":null}})"), std::nullopt},
      {Json::parse(R"({"type":"resource","resource":{"uri":"u"}})"), "blob u"},
      {Json::parse(R"({"type":"resource","resource":"u"})"), std::nullopt},
      {Json::parse(R"({"type":"resource"})"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fake::describe_attachment(c.block), c.expected) << c.block.dump();
}

}  // namespace
}  // namespace qv_agent
