// The bearer header, the request log and the controls that make the
// stand-in answer as a failing server would.

#include <gtest/gtest.h>

#include <fstream>

#include "qv_testing/team_server.hpp"

namespace {

using nlohmann::json;
using qv_testing::TeamServer;

// Checks what a client is told about its token, what the request log keeps, and how the server
// behaves when told to fail or wait. Each test starts its own server and nearly all sign in as ada
// with this one device id, which the log's rows are then compared with. Scripted answers and holds
// are set before the request they are meant for, and the log is read from a mark taken beforehand.
// Two tests also stop and start the server to show that revocations and the log outlast the
// process.
const std::string kControlsDevice = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

TEST(TeamServerControls, TheBearerHeaderDecidesWhoAsks) {
  TeamServer server;
  std::string token = server.sign_in("ada", "ada-password-1", kControlsDevice)["token"];
  std::string revoked = server.sign_in("ada", "ada-password-1", kControlsDevice)["token"];
  server.request("POST", "/control/revoke", json({{"token", revoked}}).dump(), {});  // no secret: nothing happens
  EXPECT_EQ(server.request("GET", "/v1/streams", "", {{"Authorization", "Bearer " + revoked}}).status, 200);
  // Both tokens issued so far end here, but the account does not: the sign-in on the next line
  // gets a token that works.
  server.revoke("ada");
  std::string fresh = server.sign_in("ada", "ada-password-1", kControlsDevice)["token"];
  // The words tell three cases apart: no bearer token, one never issued, and one that was revoked.
  // Another scheme such as Basic counts as no token, even with a valid one behind it.
  struct Case {
    std::string authorization;
    int status;
    std::string body;
  } cases[] = {
      {"", 401, R"({"error":"no token"})"},
      {"Basic " + fresh, 401, R"({"error":"no token"})"},
      {"Bearer nonsense", 401, R"({"error":"unknown token"})"},
      {"Bearer " + token, 401, R"({"error":"token revoked"})"},
      {"Bearer " + revoked, 401, R"({"error":"token revoked"})"},
      {"Bearer " + fresh, 200, R"({"streams":[]})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty entry means that the header is left out, not sent empty.
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    auto answer = server.request("GET", "/v1/streams", "", headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // The revocation must be kept with the data. If it were lost on a restart, the answer would not
  // be "token revoked".
  server.stop();
  server.start();
  EXPECT_EQ(server.request("GET", "/v1/streams", "", {{"Authorization", "Bearer " + token}}).body,
            R"({"error":"token revoked"})");
}

TEST(TeamServerControls, TheLogHoldsEveryRequestButTheControlsAndNoToken) {
  TeamServer server;
  // The mark is the number that the next logged request will get, so the first row below has
  // exactly this seq.
  std::uint64_t mark = server.log_mark();
  std::string token = server.sign_in("ada", "ada-password-1", kControlsDevice)["token"];
  // This lookup leaves no row in the log, which is why four rows are expected and not five.
  std::string ada = server.account_id("ada");
  server.request("GET", "/v1/streams", "", {{"Authorization", "Bearer " + token}});
  // A token in the query identifies ada just as well, but it must be masked in the logged path.
  // The row's token flag stays false, as it stands for the header only.
  server.request("GET", "/v1/live?token=" + token + "&x=1");
  // The method is refused before the token is looked at, so this is 405 and not 401. The row notes
  // that a token was sent but names no account.
  server.request("PATCH", "/v1/streams", "", {{"Authorization", "Bearer nonsense"}});
  struct Row {
    std::string method, path;
    bool token;
    std::optional<std::string> account;
    int status;
  } expected[] = {
      {"POST", "/v1/sessions", false, ada, 200},
      {"GET", "/v1/streams", true, ada, 200},
      {"GET", "/v1/live?token=(masked)&x=1", false, ada, 400},
      {"PATCH", "/v1/streams", true, std::nullopt, 405},
  };
  auto log = server.log(mark);
  ASSERT_EQ(log.size(), std::size(expected));
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(log[i].seq, mark + i);
    EXPECT_EQ(log[i].method, expected[i].method);
    EXPECT_EQ(log[i].path, expected[i].path);
    EXPECT_EQ(log[i].token, expected[i].token);
    EXPECT_EQ(log[i].account, expected[i].account);
    // The device is known exactly when the account is, since both come from the token.
    EXPECT_EQ(log[i].device, expected[i].account ? std::optional(kControlsDevice) : std::nullopt);
    EXPECT_EQ(log[i].status, expected[i].status);
  }
  EXPECT_EQ(server.log_mark(), mark + log.size());
  // The file is read as raw text, so the token would be found wherever in a row it had been
  // written.
  std::ifstream file(server.data() / "requests.jsonl");
  std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("/v1/live?token=(masked)&x=1"), std::string::npos);
  EXPECT_EQ(written.find(token), std::string::npos);
  // After a restart the old rows are still there and the numbering goes on from them, so an
  // earlier mark stays usable.
  server.stop();
  server.start();
  EXPECT_EQ(server.log(mark).size(), log.size());
  EXPECT_EQ(server.log_mark(), mark + log.size());
}

TEST(TeamServerControls, AScriptedAnswerStandsInForItsRouteTheTimesAsked) {
  TeamServer server;
  std::string token = server.sign_in("ada", "ada-password-1", kControlsDevice)["token"];
  std::vector<std::pair<std::string, std::string>> bearer{{"Authorization", "Bearer " + token}};
  // The fill size is the length of the whole body: a quote and eleven x make 12. Cutting after 5
  // leaves the five bytes {"str of a longer answer. A status of 0 means that the connection closed
  // without an answer.
  struct Case {
    const char* what;
    TeamServer::Scripted scripted;
    int status;
    std::string body;  // what the client reads
    std::string content_type;
  } cases[] = {
      {"plain text 500", {.method = "GET", .path = "/v1/streams", .status = 500, .body = "it broke",
                          .content_type = "text/plain"}, 500, "it broke", "text/plain"},
      {"empty 404", {.method = "GET", .path = "/v1/streams", .status = 404}, 404, "",
       "application/json; charset=utf-8"},
      {"filled", {.method = "GET", .path = "/v1/streams", .body = "\"", .fill_size = 12, .fill_byte = 'x'}, 200,
       "\"xxxxxxxxxxx", "application/json; charset=utf-8"},
      {"cut short", {.method = "GET", .path = "/v1/streams", .body = "{\"streams\":[]}", .cut_after = 5}, 200,
       "{\"str", "application/json; charset=utf-8"},
      {"closed", {.method = "GET", .path = "/v1/streams", .close = true}, 0, "", ""},
      {"redirect", {.method = "GET", .path = "/v1/streams", .status = 302,
                    .headers = {{"Location", "http://127.0.0.1:1/elsewhere"}}}, 302, "",
       "application/json; charset=utf-8"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a times value a script serves one request, so each case is used up before the next
    // one is set.
    server.script(c.scripted);
    auto answer = server.request("GET", "/v1/streams", "", bearer);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    // A closed connection brings no headers to compare.
    if (c.status) {
      EXPECT_EQ(answer.headers["content-type"], c.content_type);
    }
    if (c.scripted.headers.size()) {
      EXPECT_EQ(answer.headers["location"], "http://127.0.0.1:1/elsewhere");
    }
  }
  // Method, path and query must all match; after `times` answers the route answers again.
  server.script({.method = "GET", .path = "/v1/streams", .query = "a=1", .status = 418, .times = 2});
  // Neither this request nor the POST matches the script, so they use up none of its two answers.
  // The two matching GETs do, and the third gets the route itself.
  EXPECT_EQ(server.request("GET", "/v1/streams", "", bearer).status, 200);
  EXPECT_EQ(server.request("POST", "/v1/streams?a=1", "", bearer).status, 405);
  EXPECT_EQ(server.request("GET", "/v1/streams?a=1", "", bearer).status, 418);
  EXPECT_EQ(server.request("GET", "/v1/streams?a=1", "", bearer).status, 418);
  EXPECT_EQ(server.request("GET", "/v1/streams?a=1", "", bearer).status, 200);
  // Ten mebibytes exactly, and one more byte, without sending them in the control.
  for (std::size_t size : {std::size_t(10) << 20, (std::size_t(10) << 20) + 1}) {
    // The sizes are 10,485,760 and 10,485,761 bytes, with the opening quote counted in.
    server.script({.method = "GET", .path = "/v1/streams", .body = "\"", .fill_size = size});
    EXPECT_EQ(server.request("GET", "/v1/streams", "", bearer).body.size(), size);
  }
}

TEST(TeamServerControls, AHeldPrefixIsAnsweredOnlyAfterTheHold) {
  TeamServer server;
  // The hold runs from when the server heard of it, so it is timed from before it is asked for.
  auto started = std::chrono::steady_clock::now();
  server.hold(std::chrono::milliseconds(300), "/v1/streams");
  // No token is needed here: a 401 is an answer too, and only its time matters.
  EXPECT_EQ(server.request("GET", "/v1/streams").status, 401);
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(server.request("GET", "/v1/streams").status, 401);  // the hold is over
}

}  // namespace

namespace {

// Request texts that are no UTF-8 are answered, and logged, all the same.
TEST(TeamServerControls, BytesThatAreNoTextAreAnsweredAndLogged) {
  TeamServer server;
  std::string token = server.sign_in("ada", "ada-password-1", kControlsDevice)["token"];
  // The answer is JSON and must be valid UTF-8, so a bad byte becomes the replacement character,
  // EF BF BD. In the second target C3 opens a two-byte character that 28 cannot complete. Only C3
  // is replaced, and 28 stays as "(".
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/v1/browse?q=&section=%FF&offset=0", 400, "{\"error\":\"unknown section \xEF\xBF\xBD\"}"},
      {"/v1/streams/\xC3\x28/state", 400, "{\"error\":\"not a stream id: \xEF\xBF\xBD(\"}"},
  };
  std::uint64_t mark = server.log_mark();
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto answer = server.request("GET", c.target, "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_EQ(server.log(mark).size(), std::size(cases));
}

}  // namespace
