// Questions the agent left open move into its last turn once it has stopped working.

#include <signal.h>

#include <gtest/gtest.h>

#include "agent/hub_fixture.hpp"
#include "background/process_fixture.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/background/kept.hpp"

namespace qv_client_core {
namespace {

using background::testing::eventually;
using testing::HubFixture;

class OpenQuestions : public HubFixture {
 protected:
  // A turn that asks the author and is stopped; the number of turns ended so far.
  void ask_and_stop(const std::shared_ptr<AgentHub>& hub, std::size_t ended) {
    start_and_hear(hub, "wait", "waiting");
    auto posted = questions::post_questions(*engine_->lock(), stream_, {{.text = "Which port?"}}, now_ms());
    ASSERT_TRUE(posted) << posted.error().text();
    ASSERT_TRUE(hub->cancel(stream_));
    ASSERT_TRUE(sink_->wait_for_outcomes(ended));
  }
  bool open() { return *questions::has_open_questions(*engine_->lock(), stream_); }
  std::vector<qv_model::AgentQuestion> moves() {
    std::vector<qv_model::AgentQuestion> found;
    for (auto& record : records<qv_model::AgentQuestion>()) {
      if (record.op == "moved") found.push_back(std::move(record));
    }
    return found;
  }
};

TEST_F(OpenQuestions, AnIdleAgentsQuestionsMoveIntoItsLastTurnAsTheTurnEnds) {
  auto hub = make_hub();
  ask_and_stop(hub, 1);
  EXPECT_FALSE(open());
  auto moved = moves();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].turn_id, records<qv_model::TurnStart>().back().turn_id);
  ASSERT_EQ(moved[0].questions.size(), 1u);
  EXPECT_EQ(moved[0].questions[0].text, "Which port?");
}

TEST_F(OpenQuestions, WorkLeftRunningKeepsThemOpenUntilItIsDone) {
  auto sleeping = background::testing::start("sleep", {"600"});
  auto pid = static_cast<std::uint32_t>(sleeping.pid());
  ASSERT_TRUE(background::keep_background(*engine_->lock(), 
      stream_, {{.pid = pid, .command = "sleep 600", .since_ms = 1, .started = background::os::start_stamp(pid)}}));
  auto hub = make_hub();
  AgentHub::resume_background(hub);
  ask_and_stop(hub, 1);
  EXPECT_TRUE(open()) << "the agent still works in the background";
  ::kill(sleeping.pid(), SIGKILL);
  (void)sleeping.wait();
  // The turn that tells the agent its work ended settles them at its end.
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  EXPECT_TRUE(eventually([&] { return !open(); }));
  EXPECT_EQ(moves().size(), 1u);
}

}  // namespace
}  // namespace qv_client_core
