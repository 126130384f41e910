// Land when ready in the real window: the author hands the stream over while
// it still waits for Bo's approval, and once it comes the program lands it by
// itself and tells her at the desktop; an origin out of reach is tried again
// later, and a rebase that conflicts waits for her until she stops waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "landing_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class LandingWhenReady : public testing::LandingWindows {
 protected:
  static testing::ComputerSetup with_notices() {
    testing::ComputerSetup setup = testing::ada_setup();
    setup.notices = true;
    return setup;
  }

  // The first notice whose summary is `summary`; a failure after `limit`.
  json notice(testing::Computer& computer, const std::string& summary, std::chrono::seconds limit = 120s) {
    qv_testing::NotificationService service = computer.notices();
    for (auto until = std::chrono::steady_clock::now() + limit;;) {
      for (const json& record : service.records()) {
        if (record["call"] == "Notify" && record["summary"] == summary) return record;
      }
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "no notice " << summary << " among " << service.records().dump();
        return json();
      }
      std::this_thread::sleep_for(200ms);
    }
  }

  // Hands the stream over from the landing dialog while it still waits, and looks elsewhere.
  void hand_over(testing::Computer& ada, const std::string& shot = "") {
    testing::Page author = ada.page();
    open_landing(ada, "Land on main…");
    author.find(".dialog.landing p", "Not ready to land yet. It is waiting for:", "has", kServer);
    tap(ada, [&] { return author.button("Land when ready", ".dialog.landing .actions"); });
    author.find(".dialog.landing p", "It lands on main by itself once ready.", "has", kServer);
    if (!shot.empty()) author.save_screenshot(shot);
    tap(ada, [&] { return author.button("Close", ".dialog.landing .actions"); });
    wait_gone(ada, ".dialog.landing");
    // Notices are for what she is not looking at.
    tap(ada, [&] { return author.find(".tabs [role=tab]", "History", "has"); });
  }
};

TEST_F(LandingWhenReady, TheApprovedStreamLandsByItselfAndTheAuthorIsTold) {
  auto [ada, bo] = signed_in_pair(with_notices());
  testing::Page author = ada.page();
  notes_with_two_commits(ada);
  const std::string head = ada.git({"rev-parse", "notes"});
  ada_invites_bo_to_review(ada);
  hand_over(ada, "landing-when-ready.png");

  bo_approves(bo, "Notes");
  json landed = notice(ada, "Notes landed on origin/main");
  EXPECT_EQ(bare_main(origin_), head) << "landed with no click of Ada's";
  tap(ada, [&] { return author.find(".tabs [role=tab]", "Stream", "has"); });
  author.find(".stream-header", "landed", "has", kServer);
  author.find(".entry", "Landed on origin/main by itself at " + short_id(head), "has", kServer);
}

TEST_F(LandingWhenReady, AnOriginOutOfReachIsTriedAgainAndAConflictWaitsForTheAuthor) {
  auto [ada, bo] = signed_in_pair(with_notices());
  testing::Page author = ada.page();
  notes_with_two_commits(ada);
  ada_invites_bo_to_review(ada);
  hand_over(ada);
  bo_pushes_to_main(bo, "notes.txt", "Bo's own notes\n");

  // The origin's folder moves away: a passing hindrance, noted and tried again.
  const std::filesystem::path away = shared_root() / "origin-away.git";
  std::filesystem::rename(origin_, away);
  bo_approves(bo, "Notes");
  tap(ada, [&] { return author.find(".tabs [role=tab]", "Stream", "has"); });
  author.find(".review-bar .land-intent", "cannot reach origin: ", "has", kServer);
  author.find(".review-bar .land-intent", "; it tries again in 1 min", "has");
  tap(ada, [&] { return author.find(".tabs [role=tab]", "History", "has"); });

  // Back, it rebases before landing, and the rebase conflicts: that waits for her.
  std::filesystem::rename(away, origin_);
  json waits = notice(ada, "Landing Notes waits for you", 150s);
  EXPECT_EQ(waits["body"], "Rebasing onto origin/main conflicts in notes.txt: ask the agent to rebase and resolve them.");
  tap(ada, [&] { return author.find(".tabs [role=tab]", "Stream", "has"); });
  author.find(".review-bar .land-intent",
              "Waits for you: Rebasing onto origin/main conflicts in notes.txt: ask the agent to rebase and resolve them.",
              "has", kServer);
  // Each minute's new look rebases again and puts the branch back: the checkout is as it was between looks.
  for (auto until = std::chrono::steady_clock::now() + kServer;
       ada.git({"branch", "--show-current"}) != "notes" || std::filesystem::exists(ada.work() / ".git" / "rebase-merge");
       std::this_thread::sleep_for(200ms)) {
    if (std::chrono::steady_clock::now() >= until) {
      ADD_FAILURE() << "the checkout never went back to notes as it was";
      break;
    }
  }
  open_landing(ada, "Land on main…");
  author.find(".dialog.landing .notice.warn", "It waits for you.", "has", kServer);
  author.find(".dialog.landing .notice.warn button.link", "Ask the agent to rebase and resolve them", "has");

  // Stop waiting ends the wish.
  tap(ada, [&] { return author.button("Stop waiting", ".dialog.landing .actions"); });
  author.wait_for_count(".review-bar .land-intent", "", 0, kServer);
  EXPECT_EQ(bare_main(origin_), ada.git({"rev-parse", "origin/main"}));
}

}  // namespace
}  // namespace quorvell
