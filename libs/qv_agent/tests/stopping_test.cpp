/*
 * Drives a stub agent, started as a real child process, through the ways a prompt gets cut short:
 * a time limit on the call, and a cancelled turn with a watchdog behind it. Environment variables
 * handed to start() decide whether the stub answers or hangs. The hanging cases expect the error
 * kind Exited, so the agent must really be gone and not just given up on.
 */
#include "qv_agent/stopping.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <thread>

#include "qv_testing/build_paths.hpp"
#include "qv_testing/temp_dir.hpp"
#include "silent_handler.hpp"

namespace qv_agent {
namespace {

using namespace std::chrono_literals;

using Silent = testing::SilentHandler;

class StoppingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("QUORVELL_LOGIN_SHELL", "off", 1); }
  std::unique_ptr<AgentClient> start(std::vector<std::pair<std::string, std::string>> env) {
    auto client = AgentClient::spawn(
        agents::AgentSpec{.program = qv_testing::build::stub_agent, .env = std::move(env), .working_folder = dir_.path()},
        std::make_shared<Silent>());
    // A throw, because ASSERT macros need a void function; gtest reports it as a failure of the
    // running test.
    if (!client) throw std::runtime_error(client.error().text());
    return std::move(*client);
  }
  qv_testing::TempDir dir_;
};

TEST_F(StoppingTest, APromptUnderATimeLimit) {
  auto quick = start({});
  // Starts as the opposite of what is expected, so the check below also proves that the call sets
  // it.
  bool timed_out = true;
  auto answered = stopping::prompt_text_within(*quick, "s", "hi", 10s, timed_out);
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_FALSE(timed_out);

  auto stuck = start({{"STUB_HANG_ON", "session/prompt"}, {"STUB_IGNORE_EOF", "1"}});
  auto failed = stopping::prompt_text_within(*stuck, "s", "hi", 200ms, timed_out);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(failed.error().kind(), AgentError::Kind::Exited);
}

TEST_F(StoppingTest, TheWatchdogKillsOnlyTheTurnItWasSetFor) {
  for (bool new_turn_started : {false, true}) {
    SCOPED_TRACE(new_turn_started);
    auto slot = std::make_shared<stopping::Slot>();
    slot->client = start({{"STUB_HANG_ON", "session/prompt"}, {"STUB_IGNORE_EOF", "1"}});
    slot->busy.store(true);
    auto turn = std::async(std::launch::async, [&] { return slot->client->prompt_text("s", "ignore cancels"); });
    ASSERT_TRUE(stopping::cancel_turn(slot, "s", 200ms));
    if (new_turn_started) slot->cancelled.store(false);  // what starting a turn does
    // 600ms runs well past the 200ms grace, so a watchdog that ignored the cleared flag would have
    // struck by then.
    auto status = turn.wait_for(new_turn_started ? 600ms : 10s);
    if (new_turn_started) {
      EXPECT_EQ(status, std::future_status::timeout) << "a later turn is never killed";
      // The stub still hangs here, so without this kill the wait below would not return.
      slot->client->kill();
      turn.wait();
    } else {
      ASSERT_EQ(status, std::future_status::ready);
      EXPECT_EQ(slot->client->closed(turn.get().error()).kind(), AgentError::Kind::Exited);
    }
  }
}

}  // namespace
}  // namespace qv_agent
