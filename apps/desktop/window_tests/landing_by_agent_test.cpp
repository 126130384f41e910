// A project that lands through its landing skill: the dialog hands the
// landing to the stream's agent, which lands the branch with git and reports
// it, and the program then finds the target holding the branch; a project
// without one is landed by the program itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "landing_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

class LandingByAgent : public testing::LandingWindows {
 protected:
  // The origin's main holds the policy and its landing skill.
  void origin_lands_by_skill() {
    origin_main_gets({{".quorvell/policy.toml",
                       "[review]\napprovals = 0\n[land]\nskill = \"ship\"\ninstructions = \"fake lands\"\n"},
                      {".claude/skills/ship/SKILL.md",
                       "---\nname: ship\ndescription: Land a reviewed branch by pushing it to main.\n---\n\n"
                       "Push the branch's head to origin's main.\n"}},
                     "Land through the ship skill");
  }
};

TEST_F(LandingByAgent, TheAgentLandsTheStreamThroughTheSkillAndTheProgramSeesIt) {
  origin_lands_by_skill();
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  notes_with_two_commits(ada);
  const std::string head = ada.git({"rev-parse", "notes"});
  author.ask("tool land", 3);
  author.find(".entry", "land: Land it now, in this turn. ", "has");
  author.find(".entry", "2 commits land from notes onto origin/main.", "has");

  open_landing(ada, "Land on main");
  author.find(".dialog.landing p", "This project lands through the ship skill: the stream's agent follows it", "has", kServer);
  author.save_screenshot("landing-by-agent.png");
  tap(ada, [&] { return author.button("Start landing", ".dialog.landing .actions"); });
  // The agent's report goes through the tool server once the author allows it.
  tap(ada, [&] { return author.button("Allow", ".dialog.permission"); });
  author.find(".entry", "landing passed", "has", kServer);
  EXPECT_EQ(bare_main(origin_), head) << "the agent pushed the branch to the origin's main";

  // The look after the landing found main holding the branch, and the open
  // dialog says so too: its button changes then, so it is pressed only after.
  author.find(".stream-header", "landed", "has", kServer);
  if (author.count(".dialog.landing") > 0) {
    author.find(".dialog.landing p", "Landed.", "has", kServer);
    tap(ada, [&] { return author.button("Done", ".dialog.landing .actions"); });
    wait_gone(ada, ".dialog.landing");
  }
}

// The agent's turn ends without reporting: the landing failed, and the
// review bar says so instead of still calling the stream ready to land.
TEST_F(LandingByAgent, ALandingWhoseAgentEndsWithoutAVerdictIsNoLongerReadyToLand) {
  origin_main_gets({{".quorvell/policy.toml",
                     "[review]\napprovals = 0\n[land]\ninstructions = \"Land it and say nothing of how it went.\"\n"}},
                   "Land by the agent's instructions");
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  notes_with_two_commits(ada);
  author.find(".review-bar .badge", "ready to land", "has", kServer);

  open_landing(ada, "Land on main");
  tap(ada, [&] { return author.button("Start landing", ".dialog.landing .actions"); });
  author.find("body", "It could not land: The check did not report: its agent ended the turn without a verdict.", "has",
              kServer);
  author.find(".review-bar .badge", "could not land", "has", kServer);
  EXPECT_EQ(author.count(".review-bar .badge", "ready to land"), 0);
}

TEST_F(LandingByAgent, WithoutALandingSkillTheProgramLandsItItself) {
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  notes_with_two_commits(ada);
  const std::string stream = author.call("list_streams")["ok"][0]["id"];
  EXPECT_EQ(author.call("start_landing", {{"stream", stream}}),
            (nlohmann::json{{"error", "the policy names no landing skill ([land]); Quorvell lands the stream itself"}}));
}

}  // namespace
}  // namespace quorvell
