// A stream's review in the real window under Xvfb with the scripted agent:
// after three turns "All changes" opens the viewer, scopes and steps narrow it,
// files are marked viewed, a line comment shows in its card, the review bar and
// the transcript, the why-this-line card answers for a line the stream did not
// write, and a file edited in the viewer is saved to the checkout. A
// teammate's stream, recorded before the start, is approved from its review
// bar and the approval withdrawn again.

#include <gtest/gtest.h>

#include <string>

#include "program_window.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/store.hpp"

namespace quorvell {
namespace {

using nlohmann::json;
using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

class ReviewFlow : public testing::ProgramWindow {
 protected:
  // The gutter's buttons show under the pointer or once focused, as a keyboard reaches them.
  void press_in_gutter(const std::string& name, const std::string& path) {
    std::string gutter = button(name, card(path));
    session_->script("arguments[0].focus();", json::array({json{{"element-6066-11e4-a52e-4f735466cecf", gutter}}}));
    session_->click(gutter);
  }
  std::string card(const std::string& path) { return ".file-card[aria-label=\"" + path + "\"]"; }
};

// A suite of its own, so that it has the time limit of one to itself.
class TeammateReview : public ReviewFlow {
 protected:
  void SetUp() override {
    record_a_teammates_stream();
    ProgramWindow::SetUp();
  }

  // Ada's stream on a branch of the checkout with one commit, made on another computer.
  void record_a_teammates_stream() {
    git(world_.repo, {"checkout", "-q", "-b", "stricter-notes"});
    write_file(world_.repo / "README.md", "hello\nread the notes first\n");
    git(world_.repo, {"commit", "-q", "-am", "Ask to read the notes first"});
    const std::string head = git(world_.repo, {"rev-parse", "HEAD"});
    const std::string base = git(world_.repo, {"rev-parse", "main"});
    qv_model::BranchHead branch_head{.branch = "stricter-notes", .target = "main", .head = head, .base = base,
                                     .head_tree = git(world_.repo, {"rev-parse", "HEAD^{tree}"}),
                                     .base_tree = git(world_.repo, {"rev-parse", "main^{tree}"}), .fingerprint = head};
    git(world_.repo, {"checkout", "-q", "main"});
    qv_model::StreamMeta meta{.title = "Stricter notes", .repo = world_.repo.string(), .branch = "stricter-notes",
                              .target = "main", .base_sha = base,
                              .project = "git:" + git(world_.repo, {"rev-list", "--max-parents=0", "main"}),
                              .owner = "ada"};

    std::filesystem::create_directories(world_.home.path() / "data");
    auto store = qv_testing::open_store(world_.home.path() / "data" / "quorvell.sqlite3");
    qv_log::stream_log::StreamLog theirs(qv_model::StreamId::new_());
    const qv_model::DeviceId elsewhere = qv_model::DeviceId::new_();
    std::uint64_t at_ms = 1'700'000'000'000;
    auto add = [&](const qv_model::Payload& payload, const qv_model::Kind& kind) {
      auto sealed = theirs.seal_next(elsewhere, payload, kind, "ada", qv_model::TxnId::new_(), at_ms++);
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(store.save(sealed->first, &sealed->second));
      ASSERT_TRUE(theirs.ingest(sealed->first, sealed->second));
    };
    add(*qv_model::to_payload(meta), qv_model::KnownKind::stream_meta);
    add(*qv_model::to_payload(branch_head), qv_model::KnownKind::branch_head);
  }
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

TEST_F(TeammateReview, IsApprovedFromTheReviewBarAndTheApprovalWithdrawn) {
  type("Path to a git checkout", world_.repo.string());
  session_->click(button("Open"));
  // The checkout's summary moves the sidebar's lists down when it comes.
  find(".checkout-picker .git-summary", "", "any");
  session_->click(find(".stream-item", "Stricter notes", "has"));
  find(".review-bar .pill", "1 approval", "has");
  save_screenshot("review-flow-teammate.png");

  session_->click(find(".review-bar button[title=\"Show the checklist\"]", "", "any"));
  find(".review-bar .gate", "1 approval", "has");
  EXPECT_EQ(count(".review-bar .gate.pass", "approval"), 0);
  until_fresh([&] { session_->click(button("Approve", ".review-bar")); });
  // Without a team server the approval waits to sync, and only a synced one counts for the gate.
  find(".review-bar", "approved, syncing…", "has");
  find(".review-bar", "me approved", "has");
  find(".review-bar .gate", "1 approval none yet", "has");
  EXPECT_EQ(count(".review-bar .gate.pass", "approval"), 0);
  find(".entry", "me approved", "has");
  save_screenshot("review-flow-approved.png");

  until_fresh([&] { session_->click(button("Withdraw", ".review-bar")); });
  button("Approve", ".review-bar");
  wait_for_count(".review-bar", "approved, syncing…", 0);
}

}  // namespace
}  // namespace quorvell
