// Desktop notices in the real window: a turn that ends in a stream the
// author is not looking at raises a notice at the desktop's notification
// service (our stand-in, on the test's private session bus), and clicking it
// brings that stream to the front.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "program_window.hpp"
#include "qv_testing/notification_service.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Notices : public testing::ProgramWindow {
 protected:
  // The first record of `call` once there is one; a failure after `limit`.
  json first(const std::string& call, std::chrono::milliseconds limit = 60s) {
    for (auto until = std::chrono::steady_clock::now() + limit;;) {
      for (const json& record : service_.records()) {
        if (record["call"] == call) return record;
      }
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "no " << call << " reached the notification service";
        return json();
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  qv_testing::NotificationService service_;
};

// Sends the direction `text` to the agent of the stream titled `title` through
// the page's line to the program, as the message box of that stream would.
constexpr const char* kDirect = R"(
  const [title, text, done] = arguments;
  const handler = window.webkit.messageHandlers.quorvell;
  const call = async (command, args) => {
    const reply = JSON.parse(await handler.postMessage(JSON.stringify({command, args})));
    if ("error" in reply) throw new Error(command + ": " + reply.error);
    return reply.ok;
  };
  (async () => {
    const stream = (await call("list_streams", {})).find((s) => s.title === title).id;
    return await call("follow_up", {stream, text, attachments: []});
  })().then(done, (error) => done(String(error)));
)";

TEST_F(Notices, ATurnEndingOutOfViewRaisesANoticeWhoseClickOpensItsStream) {
  open_checkout_and_start("Background work");
  // The scripted agent's "wait" ends its turn with the first direction, so the
  // turn ends only once another stream is in front, however slow the machine.
  session_->type(field("Message"), "wait");
  session_->click(button("Ask agent", "form.composer"));
  find(".entry.answer", "waiting", "has");
  session_->click(button("New stream…"));
  start_on_new_branch("In front", "new-stream.png");
  json sent = session_->command("POST", "/execute/async",
                                json{{"script", kDirect}, {"args", json::array({"Background work", "go on"})}});
  ASSERT_EQ(sent, "steered");

  json notice = first("Notify");
  ASSERT_TRUE(notice.is_object());
  EXPECT_EQ(notice["app_name"], "Quorvell");
  EXPECT_EQ(notice["summary"], "Your agent finished: Background work");
  EXPECT_EQ(notice["body"], "steered: go on");
  EXPECT_EQ(notice["actions"], json::array({"default", "Open"}));
  EXPECT_EQ(notice["hints"], json::object()) << "not kept on screen unless the author asks";
  EXPECT_EQ(notice["expire_timeout"], -1);
  find(".stream-header", "In front", "has");

  service_.invoke(notice["id"].get<std::uint32_t>(), "default");
  find(".stream-header", "Background work", "has");
}

}  // namespace
}  // namespace quorvell
