// Processes an agent leaves running: kept, watched, told to the agent when
// they end, and looked at again after a restart.

#include <signal.h>

#include <gtest/gtest.h>

#include "agent/hub_fixture.hpp"
#include "background/process_fixture.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/background/kept.hpp"
#include "qv_client_core/agent/background_work.hpp"

namespace qv_client_core {
namespace {

using background::BackgroundTask;
using background::testing::eventually;
using background::testing::start;
using testing::HubFixture;

// The two openings tell apart how an end came to light: this one when the hub was watching the
// process as it ended, kClosed when a resumed hub finds that the stored process is no longer
// there.
constexpr std::string_view kFinished = "What you left running in the background has finished: ";
constexpr std::string_view kClosed = "Quorvell was closed while what you left running in the background had not finished: ";

// Tests without a first turn put a record in the store with task_of and store, then build a hub
// and call resume_background, which picks the record up. stored() reads the engine's store while
// the hub's background_work() gives its own view, so a test can check that both agree.
class BackgroundWork : public HubFixture {
 protected:
  // A task for a real process as a turn's watch would have kept it.
  BackgroundTask task_of(qv_git::process::Child& child, std::string turn) {
    auto pid = static_cast<std::uint32_t>(child.pid());
    // The command line and start stamp are read from the live process, so the child must still be
    // running when this is called.
    return BackgroundTask{.pid = pid,
                          .command = background::command_of(background::os::args(pid)),
                          .since_ms = 1000,
                          .turn = std::move(turn),
                          .started = background::os::start_stamp(pid)};
  }
  // The engine lock is a temporary that is released at the end of the statement, so a hub made
  // later can take it. A failing ASSERT leaves only this helper, not the test that called it.
  void store(const std::vector<BackgroundTask>& tasks) { ASSERT_TRUE(background::keep_background(*engine_->lock(), stream_, tasks)); }
  std::vector<BackgroundTask> stored() { return background::kept_background(*engine_->lock(), stream_); }
  // A killed child keeps its pid as a zombie until it is waited for, so the kill and the wait
  // belong together.
  void end(qv_git::process::Child& child) {
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
  }
};

TEST_F(BackgroundWork, ATurnThatLeavesSleepRunningKeepsItAndTellsTheAgentWhenItEnds) {
  auto hub = make_process_hub();
  // The scripted agent leaves `sleep 5` behind and ends its turn at once. The checks before the
  // second wait therefore have to run within the five seconds that the process lives.
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "background sleep 5", {}));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  // Read before the sleep ends: the wake-up turn adds its own TurnStart, and back() would then
  // give that one.
  const std::string turn = records<qv_model::TurnStart>().back().turn_id;

  auto kept = hub->background_work().background(stream_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].command, "sleep 5");
  EXPECT_EQ(kept[0].turn, turn);
  EXPECT_TRUE(kept[0].started) << "kept with its start stamp, so a reused pid is never taken for it";
  EXPECT_EQ(stored(), kept);
  ActivityView view = hub->activity(stream_);
  EXPECT_EQ(view.state, "background");
  EXPECT_EQ(view.detail, "sleep 5");
  EXPECT_EQ(view.turn, turn);
  EXPECT_TRUE(hub->background_work().works_beside_turn(stream_));

  // The sleep ends by itself; the next turn tells the agent.
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  auto prompts = records<qv_model::Prompt>();
  // One prompt is the test's own and the other comes from the hub, since the test starts no second
  // turn.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].text, std::string(kFinished) +
                                 "`sleep 5`. Check how it went and carry on with what you were doing.");
  EXPECT_EQ(prompts[1].woken_by, "sleep 5");
  // The link goes back to the turn that left the process running, not to the turn that reports its
  // end.
  EXPECT_EQ(prompts[1].woken_from, turn);
  EXPECT_TRUE(hub->background_work().background(stream_).empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(BackgroundWork, AfterARestartTheWatchResumesOnlyForTheSameProcess) {
  struct Case {
    std::string name;
    bool same_command;        // else the stored pid now runs another command line
    std::string_view told;    // the opening of what the agent is told
  };
  const Case cases[] = {
      {"still running: watched, then told it finished", true, kFinished},
      {"a pid reused by another command: gone, told it stopped", false, kClosed},
  };
  // Both cases share one sink and one stream, so the count carries over: the first case waits for
  // outcome 1, the second for outcome 2.
  std::size_t outcomes = 0;
  for (const Case& c : cases) {
    auto sleeping = start("sleep", {"600"});
    BackgroundTask task = task_of(sleeping, "t1");
    if (!c.same_command) {
      // The pid is real and alive, but it runs `sleep 600`, so the record and the process disagree
      // on the command line.
      task.command = "npm run dev";
      task.started.reset();  // an old record: only the command line can tell
    }
    store({task});
    // A new hub over the same store, as after the program started again.
    auto hub = make_hub();
    AgentHub::resume_background(hub);
    // Only the matching process is watched and has to be ended by the test. For the other record
    // resume_background alone must lead to the prompt.
    if (c.same_command) {
      EXPECT_EQ(hub->background_work().background(stream_), std::vector<BackgroundTask>{task}) << c.name;
      EXPECT_EQ(stored(), std::vector<BackgroundTask>{task}) << c.name;
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past one look of the watcher
      EXPECT_EQ(records<qv_model::Prompt>().size(), outcomes) << c.name << ": nothing is said while it runs";
      end(sleeping);
    }
    ASSERT_TRUE(sink_->wait_for_outcomes(++outcomes)) << c.name;
    auto prompt = records<qv_model::Prompt>().back();
    EXPECT_TRUE(prompt.text.starts_with(c.told)) << c.name << ": " << prompt.text;
    // In the second case this is the stored `npm run dev`, not the sleep that now holds the pid.
    EXPECT_NE(prompt.text.find("`" + task.command + "`"), std::string::npos) << c.name;
    EXPECT_EQ(prompt.woken_by, task.command) << c.name;
    EXPECT_EQ(prompt.woken_from, "t1") << c.name;
    EXPECT_TRUE(stored().empty()) << c.name;
    if (!c.same_command) {
      // A process that merely holds the same pid belongs to someone else and must survive, so the
      // test ends it itself.
      EXPECT_TRUE(background::os::alive(static_cast<std::uint32_t>(sleeping.pid()))) << c.name << ": left alone";
      end(sleeping);
    }
  }
}

TEST_F(BackgroundWork, OfTwoKeptTasksTheEndOfOneIsStoredAndTheAgentWaitsForTheOther) {
  // The different durations give different command lines, which is how the stored records and the
  // prompt are told apart below.
  auto first = start("sleep", {"600"});
  auto second = start("sleep", {"601"});
  store({task_of(first, "t1"), task_of(second, "t2")});
  auto hub = make_hub();
  AgentHub::resume_background(hub);
  end(first);
  // The watcher notices the end in its own time, so the store is polled. Once the record is gone
  // the end has been handled, and the check for no prompt means something.
  ASSERT_TRUE(eventually([&] { return stored().size() == 1; }));
  EXPECT_EQ(stored()[0].command, "sleep 601");
  EXPECT_TRUE(records<qv_model::Prompt>().empty()) << "no turn while one still runs";
  end(second);
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  // Only the last process to end is named here; `sleep 600`, which ended earlier, is not in the
  // text.
  EXPECT_EQ(records<qv_model::Prompt>().back().text,
            std::string(kFinished) + "`sleep 601`. Check how it went and carry on with what you were doing.");
}

TEST_F(BackgroundWork, RemovingTheStreamEndsWhatItsAgentLeftRunning) {
  auto sleeping = start("sleep", {"600"});
  store({task_of(sleeping, "t1")});
  auto hub = make_hub();
  AgentHub::resume_background(hub);
  ASSERT_TRUE(hub->remove_stream(stream_));
  // A sleep of 600 seconds cannot run out during the poll, so a dead pid means that removing the
  // stream ended it.
  EXPECT_TRUE(eventually([&] { return !background::os::alive(static_cast<std::uint32_t>(sleeping.pid())); }));
  (void)sleeping.wait();
  EXPECT_TRUE(hub->background_work().background(stream_).empty());
}

}  // namespace
}  // namespace qv_client_core
