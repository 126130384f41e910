// A stream's review in the real window under Xvfb with the scripted agent:
// after three turns "All changes" opens the viewer, scopes and steps narrow it,
// files are marked viewed, a line comment shows in its card, the review bar and
// the transcript, the why-this-line card answers for a line the stream did not
// write, and a file edited in the viewer is saved to the checkout.

#include <gtest/gtest.h>

#include <string>

#include "program_window.hpp"

namespace quorvell {
namespace {

using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

class ReviewFlow : public testing::ProgramWindow {
 protected:
  // The gutter's buttons show under the pointer or once focused, as a keyboard reaches them.
  void press_in_gutter(const std::string& name, const std::string& path) { page().press_in_gutter(name, card(path)); }
  std::string card(const std::string& path) { return ".file-card[aria-label=\"" + path + "\"]"; }
};

TEST_F(ReviewFlow, ThreeTurnsAreReadCommentedAskedAboutAndEditedInTheViewer) {
  open_checkout_and_start("Review the notes");
  ask("write notes.txt first note\\nsecond note\\nthird note", 1);
  ask("write README.md Hello from the agent", 2);
  ask("write todo.txt Things to do", 3);

  session_->click(button("All changes"));
  for (const char* path : {"notes.txt", "README.md", "todo.txt"}) find(card(path), path, "has");
  find(".diff-progress", "0 of 3 viewed", "has");
  save_screenshot("review-flow-all-changes.png");

  // By turn: one step per turn, and a step picked shows only its files.
  until_fresh([&] { session_->click(find(".scope-tabs [role=tab]", "By turn", "has")); });
  wait_for_count(".step-rail .step", "", 3);
  until_fresh([&] { session_->click(find(".step .step-head", "write README.md", "has")); });
  wait_for_count(".diff-panel .file-card", "", 1);
  find(card("README.md"), "README.md", "has");
  save_screenshot("review-flow-by-turn.png");
  until_fresh([&] { session_->click(find(".step .step-head", "write README.md", "has")); });
  wait_for_count(".diff-panel .file-card", "", 3);
  until_fresh([&] { session_->click(find(".scope-tabs [role=tab]", "Not committed yet", "has")); });
  find(".diff-progress", "0 of 3 viewed", "has");

  // A comment on the second line of the notes.
  until_fresh([&] { press_in_gutter("Comment on line 2", "notes.txt"); });
  until_fresh([&] { session_->type(find(card("notes.txt") + " textarea", "", "any"), "Is the order right?"); });
  session_->click(button("Comment", card("notes.txt")));
  find(card("notes.txt") + " .comment-thread", "Is the order right?", "has");
  find(card("notes.txt") + " .file-comments", "💬 1", "has");
  save_screenshot("review-flow-comment.png");

  // The readme's first line came before the stream: its card names the commit that wrote it.
  until_fresh([&] { press_in_gutter("Why is line 1 like this?", "README.md"); });
  find(card("README.md") + " [aria-label=\"Why this line\"]", "first", "has");
  save_screenshot("review-flow-why-line.png");

  // A file marked viewed folds away and counts.
  until_fresh([&] { session_->click(find(card("notes.txt") + " .viewed-box", "Viewed", "has")); });
  find(".diff-progress", "1 of 3 viewed", "has");

  // An edit in the viewer lands in the checkout and in the card.
  until_fresh([&] { session_->click(button("Edit", card("todo.txt"))); });
  until_fresh([&] {
    std::string editor = find(card("todo.txt") + " [aria-label=\"Edit todo.txt\"]", "", "any");
    session_->click(editor);
    session_->type(editor, "Read the notes\n");
  });
  save_screenshot("review-flow-editing.png");
  session_->click(button("Save", card("todo.txt")));
  wait_for_count(card("todo.txt") + " .file-editor", "", 0);
  EXPECT_NE(read_file(world_.repo / "todo.txt").find("Read the notes"), std::string::npos);
  find(card("todo.txt") + " .patch-row.add", "Read the notes", "has");

  // The comment reached the stream: the transcript holds its thread.
  session_->click(button("Close (Esc)"));
  wait_for_count(".diff-panel", "", 0);
  find(".entry.thread-entry", "Is the order right?", "has");
  save_screenshot("review-flow-transcript.png");
}

TEST_F(ReviewFlow, TheGitSummaryAndTheOpenWorkFollowACommitInATerminalOnceTheProgramLooks) {
  write_file(world_.repo / "one.txt", "one\n");
  write_file(world_.repo / "two.txt", "two\n");
  open_checkout_and_start("Follow the checkout");
  find(".checkout-picker .git-summary", "2 changed", "has");
  session_->click(find(".checkout-picker .git-summary", "2 changed", "has"));
  session_->click(button("View diff", ".changes-panel"));
  wait_for_count(".diff-panel .file-card", "", 2);

  git(world_.repo, {"add", "-A"});
  git(world_.repo, {"commit", "-q", "-m", "from a terminal"});
  // Nothing but the program's own look at the checkout tells the window.
  find(".checkout-picker .git-summary", "clean", "has");
  find(".changes-panel", "Nothing uncommitted.", "has");
  wait_for_count(".diff-panel .file-card", "", 0);
  save_screenshot("review-flow-checkout-followed.png");
}

}  // namespace
}  // namespace quorvell
