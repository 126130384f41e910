// The notice bus against the stand-in notification service, on the private
// session bus that dbus-run-session gives this program. A test that needs to
// know a signal was read sends it before one whose effect it waits for: one
// connection reads its signals in order.

#include "notice_bus.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "commands.hpp"
#include "qv_testing/notification_service.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell::notices_bus {
namespace {

using nlohmann::json;

// The whole rule text is compared with what each connection registered, so a change in the order
// of its keys fails the match test too. It names no signal, so one rule covers both
// "ActionInvoked" and "NotificationClosed".
constexpr const char* kMatchRule =
    "type='signal',sender='org.freedesktop.Notifications',interface='org.freedesktop.Notifications',"
    "path='/org/freedesktop/Notifications'";

// What the notice bus asked of the window shell, in order: "forward" for
// bringing the window forward, and each window event as its name and payload.
class Shell : public Emitter {
 public:
  // Joins name and compact payload into one string, such as open-stream {"stream":"stream-b"}, so
  // a test can compare whole requests.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    add(std::string(event) + " " + payload.dump());
  }
  void forward() { add("forward"); }
  // Waits until at least `count` requests were made, and gives them all.
  std::vector<std::string> requests(std::size_t count) {
    // The count is checked before the first sleep, so requests made earlier are counted as well.
    // The wait has no time limit: `count` must be a number that the signals already sent will
    // reach.
    std::unique_lock guard(lock_);
    made_.wait(guard, [&] { return requests_.size() >= count; });
    // Returned as a copy made under the lock, so a test can look through it while further requests
    // arrive.
    return requests_;
  }

 private:
  void add(std::string request) {
    // A test blocked in requests() can only be woken by a call on another thread, so the list is
    // changed under the lock.
    std::lock_guard guard(lock_);
    requests_.push_back(std::move(request));
    made_.notify_all();
  }
  // Guards requests_, which only grows: counts given to requests() run from the start of the test,
  // not from the last wait.
  std::mutex lock_;
  std::condition_variable made_;
  std::vector<std::string> requests_;
};

// The two requests that one click leads to, window first and event second. The name is put in
// unescaped, so it must hold no quotes or backslashes.
std::vector<std::string> opened(const std::string& stream) {
  return {"forward", "open-stream {\"stream\":\"" + stream + "\"}"};
}

// Each test gets its own service, shell and bus. A test that needs another address source builds a
// second bus from app(), which reports to the same shell.
class NoticeBusTest : public ::testing::Test {
 protected:
  Application app() {
    // The callback holds its own reference to the shell, so the shell lives as long as whatever
    // keeps the callback.
    return {shell_, [shell = shell_] { shell->forward(); }};
  }

  // The service's record of the last notice shown.
  json last_notice() {
    // Stays null while no "Notify" is on record; otherwise each match replaces the one before,
    // which leaves the latest.
    json last;
    for (const auto& record : service_.records()) {
      if (record["call"] == "Notify") last = record;
    }
    return last;
  }

  // Shows a notice and gives its id.
  std::uint32_t show(const std::optional<std::string>& stream) {
    // The id comes from the service's record, so it is that of the notice just shown. The error
    // text is only evaluated when the check fails, so error() is not called on a success.
    auto shown = bus_.show("A title", "A body", stream, false);
    EXPECT_TRUE(shown) << shown.error();
    return last_notice()["id"].get<std::uint32_t>();
  }

  // The order of these members matters: app() copies shell_, so shell_ must be made before bus_.
  // Destruction runs in reverse, so the bus goes while the service and the shell still exist.
  qv_testing::NotificationService service_;
  std::shared_ptr<Shell> shell_ = std::make_shared<Shell>();
  NoticeBus bus_{app()};
};

TEST_F(NoticeBusTest, NotifyCarriesTheTextsAndTheOptionsOfStreamAndKeep) {
  struct Case {
    std::optional<std::string> stream;
    bool keep;
    json actions;
    json hints;
    int expire_timeout;
  };
  // All four pairings of stream and keep. The stream alone decides the actions; keep alone decides
  // the hint and turns the timeout from -1 into 0. In JSON, {"default", "Open"} becomes an array
  // of two texts, while the doubly braced urgency pair becomes an object with one key.
  const Case cases[] = {
      {std::nullopt, false, json::array(), json::object(), -1},
      {std::nullopt, true, json::array(), {{"urgency", "byte 0x02"}}, 0},
      {"stream-1", false, {"default", "Open"}, json::object(), -1},
      {"stream-1", true, {"default", "Open"}, {{"urgency", "byte 0x02"}}, 0},
  };
  // Grows over the cases because they share one bus: empty after the first two, one entry after
  // the third, two after the fourth.
  std::vector<Shown> remembered;
  for (const auto& each : cases) {
    SCOPED_TRACE(::testing::Message() << "stream " << each.stream.value_or("none") << ", keep " << each.keep);
    ASSERT_TRUE(bus_.show("Your agent finished: Fix it", "All done", each.stream, each.keep));
    json notice = last_notice();
    EXPECT_EQ(notice["app_name"], "Quorvell");
    EXPECT_EQ(notice["replaces_id"], 0);
    EXPECT_EQ(notice["app_icon"], "quorvell");
    EXPECT_EQ(notice["summary"], "Your agent finished: Fix it");
    EXPECT_EQ(notice["body"], "All done");
    EXPECT_EQ(notice["actions"], each.actions);
    EXPECT_EQ(notice["hints"], each.hints);
    EXPECT_EQ(notice["expire_timeout"], each.expire_timeout);
    // Only a notice with a stream is remembered, as the others have nothing to open or clear.
    if (each.stream) remembered.push_back({notice["id"].get<std::uint32_t>(), *each.stream});
    EXPECT_EQ(bus_.shown(), remembered);
  }
}

TEST_F(NoticeBusTest, OnlyTheDefaultActionOfAStreamsNoticeOpensIt) {
  auto plain = show(std::nullopt);
  auto first = show("stream-a");
  auto second = show("stream-b");
  // The first two signals must have no effect: one notice has no stream, the other action is not
  // "default". Had either been acted on, its requests would stand before those of stream-b.
  service_.invoke(plain, "default");
  service_.invoke(first, "reply");
  service_.invoke(second, "default");
  EXPECT_EQ(shell_->requests(2), opened("stream-b"));
  // Relies on the clicked notice being forgotten by the time its window event is made.
  EXPECT_EQ(bus_.shown(), (std::vector<Shown>{{first, "stream-a"}}));

  service_.invoke(first, "default");
  auto requests = shell_->requests(4);
  // The list still begins with the two requests for stream-b, so the new pair starts at index 2.
  EXPECT_EQ(std::vector(requests.begin() + 2, requests.end()), opened("stream-a"));
  EXPECT_TRUE(bus_.shown().empty());
}

TEST_F(NoticeBusTest, AClosedNoticeIsForgottenAndAnUnknownIdChangesNothing) {
  auto kept = show("stream-a");
  // Shares its stream with the notice before it, which shows that closing forgets by id and not by
  // stream.
  auto closed = show("stream-a");
  auto clicked = show("stream-b");
  // No notice here has this id, so the signal must neither remove an entry nor stop the listener.
  service_.close(999, 1);
  service_.close(closed, 1);
  service_.invoke(clicked, "default");
  EXPECT_EQ(shell_->requests(2), opened("stream-b"));
  EXPECT_EQ(bus_.shown(), (std::vector<Shown>{{kept, "stream-a"}}));
}

TEST_F(NoticeBusTest, SignalsFromAnotherPeerThanTheServiceAreIgnored) {
  auto spoofed = show("stream-a");
  // The bus name of the connection that showed the notice; a signal addressed to it arrives
  // without a match rule.
  std::string listener = last_notice()["sender"];
  // Sent straight to the listener from the test's shared connection, the one
  // the service's control calls below follow on.
  GDBusConnection* peer = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(peer);
  // Had they been accepted, the first would open stream-a and the second would forget its notice.
  // Emitting takes over the floating variants, so they are not released here.
  for (auto [signal, body] : {std::pair{"ActionInvoked", g_variant_new("(us)", spoofed, "default")},
                              std::pair{"NotificationClosed", g_variant_new("(uu)", spoofed, 2u)}}) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(peer, listener.c_str(), "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", signal, body, nullptr));
  }
  // Gives back only this test's reference to the shared connection.
  g_object_unref(peer);

  auto clicked = show("stream-b");
  service_.invoke(clicked, "default");
  EXPECT_EQ(shell_->requests(2), opened("stream-b"));
  // The entry is still there, so neither the false click nor the false close was acted on.
  EXPECT_EQ(bus_.shown(), (std::vector<Shown>{{spoofed, "stream-a"}}));
}

TEST_F(NoticeBusTest, ClearClosesTheStreamsNoticesInTheOrderShownAndKeepsTheOthers) {
  auto first = show("stream-a");
  // Shown between two notices of stream-a, so clearing has to pick by stream rather than take a
  // run of neighbours.
  auto other = show("stream-b");
  auto second = show("stream-a");
  auto third = show("stream-a");
  bus_.clear("stream-a");
  std::vector<std::uint32_t> closed;
  for (const auto& record : service_.records("CloseNotification", 3)) {
    if (record["call"] == "CloseNotification") closed.push_back(record["id"]);
  }
  EXPECT_EQ(closed, (std::vector<std::uint32_t>{first, second, third}));
  EXPECT_EQ(bus_.shown(), (std::vector<Shown>{{other, "stream-b"}}));
}

TEST_F(NoticeBusTest, ClearWithoutAConnectionForgetsTheStreamsNoticesAndTouchesNoBus) {
  int connects = 0;
  // Counts how often the bus asks for an address, which it does once for each connection it tries
  // to make.
  NoticeBus bus(app(), [&]() -> std::expected<std::string, std::string> {
    ++connects;
    return session_bus_address();
  });
  bus.clear("stream-a");
  EXPECT_EQ(connects, 0);

  // A failed "Notify" leaves no connection either.
  ASSERT_TRUE(bus.show("A title", "A body", "stream-a", false));
  // Makes the next "Notify" fail, so the bus still remembers the first notice but has no
  // connection to close it through.
  service_.refuse(1);
  ASSERT_FALSE(bus.show("A title", "A body", "stream-a", false));
  bus.clear("stream-a");
  EXPECT_TRUE(bus.shown().empty());
  // The one connection is that of the first show; neither clear asked for another.
  EXPECT_EQ(connects, 1);
  for (const auto& record : service_.records()) EXPECT_NE(record["call"], "CloseNotification");
}

TEST_F(NoticeBusTest, WithoutASessionBusShowFailsWithTheClientsTextAndALaterCallConnects) {
  qv_testing::TempDir folder;
  // Captured by reference, so setting it later changes what the same bus object is told on its
  // next try.
  bool bus_there = false;
  NoticeBus bus(app(), [&]() -> std::expected<std::string, std::string> {
    // Nothing exists at this path in the fresh folder, which gives the "No such file" text
    // expected below.
    if (!bus_there) return "unix:path=" + (folder.path() / "no-bus").string();
    return session_bus_address();
  });
  auto failed = bus.show("A title", "A body", "stream-a", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not connect: No such file or directory");
  EXPECT_TRUE(bus.shown().empty());

  bus_there = true;
  ASSERT_TRUE(bus.show("A title", "A body", "stream-a", false));
  EXPECT_EQ(bus.shown(), (std::vector<Shown>{{last_notice()["id"].get<std::uint32_t>(), "stream-a"}}));
}

TEST_F(NoticeBusTest, AFailedNotifyConnectsTheNextNoticeAfreshWithItsOwnMatchRuleAndListener) {
  auto before = show("stream-a");
  // A bus does not hand out a unique name twice, so comparing senders tells whether two notices
  // used the same connection.
  std::string first = last_notice()["sender"];
  service_.refuse(1);
  auto refused = bus_.show("A title", "A body", "stream-a", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "GDBus.Error:org.freedesktop.DBus.Error.Failed: the notification service refused the notice");
  EXPECT_EQ(last_notice()["sender"], first);
  // The refusal adds no entry and leaves the older one in place.
  EXPECT_EQ(bus_.shown(), (std::vector<Shown>{{before, "stream-a"}}));

  auto after = show("stream-b");
  std::string second = last_notice()["sender"];
  ASSERT_NE(second, first);
  json matches = json::array();
  for (const auto& record : service_.records("AddMatch", 2)) {
    if (record["call"] == "AddMatch") matches.push_back(record);
  }
  // Three shows but two rules: the refused one went out on the first connection and registered
  // nothing of its own.
  EXPECT_EQ(matches, (json{{{"call", "AddMatch"}, {"sender", first}, {"rule", kMatchRule}},
                           {{"call", "AddMatch"}, {"sender", second}, {"rule", kMatchRule}}}));

  // Each listener reads its own connection's signals, the older one too.
  service_.invoke(after, "default", second);
  EXPECT_EQ(shell_->requests(2), opened("stream-b"));
  // The first connection no longer carries new notices, yet it must go on listening for the one it
  // showed.
  service_.invoke(before, "default", first);
  auto requests = shell_->requests(4);
  EXPECT_EQ(std::vector(requests.begin() + 2, requests.end()), opened("stream-a"));
}

// The sockets this program holds open.
std::size_t open_sockets() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor that closes between listing and reading gives an empty path
    // and is not counted, instead of throwing.
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) ++count;
  }
  return count;
}

TEST_F(NoticeBusTest, RefusedNoticesLeaveNoConnectionBehindWhileAnOlderNoticeStillAnswers) {
  auto on_screen = show("stream-a");
  std::string first = last_notice()["sender"];
  // Taken after the first notice, so the connection that must stay open is already in the count.
  std::size_t before = open_sockets();
  service_.refuse(30);
  // If each refusal left its connection open, the count would rise by about 30, far over the one
  // allowed.
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(bus_.show("A title", "A body", "stream-b", false));
  // At most the connection the next notice will use.
  EXPECT_LE(open_sockets(), before + 1);

  service_.invoke(on_screen, "default", first);
  EXPECT_EQ(shell_->requests(2), opened("stream-a"));
}

TEST_F(NoticeBusTest, TheCommandsShowAndClearThroughTheBusAndPassItsErrorsOn) {
  using commands::Call;
  using commands::Reply;
  // This bus is separate from bus_ and has its own connection, but it shares the service and the
  // shell.
  commands::Dispatcher dispatcher(commands::App{.version = "1.0.0", .notices = std::make_shared<NoticeBus>(app())});
  EXPECT_EQ(dispatcher.call(Call{.name = "show_notice",
                                 .arguments = R"({"title":"T","body":"B","stream":null,"keep":false})"}),
            Reply("null"));
  EXPECT_EQ(last_notice()["actions"], json::array());
  EXPECT_EQ(dispatcher.call(Call{.name = "show_notice",
                                 .arguments = R"({"title":"T","body":"B","stream":"stream-a","keep":true})"}),
            Reply("null"));
  auto kept = last_notice()["id"];
  EXPECT_EQ(dispatcher.call(Call{.name = "clear_notices", .arguments = R"({"stream":"stream-a"})"}), Reply("null"));
  // The sender equals that of the last notice, so the close went over the connection that showed
  // it.
  EXPECT_EQ(service_.records("CloseNotification", 1).back(),
            (json{{"call", "CloseNotification"}, {"sender", last_notice()["sender"]}, {"id", kept}}));

  // Must be declared before the bus, whose address callback refers to it.
  qv_testing::TempDir folder;
  auto nowhere = std::make_shared<NoticeBus>(
      app(), [&]() -> std::expected<std::string, std::string> { return "unix:path=" + (folder.path() / "no-bus").string(); });
  commands::Dispatcher unreachable(commands::App{.version = "1.0.0", .notices = nowhere});
  EXPECT_EQ(unreachable.call(Call{.name = "show_notice",
                                  .arguments = R"({"title":"T","body":"B","stream":"stream-a","keep":false})"}),
            Reply(std::unexpected(std::string("Could not connect: No such file or directory"))));
}

}  // namespace
}  // namespace quorvell::notices_bus
