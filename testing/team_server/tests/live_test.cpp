// The live channel: who may open it, what its subscribers hear after a push
// or an invitation, and the faults a test makes it show.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "people.hpp"
#include "sealing.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using qv_model::DeviceId;
using qv_model::StreamId;
using qv_testing::TeamServer;
using sealing::Chain;

// A test's own WebSocket client; a read that gets nothing for 10 s fails
// rather than hangs. (A receive time-out on the socket would not do: Asio
// waits again, without a limit, when a blocking receive times out.)
struct Channel {
  asio::io_context context;
  websocket::stream<asio::ip::tcp::socket> ws{context};
  std::vector<std::string> controls;

  Channel(int port, const std::string& token) {
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      controls.push_back(kind == websocket::frame_type::ping ? "ping" : "other");
    });
    ws.handshake("127.0.0.1", "/v1/live?token=" + token);
  }
  void subscribe(const std::vector<std::string>& streams) {
    ws.write(asio::buffer(json({{"type", "subscribe"}, {"streams", streams}}).dump()));
  }
  // The next message, or the error that ended the channel.
  std::string next() {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> ended;
    ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { ended = ec; });
    context.restart();
    context.run_for(std::chrono::seconds(10));
    if (!ended) {
      beast::error_code ignored;
      ws.next_layer().close(ignored);
      context.restart();
      context.run();
      return "nothing came in 10 s";
    }
    const beast::error_code ec = *ended;
    if (ec) return "error: " + ec.message();
    return (ws.got_binary() ? "binary: " : "") + beast::buffers_to_string(buffer.data());
  }
};

struct TeamServerLive : ThreePeople {
  // The chain's last event, pushed by its author.
  void push(const Chain& chain) {
    auto answer = server.request("POST", "/v1/streams/" + chain.stream.to_string() + "/events",
                                 json({{"events", json::array({chain.events.back().wire()})}}).dump(),
                                 {{"Authorization", "Bearer " + tokens[chain.author]}});
    ASSERT_EQ(answer.json()["accepted"].size(), 1u) << answer.body;
  }
  Chain chain(const std::string& handle) { return {StreamId::new_(), devices[handle], handle, {}}; }
  // The "subscribe" entries since `mark` once there are `count` of them, with their accounts.
  std::vector<std::string> subscribed(std::uint64_t mark, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      std::vector<std::string> out;
      for (auto& logged : server.log(mark))
        if (logged.method == "WS") out.push_back(logged.path + " " + logged.account.value_or("?"));
      if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a poll of the log
    }
  }
  static std::string changed(const Chain& chain, std::uint64_t head) {
    return nlohmann::ordered_json({{"type", "changed"}, {"stream", chain.stream.to_string()}, {"head", head}}).dump();
  }
};

TEST_F(TeamServerLive, OnlyAValidTokenOpensIt) {
  server.revoke("cy");
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;
  } cases[] = {
      {"/v1/live", {}, 401, "no token"},
      {"/v1/live?token=nonsense", {}, 401, "unknown token"},
      {"/v1/live?token=" + tokens["cy"], {}, 401, "token revoked"},
      {"/v1/live?token=" + tokens["ada"], {}, 400, "not a WebSocket upgrade"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto answer = server.request("GET", c.target, "", c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
  EXPECT_THROW(Channel(server.port(), tokens["cy"]), beast::system_error);
}

TEST_F(TeamServerLive, SubscribersWhoMayReadHearOfEveryAcceptedPush) {
  Chain ada = chain("ada"), cy = chain("cy");
  ada.add(qv_model::StreamMeta{.title = "one"});
  cy.add(qv_model::StreamMeta{.title = "cy's"});
  std::uint64_t mark = server.log_mark();
  Channel ada_channel(server.port(), tokens["ada"]), cy_channel(server.port(), tokens["cy"]);
  ada_channel.subscribe({ada.stream.to_string(), "not-an-id"});
  cy_channel.subscribe({ada.stream.to_string(), cy.stream.to_string()});
  // Both subscriptions are in before the pushes.
  auto subscribes = subscribed(mark, 2);
  std::ranges::sort(subscribes);
  std::vector<std::string> expected{
      "subscribe?streams=" + ada.stream.to_string() + " " + ids["ada"],
      "subscribe?streams=" + ada.stream.to_string() + "," + cy.stream.to_string() + " " + ids["cy"],
  };
  std::ranges::sort(expected);
  EXPECT_EQ(subscribes, expected);
  push(ada);
  push(cy);
  EXPECT_EQ(ada_channel.next(), changed(ada, 1));
  // cy may not read ada's stream: the first news cy hears is of its own.
  EXPECT_EQ(cy_channel.next(), changed(cy, 1));
  // A stream made the team's is heard by a subscriber who could not read it before.
  server.request("PUT", "/v1/streams/" + ada.stream.to_string() + "/access",
                 json({{"visibility", "team"}, {"invite", json::array()}, {"uninvite", json::array()}}).dump(),
                 {{"Authorization", "Bearer " + tokens["ada"]}});
  EXPECT_EQ(cy_channel.next(), changed(ada, 1));  // the nudge of the access change
  ada.add(qv_model::Chat{"more", std::nullopt});
  push(ada);
  EXPECT_EQ(cy_channel.next(), changed(ada, 2));
  EXPECT_EQ(ada_channel.next(), changed(ada, 2));
}

TEST_F(TeamServerLive, AnInvitedAccountHearsOfItsNewStreamUnasked) {
  Chain ada = chain("ada");
  ada.add(qv_model::StreamMeta{.title = "to review"});
  push(ada);
  Channel bo_channel(server.port(), tokens["bo"]), cy_channel(server.port(), tokens["cy"]);
  Chain cy = chain("cy");
  cy.add(qv_model::StreamMeta{.title = "cy's"});
  std::uint64_t mark = server.log_mark();
  cy_channel.subscribe({cy.stream.to_string()});
  subscribed(mark, 1);
  server.request("PUT", "/v1/streams/" + ada.stream.to_string() + "/access",
                 json({{"visibility", nullptr}, {"invite", {ids["bo"]}}, {"uninvite", json::array()}}).dump(),
                 {{"Authorization", "Bearer " + tokens["ada"]}});
  push(cy);
  EXPECT_EQ(bo_channel.next(), changed(ada, 1));
  EXPECT_EQ(cy_channel.next(), changed(cy, 1));  // nothing of an invitation that is not cy's
}

TEST_F(TeamServerLive, TheTestsFramesReachEverySession) {
  Channel channel(server.port(), tokens["ada"]);
  server.send_live({{"text", "hello"}});
  EXPECT_EQ(channel.next(), "hello");
  server.send_live({{"binaryBase64", sealing::base64({1, 2, 3})}});
  EXPECT_EQ(channel.next(), "binary: \x01\x02\x03");
  server.send_live({{"ping", true}});
  server.send_live({{"text", "after the ping"}});
  EXPECT_EQ(channel.next(), "after the ping");
  EXPECT_EQ(channel.controls, std::vector<std::string>{"ping"});
  server.send_live({{"repeat", {{"size", 60000}, {"byte", "y"}}}});
  EXPECT_EQ(channel.next(), std::string(60000, 'y'));
  // A text frame of invalid UTF-8, written as raw bytes: the client gives up on the channel.
  server.send_live({{"rawBase64", sealing::base64({0x81, 0x02, 0xc3, 0x28})}});
  EXPECT_TRUE(channel.next().starts_with("error: "));
}

TEST_F(TeamServerLive, DroppedRefusedAndRevokedChannelsClose) {
  struct Case {
    const char* what;
    std::function<void()> before;  // before the channel opens
    std::function<void()> after;   // once it is open
  } cases[] = {
      {"dropped", [] {}, [&] { server.drop_live(); }},
      {"refused after the upgrade", [&] { server.refuse_live(1); }, [] {}},
      {"its token revoked", [] {}, [&] { server.revoke("bo"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    Channel channel(server.port(), tokens["bo"]);
    c.after();
    EXPECT_TRUE(channel.next().starts_with("error: "));
  }
  // Only the next one was refused, and the rest of the team is still heard.
  Channel ada(server.port(), tokens["ada"]);
  server.send_live({{"text", "still here"}});
  EXPECT_EQ(ada.next(), "still here");
}

TEST_F(TeamServerLive, AQueueActionIsHeardAsAChangeOfItsStream) {
  Chain ada = chain("ada");
  ada.add(qv_model::StreamMeta{.title = "queued", .target = "main", .project = "p"});
  push(ada);
  std::uint64_t mark = server.log_mark();
  Channel channel(server.port(), tokens["ada"]);
  channel.subscribe({ada.stream.to_string()});
  ASSERT_EQ(subscribed(mark, 1).size(), 1u);
  auto told = server.request("POST", "/v1/streams/" + ada.stream.to_string() + "/queue",
                             json({{"action", "enqueue"}, {"project", "p"}, {"target", "main"}, {"head", "h"}}).dump(),
                             {{"Authorization", "Bearer " + tokens["ada"]}});
  ASSERT_EQ(told.status, 200) << told.body;
  EXPECT_EQ(channel.next(), changed(ada, 2)) << "the server's queue event is the stream's second";
}

}  // namespace
