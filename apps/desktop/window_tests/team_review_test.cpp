// A stream shared with a teammate, from one real program to another through
// the stand-in team server: the author's turns and commits reach the
// teammate's window, its changes come with the snapshots the author's program
// mirrored, and the teammate's review comes back.

#include <gtest/gtest.h>

#include <string>

#include "team_pair.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

class TeamReview : public testing::TeamPair {};

TEST_F(TeamReview, TheTeammateSeesTheAuthorsStreamWithItsChanges) {
  testing::Computer& ada = add_ada();
  testing::Computer& bo = add_bo();
  sign_in_ada(ada);
  sign_in_bo(bo);

  // Ada's stream on a new branch: two turns, each committed as a terminal would.
  testing::Page author = ada.page();
  author.open_checkout_and_start("Stricter notes");
  author.ask("write notes.txt read the notes first", 1);
  ada.git({"add", "-A"});
  ada.git({"commit", "-q", "-m", "Add the notes"});
  author.ask("write guide.txt follow the notes", 2);
  ada.git({"add", "-A"});
  ada.git({"commit", "-q", "-m", "Add the guide"});
  // The branch watcher recorded the head: the review bar offers what lands.
  author.find(".review-bar button", "What lands", "name", 30s);
  invite_bo(author);

  // Bo's window lists it to review; opening it follows it.
  testing::Page teammate = bo.page();
  open_clone(bo);
  std::string row = teammate.find(".section button.stream-item.remote", "Stricter notes", "has", 40s);
  teammate.find(".section", "To review", "has");
  bo.session().click(row);
  teammate.find(".stream-header", "Stricter notes", "has", 30s);
  teammate.find(".entry.prompt", "write notes.txt read the notes first", "has", 30s);
  teammate.find(".entry.prompt", "write guide.txt follow the notes", "has", 30s);

  // Its changes, read from the snapshots fetched into Bo's own clone.
  bo.session().click(teammate.button("All changes"));
  for (const char* path : {"notes.txt", "guide.txt"}) {
    teammate.find(".file-card[aria-label=\"" + std::string(path) + "\"]", path, "has", 30s);
  }
  teammate.save_screenshot("sync-teammate-review.png");
}

}  // namespace
}  // namespace quorvell
