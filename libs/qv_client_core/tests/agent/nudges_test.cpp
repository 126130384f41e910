// The nudge: a turn quiet for the threshold, with nothing running that
// explains the silence, gets one steering message.

#include <gtest/gtest.h>

#include <thread>

#include "agent/hub_fixture.hpp"
#include "../../src/agent/nudges.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/hub_core.hpp"

namespace qv_client_core {
namespace {

using namespace std::chrono_literals;
using testing::HubFixture;

class Nudges : public HubFixture {
 protected:
  std::vector<qv_model::Prompt> nudges() {
    std::vector<qv_model::Prompt> found;
    for (qv_model::Prompt& prompt : records<qv_model::Prompt>()) {
      if (prompt.nudged) found.push_back(std::move(prompt));
    }
    return found;
  }
};

TEST_F(Nudges, AQuietTurnGetsExactlyOneNudgeUnlessSomethingExplainsTheSilence) {
  struct Case {
    std::string prompt;
    bool asks = false;  // a question to the author waits
    std::size_t nudges;
  };
  const Case cases[] = {
      {"idle", false, 1},
      {"idle call SendMessage", false, 1},  // a message to a subagent explains nothing
      {"idle call Bash", false, 0},         // a long command does
      {"idle", true, 0},
  };
  auto hub = make_hub();
  hub->core().nudge_after = 200ms;
  std::size_t ended = 0, sent = 0, tool_calls = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(AgentHub::start_turn(hub, stream_, c.prompt, {}));
    // Each turn says it once; the case's turn has begun when its word has come.
    ASSERT_TRUE(sink_->wait_for([&](const auto& lines) {
      return static_cast<std::size_t>(std::ranges::count(lines, std::string("agent-delta 0 message idling"))) > ended;
    }));
    if (c.prompt.starts_with("idle call")) {
      ASSERT_TRUE(sink_->wait_for([&](const auto&) { return records<qv_model::ToolCall>().size() > tool_calls; }));
      ++tool_calls;
    }
    if (c.asks) {
      auto posted = questions::post_questions(*engine_->lock(), stream_, {{.text = "Which port?"}}, now_ms());
      ASSERT_TRUE(posted) << posted.error().text();
    }
    // Many times the threshold: a second nudge would have come by now.
    std::this_thread::sleep_for(1500ms);
    auto found = nudges();
    EXPECT_EQ(found.size() - sent, c.nudges) << c.prompt;
    if (found.size() > sent) {
      EXPECT_EQ(found.back().text, agent::kNudge);
      EXPECT_TRUE(found.back().steered);
      EXPECT_EQ(found.back().turn_id, records<qv_model::TurnStart>().back().turn_id);
    }
    sent = found.size();
    ASSERT_TRUE(hub->cancel(stream_));
    ASSERT_TRUE(sink_->wait_for_outcomes(++ended));
  }
}

TEST(NudgePoll, AQuarterOfTheThresholdWithinBounds) {
  struct Case {
    std::uint64_t threshold;
    std::chrono::milliseconds poll;
  };
  for (const Case& c : {Case{600000, 2000ms}, Case{4000, 1000ms}, Case{20, 10ms}}) {
    EXPECT_EQ(agent::nudge_poll(c.threshold), c.poll) << c.threshold;
  }
}

}  // namespace
}  // namespace qv_client_core
