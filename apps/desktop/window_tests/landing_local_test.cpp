// A stream that lands on a local target: Ada's checkout has no remote, Bo
// approves from his own program, the dialog says what the fast-forward does,
// and main then is exactly the reviewed commit; and the next step of the
// branch once it is there.

#include <gtest/gtest.h>

#include <string>

#include "landing_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

using LandingLocal = testing::LandingWindows;

TEST_F(LandingLocal, AnApprovedStreamLandsOnTheLocalMainAsTheReviewedCommit) {
  auto [ada, bo] = signed_in_pair();
  // The checkout lands on its own main: no remote to push to.
  ada.git({"remote", "remove", "origin"});

  testing::Page author = ada.page();
  notes_with_two_commits(ada);
  const std::string head = ada.git({"rev-parse", "notes"});
  // The agent's land tool reads the same plan as the dialog.
  author.ask("tool land", 3);
  author.find(".entry", "land: It is not ready to land yet: 1 approval: none yet", "has");
  ada_invites_bo_to_review(ada);
  bo_approves(bo, "Notes");

  // The approval reaches Ada through her own sync, and the bar offers the landing.
  open_checklist(ada);
  author.find(".review-bar .gate.pass", "1 approval 1 of 1: bo", "has", kServer);
  author.ask("tool land", 4);
  author.find(".entry",
              "land: Quorvell lands this stream itself, as a fast-forward with its submodules' targets first: the author "
              "presses Land. Do not merge or push to main yourself.",
              "has");
  open_landing(ada, "Land on main");
  author.find(".dialog.landing p",
              "2 commits from notes go onto main as a fast-forward: main then points at " + short_id(head) +
                  ", exactly the commit that was reviewed and checked.",
              "has", kServer);
  author.find(".dialog.landing p", "This repository has no remote, so the stream lands on your local main and nothing is pushed.",
              "has");
  author.save_screenshot("landing-local.png");

  tap(ada, [&] { return author.button("Land on main", ".dialog.landing .actions"); });
  author.find(".dialog.landing p", "Landed. main is at " + short_id(head) + ", the commit that was reviewed.", "has",
              kServer);
  EXPECT_EQ(ada.git({"rev-parse", "main"}), head) << "main is exactly the reviewed head";
  tap(ada, [&] { return author.button("Done", ".dialog.landing"); });
  wait_gone(ada, ".dialog.landing");

  // The branch watcher recorded the landing: the header and the sidebar's Landed section say so.
  author.find(".stream-header", "landed", "has", kServer);
  author.find(".section", "Landed", "has", kServer);
}

TEST_F(LandingLocal, TheNextStepOnTheBranchStartsANewStream) {
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  author.open_checkout_and_start("Notes");
  author.ask("write notes.txt plan the notes", 1);

  // From the header's menu.
  tap(ada, [&] { return author.find(".stream-header button.menu-button", "", "any"); });
  tap(ada, [&] { return author.find("[role=\"menuitem\"]", "Next step on this branch…", "has"); });
  author.find(".dialog.next-step h2", "Next step on notes", "has");
  for (const char* chip : {"Plan", "Build", "Review"}) author.find(".dialog.next-step .step-chips button", chip, "has");
  tap(ada, [&] { return author.find(".dialog.next-step .step-chips button", "Build", "has"); });
  author.save_screenshot("next-step.png");
  tap(ada, [&] { return author.button("Start the next step", ".dialog.next-step"); });
  wait_gone(ada, ".dialog.next-step");
  author.find(".stream-header h1, .stream-header", "Build", "has", kServer);
  author.find(".stream-header .step-trail", "this step", "has");
  // The earlier step shows that a later one has the branch.
  tap(ada, [&] { return author.button("Notes", ".stream-header .step-trail"); });
  author.find(".card.step-card", "An earlier step.", "has", kServer);

  // The new-stream dialog on the checked-out branch that a stream follows offers the same.
  tap(ada, [&] { return author.button("New stream…"); });
  tap(ada, [&] { return author.find(".dialog.new-stream button", "Continue it in a new stream…", "has"); });
  author.find(".dialog.next-step h2", "Next step on notes", "has");
}

}  // namespace
}  // namespace quorvell
