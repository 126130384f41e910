// What the window tells the author about the policy that decides a landing: a
// policy on the origin's main that asks for no approvals, where every gate
// passes yet nothing says the stream may land, so the review bar goes by the
// landing plan and the Land dialog names the keys that would; and the default
// policy, which waits for a teammate's approval, named with its file and key
// and the way to land alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "landing_windows.hpp"

namespace quorvell {
namespace {

class LandingPolicy : public testing::LandingWindows {
 protected:
  // The origin's main holds a policy that asks for no approvals and has no [land].
  void origin_asks_no_approvals() {
    origin_main_gets({{".quorvell/policy.toml", "[review]\napprovals = 0\n"}}, "Ask for no approvals");
  }
};

TEST_F(LandingPolicy, NoApprovalsOnTheOriginIsNotReadyAndTheDialogNamesTheKeysThatLetItLand) {
  origin_asks_no_approvals();
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  notes_with_two_commits(ada);

  author.find(".review-bar .pill", "✕ The policy asks for no approvals and names no landing skill, so nothing says it may land.",
              "has", kServer);
  EXPECT_EQ(author.count(".review-bar .badge", "ready"), 0);
  EXPECT_EQ(author.count(".review-bar button.primary"), 0);
  author.save_screenshot("review-bar-no-approvals.png");

  open_landing(ada, "Land on main…");
  author.find(".dialog.landing ul.blockers li",
              "The policy asks for no approvals and names no landing skill, so nothing says it may land. In "
              ".quorvell/policy.toml on origin/main, add a [land] section with the skill or instructions the stream's "
              "agent lands it by, or set approvals under [review] to 1 or more so that a teammate's approval lets it "
              "land.",
              "has", kServer);
  author.button("Set up landing with the agent", ".dialog.landing .actions");
}

TEST_F(LandingPolicy, TheDefaultPolicyNamesItsFileAndKeyAndHowTheAuthorLandsAlone) {
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  notes_with_two_commits(ada);

  open_checklist(ada);
  author.find(".review-bar .head-line", "· default policy: no .quorvell/policy.toml on origin/main", "has", kServer);
  author.find(".review-bar .policy-advice",
              "origin/main has no .quorvell/policy.toml, so the default policy asks for 1 approval (approvals under "
              "[review], 1 unless the file sets it). Your own approval does not count: ask a teammate to review it, or, "
              "to land alone, commit a .quorvell/policy.toml with approvals = 0 under [review] to origin/main",
              "has");

  open_landing(ada, "Land on main…");
  author.find(".dialog.landing ul.blockers li", "1 approval: none yet", "has", kServer);
  author.find(".dialog.landing .policy-advice",
              "commit a .quorvell/policy.toml with approvals = 0 under [review] to origin/main, with a [land] section "
              "naming the skill or instructions the stream's agent lands it by: on a remote target nothing else says "
              "it may land.",
              "has");
  author.save_screenshot("landing-default-policy.png");
}

}  // namespace
}  // namespace quorvell
