// The tool server's HTTP as a client meets it on the socket: what is answered,
// in which words, in which order, and what closes the connection unanswered.

#include <gtest/gtest.h>

#include <thread>

#include "mcp/server_fixture.hpp"

namespace qv_client_core {
namespace {

using testing::RawClient;
using testing::ServerFixture;

using Wire = ServerFixture;

constexpr std::string_view kToken = "{T}";

// `text` with every {T} replaced by `token`.
std::string with_token(std::string text, const std::string& token) {
  for (std::size_t at; (at = text.find(kToken)) != std::string::npos;) text.replace(at, kToken.size(), token);
  return text;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// A ping whose whole body is `size` bytes.
std::string ping_of_size(std::size_t size) {
  std::string head = R"({"id":7,"method":"ping","pad":")";
  std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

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
    if (c.half_close) client.close_writing();
    for (const std::string& expected : c.statuses) {
      auto reply = client.reply();
      ASSERT_TRUE(reply) << c.name << ": closed before " << expected;
      EXPECT_EQ(status_line(*reply), expected) << c.name;
    }
    if (c.stays_open) {
      client.send(post(rpc("ping", nullptr, 99), token));
      auto after = client.reply();
      ASSERT_TRUE(after) << c.name << ": closed";
      EXPECT_EQ(status_line(*after), "HTTP/1.1 200 OK") << c.name;
    } else {
      EXPECT_TRUE(client.closed()) << c.name;
      EXPECT_FALSE(client.reply(std::chrono::milliseconds(0))) << c.name << ": answered before closing";
    }
  }
}

TEST_F(Wire, WritesTheHeadersItNamesAndNoBodyWithoutAValue) {
  const std::string token = token_for(stream_);
  RawClient client(server_->address());
  client.send(post(R"({"method":"notifications/initialized"})", token) + post(rpc("ping", nullptr, 5), token) +
              post(rpc("ping"), std::nullopt));
  EXPECT_EQ(client.reply(), "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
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
  const std::string other = token_for(new_stream("another"));
  const std::string own = token_for(stream_);
  nlohmann::json params{{"name", "post_questions"}, {"arguments", {{"questions", {"Which port?"}}}}};
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::string status;
  };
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
    EXPECT_EQ(engine_->lock()->has_open_questions(stream_), false) << c.name;
  }
  RawClient client(server_->address());
  client.send(post(rpc("tools/call", params), own));
  ASSERT_TRUE(client.reply());
  EXPECT_EQ(engine_->lock()->has_open_questions(stream_), true);
}

class SlowClients : public ServerFixture {
 protected:
  mcp::Limits limits() const override {
    return {.connections = 2, .idle = std::chrono::milliseconds(400), .request = std::chrono::milliseconds(400)};
  }
};

TEST_F(SlowClients, AnIdleOrDribblingClientIsClosedAndTheCapClosesMoreAtOnce) {
  {
    RawClient idle(server_->address());
    EXPECT_TRUE(idle.closed(std::chrono::seconds(5)));
  }
  {
    RawClient dribbling(server_->address());
    for (char c : std::string("POST /mcp HTTP/1.1\r\nHost: x\r\n")) {
      dribbling.send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(dribbling.closed(std::chrono::seconds(5)));
    EXPECT_FALSE(dribbling.reply(std::chrono::milliseconds(0)));
  }
  // The closed connections' threads have let go of their places.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string token = token_for(stream_);
  RawClient first(server_->address());
  RawClient second(server_->address());
  first.send(post(rpc("ping"), token));
  second.send(post(rpc("ping"), token));
  ASSERT_TRUE(first.reply());
  ASSERT_TRUE(second.reply());
  RawClient third(server_->address());
  third.send(post(rpc("ping"), token));
  EXPECT_FALSE(third.reply(std::chrono::milliseconds(300)));
  EXPECT_TRUE(third.closed(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace qv_client_core
