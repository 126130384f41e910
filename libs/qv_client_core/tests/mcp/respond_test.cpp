// What the tool server answers a request: sessions by their tokens, the MCP
// methods, the relay routes and the choice of the tool a call runs.

#include <gtest/gtest.h>

#include "mcp/server_fixture.hpp"
#include "qv_client_core/mcp/catalogue.hpp"
#include "qv_client_core/mcp/engine_tools.hpp"
#include "qv_client_core/questions/questions.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_client_core {
namespace {

using mcp::Reply;
using mcp::Request;
using nlohmann::json;
using testing::RecordingSink;
using testing::ServerFixture;

// Sends requests straight to the server's respond and compares status and body, with no socket in
// between. A request passes through the choice of route, the session its token stands for, the
// HTTP method and the JSON-RPC body, and the tests take these stages in turn before they reach
// tools and questions. Tokens come from the server per key: a stream's id, or a relay identifier
// with the prefix relay:, which has no stream until it is bound. The helpers wrap a body in a
// request and unwrap a tool's result.
class Respond : public ServerFixture {
 protected:
  Reply send(const std::string& body, std::optional<std::string> token, std::string method = "POST",
             std::string path = "/mcp") {
    return server_->respond(Request{.method = method, .path = path, .body = body, .token = std::move(token)});
  }
  // The result of a tools/call on the session of `token`.
  json tool(const std::string& token, const json& params) {
    Reply reply = send(rpc("tools/call", params), token);
    EXPECT_EQ(reply.status, 200);
    // A reply without a body gives null, and so does a JSON-RPC error, because indexing a missing
    // key adds it as null. Either then fails the caller's comparison.
    return reply.body ? (*reply.body)["result"] : json();
  }
  static json text_result(const std::string& text, bool error) {
    json result{{"content", json::array({{{"type", "text"}, {"text", text}}})}};
    // A successful result leaves isError out altogether, so tests look for the key's presence and
    // not for false.
    if (error) result["isError"] = true;
    return result;
  }
  // ASSERT needs a function that returns void. When it fails it leaves this helper, but the
  // calling test goes on.
  void start_turn(const std::string& stream) {
    qv_model::TurnStart turn{.turn_id = qv_model::TxnId::new_().to_string(), .agent = "fake"};
    ASSERT_TRUE(engine_->lock()->record(stream, turn, qv_model::TxnId::new_(), 2000));
  }
};

TEST_F(Respond, SessionEntriesCarryOneTokenPerKey) {
  json entry = server_->server_for(stream_);
  // The first 7 characters are "Bearer " with its space; the rest is the token.
  std::string token = entry["headers"][0]["value"].get<std::string>().substr(7);
  EXPECT_EQ(entry, json({{"headers", json::array({{{"name", "Authorization"}, {"value", "Bearer " + token}}})},
                         {"name", "quorvell"},
                         {"type", "http"},
                         {"url", "http://" + server_->address() + "/mcp"}}));
  EXPECT_EQ(entry.dump().substr(0, 12), R"({"headers":[)");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(token[12], '4');  // a version 4 UUID
  // Asking again for the same key gives the same token, so an agent that already holds the entry
  // is not cut off.
  EXPECT_EQ(server_->server_for(stream_), entry);
  EXPECT_NE(token_for("another"), token);
  EXPECT_NE(token_for("relay:another"), token_for("another"));
  // The relay form is a short way to the key with the relay: prefix. The check above shows that
  // the prefixed key and the bare one are different sessions.
  EXPECT_EQ(server_->server_for_relay("another"), server_->server_for("relay:another"));
}

TEST_F(Respond, AnswersTheMethodsAsJsonRpc) {
  const std::string token = token_for(stream_);
  const json info{{"capabilities", {{"tools", json::object()}}},
                  {"instructions", "Tools for the Quorvell stream this session works on, and the project's other streams."},
                  {"serverInfo", {{"name", "quorvell"}, {"version", "0.1.0"}}}};
  // Copies the common part and adds the version, the one member of the result that depends on the
  // request.
  auto initialized = [&](std::string version) {
    json result = info;
    result["protocolVersion"] = version;
    return result;
  };
  // Writes arrays nested to the given depth: 2 gives [[]].
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The request object is a level itself. With the 256 levels the message names, an id of 255
  // arrays just fits and is refused as an id, while one of 256 makes 257 levels and the body is
  // not read at all.
  const std::size_t limit = qv_model::strict_json::kDepthLimit;
  // A refused id is not echoed; the reply carries null in its place.
  const json bad_id{{"error", {{"code", -32600}, {"message", "the request's id is not a string, a number or null"}}},
                    {"id", nullptr},
                    {"jsonrpc", "2.0"}};
  struct Case {
    std::string name;
    std::string body;
    std::uint16_t status;
    std::optional<json> reply;
  };
  // Failures inside a readable request come with status 200 and a JSON-RPC error, while a body
  // that cannot be read gets 400 and a plain error. An id of null still gets an answer; it is the
  // absence of the id that makes a notification, with 202 and no body. A batch has no id either
  // and ends the same way, so the ping inside it gets no reply. A protocol version given as text
  // is echoed, otherwise the server's own is named.
  const std::vector<Case> cases = {
      {"initialize with its own version", rpc("initialize", {{"protocolVersion", "2024-11-05"}}), 200,
       json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", initialized("2024-11-05")}}},
      {"initialize with a number for a version", rpc("initialize", {{"protocolVersion", 5}}), 200,
       json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", initialized("2025-06-18")}}},
      {"initialize without params", rpc("initialize"), 200,
       json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", initialized("2025-06-18")}}},
      {"ping", rpc("ping"), 200, json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", json::object()}}},
      {"id null", R"({"id":null,"method":"ping"})", 200, json{{"id", nullptr}, {"jsonrpc", "2.0"}, {"result", json::object()}}},
      {"a text id", R"({"id":"a","method":"ping"})", 200, json{{"id", "a"}, {"jsonrpc", "2.0"}, {"result", json::object()}}},
      {"a method differing in case", rpc("Initialize"), 200,
       json{{"error", {{"code", -32601}, {"message", "no method Initialize"}}}, {"id", 1}, {"jsonrpc", "2.0"}}},
      {"a method that is not text", R"({"id":1,"method":3})", 200,
       json{{"error", {{"code", -32601}, {"message", "no method "}}}, {"id", 1}, {"jsonrpc", "2.0"}}},
      {"a notification", R"({"method":"tools/call","params":{"name":"guide"}})", 202, std::nullopt},
      {"a batch", "[" + rpc("ping") + "]", 202, std::nullopt},
      {"not JSON", "{\"id\":", 400, json{{"error", "not JSON"}}},
      {"an empty body", "", 400, json{{"error", "not JSON"}}},
      // Echoing the id copies it, which recurses over its depth.
      {"an id nested to the reader's limit", R"({"method":"ping","id":)" + arrays(limit - 1) + "}", 200, bad_id},
      {"an id nested one level past it", R"({"method":"ping","id":)" + arrays(limit) + "}", 400,
       json{{"error", "nesting deeper than 256 levels"}}},
      {"an id nested 100,000 deep", R"({"method":"ping","id":)" + arrays(100000) + "}", 400,
       json{{"error", "nesting deeper than 256 levels"}}},
      {"an object id", R"({"id":{"a":1},"method":"ping"})", 200, bad_id},
      {"a boolean id", R"({"id":true,"method":"ping"})", 200, bad_id},
      {"a fractional id", R"({"id":1.5,"method":"ping"})", 200,
       json{{"id", 1.5}, {"jsonrpc", "2.0"}, {"result", json::object()}}},
  };
  for (const Case& c : cases) {
    Reply reply = send(c.body, token);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.reply) << c.name;
  }
}

TEST_F(Respond, TheSessionComesBeforeTheMethodAndTheMethodBeforeTheBody) {
  const std::string token = token_for(stream_);
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::optional<std::string> token;
    Reply reply;
  };
  const json unknown{{"error", "unknown session"}};
  // An unknown token gives 401 even with a method that would get 405, so the method is judged for
  // known sessions only. The method compares by exact case. The path plays no part outside the
  // relay routes, and a POST to / is answered like one to /mcp.
  const std::vector<Case> cases = {
      {"GET without a token", "GET", "/mcp", std::nullopt, {401, unknown}},
      {"GET with a token never made", "GET", "/mcp", std::string(32, '0'), {401, unknown}},
      {"GET with a token", "GET", "/mcp", token, {405, std::nullopt}},
      {"post in lower case", "post", "/mcp", token, {405, std::nullopt}},
      {"DELETE", "DELETE", "/mcp", token, {200, std::nullopt}},
      {"a POST to /", "POST", "/", token, {200, json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", json::object()}}}},
      {"a POST to another path", "POST", "/elsewhere?x", token,
       {200, json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", json::object()}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(rpc("ping"), c.token, c.method, c.path), c.reply) << c.name;
  }
  // DELETE retires nothing.
  EXPECT_EQ(send(rpc("ping"), token).status, 200);
}

TEST_F(Respond, ListsOneCatalogueForEverySession) {
  Reply first = send(rpc("tools/list"), token_for(stream_));
  // This session has no stream yet and still gets the list, since listing does not depend on a
  // stream.
  Reply second = send(rpc("tools/list"), token_for("relay:elsewhere"));
  ASSERT_TRUE(first.body && second.body);
  EXPECT_EQ((*first.body)["result"], json({{"tools", mcp::catalogue()}}));
  EXPECT_EQ((*first.body)["result"].dump(), (*second.body)["result"].dump());
}

// Answers by the relay identifier: "none" gives no add-ons, "full" refuses the observation.
class Relaying : public mcp::Relays {
 public:
  // The observation is noted before it is judged, so the refused one counts in seen as well.
  std::expected<void, std::string> observe(relay::Observation observation) override {
    seen.push_back(relay::to_json(observation));
    if (observation.relay() == "full") return std::unexpected(std::string("not now"));
    return {};
  }
  std::optional<relay::SessionAddOns> session(relay::SessionAsk ask) override {
    seen.push_back(relay::to_json(ask));
    if (ask.relay == "none") return std::nullopt;
    // One server entry and a null meta; the reply must show the null as "meta": null and not drop
    // the key.
    return relay::SessionAddOns{{nlohmann::ordered_json{{"type", "http"}}}, nullptr};
  }
  std::optional<relay::PromptAddOns> prompt(relay::PromptAsk ask) override {
    seen.push_back(relay::to_json(ask));
    if (ask.relay == "none") return std::nullopt;
    return relay::PromptAddOns{{"more"}};
  }
  void connection_closed() override {}
  // Holds observations and asks together in the order of their arrival, so its size is the number
  // of requests that got through to the handler.
  std::vector<nlohmann::ordered_json> seen;
};

TEST_F(Respond, RelayRoutesNeedTheRelayTokenAndReachTheHandler) {
  const std::string session = token_for(stream_);
  const std::string hello = R"({"kind":"hello","relay":"r"})";
  // Until a handler is accepted the relay routes refuse all comers in the same way: a valid
  // session token does not help, and the broken body of the next request is not looked at.
  EXPECT_EQ(send(hello, session, "POST", "/relay"), (Reply{401, json{{"error", "no relays here"}}}));
  EXPECT_EQ(send("{", std::nullopt, "POST", "/relay/session"), (Reply{401, json{{"error", "no relays here"}}}));

  auto handler = std::make_unique<Relaying>();
  // Ownership moves to the server in the next line, so a reference is kept to read seen
  // afterwards. It holds as long as the server keeps this handler.
  Relaying& relaying = *handler;
  relay::Bridge bridge = server_->accept_relays(std::move(handler));
  EXPECT_EQ(bridge.url, "http://" + server_->address() + "/relay");
  // Accepting a second time gives the same token and does not replace the first handler: the
  // requests below are still counted in relaying.
  EXPECT_EQ(server_->accept_relays(std::make_unique<Relaying>()).token, bridge.token);
  const std::string relay = bridge.token;

  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> token;
    std::string body;
    std::uint16_t status;
    std::optional<json> reply;
  };
  const json unknown_relay{{"error", "unknown relay"}};
  // Builds the body of a refusal; in the relay routes each one is an object with the single member
  // error.
  auto refused = [](std::string text) { return json{{"error", std::move(text)}}; };
  const std::string session_ask = R"({"relay":"r","cwd":"/w","claude":false})";
  const std::string prompt_ask = R"({"relay":"r","session":"s","cwd":"/w","first":true,"claude":false})";
  // The token is judged before the body, so a wrong token with a broken body gets 401 and not 400.
  // Exactly /relay/session and /relay/prompt take asks; a trailing slash turns the latter into an
  // observation's path. A handler without add-ons gives 202 with no body, and one that refuses an
  // observation gives 503 with its reason. /relays and /relay?x=1 do not match the relay routes,
  // and there the relay token is an unknown session.
  const std::vector<Case> cases = {
      {"no token", "/relay", std::nullopt, hello, 401, unknown_relay},
      {"a session's token", "/relay/session", session, session_ask, 401, unknown_relay},
      {"the relay token with a digit changed", "/relay", relay.substr(0, 31) + (relay.back() == '0' ? "1" : "0"), hello,
       401, unknown_relay},
      {"a wrong token and a broken body", "/relay/prompt", "nope", "{", 401, unknown_relay},
      {"an observation", "/relay", relay, hello, 202, std::nullopt},
      {"an observation further down", "/relay/prompt/", relay, hello, 202, std::nullopt},
      {"an observation not taken", "/relay", relay, R"({"kind":"hello","relay":"full"})", 503, refused("not now")},
      {"session add-ons", "/relay/session", relay, session_ask, 200,
       json{{"mcp_servers", json::array({{{"type", "http"}}})}, {"meta", nullptr}}},
      {"no session add-ons", "/relay/session", relay, R"({"relay":"none","cwd":"/w","claude":true})", 202, std::nullopt},
      {"prompt add-ons", "/relay/prompt", relay, prompt_ask, 200, json{{"blocks", json::array({"more"})}}},
      {"no prompt add-ons", "/relay/prompt", relay,
       R"({"relay":"none","session":"s","cwd":"/w","first":false,"claude":false})", 202, std::nullopt},
      {"a session ask without claude", "/relay/session", relay, R"({"relay":"r","cwd":"/w"})", 400,
       refused("missing field `claude`")},
      {"a prompt ask is no session ask", "/relay/session", relay, R"({"relay":"r","session":"s","first":true,"claude":false})", 400,
       refused("missing field `cwd`")},
      {"an observation at a question's path", "/relay/prompt", relay, hello, 400, refused("missing field `session`")},
      {"an empty session body", "/relay/session", relay, "", 400,
       refused("parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal")},
      {"a kind of none of the six", "/relay", relay, R"({"kind":"stop","relay":"r"})", 400,
       refused("unknown variant `stop`, expected one of `hello`, `session`, `prompt`, `update`, `write`, `end`")},
      {"a member given twice", "/relay", relay, R"({"kind":"hello","relay":"r","relay":"q"})", 400,
       refused("duplicate field `relay`")},
      {"an observation nested to the reader's limit", "/relay", relay,
       R"({"kind":"update","relay":"r","session":"s","update":)" +
           std::string(qv_model::strict_json::kDepthLimit - 1, '[') +
           std::string(qv_model::strict_json::kDepthLimit - 1, ']') + "}",
       202, std::nullopt},
      {"an observation nested one level past it", "/relay", relay,
       R"({"kind":)" + std::string(qv_model::strict_json::kDepthLimit, '[') + "}", 400,
       refused(std::string(qv_model::strict_json::kTooDeep))},
      {"a path that goes on with a letter is an MCP request", "/relays", relay, hello, 401,
       json{{"error", "unknown session"}}},
      {"a relay path with a query is an MCP request", "/relay?x=1", relay, rpc("ping"), 401,
       json{{"error", "unknown session"}}},
  };
  for (const Case& c : cases) {
    // PUT is used throughout: the relay routes accept it as they stand, and in the two rows that
    // fall to MCP the unknown token is noticed before the method.
    Reply reply = send(c.body, c.token, "PUT", c.path);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.reply) << c.name;
  }
  // Three observations that are taken or refused, two session asks, two prompt asks and the update
  // nested to the limit make 8. A new row that gets through to the handler raises the number.
  EXPECT_EQ(relaying.seen.size(), 8u) << "nothing unreadable reaches the handler";
}

TEST_F(Respond, DispatchesByExactNameOnTheSessionsStream) {
  const std::string own = token_for(stream_);
  const std::string relayed = token_for("relay:editor-1");
  // The id is well formed but no such stream was made, and a token is given for it all the same;
  // the call is what finds out.
  const std::string gone = token_for(qv_model::StreamId::new_().to_string());
  const std::string no_stream = "There is no Quorvell stream for this session yet: its first prompt makes one.";
  struct Case {
    std::string name;
    std::string token;
    json params;
    json result;
  };
  // The stream is looked for before the tool's name, so an unbound session and a vanished stream
  // give their own message even for a tool that does not exist. An engine-wide tool is the
  // exception on a vanished stream: it runs and answers with its own error. That text is taken
  // from a direct call to why, so its wording is not fixed here.
  const std::vector<Case> cases = {
      {"an unbound relayed session, a held tool", relayed, {{"name", "stream_info"}}, text_result(no_stream, true)},
      {"an unbound relayed session, an unknown tool", relayed, {{"name", "nope"}}, text_result(no_stream, true)},
      {"a name in the wrong case", own, {{"name", "Guide"}}, text_result("no tool Guide", true)},
      {"no name", own, json::object(), text_result("no tool ", true)},
      {"a name that is not text", own, {{"name", 4}}, text_result("no tool ", true)},
      {"no params", own, nullptr, text_result("no tool ", true)},
      {"a stream no longer listed", gone, {{"name", "nope"}}, text_result("the stream is gone", true)},
      {"an engine-wide tool on a stream no longer listed", gone, {{"name", "why"}},
       text_result(mcp::why(engine_, "x", json::object()).text, true)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool(c.token, c.params), c.result) << c.name;
  }
  // Bound, the relayed session works on its stream from its next request on.
  server_->bind_relay("editor-1", stream_);
  // The token is the one used before binding. The answer now complains about the name, which shows
  // that the stream was found.
  EXPECT_EQ(tool(relayed, {{"name", "nope"}}), text_result("no tool nope", true));
}

TEST_F(Respond, PostsQuestionsAndTellsTheWindowOnlyWhenPosted) {
  // Opens a turn on the stream first, so the questions are posted while an agent is at work.
  start_turn(stream_);
  const std::string token = token_for(stream_);
  auto sink = std::make_shared<RecordingSink>();
  struct Case {
    std::string name;
    json arguments;
    std::optional<std::string> failure;  // none: posted
  };
  const std::string give = "give questions: a list of {question, choices, context}";
  const std::string each = "each question needs its question: the text to ask";
  // A question may be plain text or an object with question, choices and context. One bad element
  // refuses the whole list: "Fine?" is well formed but is not posted next to the question that is
  // a number. In the last row the number 1 among the choices is dropped without an error.
  const std::vector<Case> cases = {
      {"no questions", json::object(), give},
      {"arguments that are not an object", json::array({"Which port?"}), give},
      {"one object instead of a list", {{"questions", {{"question", "Which port?"}}}}, give},
      {"a question that is a number", {{"questions", json::array({"Fine?", {{"question", 3}}})}}, each},
      {"a number for an element", {{"questions", json::array({7})}}, each},
      {"an empty list", {{"questions", json::array()}}, "post from 1 to 10 questions at a time"},
      {"eleven", {{"questions", json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"})}},
       "post from 1 to 10 questions at a time"},
      {"a text and an object", {{"questions", json::array({"Which port?", {{"question", "Tabs?"}, {"choices", {1, "yes", "no"}}}})}},
       std::nullopt},
  };
  bool sink_given = false;
  for (const Case& c : cases) {
    // The first row that posts also hands over the sink, after one post made without it. Rows
    // before it run with no sink, and rows added after it would run with one.
    if (!c.failure && !sink_given) {
      // Before the hub gives its sink the questions are posted all the same.
      json before = tool(token, {{"name", "post_questions"}, {"arguments", {{"questions", {"Before the sink?"}}}}});
      EXPECT_FALSE(before.contains("isError"));
      server_->set_sink(sink);
      sink_given = true;
    }
    json result = tool(token, {{"name", "post_questions"}, {"arguments", c.arguments}});
    if (c.failure) {
      EXPECT_EQ(result, text_result(*c.failure, true)) << c.name;
      // A refusal carries plain text and not JSON, so the checks below do not apply to it.
      continue;
    }
    ASSERT_FALSE(result.contains("isError")) << c.name << ": " << result.dump();
    // The tool's answer is JSON written into a text member, so it has to be parsed a second time.
    json answer = json::parse(result["content"][0]["text"].get<std::string>());
    // The number fits the one row that posts, with its two questions. Another posting row with a
    // different count needs its own expectation.
    ASSERT_EQ(answer["posted"].size(), 2u) << c.name;
    EXPECT_TRUE(answer["note"].get<std::string>().starts_with("The author sees them on the stream's Questions card"));
    // Looks at the raw text, since the parsed answer no longer tells in which order the members
    // were written.
    EXPECT_LT(result["content"][0]["text"].get<std::string>().find("\"note\""),
              result["content"][0]["text"].get<std::string>().find("\"posted\""));
  }
  // One notice stands for the whole post, not one for each question, and the post made before the
  // sink was given is not told afterwards.
  EXPECT_EQ(sink->lines(), std::vector<std::string>{"stream-changed " + stream_});
  auto asked = engine::questions::questions_of(**engine_->lock()->log(stream_));
  // Read back from the stream's log: one question from before the sink and two from the last row.
  // Nothing from the refused rows is there, so a refusal posts no part of its list.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].text, "Tabs?");
  EXPECT_EQ(asked[2].choices, (std::vector<std::string>{"yes", "no"}));
  // A question given as plain text has neither choices nor a context.
  EXPECT_TRUE(asked[1].choices.empty());
  EXPECT_FALSE(asked[1].context);
}

}  // namespace
}  // namespace qv_client_core
