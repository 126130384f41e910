// Teammates' requests in the real window under Xvfb with the scripted agent.
// Ada's questions and feedback, recorded in the author's stream by her device
// before the start as the sync will, show as cards: a question sent to the
// agent is answered in a read-only turn, the next question is taken up by
// itself once that turn ends, and feedback waits until the author sends it
// on or declines it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_window.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/store.hpp"

namespace quorvell {
namespace {

using nlohmann::json;
using qv_testing::read_file;

class TeammateRequests : public testing::ProgramWindow {
 protected:
  void before_start() override {
    std::string stream;
    {
      qv_client_core::Engine engine(qv_testing::open_store(data_ / "quorvell.sqlite3"), "me", std::nullopt, {});
      auto made = engine.create_stream("Teammates' requests", world_.repo.string(), 1'700'000'000'000);
      ASSERT_TRUE(made) << made.error().text();
      stream = made->id;
    }
    const qv_model::DeviceId elsewhere = qv_model::DeviceId::new_();
    std::uint64_t at_ms = 1'700'000'001'000;
    // Each request is sealed after the ones before it, as the stream stands in the store.
    auto asks = [&](const std::string& intent, const std::string& text) {
      qv_store::Store store = qv_testing::open_store(data_ / "quorvell.sqlite3");
      auto loaded = store.load_streams();
      ASSERT_TRUE(loaded);
      qv_client_core::Engine engine(std::move(store), "me", std::nullopt, std::move(loaded->logs));
      const auto& log = **engine.log(stream);
      qv_model::AgentRequest request{.request_id = qv_model::Uuid::new_().to_string(), .op = "ask", .intent = intent,
                                     .text = text};
      auto sealed = log.seal_next(elsewhere, *qv_model::to_payload(request), qv_model::KnownKind::agent_request, "ada",
                                  qv_model::TxnId::new_(), at_ms++);
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(engine.store().save(sealed->first, &sealed->second));
    };
    asks("question", "write notes.md from ada");
    asks("feedback", "write fb.txt from ada");
    asks("feedback", "Please rename the notes");
    asks("question", "hello");
  }

  std::string card(const std::string& text) { return find(".request-card", text, "has"); }
  // Presses the card's button named `name`.
  void press(const std::string& text, const std::string& name) {
    until_fresh([&] {
      session_->script(
          "[...arguments[0].querySelectorAll('button')].find((b) => b.textContent === arguments[1]).click();",
          json::array({json{{"element-6066-11e4-a52e-4f735466cecf", card(text)}}, name}));
    });
  }
};

TEST_F(TeammateRequests, AreAnsweredSentOnAndDeclinedFromTheirCards) {
  // The stream's checkout is the one the window opens on.
  session_->click(find(".stream-item", "Teammates' requests", "has"));
  find(".request-card", "ada for the agent · waiting for the author", "has");
  find(".request-card", "Please rename the notes", "has");
  save_screenshot("requests-waiting.png");

  // Sent on, unless a change of the stream got its turn going already.
  if (count(".request-card.pending", "write notes.md from ada") > 0) press("write notes.md from ada", "Send to the agent");
  find(".request-card.answered", "write notes.md from ada", "has");
  // The question after it is taken up by itself once that turn has ended.
  find(".request-card.answered", "hello", "has");
  find(".entry", "write failed", "has");
  EXPECT_FALSE(std::filesystem::exists(world_.repo / "notes.md")) << "a question's turn writes nothing";

  press("write fb.txt from ada", "Send to the agent");
  find(".request-card.answered", "write fb.txt from ada", "has");
  EXPECT_EQ(read_file(world_.repo / "fb.txt"), "from ada");

  press("Please rename the notes", "Decline");
  find(".request-card.declined", "ada for the agent · declined", "has");
  EXPECT_EQ(count(".request-card.declined button"), 0);
  EXPECT_EQ(count(".request-card.pending"), 0);
  save_screenshot("requests-settled.png");
}

}  // namespace
}  // namespace quorvell
