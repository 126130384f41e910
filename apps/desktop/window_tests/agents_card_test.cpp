// The agents card in the real window with the scripted agent: a turn that
// sets two subagents to work shows both in the card, each done once, with its
// task and result, and a run's name brings its call into view.

#include <gtest/gtest.h>

#include "program_window.hpp"

namespace quorvell {
namespace {

class AgentsCard : public testing::ProgramWindow {};

TEST_F(AgentsCard, ATurnWithTwoSubagentsShowsBothDoneInTheCard) {
  open_checkout_and_start("Agents card");
  ask("subagents", 1);

  // The runs come from the program, paced: the label follows once they are read.
  find(".agents-menu summary", "Agents · 2", "has");
  until_fresh([&] { session_->click(find(".agents-menu summary", "Agents · 2", "has")); });
  find(".agents-card .agents-head", "2 done", "has");
  find(".agents-card .agent-name", "reader-1", "has");
  find(".agents-card .agent-name", "reader-2", "has");
  EXPECT_EQ(count(".agents-card .agent-run"), 2);
  EXPECT_EQ(count(".agents-card .agent-run.completed"), 2);
  EXPECT_EQ(count(".agents-card .agent-foot", "1 step"), 2);
  find(".agents-card .agents-heading", "subagents", "has");

  until_fresh([&] { session_->click(find(".agents-card .agent-run:first-child .agent-foot button", "Result", "has")); });
  find(".agents-card .agent-result", " is read", "has");
  save_screenshot("agents-card.png", find(".stream-page", "", "any"));

  // Showing a run closes the menu.
  until_fresh([&] { session_->click(find(".agents-card button.agent-name", "reader-2", "has")); });
  wait_for_count(".agents-menu[open]", "", 0);
}

}  // namespace
}  // namespace quorvell
