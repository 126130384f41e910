// The live channel against a WebSocket server of the test's own on
// 127.0.0.1, which opens, closes or stays silent as each case needs and
// records what the channel sent it; and against the stand-in team server.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "qv_client_core/sync/live.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "engine/store_reads.hpp"
#include "team_computer.hpp"
#include "qv_testing/descriptors.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"
#include "qv_testing/tls_server.hpp"

namespace qv_client_core::sync {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using qv_client_core::testing::FollowedStream;
using qv_client_core::testing::TeamComputer;

// Runs the live channel on a thread of its own against a scripted server and checks what each side
// saw. A test queues the server's behaviour, starts a `Listening` computer, then waits on the
// recorded connections or counts the wakes the channel sent. `LiveServer` handles its sockets on
// one thread and shares its records under a lock; `Listening` owns the engine, the receiver and
// the listening thread. Behaviour must be queued before the client connects. This value is the
// longest a wait may last, not a pause: waits return as soon as their condition holds.
constexpr auto kPatience = std::chrono::seconds(20);

// Two threads meet here. Sockets and `sessions_` belong to the thread running `context_`; `modes_`
// and `connections_` are shared with the test and are touched only under `lock_`. A session finds
// its record by `index`, and changes to the records signal `changed_`, which wakes `wait`.
class LiveServer {
 public:
  // `close_at_once` completes the upgrade and then closes properly; `never_answer` takes the TCP
  // connection but does not read the request; `redirect` answers the request with a 302 in place
  // of the upgrade.
  enum class Open { serve, close_at_once, never_answer, redirect };
  struct Frame {
    // `drop` is no WebSocket frame: it closes the socket underneath with no closing handshake, as
    // a lost connection would.
    enum Kind { text, binary, ping, drop } kind = text;
    std::string body;
  };
  // What a test may learn of one connection. The flags are only ever set, so `open` stays true
  // after the connection has ended and `gone` has joined it.
  struct Connection {
    std::string target;
    std::vector<std::vector<std::string>> subscribes;
    bool open = false;
    bool gone = false;
    std::size_t pongs = 0;
  };

  // Port 0 lets the system pick a free one, which `url` reads back. The first accept is queued
  // before the thread starts, since `run` returns at once when the context has no work.
  LiveServer() : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~LiveServer() {
    // Stopping first makes `run` return despite the accept still pending; joining without it would
    // wait forever.
    context_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // One mode is used up per connection, in order of arrival; once the queue is empty, connections
  // are served normally.
  void open_next(Open mode) {
    std::lock_guard guard(lock_);
    modes_.push_back(mode);
  }

  // Waits until `ready` holds of the connections so far; false after kPatience.
  template <class Ready>
  bool wait(Ready ready) {
    std::unique_lock guard(lock_);
    // `ready` is called with `lock_` held, so it must look only at its argument: calling
    // `connections` or `open_next` from it would lock the same mutex twice.
    return changed_.wait_for(guard, kPatience, [&] { return ready(connections_); });
  }
  std::vector<Connection> connections() {
    std::lock_guard guard(lock_);
    // A copy, so the caller can read it without the lock while the server goes on recording.
    return connections_;
  }

  // To the newest connection, once written.
  void send(Frame frame) {
    std::promise<void> written;
    // Posted because the sessions and their streams are used on the context's thread alone.
    // Capturing `written` by reference works because this call does not return before the promise
    // is set. A connection must already exist, or `sessions_` has no last element.
    asio::post(context_, [this, &written, frame = std::move(frame)]() mutable {
      auto session = sessions_.back();
      auto body = std::make_shared<std::string>(std::move(frame.body));
      // Holds the session and the text until the write completes, as an asynchronous write only
      // refers to its buffer. The error is ignored, so a failed write also ends the wait.
      auto done = [&written, session, body](beast::error_code, auto&&...) { written.set_value(); };
      switch (frame.kind) {
        case Frame::ping:
          session->ws.async_ping({}, done);
          break;
        case Frame::drop:
          // The read pending on this socket then fails, which marks the connection `gone`.
          beast::get_lowest_layer(session->ws).close();
          written.set_value();
          break;
        default:
          session->ws.text(frame.kind == Frame::text);
          session->ws.async_write(asio::buffer(*body), done);
      }
    });
    written.get_future().wait();
  }

 private:
  struct Session {
    explicit Session(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::size_t index = 0;
  };

  // Looks the record up by index each time, because a reference into `connections_` would dangle
  // once a later connection makes the vector grow.
  void update(const Session& session, auto change) {
    std::lock_guard guard(lock_);
    change(connections_[session.index]);
    changed_.notify_all();
  }

  void accept() {
    acceptor_.async_accept([this](beast::error_code code, tcp::socket socket) {
      // An accept error ends the chain, since only the call at the handler's end queues the next
      // accept.
      if (code) return;
      auto session = std::make_shared<Session>(std::move(socket));
      Open mode = Open::serve;
      {
        std::lock_guard guard(lock_);
        if (!modes_.empty()) {
          mode = modes_.front();
          modes_.pop_front();
        }
        // The size before the new record is added is that record's index: the first connection
        // gets 0, the second 1.
        session->index = connections_.size();
        connections_.emplace_back();
        changed_.notify_all();
      }
      // Keeping the session here holds its socket open even when nothing is read from it, so an
      // unanswered client sees silence and not a closed connection.
      sessions_.push_back(session);
      if (mode != Open::never_answer) upgrade(session, mode);
      accept();
    });
  }

  void upgrade(const std::shared_ptr<Session>& session, Open mode) {
    // The HTTP request is read separately from the WebSocket accept, so its target can be recorded
    // and a redirect sent before any upgrade takes place.
    http::async_read(session->ws.next_layer(), session->buffer, session->request,
                     [this, session, mode](beast::error_code code, std::size_t) {
                       if (code) return update(*session, [](Connection& c) { c.gone = true; });
                       update(*session, [&](Connection& c) { c.target = std::string(session->request.target()); });
                       if (mode == Open::redirect) return moved(session);
                       session->ws.async_accept(session->request, [this, session, mode](beast::error_code code) {
                         if (code) return update(*session, [](Connection& c) { c.gone = true; });
                         if (mode == Open::close_at_once)
                           return session->ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
                         // The stream holds the callback: it must not hold the session.
                         session->ws.control_callback([this, at = session.get()](websocket::frame_type kind, beast::string_view) {
                           // Beast calls this only while a read is under way, so pongs are counted
                           // because `read` keeps one pending.
                           if (kind == websocket::frame_type::pong) update(*at, [](Connection& c) { ++c.pongs; });
                         });
                         // Set only after the upgrade has succeeded, so a test that waits for
                         // `open` can send frames straight away.
                         update(*session, [](Connection& c) { c.open = true; });
                         read(session);
                       });
                     });
  }

  void moved(const std::shared_ptr<Session>& session) {
    // The 11 is HTTP/1.1 in Beast's notation. The new address leads back to this same server, so a
    // followed redirect arrives as another connection and takes the next mode.
    auto reply = std::make_shared<http::response<http::empty_body>>(http::status::found, 11);
    reply->set(http::field::location, "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/moved");
    reply->prepare_payload();
    // The handler holds the reply because the write refers to it until done; the shutdown comes
    // afterwards so that the client gets the whole answer.
    http::async_write(session->ws.next_layer(), *reply, [session, reply](beast::error_code, std::size_t) {
      beast::error_code ignored;
      session->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  void read(const std::shared_ptr<Session>& session) {
    session->buffer.clear();
    // Each finished read starts the next, until an error marks the connection as ended.
    session->ws.async_read(session->buffer, [this, session](beast::error_code code, std::size_t) {
      if (code) return update(*session, [](Connection& c) { c.gone = true; });
      // With exceptions turned off, text that is not JSON gives a discarded value, which is no
      // object and is passed over by the check below.
      auto message = nlohmann::json::parse(beast::buffers_to_string(session->buffer.data()), nullptr, false);
      if (message.is_object() && message.value("type", "") == "subscribe")
        update(*session, [&](Connection& c) { c.subscribes.push_back(message["streams"].get<std::vector<std::string>>()); });
      read(session);
    });
  }

  asio::io_context context_;  // first: it goes last
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Session>> sessions_;  // the context's thread only
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Open> modes_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

// The ids differ in their last digit alone, so as text they sort A, B, C. The subscription test
// relies on this when it shares B before A and expects A first.
const std::string kA = "01900000-0000-7000-8000-00000000000a";
const std::string kB = "01900000-0000-7000-8000-00000000000b";
const std::string kC = "01900000-0000-7000-8000-00000000000c";

// Limits short enough for a timeout or retry to happen many times over within `kPatience`: a
// handshake nobody answers is given up after 300 ms.
LivePacing quick() {
  return {.limits = {.handshake = std::chrono::milliseconds(300), .read = std::chrono::milliseconds(50)},
          .unset = std::chrono::milliseconds(50),
          .retry_unit = std::chrono::milliseconds(10)};
}

// A computer whose settings point at the server, and its thread "sync-live"
// with a receiver of its wakes.
class Listening {
  // Declared before the engine, so it is destroyed after it and the store's file outlives this
  // object's hold on the engine.
  qv_testing::TempDir folder_;

 public:
  Listening(const std::string& server, LivePacing pacing = quick(), const std::string& token = "secret-token")
      : engine(std::make_shared<qv_model::Locked<Engine>>(
            "engine lock", Engine(qv_testing::open_store(folder_.path() / "quorvell.sqlite3"), "ada", std::nullopt, {}))) {
    set("server_url", server);
    set("server_token", token);
    // Comes after both settings are written, so the thread finds the server's address and token on
    // its first look.
    start(pacing);
  }
  // A computer of the stand-in team server's.
  explicit Listening(std::shared_ptr<qv_model::Locked<Engine>> signed_in) : engine(std::move(signed_in)) { start(quick()); }

  void start(const LivePacing& pacing) {
    auto [waker, receiver] = engine::wake::channel();
    wakes.emplace(std::move(receiver));
    // The thread gets its own share of the engine. `mutable` is needed to move the waker out of
    // the lambda, and the stop token comes from the `jthread`, whose destructor requests the stop
    // and joins.
    thread = std::jthread([engine = engine, pacing, waker = std::move(waker)](std::stop_token stop) mutable {
      listen(engine, std::move(waker), pacing, stop);
    });
  }

  void set(const char* key, std::optional<std::string> value) {
    auto written = engine->lock()->store().set_setting(key, value);
    ASSERT_TRUE(written) << written.error().text();
  }
  void share(std::initializer_list<std::string> streams) {
    // One lock covers all the streams, so the channel's thread cannot see half of them. That is
    // why sharing two at once leads to a single subscribe message with both.
    auto locked = engine->lock();
    for (const std::string& stream : streams) ASSERT_TRUE(locked->store().share_stream(*StreamId::parse(stream)));
  }
  // The wakes so far, waiting up to kPatience for at least `least`.
  std::size_t woken(std::size_t least) {
    // The first loop waits for the wakes asked for, the second takes only those already there.
    // `woken(0)` therefore never waits, and its count means something only once the channel is
    // known to have handled what was sent.
    std::size_t count = 0;
    while (count < least && wakes->wait_for(kPatience) == engine::wake::WakeReceiver::Wait::woken) ++count;
    while (wakes->wait_for(std::chrono::milliseconds(0)) == engine::wake::WakeReceiver::Wait::woken) ++count;
    return count;
  }

  std::shared_ptr<qv_model::Locked<Engine>> engine;
  std::optional<engine::wake::WakeReceiver> wakes;
  std::jthread thread;  // last: it stops before the rest goes
};

// `count` starts at 1: `opened(c, 2)` asks whether the second connection was upgraded, whatever
// became of the first.
bool opened(const std::vector<LiveServer::Connection>& connections, std::size_t count) {
  return connections.size() >= count && connections[count - 1].open;
}

TEST(LiveChannel, AddressComesFromTheStoredServer) {
  struct Case {
    std::string server, token;
    std::optional<std::string> url;
  };
  // Only the start of the address changes, http to ws and https to wss, and slashes at its end go
  // before the path is added. The token is put in as it stands, with `&` and `=` unescaped. The
  // scheme is matched in lower case and at the front alone, so "http" inside a host name does not
  // count.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", "t", "ws://127.0.0.1:8080/v1/live?token=t"},
      {"https://team.example//", "a&b=c", "wss://team.example/v1/live?token=a&b=c"},
      {"https://team.example/base/", "t", "wss://team.example/base/v1/live?token=t"},
      {"wss://team.example", "t", "wss://team.example/v1/live?token=t"},
      {"HTTP://team.example", "t", std::nullopt},
      {"ftp://http.example", "t", std::nullopt},
      {"", "t", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(live_url({.server = c.server, .token = c.token}), c.url) << c.server;
}

TEST(LiveChannel, SubscribesEachSharedStreamOncePerConnection) {
  LiveServer server;
  Listening computer(server.url() + "/", quick(), "a&b=c");
  ASSERT_TRUE(server.wait([](auto& c) { return opened(c, 1); }));
  EXPECT_EQ(server.connections()[0].target, "/v1/live?token=a&b=c");

  computer.share({kB, kA});
  // Waiting for this message before sharing C keeps the two subscriptions apart; otherwise all
  // three ids could go out in one.
  ASSERT_TRUE(server.wait([](auto& c) { return c[0].subscribes.size() >= 1; }));
  computer.share({kC});
  ASSERT_TRUE(server.wait([](auto& c) { return c[0].subscribes.size() >= 2; }));
  server.send({LiveServer::Frame::drop, ""});
  ASSERT_TRUE(server.wait([](auto& c) { return c.size() >= 2 && !c[1].subscribes.empty(); }));

  auto connections = server.connections();
  using Ids = std::vector<std::vector<std::string>>;
  EXPECT_EQ(connections[0].subscribes, (Ids{{kA, kB}, {kC}}));
  // A new connection knows nothing of the old one's subscriptions, so it must name all three
  // streams again, while the first connection sent C alone the second time.
  EXPECT_EQ(connections[1].subscribes, (Ids{{kA, kB, kC}}));
}

TEST(LiveChannel, ReadsNothingStoredWhileNothingIsStoredAndSubscribesWhatIsShared) {
  struct Case {
    const char* name;
    std::optional<std::string> server;  // none: no team server set up
  };
  LiveServer server;
  for (const Case& c : {Case{"an open channel", server.url()}, Case{"no server set up", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Listening computer(c.server.value_or(""));
    if (!c.server) computer.set("server_url", std::nullopt);
    computer.share({kA});
    // The quiet period may begin only after the subscription is out, as finding the shared stream
    // takes a read of the store itself.
    if (c.server) ASSERT_TRUE(server.wait([](auto& s) { return opened(s, 1) && !s[0].subscribes.empty(); }));
    EXPECT_TRUE(qv_client_core::testing::store_left_unread(*computer.engine, std::chrono::milliseconds(300),
                                                           std::chrono::milliseconds(1000)));
    if (!c.server) continue;
    // Shows that the channel was quiet because nothing had changed and not because it had stopped
    // looking: a stream stored now is still picked up.
    computer.share({kB});
    ASSERT_TRUE(server.wait([](auto& s) { return s[0].subscribes.size() >= 2; }));
    EXPECT_EQ(server.connections()[0].subscribes.back(), std::vector<std::string>{kB});
  }
}

TEST(LiveChannel, OnlyAChangedMessageWakesTheSyncThread) {
  const std::string changed = R"({"type":"changed","stream":")" + kA + R"(","head":7})";
  struct Case {
    std::string name;
    LiveServer::Frame frame;
    std::size_t wakes;
    // Whether the connection survives the frame; if not, the channel is expected to connect again.
    bool keeps;
  };
  // A wake needs a text frame with the whole message: the same JSON in a binary frame or without
  // `head` gives none, while the order of keys and an unknown stream do not matter. Text that is
  // not valid UTF-8 breaks the WebSocket protocol, so it ends the connection.
  const std::vector<Case> cases = {
      {"changed", {LiveServer::Frame::text, changed}, 1, true},
      {"changed for a stream never subscribed",
       {LiveServer::Frame::text, R"({"head":3,"type":"changed","stream":"x"})"}, 1, true},
      {"binary", {LiveServer::Frame::binary, changed}, 0, true},
      {"ping", {LiveServer::Frame::ping, ""}, 0, true},
      {"1 MB of text", {LiveServer::Frame::text, std::string(1 << 20, 'x')}, 0, true},
      {"changed without head", {LiveServer::Frame::text, R"({"type":"changed","stream":")" + kA + R"("})"}, 0, true},
      {"subscribe from the server", {LiveServer::Frame::text, R"({"type":"subscribe","streams":[]})"}, 0, true},
      {"invalid UTF-8", {LiveServer::Frame::text, "{\"type\":\"changed\",\"stream\":\"\xff\",\"head\":1}"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are new for each case, so wakes and pongs count from zero. The computer is declared
    // second and goes first, which stops the channel while its server still runs.
    LiveServer server;
    Listening computer(server.url());
    ASSERT_TRUE(server.wait([](auto& s) { return opened(s, 1); }));
    server.send(c.frame);
    if (c.keeps) {
      // The answer to a ping sent after it shows the channel read past it.
      const std::size_t pings = c.frame.kind == LiveServer::Frame::ping ? 2 : 1;
      // The ping case already causes one pong by itself, so there the second pong is the one that
      // answers this frame.
      server.send({LiveServer::Frame::ping, ""});
      ASSERT_TRUE(server.wait([&](auto& s) { return s[0].pongs >= pings; }));
      EXPECT_EQ(computer.woken(0), c.wakes);
      EXPECT_EQ(server.connections().size(), 1u);
    } else {
      // A second connection proves that the first was given up over the frame, so a wake from it
      // would already have been sent.
      ASSERT_TRUE(server.wait([](auto& s) { return s.size() >= 2; }));
      EXPECT_EQ(computer.woken(0), 0u);
    }
  }
}

TEST(LiveChannel, ReconnectsAtOnceAfterAnEstablishedConnectionEnds) {
  LiveServer server;
  // The upgrade completes before the close, so the channel counts this connection as established
  // and not as a failed attempt.
  server.open_next(LiveServer::Open::close_at_once);
  // Were the reconnection paced by failed attempts, it would take hours.
  LivePacing pacing = quick();
  pacing.retry_unit = std::chrono::hours(1);
  Listening computer(server.url(), pacing);
  EXPECT_TRUE(server.wait([](auto& c) { return opened(c, 2); }));
}

TEST(LiveChannel, AnUnansweredHandshakeEndsByItsLimit) {
  LiveServer server;
  server.open_next(LiveServer::Open::never_answer);
  Listening computer(server.url());
  // The second connection can open only after the first handshake has run into its 300 ms limit
  // and the channel has tried again.
  EXPECT_TRUE(server.wait([](auto& c) { return opened(c, 2); }));
}

TEST(LiveChannel, FollowsRedirectsOfTheUpgrade) {
  LiveServer server;
  // Three is the most the channel follows: connections 0 to 2 are redirected and the fourth, at
  // index 3, is served. One more would fail the opening.
  for (int i = 0; i < 3; ++i) server.open_next(LiveServer::Open::redirect);
  LivePacing pacing = quick();
  pacing.retry_unit = std::chrono::hours(1);  // a failed attempt would never come back in time
  Listening computer(server.url(), pacing);
  ASSERT_TRUE(server.wait([](auto& c) { return opened(c, 4); }));
  EXPECT_EQ(server.connections()[3].target, "/moved");
}

TEST(LiveChannel, AFailedOpeningSaysWhatFailedWithoutTheAddress) {
  struct Case {
    std::string name;
    std::vector<LiveServer::Open> opens;
    std::function<std::string(const std::string& port)> url;
    std::string error;
  };
  // Binds a port the system picks and frees it on return, which leaves a number where nothing is
  // listening when the case connects.
  const std::string closed_port = [] {
    asio::io_context context;
    tcp::acceptor taken(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return std::to_string(taken.local_endpoint().port());
  }();
  // The addresses carry the token or a user name, and the expected texts contain neither. The
  // comparison is for the exact text, so an address slipping into an error would fail the case.
  const std::vector<Case> cases = {
      {"nothing listens", {}, [&](auto&) { return "ws://127.0.0.1:" + closed_port + "/v1/live?token=secret-token"; },
       "connecting to the team server: Connection refused"},
      {"never answered", {LiveServer::Open::never_answer},
       [](auto& port) { return "ws://127.0.0.1:" + port + "/v1/live?token=secret-token"; },
       "opening the live channel: timed out"},
      {"four redirects", std::vector<LiveServer::Open>(4, LiveServer::Open::redirect),
       [](auto& port) { return "ws://127.0.0.1:" + port + "/v1/live?token=secret-token"; },
       "the live channel was redirected more than three times"},
      {"a user in the address", {}, [](auto& port) { return "ws://secret-token@127.0.0.1:" + port + "/"; },
       "the live channel's address is not a ws or wss address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveServer server;
    for (LiveServer::Open open : c.opens) server.open_next(open);
    // The last colon is the one before the port; the first belongs to the scheme.
    const std::string port = server.url().substr(server.url().rfind(':') + 1);
    auto opened = open_live(c.url(port), quick().limits);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
}

TEST(LiveChannel, AnOpenChannelIsInheritedByNoProgramStartedMeanwhile) {
  LiveServer server;
  const std::string port = server.url().substr(server.url().rfind(':') + 1);
  auto opened = open_live("ws://127.0.0.1:" + port + "/v1/live?token=secret-token", quick().limits);
  ASSERT_TRUE(opened) << opened.error();
  // Server and client run in this one process, so both ends of the connection are among its
  // sockets. Asking for those whose peer has the port finds the channel's end, as the server's end
  // has that port as its own.
  const std::vector<int> held = qv_testing::sockets_at(std::stoi(port), qv_testing::End::peer);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(qv_testing::closed_on_exec(held.front()));
}

// wss trusts the system's roots (here a file of the test's own, as
// SSL_CERT_FILE names it) and checks the server's name.
TEST(LiveChannel, WssVerifiesTheServer) {
  struct Case {
    std::string name;
    std::string names;
    // Whether the server's own certificate is what the roots file holds.
    bool trusted;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no root signs it", "IP:127.0.0.1", false, "TLS: certificate verify failed"},
      {"trusted, for another name", "DNS:team.example", true, "TLS: certificate verify failed"},
      // Past TLS: the server then never answers the upgrade.
      {"trusted, for this address", "IP:127.0.0.1", true, "opening the live channel: timed out"},
  };
  qv_testing::TempDir folder;
  // Put back however the test ends.
  struct Kept {
    // Empty when the variable was not set, in which case the destructor removes it. A destructor
    // also runs when an `ASSERT` returns early from the test.
    std::optional<std::string> value;
    ~Kept() {
      if (value) ::setenv("SSL_CERT_FILE", value->c_str(), 1);
      else ::unsetenv("SSL_CERT_FILE");
    }
  } kept{std::getenv("SSL_CERT_FILE") ? std::optional<std::string>(std::getenv("SSL_CERT_FILE")) : std::nullopt};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pem = qv_testing::self_signed_certificate(c.names);
    auto roots = folder.path() / "roots.pem";
    // The untrusted case still gets a readable root for the same address, only not the one the
    // server uses, so the signature is what fails and not a missing file. The temporary stream
    // closes at the end of this statement, before the file is read.
    std::ofstream(roots) << (c.trusted ? pem.first : qv_testing::self_signed_certificate("IP:127.0.0.1").first);
    ::setenv("SSL_CERT_FILE", roots.c_str(), 1);
    qv_testing::TlsServer server(pem);
    auto opened = open_live("wss://127.0.0.1:" + std::to_string(server.port()) + "/v1/live?token=t", quick().limits);
    // No case ends in an open channel; the error tells how far it came. A timeout at the upgrade
    // means that TLS had accepted the certificate.
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with(c.error)) << opened.error();
  }
}

TEST(LiveChannel, ChangedSettingsEndTheConnection) {
  struct Case {
    std::string name;
    const char* key;
    std::optional<std::string> value;
    // Empty where the case checks only that the connection ends.
    std::optional<std::string> next_target;
  };
  const std::vector<Case> cases = {
      {"signed out", "account_signed_out", "1", std::nullopt},
      {"settings removed", "server_token", std::nullopt, std::nullopt},
      {"a new token", "server_token", "new-token", "/v1/live?token=new-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveServer server;
    Listening computer(server.url());
    ASSERT_TRUE(server.wait([](auto& s) { return opened(s, 1); }));
    computer.set(c.key, c.value);
    // The server notices the end when its pending read fails, so this holds whether the channel
    // closed properly or just let go of the socket.
    ASSERT_TRUE(server.wait([](auto& s) { return s[0].gone; }));
    if (c.next_target) {
      ASSERT_TRUE(server.wait([](auto& s) { return opened(s, 2); }));
      EXPECT_EQ(server.connections()[1].target, *c.next_target);
    }
  }
}

// The stand-in team server announces a teammate's push to a follower, and
// subscribes again after it drops the channel.
TEST(LiveChannel, ATeammatesPushWakesTheFollower) {
  qv_testing::TeamServer server;
  FollowedStream followed(server);
  TeamComputer& bo = followed.bo;
  const std::string& stream = followed.stream;

  auto subscribed = [&](std::uint64_t mark) {
    // Looks only at requests logged from `mark` on, so the mark must be taken before the action
    // whose subscription is awaited.
    return server.wait_for_request(mark, [&](const auto& logged) {
      return logged.method == "WS" && logged.path == "subscribe?streams=" + stream;
    }, kPatience);
  };
  std::uint64_t mark = server.log_mark();
  Listening computer(followed.ada.engine);
  // The follower must be subscribed before the teammate pushes, or the announcement could go out
  // with nobody to hear it.
  subscribed(mark);
  bo.chat(stream, "one more");
  ASSERT_TRUE(sync_all(*bo.engine));
  // At least one, as a single push may be announced more than once.
  EXPECT_GE(computer.woken(1), 1u);

  // A fresh mark keeps the first subscription from passing for the one that follows the drop.
  mark = server.log_mark();
  server.drop_live();
  subscribed(mark);
}

}  // namespace
}  // namespace qv_client_core::sync
