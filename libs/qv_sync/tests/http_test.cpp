// The HTTP client against a small local server: methods and bodies, statuses
// as replies, the body limit, cut-off and silent servers, redirects, reused
// connections, and the repetition of interrupted sends.

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_sync/http.hpp"
#include "qv_testing/descriptors.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/signal_mask.hpp"

namespace {

using namespace qv_sync::http;
using namespace std::chrono_literals;
using qv_testing::HttpServer;

// By default there is no body limit and redirects are not followed. The limit of two seconds
// bounds a send, so a stuck case fails instead of hanging the run.
Agent agent(std::optional<std::size_t> body_limit = std::nullopt, bool follow = false) {
  return Agent({.limit = 2000ms, .follow_redirects = follow, .body_limit = body_limit});
}

// Sends each request to a fresh server and checks both sides: the reply the client built and the
// request the server recorded. An HTTP error status counts as a reply, so 500 arrives with its
// body.
TEST(Http, RequestsAndReplies) {
  struct Case {
    std::string name;
    Request request;  // its url a path on the server
    HttpServer::Response answer;
    std::optional<std::size_t> body_limit;
    long status;
    std::string body;
    std::optional<std::string> body_error;
    std::string got_body;
  };
  // Ten bytes against a limit of 10 arrive whole. With "x" added there are 11: the status is still
  // reported, but the body is empty and body_error holds the reason, for a 404 as for a 200.
  const std::string ten(10, 'x');
  const Case cases[] = {
      {"a GET", {.url = "/a"}, {200, "hello"}, {}, 200, "hello", {}, ""},
      {"a POST with its body and headers",
       {.method = "POST", .url = "/a", .headers = {"Content-Type: application/json; charset=utf-8"}, .body = "null"},
       {201, "{}"}, {}, 201, "{}", {}, "null"},
      {"a PUT", {.method = "PUT", .url = "/a", .body = "{\n  \"x\": 1\n}"}, {200, ""}, {}, 200, "", {}, "{\n  \"x\": 1\n}"},
      {"a DELETE carries no body", {.method = "DELETE", .url = "/a"}, {204, ""}, {}, 204, "", {}, ""},
      {"an error status is a reply with its body", {.url = "/a"}, {500, "boom\n"}, {}, 500, "boom\n", {}, ""},
      {"a body of exactly the limit", {.url = "/a"}, {200, ten}, 10, 200, ten, {}, ""},
      {"one byte more", {.url = "/a"}, {200, ten + "x"}, 10, 200, "", "the reply is longer than 10 bytes", ""},
      {"an error body over the limit", {.url = "/a"}, {404, ten + "x"}, 10, 404, "", "the reply is longer than 10 bytes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    server.set("/a", c.answer);
    Request request = c.request;
    // The case holds only a path; the server's address is known once the server has been made.
    request.url = server.url(request.url);
    auto reply = agent(c.body_limit).send(request);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->body_error ? std::optional(reply->body_error->text) : std::nullopt, c.body_error);
    auto got = server.requests();
    // Must hold before got[0] is read below, and shows that the client sent the request exactly
    // once.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.request.method);
    EXPECT_EQ(got[0].body, c.got_body);
    for (const auto& line : c.request.headers) {
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      // The recorded headers are looked up by lower-case name. The cast keeps a negative char out
      // of std::tolower, for which it is undefined.
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Skips the colon and the one space after it, so headers in the table need exactly that
      // form: in "Content-Type: application/json" the colon is at 12 and the value starts at 14.
      EXPECT_EQ(got[0].headers[name], line.substr(colon + 2));
    }
  }
}

// Separates two outcomes: once a status has come, a broken body is reported inside the reply;
// without one, send gives an error. The flags then tell the kinds of failure apart. A server that
// holds its answer back counts as both unreached and timed out, while one that closes the
// connection at once is neither.
TEST(Http, BrokenAndMissingReplies) {
  struct Case {
    std::string name;
    std::string url;  // "{server}" stands for the server's address
    HttpServer::Response answer;
    bool replied;    // a status came, the body did not arrive whole
    bool unreached;  // nothing answered at the address at all
    bool timed_out = false;  // it took the request and did not answer in time
  };
  const Case cases[] = {
      {"cut off in the middle of the body", "{server}/a",
       {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"half\":"}, true, false},
      {"a server that never answers", "{server}/a", {.hold = true}, false, true, true},
      {"closed without a word", "{server}/a", {.raw = ""}, false, false},
      {"nobody listening", "http://127.0.0.1:9/a", {}, false, true},
      {"not HTTP", "file:///etc/hostname", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    server.set("/a", c.answer);
    std::string url = c.url;
    // "{server}" is 8 characters long, so "{server}/a" leaves "/a" for the server to complete. The
    // other addresses are used as they stand.
    if (url.starts_with("{server}")) url = server.url(url.substr(8));
    // A shorter limit than that of agent(), because the case with the silent server waits it out
    // in full.
    auto reply = Agent({.limit = 300ms}).send({.url = url});
    if (c.replied) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
      ASSERT_TRUE(reply->body_error);
      EXPECT_FALSE(reply->body_error->text.empty());
      EXPECT_FALSE(reply->body_error->unreached);
      EXPECT_FALSE(reply->body_error->timed_out);
      // The part that did arrive, {"half":, is not handed on, so a caller cannot mistake it for a
      // whole body.
      EXPECT_EQ(reply->body, "");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_FALSE(reply.error().text.empty());
      EXPECT_FALSE(reply.error().interrupted);
      EXPECT_EQ(reply.error().unreached, c.unreached) << reply.error().text;
      EXPECT_EQ(reply.error().timed_out, c.timed_out) << reply.error().text;
    }
  }
}

TEST(Http, RedirectsOnlyWhenAsked) {
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "followed" : "not followed");
    HttpServer server;
    // A second server has its own address and its own count, so a followed redirect shows up as a
    // hit there and an unfollowed one as none.
    HttpServer elsewhere;
    elsewhere.set("/b", {200, "there"});
    server.set("/a", {.status = 302, .headers = {"Location: " + elsewhere.url("/b")}});
    auto reply = agent(std::nullopt, follow).send({.url = server.url("/a"), .headers = {"Authorization: Bearer t"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, follow ? 200 : 302);
    EXPECT_EQ(elsewhere.hits("/b"), follow ? 1 : 0);
  }
}

// Three sends through one agent must share a single accepted connection. The POST in the middle
// checks that nothing of it stays behind: the GET after it must go out as a GET with an empty
// body.
TEST(Http, OneAgentKeepsItsConnection) {
  HttpServer server;
  server.set("/a", {200, "one"});
  server.set("/b", {200, "two"});
  auto client = agent();
  EXPECT_EQ(client.send({.url = server.url("/a")})->body, "one");
  EXPECT_EQ(client.send({.method = "POST", .url = server.url("/b"), .body = "x"})->body, "two");
  EXPECT_EQ(client.send({.url = server.url("/a")})->body, "one");
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_EQ(server.requests().back().body, "");
}

TEST(Http, AKeptConnectionIsInheritedByNoProgramStartedMeanwhile) {
  HttpServer server;
  server.set("/a", {200, "one"});
  auto client = agent();
  EXPECT_EQ(client.send({.url = server.url("/a")})->body, "one");
  // Looks for sockets by the server's port at their peer end while client is still alive. Finding
  // exactly one shows that the connection was kept open after the reply.
  const std::vector<int> held = qv_testing::sockets_at(server.port(), qv_testing::End::peer);
  ASSERT_EQ(held.size(), 1u);
  // With close-on-exec set, the kernel closes the socket when a program is started by exec, so a
  // child cannot hold the connection open.
  EXPECT_TRUE(qv_testing::closed_on_exec(held.front()));
}

// With a chunk callback the body goes to the callback and reply->body stays empty. The body of a
// 404 reaches neither, so a caller that writes chunks to a file does not store an error page.
TEST(Http, ChunksOfSuccessBodiesOnly) {
  struct Case {
    int status;
    std::optional<std::string> refusal;
    std::string taken;
    std::optional<std::string> body_error;
  };
  const Case cases[] = {
      {200, std::nullopt, "abc", std::nullopt},
      {404, std::nullopt, "", std::nullopt},
      {200, "enough", "abc", "enough"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpServer server;
    server.set("/a", {c.status, "abc"});
    std::string taken;
    // Returning no value lets the transfer go on; returning a text ends it, and that text becomes
    // body_error. The chunk is added first, so the refusing case has still taken "abc".
    auto reply = agent().send({.url = server.url("/a")}, [&](std::string_view chunk) {
      taken += chunk;
      return c.refusal;
    });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, "");
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(reply->body_error ? std::optional(reply->body_error->text) : std::nullopt, c.body_error);
  }
}

// Checks how often retrying runs its callable: up to four times while the failure is marked
// interrupted, and once for any other outcome. An interruption recorded in a reply's body_error
// does not count, because a reply did come.
TEST(Http, RetryingRepeatsOnlyInterruptedSends) {
  struct Case {
    std::string name;
    std::vector<Outcome> outcomes;  // what the runs give, in turn
    int runs;
    std::string last;  // the failure's text, or the reply's body
  };
  const Failure cut{"interrupted", true};
  const Case cases[] = {
      {"four interrupted sends: the fourth failure, no fifth run",
       {std::unexpected(Failure{"cut 1", true}), std::unexpected(Failure{"cut 2", true}),
        std::unexpected(Failure{"cut 3", true}), std::unexpected(Failure{"cut 4", true}), Reply{200, "never"}},
       4, "cut 4"},
      {"a reply after two interruptions", {std::unexpected(cut), std::unexpected(cut), Reply{500, "boom"}}, 3, "boom"},
      {"another failure ends at once", {std::unexpected(Failure{"refused"}), Reply{200, "never"}}, 1, "refused"},
      {"a reply whose body was cut short is a reply",
       {Reply{200, "", Failure{"cut", true}}, Reply{200, "never"}}, 1, ""},
  };
  // SIGCHLD must start out unblocked, or the checks below could not tell whether retrying blocked
  // it and restored it.
  ASSERT_FALSE(qv_testing::signal_blocked(SIGCHLD));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    auto outcome = retrying([&] {
      EXPECT_TRUE(qv_testing::signal_blocked(SIGCHLD));
      // The run count doubles as the index of the next outcome. The lists of several cases end in
      // a reply "never", which a run too many would return, failing the check on the text.
      return c.outcomes[runs++];
    });
    EXPECT_FALSE(qv_testing::signal_blocked(SIGCHLD));
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(outcome ? outcome->body : outcome.error().text, c.last);
  }
}

// A code without a known name keeps its number and gets a placeholder text, as 599 shows.
TEST(Http, StatusTexts) {
  struct Case {
    long status;
    std::string text;
  };
  const Case cases[] = {
      {409, "409 Conflict"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"}, {599, "599 <unknown status code>"}};
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

}  // namespace

// The check of a connection's peer is made once per connection: on its first
// request, again on a connection made anew, and a refused one is asked again.
TEST(Http, AdmitAsksOncePerConnection) {
  HttpServer server;
  server.set("/kept", {200, "kept"});
  server.set("/closing", {.status = 200, .body = "closing", .headers = {"Connection: close"}});
  // Counts the calls of admit; trusted is captured by reference, so the test can change the answer
  // while the agent lives.
  int asked = 0;
  bool trusted = true;
  Agent client({.limit = 2000ms, .admit = [&](const Connection&) {
                  ++asked;
                  return trusted;
                }});
  auto body = [&](const char* path) {
    auto got = client.send({.url = server.url(path)});
    return got ? got->body : "failed: " + got.error().text;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body("/kept"), "kept");
  EXPECT_EQ(asked, 1);
  // This request still travels on the first connection, so nothing is asked; its "Connection:
  // close" reply then ends that connection, and the next request needs a second one.
  EXPECT_EQ(body("/closing"), "closing");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(body("/kept"), "kept");
  EXPECT_EQ(server.accepted(), 2);
  EXPECT_EQ(asked, 2);
  // The change has no effect on the connection already admitted: "/closing" still succeeds on it,
  // and only the connections tried afterwards are refused.
  trusted = false;
  EXPECT_EQ(body("/closing"), "closing");
  EXPECT_EQ(asked, 2);
  // A refused connection is never taken as admitted: each request asks again.
  EXPECT_FALSE(client.send({.url = server.url("/kept")}));
  EXPECT_FALSE(client.send({.url = server.url("/kept")}));
  EXPECT_EQ(asked, 4);
  // Three "/kept", one "/closing", one "/kept" and one "/closing" make six. The two refused
  // requests are not among them: the check comes before the request is sent.
  EXPECT_EQ(server.requests().size(), 6u);
}
