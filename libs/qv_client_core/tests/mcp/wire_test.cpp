// The tool server's HTTP as a client meets it on the socket: what is answered,
// in which words, in which order, and what closes the connection unanswered.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <thread>
#include <utility>

#include "mcp/server_fixture.hpp"
#include "qv_git/process.hpp"
#include "qv_model/utf8.hpp"
#include "qv_testing/descriptors.hpp"

namespace qv_client_core {
namespace {

using testing::RawClient;
using testing::ServerFixture;

using Wire = ServerFixture;

// The token is known only once the server runs, so the table of cases is written with this mark
// and filled in just before sending.
constexpr std::string_view kToken = "{T}";

// `text` with every {T} replaced by `token`.
std::string with_token(std::string text, const std::string& token) {
  // Each search starts again from the front, so a token that contained the mark itself would make
  // this loop endless. The mark belongs in headers only: post() has already counted the body by
  // then, and replacing text inside it would make Content-Length wrong.
  for (std::size_t at; (at = text.find(kToken)) != std::string::npos;) text.replace(at, kToken.size(), token);
  return text;
}

// A reply without a line end comes back whole, since substr takes npos as "to the end".
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// A ping whose whole body is `size` bytes.
std::string ping_of_size(std::size_t size) {
  // `size` must be at least 33, the 31 bytes of the head plus the 2 of the tail, or the unsigned
  // subtraction wraps. A size of 40 gets 7 bytes of padding.
  std::string head = R"({"id":7,"method":"ping","pad":")";
  std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Every case has a connection of its own. After the expected status lines it is tested either for
// still serving requests or for having been closed with nothing more said.
TEST_F(Wire, AnswersStatusLinesInOrderAndClosesWhereTheRequestSaysOrBreaks) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> statuses;  // the status lines answered, in order
    bool stays_open;                    // a further ping on the connection is still answered
    bool half_close = false;            // the client ends its side after sending
  };
  const std::string ping = rpc("ping");
  const std::string auth = "Authorization: Bearer {T}\r\n";
  // Where the end of the request is clear, even a refusal leaves the connection usable. Where it
  // is not, as with a length of -1 or a header without a colon, the connection closes unanswered.
  // The token is looked at before the method, so a GET without one gets 401 and not 405.
  // "Content-Length " with a space is a different header, so that request has an empty body and is
  // refused like the empty POST. 18446744073709551616 is 2 to the 64th, one more than 64 bits can
  // hold.
  const std::vector<Case> cases = {
      {"reason of 200", post(ping, "{T}"), {"HTTP/1.1 200 OK"}, true},
      {"reason of 202", post(R"({"method":"notifications/initialized"})", "{T}"), {"HTTP/1.1 202 Accepted"}, true},
      {"reason of 400", post("{", "{T}"), {"HTTP/1.1 400 Bad Request"}, true},
      {"reason of 401", post(ping, std::nullopt), {"HTTP/1.1 401 Unauthorized"}, true},
      {"reason of 405", "GET /mcp HTTP/1.1\r\n" + auth + "\r\n", {"HTTP/1.1 405 Method Not Allowed"}, true},
      {"GET without a token", "GET /mcp HTTP/1.1\r\n\r\n", {"HTTP/1.1 401 Unauthorized"}, true},
      {"empty POST", post("", "{T}"), {"HTTP/1.1 400 Bad Request"}, true},
      {"a body of exactly 1 MiB", post(ping_of_size(mcp::kBodyLimit), "{T}"), {"HTTP/1.1 200 OK"}, true},
      {"a content length one byte over 1 MiB",
       "POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: 1048577\r\n\r\n", {}, false},
      {"pipelined requests", post(rpc("ping", nullptr, 1), "{T}") + post("{", "{T}") + post(rpc("ping", nullptr, 3), "{T}"),
       {"HTTP/1.1 200 OK", "HTTP/1.1 400 Bad Request", "HTTP/1.1 200 OK"}, true},
      {"lower-case scheme", post(ping, std::nullopt, "Authorization: bearer {T}\r\n"), {"HTTP/1.1 401 Unauthorized"}, true},
      {"the scheme alone", post(ping, std::nullopt, "Authorization: Bearer\r\n"), {"HTTP/1.1 401 Unauthorized"}, true},
      {"a later bad authorization wins", post(ping, "{T}", "Authorization: bearer {T}\r\n"),
       {"HTTP/1.1 401 Unauthorized"}, true},
      {"two spaces after the scheme", post(ping, std::nullopt, "Authorization: Bearer  {T}\r\n"),
       {"HTTP/1.1 401 Unauthorized"}, true},
      {"Connection: close", post(ping, "{T}", "Connection: close\r\n"), {"HTTP/1.1 200 OK"}, false},
      {"Connection: CLOSE", post(ping, "{T}", "Connection: CLOSE\r\n"), {"HTTP/1.1 200 OK"}, false},
      {"close among other words", post(ping, "{T}", "Connection: keep-alive, close\r\n"), {"HTTP/1.1 200 OK"}, true},
      {"a header line without a colon", "POST /mcp HTTP/1.1\r\nno colon here\r\n\r\n", {}, false},
      {"a content length with a plus sign", "POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: +" +
                                                std::to_string(ping.size()) + "\r\n\r\n" + ping,
       {"HTTP/1.1 200 OK"}, true},
      {"a negative content length", "POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n", {}, false},
      {"a lone sign", "POST /mcp HTTP/1.1\r\nContent-Length: +\r\n\r\n", {}, false},
      {"an empty content length", "POST /mcp HTTP/1.1\r\nContent-Length:\r\n\r\n", {}, false},
      {"a content length past 64 bits", "POST /mcp HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", {}, false},
      {"a space before the colon is another header",
       "POST /mcp HTTP/1.1\r\n" + auth + "Content-Length : 2\r\n\r\n", {"HTTP/1.1 400 Bad Request"}, true},
      {"bare line feeds", "POST /mcp HTTP/1.1\nAuthorization: Bearer {T}\nContent-Length: " +
                              std::to_string(ping.size()) + "\n\n" + ping,
       {"HTTP/1.1 200 OK"}, true},
      {"a method alone serves /", "POST\r\n" + auth + "Content-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping,
       {"HTTP/1.1 200 OK"}, true},
      {"an empty line for a request line", post(ping, "{T}") + "\r\n", {"HTTP/1.1 200 OK"}, false},
      {"headers ended by the end of the stream", "GET /mcp HTTP/1.1\r\nAuthorization: Bearer {T}",
       {"HTTP/1.1 405 Method Not Allowed"}, false, true},
      {"a body cut short", "POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: 10\r\n\r\n{}", {}, false, true},
      {"a request line that is not UTF-8", "POST /\xff HTTP/1.1\r\n\r\n", {}, false},
  };
  const std::string token = token_for(stream_);
  for (const Case& c : cases) {
    RawClient client(server_->address());
    client.send(with_token(c.bytes, token));
    // Half closing lets the server see the end of the input while the client can still read an
    // answer.
    if (c.half_close) client.close_writing();
    for (const std::string& expected : c.statuses) {
      auto reply = client.reply();
      ASSERT_TRUE(reply) << c.name << ": closed before " << expected;
      EXPECT_EQ(status_line(*reply), expected) << c.name;
    }
    if (c.stays_open) {
      // This also shows that the server consumed exactly the request's bytes: any left over would
      // be read as the beginning of this ping and spoil it.
      client.send(post(rpc("ping", nullptr, 99), token));
      auto after = client.reply();
      ASSERT_TRUE(after) << c.name << ": closed";
      EXPECT_EQ(status_line(*after), "HTTP/1.1 200 OK") << c.name;
    } else {
      // closed() reads on until the end of the stream and keeps what it reads in the client's
      // buffer. The reply() after it would find an unexpected answer there, so together they tell
      // a silent close from an answered one.
      EXPECT_TRUE(client.closed()) << c.name;
      EXPECT_FALSE(client.reply(std::chrono::milliseconds(0))) << c.name << ": answered before closing";
    }
  }
}

TEST_F(Wire, NoProgramStartedMeanwhileInheritsTheListenerOrAConnection) {
  RawClient client(server_->address());
  client.send(post(rpc("ping"), token_for(stream_)));
  // The reply has to be awaited. connect() can succeed while the connection still sits in the
  // kernel's queue, and the server would then hold no descriptor for it yet.
  ASSERT_TRUE(client.reply());
  const int port = std::stoi(server_->address().substr(server_->address().find(':') + 1));
  // The client's socket lives in this process too, but it has the port at its far end. Asking for
  // the own end leaves the server's two sockets.
  const std::vector<int> held = qv_testing::sockets_at(port, qv_testing::End::own);
  ASSERT_EQ(held.size(), 2u) << "the listener and the connection it took";
  // A descriptor without close-on-exec would pass to any program started while the server runs,
  // and would keep the port or the connection open after the server had closed it.
  for (int fd : held) EXPECT_TRUE(qv_testing::closed_on_exec(fd)) << "descriptor " << fd;
}

TEST_F(Wire, WritesTheHeadersItNamesAndNoBodyWithoutAValue) {
  const std::string token = token_for(stream_);
  RawClient client(server_->address());
  // All three requests go out at once, and the replies are compared byte for byte, so the order
  // and spelling of the headers are fixed as well. The notification has no id and therefore no
  // value to answer, hence 202 and a length of 0.
  client.send(post(R"({"method":"notifications/initialized"})", token) + post(rpc("ping", nullptr, 5), token) +
              post(rpc("ping"), std::nullopt));
  EXPECT_EQ(client.reply(), "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
  // Keys come in sorted order, "id" before "jsonrpc", with no spaces between them.
  std::string pong = R"({"id":5,"jsonrpc":"2.0","result":{}})";
  EXPECT_EQ(client.reply(), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(pong.size()) + "\r\n\r\n" + pong);
  std::string refused = R"({"error":"unknown session"})";
  EXPECT_EQ(client.reply(), "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(refused.size()) + "\r\n\r\n" + refused);
}

TEST_F(Wire, AToolCallWithoutItsSessionsTokenRunsNothing) {
  // With a turn under way the call would post the question.
  qv_model::TurnStart turn{.turn_id = qv_model::TxnId::new_().to_string(), .agent = "fake"};
  ASSERT_TRUE(engine_->lock()->record(stream_, turn, qv_model::TxnId::new_(), 2000));
  // This token is valid, but for another stream. Its call is answered with 200, and the point is
  // that it acts on that stream and leaves stream_ alone.
  const std::string other = token_for(new_stream("another"));
  const std::string own = token_for(stream_);
  nlohmann::json params{{"name", "post_questions"}, {"arguments", {{"questions", {"Which port?"}}}}};
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::string status;
  };
  // The changed token keeps the first 31 digits and swaps the last: a 0 becomes 1, anything else
  // becomes 0, so it is never the original by chance.
  const std::vector<Case> cases = {
      {"no token", std::nullopt, "HTTP/1.1 401 Unauthorized"},
      {"a token never made", std::string(32, 'a'), "HTTP/1.1 401 Unauthorized"},
      {"the token with one digit changed", own.substr(0, 31) + (own.back() == '0' ? "1" : "0"), "HTTP/1.1 401 Unauthorized"},
      {"another session's token", other, "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    RawClient client(server_->address());
    client.send(post(rpc("tools/call", params), c.token));
    auto reply = client.reply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(status_line(*reply), c.status) << c.name;
    // The check comes after the reply, when the call has been dealt with. The lock is a temporary
    // and is released at the end of the statement, so the next case's call can take the engine.
    EXPECT_EQ(questions::has_open_questions(*engine_->lock(), stream_), false) << c.name;
  }
  RawClient client(server_->address());
  // The same call with the right token does post the question. Without this step the checks above
  // would also pass if the call could never work at all.
  client.send(post(rpc("tools/call", params), own));
  ASSERT_TRUE(client.reply());
  EXPECT_EQ(questions::has_open_questions(*engine_->lock(), stream_), true);
}

// Relay questions from the relay named "fails" fail inside the program.
class FailingRelays : public mcp::Relays {
 public:
  std::expected<void, std::string> observe(relay::Observation) override { return {}; }
  std::optional<relay::SessionAddOns> session(relay::SessionAsk ask) override {
    // The exception leaves the handler inside the server, which has to turn it into a 500 reply.
    // Any other relay name gets an empty answer, seen on the wire as 202.
    if (ask.relay == "fails") throw std::runtime_error("no session here");
    return std::nullopt;
  }
  std::optional<relay::PromptAddOns> prompt(relay::PromptAsk) override { return std::nullopt; }
  void connection_closed() override { ++closed; }
  // Atomic because the server counts from a thread of its own while the test reads.
  std::atomic<int> closed{0};
};

TEST_F(Wire, EveryRelayPostIsAnsweredAndOneThatFailsEndsAloneAndGivesBackItsPlace) {
  // The server takes ownership of the handler and gives back the token that the relay routes
  // expect, which is separate from the session tokens.
  const std::string token = server_->accept_relays(std::make_unique<FailingRelays>()).token;
  auto relay_post = [&](const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + server_->address() + "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    std::string status;
  };
  // The bytes 0xff and 0xfe never occur in UTF-8. Each of the three routes is tried with them,
  // since each reads a body of its own.
  const std::vector<Case> cases = {
      {"a question whose body is not UTF-8", "/relay/session", "\"\xff", "HTTP/1.1 400 Bad Request"},
      {"a prompt question whose body is not UTF-8", "/relay/prompt", "\"\xff", "HTTP/1.1 400 Bad Request"},
      {"an observation whose body is not UTF-8", "/relay", "{\"kind\":\"\xfe\xff\"}", "HTTP/1.1 400 Bad Request"},
      {"a question that fails inside", "/relay/session", R"({"relay":"fails","cwd":"/w","claude":false})",
       "HTTP/1.1 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // More of them than may run at once in the relay's lane: each must give its place back.
    for (int sent = 0; sent < 12; ++sent) {
      // The posts follow one another, each awaiting its reply. If a failed post kept its place,
      // the lane would fill up and a later post would get no reply within the ten seconds that
      // reply() waits.
      RawClient client(server_->address());
      client.send(relay_post(c.path, c.body));
      auto reply = client.reply();
      ASSERT_TRUE(reply) << "no reply to post " << sent;
      EXPECT_EQ(status_line(*reply), c.status);
      std::string body = reply->substr(reply->find("\r\n\r\n") + 4);
      // An error that quoted the offending bytes back would itself be invalid UTF-8.
      EXPECT_TRUE(qv_model::utf8::valid(body)) << body;
      // With exceptions turned off, a parse error gives a discarded value, which is not an object,
      // so broken JSON fails the expectation and does not throw.
      EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).is_object()) << body;
    }
  }
  // After 48 failed posts, twelve for each of the four cases, a well-formed question still gets
  // through.
  RawClient sound(server_->address());
  sound.send(relay_post("/relay/session", R"({"relay":"r","cwd":"/w","claude":false})"));
  auto reply = sound.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_line(*reply), "HTTP/1.1 202 Accepted");
}

// A relay that ends, killed outright too, closes its connections: each one
// on which a relay was answered is told to the handler once it closes.
TEST_F(Wire, AClosedConnectionOfARelayIsToldAndOneOfAnotherClientIsNot) {
  auto handler = std::make_unique<FailingRelays>();
  // The reference is taken before the handler is moved into the server. The object itself stays
  // where it is, so its counter can be read from here for as long as the server owns it.
  FailingRelays& relays = *handler;
  const std::string token = server_->accept_relays(std::move(handler)).token;
  const std::string ask = R"({"relay":"r","cwd":"/w","claude":false})";
  // The unknown bearer goes first. Its connection is closed at the end of its round, before the
  // relay's connection is opened.
  for (const std::string& bearer : {std::string("0123456789abcdef0123456789abcdef"), token}) {
    RawClient client(server_->address());
    client.send("POST /relay/session HTTP/1.1\r\nAuthorization: Bearer " + bearer +
                "\r\nContent-Length: " + std::to_string(ask.size()) + "\r\n\r\n" + ask);
    // Waiting for the reply makes sure the request was answered before the client goes out of
    // scope and closes.
    ASSERT_TRUE(client.reply());
  }
  // The server notices a close in its own time, so the count is polled for up to 30 seconds and
  // the test goes on as soon as it moves.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       relays.closed == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(relays.closed, 1) << "the relay's, not the one with another token";
}

TEST_F(Wire, RefusesAHostOrOriginThatIsNotThisComputer) {
  const std::string token = token_for(stream_);
  const std::string port = std::to_string(server_->port());
  const std::string ping = rpc("ping");
  // post() always writes a Host header. This helper writes none of its own, so that a case can
  // leave it out or give it twice.
  auto with_headers = [&](const std::string& headers) {
    return "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n" + headers +
           "Content-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping;
  };
  struct Case {
    std::string headers;
    std::string status;
  };
  // A Host must name this computer and the server's own port, in any letter case; leaving the port
  // out or putting a 1 before it is refused, and so are two Host headers even when they agree. An
  // Origin may have any port or none, since a local page is served from a port of its own. Names
  // are compared whole, so a foreign name that merely begins with a local one is refused, as are
  // origins without a host. A request with neither header passes.
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: LocalHost:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"", "HTTP/1.1 200 OK"},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost:5173\r\n", "HTTP/1.1 200 OK"},
      {"Origin: http://127.0.0.1\r\n", "HTTP/1.1 200 OK"},
      {"Origin: https://[::1]:8443\r\n", "HTTP/1.1 200 OK"},
      {"Host: evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"Host: evil.example:" + port + "\r\n", "HTTP/1.1 403 Forbidden"},
      {"Host: 127.0.0.1\r\n", "HTTP/1.1 403 Forbidden"},
      {"Host: 127.0.0.1:1" + port + "\r\n", "HTTP/1.1 403 Forbidden"},
      {"Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost.evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: http://127.0.0.1.evil.example:" + port + "\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: null\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: file://\r\n", "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    RawClient client(server_->address());
    client.send(with_headers(c.headers));
    auto reply = client.reply();
    ASSERT_TRUE(reply) << c.headers;
    EXPECT_EQ(status_line(*reply), c.status) << c.headers;
  }
  // The refusal says why, and a relay route is held to the same rule.
  RawClient client(server_->address());
  // No token is sent, yet the answer is 403 and not 401, so the host is judged before the token.
  client.send("POST /relay/observation HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\n{}");
  std::string refused = R"({"error":"the tool server answers only at 127.0.0.1:)" + port + " or localhost:" + port + R"("})";
  EXPECT_EQ(client.reply(), "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(refused.size()) + "\r\n\r\n" + refused);
}

class SlowClients : public ServerFixture {
 protected:
  // SetUp calls limits() on the finished object, so this override is in force when the server
  // starts.
  mcp::Limits limits() const override {
    // With two connections counting as crowded and a crowded idle time of zero, a connection may
    // be displaced as soon as it is idle. The two limits of 400 ms are short enough for the tests
    // to outwait.
    return {.crowded = 2,
            .crowded_idle = std::chrono::milliseconds(0),
            .idle = std::chrono::milliseconds(400),
            .request = std::chrono::milliseconds(400)};
  }
};

TEST_F(SlowClients, AnIdleOrDribblingClientIsClosed) {
  {
    // This client sends nothing at all. The block closes it before the next one connects, so
    // crowding plays no part here.
    RawClient idle(server_->address());
    EXPECT_TRUE(idle.closed(std::chrono::seconds(5)));
  }
  RawClient dribbling(server_->address());
  // 29 bytes at 40 ms apiece take about 1.2 seconds. Each pause is far below the idle limit, so it
  // is the 400 ms allowed for a whole request that ends this connection. Sending on after the
  // close does no harm, since send() returns quietly on an error.
  for (char c : std::string("POST /mcp HTTP/1.1\r\nHost: x\r\n")) {
    dribbling.send(std::string(1, c));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_TRUE(dribbling.closed(std::chrono::seconds(5)));
  // The blank line that ends the headers was never sent, so there was no request to answer.
  EXPECT_FALSE(dribbling.reply(std::chrono::milliseconds(0)));
}

TEST_F(SlowClients, PastTheCrowdedMarkANewConnectionTakesThePlaceOfTheLongestIdle) {
  const std::string token = token_for(stream_);
  RawClient first(server_->address());
  first.send(post(rpc("ping"), token));
  // Each reply is awaited before the next client connects, which fixes the order: the first has
  // been idle longer than the second when the third arrives.
  ASSERT_TRUE(first.reply());
  RawClient second(server_->address());
  second.send(post(rpc("ping"), token));
  ASSERT_TRUE(second.reply());
  // A third open connection is served; the one idle longest makes room.
  RawClient third(server_->address());
  third.send(post(rpc("ping"), token));
  ASSERT_TRUE(third.reply());
  EXPECT_TRUE(first.closed());
  // The second connection must still serve a request, which shows that a single place was cleared
  // and not both.
  second.send(post(rpc("ping"), token));
  EXPECT_TRUE(second.reply());
}

using ManyClients = ServerFixture;

TEST_F(ManyClients, FiveHundredKeepAliveConnectionsOfOneSessionLockNoOtherOut) {
  // Both ends of 500 connections live in this process: more than a default soft limit of 1024 allows.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // The soft limit is raised where the hard limit allows it, and it stays raised for the rest of
  // the process. With a low hard limit the test goes on with what it can get.
  if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  const std::string busy = token_for(stream_);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int made = 0; made < 500; ++made) {
    clients.push_back(std::make_unique<RawClient>(server_->address()));
    // The replies are collected in a second loop, so that all 500 connections are open together,
    // and they stay open in `clients` until the test ends.
    clients.back()->send(post(rpc("ping"), busy));
  }
  for (auto& client : clients) ASSERT_TRUE(client->reply());
  RawClient other(server_->address());
  // The session is new, so its request can succeed only if the busy session has not used up what
  // all sessions share.
  other.send(post(rpc("tools/list"), token_for(new_stream("another"))));
  auto listed = other.reply();
  ASSERT_TRUE(listed);
  EXPECT_EQ(status_line(*listed), "HTTP/1.1 200 OK");
}

TEST_F(ManyClients, ASessionsCallsThatWaitHoldUpNoOtherSession) {
  const std::string busy = token_for(stream_);
  const std::string call = rpc("tools/call", {{"name", "stream_info"}, {"arguments", nlohmann::json::object()}});
  std::vector<std::unique_ptr<RawClient>> waiting;
  {
    // Every stream-held call waits for the engine while the test holds it.
    auto held = engine_->lock();
    // The 40 calls are sent and not awaited: none can finish before the lock is given up at the
    // end of this block.
    for (int made = 0; made < 40; ++made) {
      waiting.push_back(std::make_unique<RawClient>(server_->address()));
      waiting.back()->send(post(call, busy));
    }
    RawClient other(server_->address());
    // The key is plain text and not a new stream, because new_stream() would take the engine lock
    // that this very thread is holding. The ping needs no engine either, so its reply depends just
    // on the server having a thread or a place left for another session.
    other.send(post(rpc("ping"), token_for("another session")));
    auto pong = other.reply();
    ASSERT_TRUE(pong);
    EXPECT_EQ(status_line(*pong), "HTTP/1.1 200 OK");
  }
  // The lock is free again here, and each waiting call must now be answered and not have been
  // dropped.
  for (auto& client : waiting) {
    auto reply = client->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(status_line(*reply), "HTTP/1.1 200 OK");
  }
}

// Requests that never end: the deadline of a request is far off, so only the
// bounds on half-sent requests can close them.
class HalfSentClients : public ServerFixture {
 protected:
  // The other limits keep their defaults, among them the share of half-sent requests per peer that
  // the test below reads.
  mcp::Limits limits() const override { return {.request = std::chrono::minutes(10)}; }
};

// Another process opening `count` connections to `port`, each sending one
// byte of a request and then one more every 50 ms. It writes to `report` -1
// once all are open, then how many the server closed whenever that grows,
// and ends when `control` closes. Only system calls run in it: it is forked
// from a process with threads.
[[noreturn]] void dribble(int port, int count, int* fds, const int (&control)[2], const int (&report)[2]) {
  // Nothing of the test's own but the two pipe ends: a reader's pipe held
  // here would keep a later test waiting for its end.
  const int low = std::min(control[0], report[1]);
  // The three ranges below leave the two pipe ends and descriptors 0 to 2 open. With 7 and 10 they
  // close 3 to 6, 8 to 9, and 11 upwards. Where the ends are neighbours, or the lower one is 3, a
  // range comes out reversed; the call then fails and closes nothing, as wanted.
  const int high = std::max(control[0], report[1]);
  ::close_range(3, low - 1, 0);
  ::close_range(low + 1, high - 1, 0);
  ::close_range(high + 1, ~0U, 0);
  // The fork inherits the lowered limit of the test, which is too small for all the connections,
  // so this process raises its own to the hard limit. The parent's limit is not affected.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // `fds` was allocated by the parent before the fork. Allocating here could hang on a heap lock
  // that another thread held at the moment of forking.
  for (int at = 0; at < count; ++at) {
    fds[at] = ::socket(AF_INET, SOCK_STREAM, 0);
    // The code 2 lets the parent tell a failed connection from an ordered end, which is 0. _exit
    // skips destructors and exit handlers, which belong to the parent.
    if (fds[at] < 0 || ::connect(fds[at], reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(2);
    ::send(fds[at], "P", 1, MSG_NOSIGNAL);
  }
  // Since `said` starts at -1 and `closed` at 0, the first round below always reports a number,
  // even when nothing has been closed yet. An int is far smaller than what a pipe writes in one
  // piece, so the reader never meets half of one.
  int said = -1;
  (void)!::write(report[1], &said, sizeof said);
  int closed = 0;
  for (;;) {
    pollfd told{.fd = control[0], .events = POLLIN, .revents = 0};
    // The wait is both the 50 ms beat and the stop signal. When the parent closes its end of
    // `control`, poll reports the hangup at once. That works only because this process closed its
    // own copy of the writing end above.
    if (::poll(&told, 1, 50) != 0) ::_exit(0);
    for (int at = 0; at < count; ++at) {
      if (fds[at] < 0) continue;
      char got;
      ssize_t read = ::recv(fds[at], &got, 1, MSG_DONTWAIT);
      // A read of 0 means the server closed the connection, while EAGAIN means it is open with
      // nothing to say. If the read shows no end, one more byte is sent, and a failure there
      // counts as closed too. Neither call blocks, so one full connection cannot delay the others.
      bool gone = read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                  ::send(fds[at], "O", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0;
      if (gone) {
        ::close(fds[at]);
        // Marked as -1, the connection is skipped from now on and so counted once.
        fds[at] = -1;
        ++closed;
      }
    }
    if (closed != said) {
      said = closed;
      (void)!::write(report[1], &said, sizeof said);
    }
  }
}

TEST_F(HalfSentClients, AnotherProcessDribblingRequestsLeavesTheProgramItsDescriptors) {
  // A limit this process nearly reaches already, as a program under attack would.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // The copy is needed because `files` is changed below, and the original limit has to be put
  // back.
  const rlimit before = files;
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
  // Room is left for about 200 more descriptors, far fewer than the 600 connections that are
  // coming. The server cannot keep them all and must close some.
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, open_now + 200);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  // Runs on the early return of a failed assertion as well, so later tests do not inherit the low
  // limit.
  struct Restore {
    rlimit files;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &files); }
  } restore{before};

  constexpr int kConnections = 600;
  const int port = server_->port();
  std::vector<int> fds(kConnections, -1);
  int control[2], report[2];
  // Close-on-exec keeps the pipe ends out of the git processes started below. A copy of the
  // writing end of `control` held by one of them would delay the hangup that stops the other
  // process.
  ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  // dribble() never returns, so the child runs no test code. The parent then closes the two ends
  // it does not use; were it to keep the writing end of `report`, reading would never see an end
  // after the child died.
  if (other == 0) dribble(port, kConnections, fds.data(), control, report);
  ::close(control[0]);
  ::close(report[1]);
  // However the test ends, the other process ends with it and is waited for.
  struct Ending {
    // Declared after `restore`, so it is destroyed first: the child is gone before the limit goes
    // back up.
    pid_t other;
    int control;
    int report;
    int status = 0;
    void end() {
      // end() sets `other` to 0 when it waits, so the destructor does nothing after an explicit
      // call. A second close could hit a descriptor number that has been given out again in the
      // meantime.
      if (other <= 0) return;
      ::close(control);
      ::close(report);
      ::waitpid(std::exchange(other, 0), &status, 0);
    }
    ~Ending() { end(); }
  } ending{other, control[1], report[0]};
  // The next number the other process tells; none once it has ended.
  auto heard = [&]() -> std::optional<int> {
    pollfd ready{.fd = report[0], .events = POLLIN, .revents = 0};
    int said = 0;
    // A minute without news also gives none, so a server that stops closing connections fails the
    // test and does not hang it.
    if (::poll(&ready, 1, 60'000) <= 0 || ::read(report[0], &said, sizeof said) != sizeof said) return std::nullopt;
    return said;
  };
  EXPECT_EQ(heard(), -1) << "all connections open";
  // All but one peer's share of half-sent requests are closed.
  const int kept = static_cast<int>(limits().half_sent_per_peer);
  // Starts at 0 so that the loop is entered. It ends either with enough connections closed or with
  // no value, and the assertion after it tells the two apart.
  std::optional<int> closed = 0;
  while (closed && *closed < kConnections - kept) closed = heard();
  ASSERT_TRUE(closed) << "the server kept more than one peer's share open";

  // Meanwhile git runs, and the server still answers a request of its own program.
  const std::filesystem::path repo = folder_.path() / "repo";
  // Starting a program and reading its output takes descriptors for pipes in this process, so this
  // fails if the half-sent requests have used them up.
  auto init = qv_git::process::run({.program = "git", .args = {"init", "-q", repo.string()}});
  ASSERT_TRUE(init) << qv_git::process::describe(init.error().error);
  EXPECT_TRUE(init->status.success());
  auto status = qv_git::process::run({.program = "git", .args = {"-C", repo.string(), "status", "--porcelain"}});
  ASSERT_TRUE(status) << qv_git::process::describe(status.error().error);
  EXPECT_TRUE(status->status.success());
  // The other process still holds its share of half-sent requests at this point, and a new
  // connection from this one must be accepted and served all the same.
  RawClient own(server_->address());
  own.send(post(rpc("ping"), token_for(stream_)));
  auto pong = own.reply();
  ASSERT_TRUE(pong);
  EXPECT_EQ(status_line(*pong), "HTTP/1.1 200 OK");

  // Called by hand, and not left to the destructor, so that the exit status is there to be
  // checked.
  ending.end();
  // 0 means the other process ran until it was told to stop; 2 would mean that it could not open
  // all its connections.
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0);
}

}  // namespace
}  // namespace qv_client_core
