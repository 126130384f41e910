// The request rules of the team-server client against a small local server:
// statuses into error texts, the body limit, broken and silent replies, the
// repetition of interrupted sends, the free-form call, the request addresses
// and headers, and the settings that make a configuration.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_client_core/sync/client.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/signal_mask.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::sync {
namespace {

using namespace std::chrono_literals;
using qv_sync::http::Failure;
using qv_sync::http::Outcome;
using qv_sync::http::Reply;
using qv_testing::HttpServer;

// A record of the tests' own: an object with a list of names.
struct Names {
  // The tests compare only how many names were read, which is enough to tell a full record from an
  // empty one.
  std::vector<std::string> names;
  // The order of the checks matters: the shape is proved before "names" is indexed. The error
  // strings returned here end up behind the client's own "cannot be read" prefix, so changing them
  // changes the expected texts below.
  static std::expected<Names, std::string> from_body(std::string_view body) {
    auto json = qv_model::strict_json::parse(body);
    // The parser's message is passed on unchanged, which lets the cases obtain the expected text
    // by calling this function on the same body.
    if (!json) return std::unexpected(json.error());
    if (!json->is_object() || !json->contains("names")) return std::unexpected(std::string("missing field `names`"));
    Names read;
    for (const auto& name : (*json)["names"]) {
      if (!name.is_string()) return std::unexpected(std::string("invalid type, expected a string"));
      read.names.push_back(name.get<std::string>());
    }
    return read;
  }
};
// The tests hand Names to exchange as the record to read. A mismatch with the concept stops the
// build here, at the type itself.
static_assert(WireReader<Names>);

// These two prefixes separate a failed exchange from a completed one whose body is no use. They
// are string views, so the cases turn them into a std::string before appending to them.
constexpr std::string_view kUnreachable = "cannot reach the team server: ";
constexpr std::string_view kUnreadable = "the team server sent a reply that cannot be read: ";

// A listing of one name, padded to exactly `size` bytes.
std::string listing_of_size(std::size_t size) {
  // The empty frame takes 14 bytes, so a size of 10485760 is filled with 10485746 letters. A size
  // below 14 would wrap round in the unsigned subtraction, so callers must ask for at least the
  // frame.
  const std::string frame = "{\"names\":[\"\"]}";
  return "{\"names\":[\"" + std::string(size - frame.size(), 'n') + "\"]}";
}

// The expected Authorization headers are built from this value, and so are the replies that echo
// the token, so all of them follow if it changes.
constexpr std::string_view kToken = "token-of-this-computer";

// The limit bounds a whole exchange, a 10 MB reply's too, on a machine that may be loaded many times over.
Client client_of(const HttpServer& server, std::string suffix = "", std::chrono::milliseconds limit = 30s) {
  // The suffix is appended to the server's address to try trailing slashes. The limit goes to the
  // agent, and a caller facing a silent server should pass a short one, or the test waits for the
  // full default.
  return Client{{.server = server.url(suffix), .token = std::string(kToken)}, http_agent(limit)};
}

// The table covers both halves of reading a reply: a success must parse into a record, and a
// failure must give a text that explains it without repeating the token or an unreadable body.
TEST(SyncClient, RepliesIntoRecordsOrErrors) {
  struct Case {
    std::string name;
    HttpServer::Response answer;
    std::optional<std::string> error;  // none: the record reads; a text ending in "..." is a prefix
    std::size_t names = 0;
  };
  // Three hundred opening brackets go past the reader's bound of 256 levels while the text remains
  // well-formed JSON, so only the depth can be the reason for refusal.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // Three hundred characters of two bytes each, and more.
  const std::string long_error = [] {
    // 301 characters of two bytes make 602 bytes, one character over the limit.
    std::string text;
    for (int at = 0; at < 301; ++at) text += "é";
    return text;
  }();
  // The cut counts characters, not bytes: 300 times two bytes is 600. A limit of 300 bytes would
  // keep only 150 of these characters.
  const std::string cut_error = long_error.substr(0, 600);
  const std::string token(kToken);
  // An explanation is shown only when the body is JSON with a single "error" that is a string. If
  // the token occurs anywhere in the body, even beside the error, the whole explanation is dropped
  // and only the status remains. A 401 has its own wording, and a body over the limit explains
  // nothing but keeps its status.
  const Case cases[] = {
      {"a record", {200, "{\"names\":[\"ada\",\"bo\"]}"}, std::nullopt, 2},
      {"a 401 with its error", {401, "{\"error\": \"token revoked\"}"},
       "the team server signed this computer out: token revoked"},
      {"a 500 with a plain body", {500, "boom\n"}, "the team server refused: 500 Internal Server Error: "},
      {"an empty 404", {404, ""}, "the team server refused: 404 Not Found: "},
      {"a 409 with its error", {409, "{\"error\":\"x\"}"}, "the team server refused: 409 Conflict: x"},
      {"an error that is a number", {403, "{\"error\":5}"}, "the team server refused: 403 Forbidden: "},
      {"an error that is an object", {403, "{\"error\":{}}"}, "the team server refused: 403 Forbidden: "},
      {"an error key given twice", {400, "{\"error\":\"a\",\"error\":\"b\"}"}, "the team server refused: 400 Bad Request: "},
      {"an error of more than 300 characters", {400, "{\"error\":\"" + long_error + "\"}"},
       "the team server refused: 400 Bad Request: " + cut_error},
      {"an error that repeats the token", {400, "{\"error\":\"no stream for " + token + "\"}"},
       "the team server refused: 400 Bad Request: "},
      {"a body that repeats the token beside the error", {400, "{\"error\":\"no\",\"got\":\"Bearer " + token + "\"}"},
       "the team server refused: 400 Bad Request: "},
      {"a 401 without a body", {401, ""}, "the team server signed this computer out: "},
      {"an unknown status", {599, "x"}, "the team server refused: 599 <unknown status code>: "},
      {"a 200 that is not JSON", {200, "<html>"}, std::string(kUnreadable) + Names::from_body("<html>").error()},
      {"a 204 with no body", {204, ""}, std::string(kUnreadable) + Names::from_body("").error()},
      {"a 200 of another shape", {200, "[1]"}, std::string(kUnreadable) + "missing field `names`"},
      {"invalid UTF-8", {200, "{\"names\":[\"\xff\"]}"}, std::string(kUnreadable) + "..."},
      {"nesting deeper than the reader takes", {200, deep}, std::string(kUnreadable) + "nesting deeper than 256 levels"},
      {"a reply of exactly the limit", {200, listing_of_size(kBodyLimit)}, std::nullopt, 1},
      {"one byte more", {200, listing_of_size(kBodyLimit + 1)},
       std::string(kUnreadable) + "the reply is longer than 10485760 bytes"},
      {"an error reply over the limit explains nothing", {500, std::string(kBodyLimit + 1, 'x')},
       "the team server refused: 500 Internal Server Error: "},
      {"cut off in the middle", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"names\":["},
       std::string(kUnreachable) + "..."},
      {"a server that never answers", {.hold = true}, std::string(kUnreachable) + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps answers and open connections from reaching the next one.
    HttpServer server;
    server.set("/v1/streams", c.answer);
    // Only the server that never answers is waited for to the end.
    auto client = client_of(server, "", c.answer.hold ? 500ms : 30s);
    // The request is built inside the callable, because exchange may run it more than once and
    // each attempt needs a request of its own.
    auto got = exchange<Names>([&] { return client.transport.send(client.get("/v1/streams")); });
    if (!c.error) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->names.size(), c.names);
      continue;
    }
    ASSERT_FALSE(got);
    if (c.error->ends_with("...")) {
      // Text that comes from the transport or the parser is compared by prefix: the three dots are
      // dropped and the rest must open the message.
      EXPECT_TRUE(got.error().text().starts_with(c.error->substr(0, c.error->size() - 3))) << got.error().text();
      // Something must follow the prefix, so an error without a reason fails the case.
      EXPECT_GT(got.error().text().size(), c.error->size() - 3);
    } else {
      EXPECT_EQ(got.error().text(), *c.error);
    }
  }
}

// Following the redirect would carry the Authorization header to another server, so a 302 is
// treated like any other refusal.
TEST(SyncClient, ARedirectIsARefusalAndTheTokenStaysHome) {
  HttpServer server;
  HttpServer elsewhere;
  elsewhere.set("/v1/streams", {200, "{\"names\":[]}"});
  // The target would answer with a valid record. If the client followed the address, the call
  // would succeed and the second server would have logged a request, so both checks below would
  // notice.
  server.set("/v1/streams", {.status = 302, .body = "moved", .headers = {"Location: " + elsewhere.url("/v1/streams")}});
  auto client = client_of(server);
  auto got = exchange<Names>([&] { return client.transport.send(client.get("/v1/streams")); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "the team server refused: 302 Found: ");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(SyncClient, OnlyHttpAddresses) {
  // None of these schemes may be used, even though a general transfer library may support them.
  // The file address matters most, since it would read from the local disk.
  for (std::string server : {"file:///etc", "ftp://127.0.0.1:9", "gopher://127.0.0.1:9"}) {
    SCOPED_TRACE(server);
    Client client{{.server = server, .token = "tok"}, http_agent(500ms)};
    auto got = exchange<Names>([&] { return client.transport.send(client.get("/v1/streams")); });
    ASSERT_FALSE(got);
    // The kind is checked and not the text: a refused scheme must count as unreachable, not as a
    // refusal by the server.
    EXPECT_EQ(got.error().kind(), engine::sync::SyncError::Kind::Unreachable);
  }
}

// No network is involved: exchange is fed prepared outcomes, which shows exactly how often it
// sends again. Only a failure flagged as interrupted is repeated, up to four sends for one reply
// and up to three replies with a broken body.
TEST(SyncClient, InterruptedSendsAndBodies) {
  struct Case {
    std::string name;
    std::vector<Outcome> outcomes;  // what the sends give, in turn
    int runs;
    std::string result;  // the error's text, or "names: N"
  };
  // The second field of Failure marks an interruption. The number in the text tells which attempt
  // the final error came from.
  auto cut = [](int n) -> Outcome { return std::unexpected(Failure{"cut " + std::to_string(n), true}); };
  // Here the status has arrived and only the body broke off, so the failure sits inside a Reply
  // and is counted apart from failed sends.
  auto cut_body = [](int n) -> Outcome { return Reply{200, "", Failure{"body cut " + std::to_string(n), true}}; };
  const Outcome good = Reply{200, "{\"names\":[\"ada\"]}"};
  // The mixed case shows that the count of sends starts again after each reply: cut 1 is followed
  // by a reply whose body breaks, then cuts 2 to 5 are four failed sends in a row, which makes six
  // runs ending in "cut 5". The good outcome at the end of a failing row would turn it into a
  // success if one run too many were made.
  const Case cases[] = {
      {"four sends cut short: the fourth failure, no fifth", {cut(1), cut(2), cut(3), cut(4), good}, 4,
       "cannot reach the team server: cut 4"},
      {"three sends cut short, then a reply", {cut(1), cut(2), cut(3), good}, 4, "names: 1"},
      {"a body cut short three times: the third", {cut_body(1), cut_body(2), cut_body(3), good}, 3,
       "cannot reach the team server: body cut 3"},
      {"a body cut short once, then read", {cut_body(1), good}, 2, "names: 1"},
      {"sends and bodies cut short together", {cut(1), cut_body(1), cut(2), cut(3), cut(4), cut(5), good}, 6,
       "cannot reach the team server: cut 5"},
      {"a body that failed otherwise is not repeated", {Reply{200, "", Failure{"reset"}}, good}, 1,
       "cannot reach the team server: reset"},
      {"an error reply cut short is not repeated", {Reply{500, "", Failure{"cut", true}}, good}, 1,
       "the team server refused: 500 Internal Server Error: "},
  };
  // SIGCHLD must be free at the start, or the checks during and after the exchange would prove
  // nothing.
  ASSERT_FALSE(qv_testing::signal_blocked(SIGCHLD));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    auto got = exchange<Names>([&] {
      // The signal is held back while a send is running and must be released once exchange
      // returns, whether it succeeded or failed.
      EXPECT_TRUE(qv_testing::signal_blocked(SIGCHLD));
      // The bounds-checked access throws if exchange asks for more outcomes than the case lists,
      // where a plain index would read past the end.
      return c.outcomes.at(runs++);
    });
    EXPECT_FALSE(qv_testing::signal_blocked(SIGCHLD));
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(got ? "names: " + std::to_string(got->names.size()) : got.error().text(), c.result);
  }
}

// The free-form call returns whatever JSON the server gave, and words its refusals differently
// from exchange: the explanation alone if there is one, otherwise the status alone.
TEST(SyncClient, TheFreeFormCall) {
  struct Case {
    std::string name;
    std::string method;
    std::optional<nlohmann::json> body;
    HttpServer::Response answer;
    // An empty string and none differ here: the first means that a request arrived with no body,
    // the second that no request was made.
    std::optional<std::string> sent_body;  // none: nothing reached the server
    std::string result;                    // the answer dumped, or the error's text
  };
  // A body goes out as JSON indented by two spaces, and an error that repeats that text is dropped
  // in favour of the status. A POST without a body sends "null", a GET drops the one it was given,
  // and a 204 gives null without its body being parsed.
  const Case cases[] = {
      {"PATCH is no method", "PATCH", std::nullopt, {200, "{}"}, std::nullopt,
       "the team server refused: no request method PATCH"},
      {"nor get in small letters", "get", std::nullopt, {200, "{}"}, std::nullopt,
       "the team server refused: no request method get"},
      {"a refusal without its status", "GET", std::nullopt, {403, "{\"error\":\"no\"}"}, "",
       "the team server refused: no"},
      {"a refusal with a plain body has only its status", "DELETE", std::nullopt, {404, "gone"}, "",
       "the team server refused: 404 Not Found"},
      {"a refusal that echoes the body sent", "PUT", nlohmann::json{{"name", "core"}},
       {400, "{\"error\":\"{\\n  \\\"name\\\": \\\"core\\\"\\n}\"}"}, "{\n  \"name\": \"core\"\n}",
       "the team server refused: 400 Bad Request"},
      {"signed out", "GET", std::nullopt, {401, "{\"error\":\"token revoked\"}"}, "",
       "the team server signed this computer out: token revoked"},
      {"a POST without a body sends null; a 204 answers null", "POST", std::nullopt, {204, ""}, "null", "null"},
      {"a 204 is not read", "PUT", nlohmann::json{{"a", 1}}, {204, "not json"}, "{\n  \"a\": 1\n}", "null"},
      {"any JSON answer", "PUT", nlohmann::json{{"a", 1}}, {200, "[1,\"x\"]"}, "{\n  \"a\": 1\n}", "[1,\"x\"]"},
      {"a GET carries no body", "GET", nlohmann::json{{"a", 1}}, {200, "{\"b\":true}"}, "", "{\"b\":true}"},
      {"a success that is not JSON", "DELETE", std::nullopt, {200, "ok"}, "",
       std::string(kUnreadable) + qv_model::strict_json::parse("ok").error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    server.set("/v1/team/members", c.answer);
    auto client = client_of(server);
    auto got = client.call(c.method, "/v1/team/members", c.body);
    // The mask must be restored on each path, including the one where the method is rejected
    // before anything is sent.
    EXPECT_FALSE(qv_testing::signal_blocked(SIGCHLD));
    // dump() without arguments writes compact JSON, so the expected answers have no spaces, unlike
    // the indented bodies that are sent.
    EXPECT_EQ(got ? got->dump() : got.error().text(), c.result);
    auto requests = server.requests();
    // An unsupported method has to fail locally, and method names are matched with their case, so
    // "get" is turned away just like "PATCH".
    if (!c.sent_body) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].body, *c.sent_body);
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer " + std::string(kToken));
    // The content type is checked only where a body was sent.
    if (!c.sent_body->empty()) EXPECT_EQ(requests[0].headers["content-type"], "application/json; charset=utf-8");
  }
}

// However many slashes end the configured address, the joined one must have exactly one before the
// path, so each case expects the same five requests.
TEST(SyncClient, RequestAddressesAndHeaders) {
  struct Case {
    std::string suffix;  // after the server's own address
  };
  const Case cases[] = {{""}, {"/"}, {"//"}, {"///"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("the address ends in \"" + c.suffix + "\"");
    HttpServer server;
    auto client = client_of(server, c.suffix);
    // Checked against the address without a suffix: with "///" configured, the result must still
    // equal the plain server address plus the path.
    EXPECT_EQ(client.url("/v1/streams"), server.url("/v1/streams"));
    (void)client.transport.send(client.get("/v1/streams?x=1"));
    (void)client.transport.send(client.post("/v1/streams/s/events", {{"events", nlohmann::json::array()}}));
    (void)client.transport.send(client.put("/v1/streams/s/access", {{"visibility", "team"}}));
    (void)client.transport.send(client.del("/v1/streams/s"));
    (void)client.transport.send(json_request("POST", server.url("/v1/sessions"), {{"login", "ada"}}));
    struct Seen {
      std::string method, path, body;
      std::optional<std::string> token;
    };
    // The entries follow the order of the sends above. The last request is made by json_request,
    // without the client, and so carries no token, as fits a sign-in where none has been issued
    // yet.
    const std::vector<Seen> expected = {
        {"GET", "/v1/streams?x=1", "", "Bearer " + std::string(kToken)},
        {"POST", "/v1/streams/s/events", "{\n  \"events\": []\n}", "Bearer " + std::string(kToken)},
        {"PUT", "/v1/streams/s/access", "{\n  \"visibility\": \"team\"\n}", "Bearer " + std::string(kToken)},
        {"DELETE", "/v1/streams/s", "", "Bearer " + std::string(kToken)},
        {"POST", "/v1/sessions", "{\n  \"login\": \"ada\"\n}", std::nullopt},
    };
    auto requests = server.requests();
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t at = 0; at < expected.size(); ++at) {
      SCOPED_TRACE(expected[at].path);
      EXPECT_EQ(requests[at].method, expected[at].method);
      EXPECT_EQ(requests[at].path, expected[at].path);
      EXPECT_EQ(requests[at].body, expected[at].body);
      // A lookup with find keeps an absent header apart from an empty one; the bracket operator
      // would insert an empty entry and hide the difference.
      auto token = requests[at].headers.find("authorization");
      EXPECT_EQ(token == requests[at].headers.end() ? std::nullopt : std::optional(token->second), expected[at].token);
    }
    // One client, one connection for all its requests but the one of another client.
    EXPECT_EQ(server.accepted(), 1);
  }
}

// A configuration exists only when both address and token are stored and the signed-out mark is
// absent. Anything less is a normal state and not an error.
TEST(SyncSettings, WhatMakesAConfiguration) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;
    std::optional<std::string> server;  // none: no configuration
  };
  // Values come back untouched: the trailing slashes and the spaces around the token are kept, as
  // the slashes are dealt with only when a request address is built. For the signed-out mark its
  // presence decides, not its content.
  const Case cases[] = {
      {"address and token, as stored", {{"server_url", "http://team.example//"}, {"server_token", " t "}},
       "http://team.example//"},
      {"signed out, even with an empty mark",
       {{"server_url", "http://team.example"}, {"server_token", "t"}, {"account_signed_out", ""}}, std::nullopt},
      {"only the address", {{"server_url", "http://team.example"}}, std::nullopt},
      {"only the token", {{"server_token", "t"}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so settings do not leak into the next. It is declared before
    // the store and the engine and therefore removed after both are closed.
    qv_testing::TempDir folder;
    auto store = qv_testing::open_store(folder.path() / "quorvell.sqlite3");
    // The settings are written while the test still holds the store, because the next step moves
    // it into the engine.
    for (const auto& [key, value] : c.settings) ASSERT_TRUE(store.set_setting(key, value));
    Engine engine(std::move(store), "me", std::nullopt, {});
    auto config = engine.sync_config();
    // The outer result reports whether the settings could be read, the inner one whether they make
    // a configuration.
    ASSERT_TRUE(config) << config.error().text();
    ASSERT_EQ(config->has_value(), c.server.has_value());
    if (!c.server) continue;
    EXPECT_EQ((*config)->server, *c.server);
    // The expected token is taken from the case's own settings, so " t " must come back with its
    // spaces.
    EXPECT_EQ((*config)->token, c.settings.at("server_token"));
  }
}

}  // namespace
}  // namespace qv_client_core::sync
