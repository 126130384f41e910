// The agent's tools in the real program: the scripted agent calls the tool
// server during a turn, with the entry its session was given, and the
// question it posts reaches the stream page, settled into the turn once the agent is idle.

#include <gtest/gtest.h>

#include <string>

#include "program_window.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

using AgentTools = testing::ProgramWindow;

TEST_F(AgentTools, ATurnReadsTheStreamAndItsReviewAndItsQuestionReachesThePage) {
  open_checkout_and_start("Name the notes");
  ask("check_in Which name shall the notes file have?", 1);
  for (const char* said : {"read_stream: ", "review_status: ", "post_questions: "}) find(".entry.answer", said, "has");
  EXPECT_EQ(count(".entry.answer", "failed: "), 0) << "every tool answered, none refused";

  // Nothing works on once the turn ends, so the unanswered question is settled into that turn.
  find(".questions-entry.moved", "Which name shall the notes file have?", "has", 30s);
  save_screenshot("agent-questions.png");
}

}  // namespace
}  // namespace quorvell
