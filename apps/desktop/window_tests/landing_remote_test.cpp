// A stream that lands on the origin's main with a submodule it moves: the
// submodule's own main first, then the top level by a push that holds only
// while the origin's main is where it was read; a protected main refuses it
// in its own words and what landed stays landed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "landing_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

using LandingRemote = testing::LandingWindows;

TEST_F(LandingRemote, TheSubmoduleLandsFirstAndAProtectedMainRefusesThePush) {
  const std::filesystem::path lib = origin_with_submodule("vendor/lib");
  const std::filesystem::path marker = protect_main();
  auto [ada, bo] = signed_in_pair();
  init_submodules(ada);

  testing::Page author = ada.page();
  std::string sub_head;
  notes_with_two_commits(ada, [&] {
    sub_head = move_submodule(ada, "vendor/lib", 2);
    return moved_;
  });
  const std::string head = ada.git({"rev-parse", "notes"});
  ada_invites_bo_to_review(ada);
  bo_approves(bo, "Notes");

  open_checklist(ada);
  author.find(".review-bar .gate.pass", "1 approval 1 of 1: bo", "has", kServer);
  open_landing(ada, "Land on main");
  author.find(".dialog.landing p", "2 commits from notes go onto origin/main as a fast-forward: main then points at " + short_id(head), "has",
              kServer);
  author.find(".dialog.landing ul.submodule-landings li", "vendor/lib: origin/main gets 2 commits", "has");
  author.save_screenshot("landing-submodules.png");

  // The protected main refuses the push; the submodule's own main has moved.
  tap(ada, [&] { return author.button("Land on main", ".dialog.landing .actions"); });
  author.find(".dialog.landing .notice.error",
              "origin refused the push, so nothing landed. Its main may be protected against direct pushes; then land "
              "through your git server. What it said: ",
              "has", kServer);
  author.find(".dialog.landing .notice.error", "main is protected: land it through a pull request", "has");
  author.save_screenshot("landing-protected.png");
  EXPECT_EQ(bare_main(lib), sub_head) << "the submodule landed before the top level was refused";
  EXPECT_NE(bare_main(origin_), head);
  const std::string stream = author.call("list_streams")["ok"][0]["id"];
  nlohmann::json plan = author.call("land_plan", {{"stream", stream}});
  ASSERT_TRUE(plan.contains("ok")) << plan.dump();
  ASSERT_EQ(plan["ok"]["submodules"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["ok"]["submodules"][0]["state"], "landed") << plan.dump();

  // Unprotected, the landing goes through and the checkout follows main.
  std::filesystem::remove(marker);
  tap(ada, [&] { return author.button("Cancel", ".dialog.landing .actions"); });
  wait_gone(ada, ".dialog.landing");
  open_landing(ada, "Land on main");
  author.find(".dialog.landing p", "main then points at " + short_id(head), "has", kServer);
  EXPECT_EQ(author.count(".dialog.landing ul.submodule-landings li"), 0) << "the submodule has landed already";
  author.find(".dialog.landing label", "Switch this checkout to main afterwards", "has");
  tap(ada, [&] { return author.button("Land on main", ".dialog.landing .actions"); });
  author.find(".dialog.landing p", "Landed. main is at " + short_id(head) + ", the commit that was reviewed.", "has",
              kServer);
  EXPECT_EQ(bare_main(origin_), head);
  EXPECT_EQ(bare_main(lib), sub_head);
  EXPECT_EQ(ada.git({"branch", "--show-current"}), "main");
  EXPECT_EQ(ada.git({"rev-parse", "HEAD"}), head) << "the checkout is on main, pulled";
}

}  // namespace
}  // namespace quorvell
