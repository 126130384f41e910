// A target that moved on after the review: the dialog rebases the branch and
// the submodule it moves onto what the targets hold now, the approval stays,
// and the stream lands; a rebase that conflicts leaves the checkout exactly as
// it was and hands the conflicts to the agent; files left untracked in the
// checkout from before the stream are no part of it, and hold the rebase up
// only while one stands where the moved target has a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "landing_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

using LandingRebase = testing::LandingWindows;

TEST_F(LandingRebase, TheBranchAndItsSubmoduleAreRebasedOntoTheMovedTargetsAndLand) {
  const std::filesystem::path lib = origin_with_submodule("vendor/lib");
  auto [ada, bo] = signed_in_pair();
  init_submodules(ada);
  testing::Page author = ada.page();
  notes_with_two_commits(ada, [&] {
    move_submodule(ada, "vendor/lib", 2);
    return moved_;
  });
  ada_invites_bo_to_review(ada);
  bo_approves(bo, "Notes");
  open_checklist(ada);
  author.find(".review-bar .gate.pass", "1 approval 1 of 1: bo", "has", kServer);

  // Both targets move on: the origin's main and the submodule's own main.
  bo_pushes_to_main(bo, "other.txt", "Bo's\n");
  const std::filesystem::path lib_seed = shared_root() / "seed-lib";
  qv_testing::write_file(lib_seed / "other.txt", "theirs\n");
  shared_git(lib_seed, {"add", "-A"});
  shared_git(lib_seed, {"commit", "-q", "-m", "another lib change"});
  shared_git(lib_seed, {"push", "-q", lib.string(), "main"});

  open_landing(ada, "Land on main");
  author.find(".dialog.landing p",
              "main has 1 new commit since notes left it. Landing is a fast-forward, so the branch is rebased onto it first.",
              "has", kServer);
  author.find(".dialog.landing p", "vendor/lib has new commits on its own target.", "has");
  author.save_screenshot("landing-rebase.png");
  tap(ada, [&] { return author.button("Only rebase", ".dialog.landing .actions"); });

  // Rebased, the change is the same: the approval stays and the fast-forward follows.
  author.find(".dialog.landing p", "go onto origin/main as a fast-forward", "has", kServer);
  EXPECT_EQ(ada.git({"merge-base", "notes", "origin/main"}), ada.git({"rev-parse", "origin/main"}));
  const std::string sub = ada.work().string() + "/vendor/lib";
  EXPECT_EQ(testing::git_under(ada.home(), sub, {"merge-base", "HEAD", "origin/main"}),
            testing::git_under(ada.home(), sub, {"rev-parse", "origin/main"}))
      << "the submodule was rebased with the branch";
  tap(ada, [&] { return author.button("Land on main", ".dialog.landing .actions"); });
  author.find(".dialog.landing p", "Landed. main is at ", "has", kServer);
  EXPECT_EQ(bare_main(origin_), ada.git({"rev-parse", "notes"}));
  EXPECT_EQ(bare_main(lib), testing::git_under(ada.home(), sub, {"rev-parse", "HEAD"}));
}

TEST_F(LandingRebase, AConflictingRebaseLeavesTheCheckoutAsItWasAndGoesToTheAgent) {
  auto [ada, bo] = signed_in_pair();
  testing::Page author = ada.page();
  notes_with_two_commits(ada);
  ada_invites_bo_to_review(ada);
  bo_approves(bo, "Notes");
  open_checklist(ada);
  author.find(".review-bar .gate.pass", "1 approval 1 of 1: bo", "has", kServer);
  bo_pushes_to_main(bo, "notes.txt", "Bo's own notes\n");

  const std::string status = ada.git({"status", "--porcelain=v1", "--untracked-files=all", "--ignore-submodules=none"});
  const std::string head = ada.git({"rev-parse", "HEAD"});
  open_landing(ada, "Land on main");
  author.find(".dialog.landing p", "main has 1 new commit since notes left it.", "has", kServer);
  tap(ada, [&] { return author.button("Only rebase", ".dialog.landing .actions"); });
  author.find(".dialog.landing .notice.warn", "The rebase stopped on conflicts in notes.txt; the checkout is as it was.",
              "has", kServer);
  EXPECT_EQ(ada.git({"status", "--porcelain=v1", "--untracked-files=all", "--ignore-submodules=none"}), status);
  EXPECT_EQ(ada.git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(ada.git({"branch", "--show-current"}), "notes");
  for (const char* left : {"rebase-merge", "rebase-apply", "MERGE_HEAD", "CHERRY_PICK_HEAD"}) {
    EXPECT_FALSE(std::filesystem::exists(ada.work() / ".git" / left)) << left << " left behind";
  }

  // The agent gets the conflicts as a check run of its own: it rebases, keeps both sides and reports.
  tap(ada, [&] { return author.find(".dialog.landing button.link", "Ask the agent to rebase and resolve them", "has"); });
  wait_gone(ada, ".dialog.landing");
  tap(ada, [&] { return author.button("Allow", ".dialog.permission"); });
  author.find(".entry", "conflicts passed on ", "has", kServer);
  EXPECT_EQ(ada.git({"merge-base", "notes", "origin/main"}), ada.git({"rev-parse", "origin/main"}));
  // The verdict goes on the head the program knows when the report comes: the
  // one the run began on, or the rebased one when the branch watcher saw it first.
  const std::string rebased = ada.git({"rev-parse", "notes"});
  EXPECT_EQ(author.count(".entry.check-fold", "conflicts passed on " + short_id(head)) +
                author.count(".entry.check-fold", "conflicts passed on " + short_id(rebased)),
            1);
  EXPECT_EQ(ada.git({"show", "notes:notes.txt"}).find("<<<<<<<"), std::string::npos);
}

TEST_F(LandingRebase, UntrackedFilesFromBeforeTheStreamAreNoPartOfItAndOnlyOneInTheTargetsWayHoldsTheRebaseUp) {
  auto [ada, bo] = signed_in_pair();
  testing::Page author = ada.page();
  qv_testing::write_file(ada.work() / "scratch.txt", "my own notes\n");
  author.open_checkout_and_start("Notes");
  author.ask("write notes.txt read the notes first", 1);

  // Before the branch has a commit, All changes opens the stream's changes so far.
  tap(ada, [&] { return author.button("All changes"); });
  author.find(".scope-tabs [role=tab]", "Changes so far", "has", kServer);
  author.find(".file-card[aria-label=\"notes.txt\"]", "notes.txt", "has", kServer);
  EXPECT_EQ(author.count(".file-card[aria-label=\"scratch.txt\"]"), 0) << "a file from before the stream among its changes";
  tap(ada, [&] { return author.button("Close (Esc)"); });
  wait_gone(ada, ".diff-panel");

  ada.git({"add", "notes.txt"});
  ada.git({"commit", "-q", "-m", "Add the notes"});
  author.find(".entry", "Add the notes", "has", kServer);
  author.find(".review-bar button", "What lands", "name", kServer);
  author.ask("write todo.txt keep the notes short", 2);

  // Put aside before the next turn, it is no change of the author's either.
  std::filesystem::remove(ada.work() / "scratch.txt");
  author.ask("write more.txt and the guide", 3);
  EXPECT_EQ(author.count(".entry", "scratch.txt"), 0) << "the transcript tells of a file from before the stream";

  ada_invites_bo_to_review(ada);
  bo_approves(bo, "Notes");
  open_checklist(ada);
  author.find(".review-bar .gate.pass", "1 approval 1 of 1: bo", "has", kServer);
  bo_pushes_to_main(bo, "later.txt", "Bo's\n");
  author.find(".checkout-picker .git-summary", "2 changed", "has", kServer);
  qv_testing::write_file(ada.work() / "later.txt", "mine, where main now has Bo's\n");
  // The dialog follows the checkout as its watcher sees it.
  author.find(".checkout-picker .git-summary", "3 changed", "has", kServer);

  open_landing(ada, "Land on main");
  author.find(".dialog.landing p", "main has 1 new commit since notes left it.", "has", kServer);
  author.find(".dialog.landing .notice.warn", "Commit or put aside the uncommitted changes in the checkout first", "has");
  author.wait_for_count(".dialog.landing .actions button:disabled", "Only rebase", 1);
  author.save_screenshot("landing-untracked-in-the-way.png");
  // Put aside, it no longer stands in the way; todo.txt and more.txt, the stream's own and uncommitted, never did.
  std::filesystem::remove(ada.work() / "later.txt");
  author.wait_for_count(".dialog.landing .notice.warn", "Commit or put aside", 0, kServer);
  tap(ada, [&] { return author.button("Only rebase", ".dialog.landing .actions"); });
  author.find(".dialog.landing p", "go onto origin/main as a fast-forward", "has", kServer);
  EXPECT_EQ(ada.git({"merge-base", "notes", "origin/main"}), ada.git({"rev-parse", "origin/main"}));
  EXPECT_EQ(qv_testing::read_file(ada.work() / "todo.txt"), "keep the notes short");
}

}  // namespace
}  // namespace quorvell
