// The diff viewer in the real program under Xvfb with the scripted agent: after
// two turns that wrote files, "All changes" opens the stream's changes, a file
// is marked viewed, a turn's own changes open from its end, and the viewer closes.

#include <gtest/gtest.h>

#include "program_window.hpp"

namespace quorvell {
namespace {

using DiffViewer = testing::ProgramWindow;

TEST_F(DiffViewer, AllChangesOpensTheStreamsChangesAndATurnsOwnFromItsEnd) {
  open_checkout_and_start("Write the notes");
  ask("write notes.txt Notes from the agent", 1);
  ask("write todo.txt Things to do", 2);

  session_->click(button("All changes"));
  find(".diff-panel .file-card", "notes.txt", "has");
  find(".diff-panel .file-card", "todo.txt", "has");
  find(".diff-progress", "0 of 2 viewed", "has");
  save_screenshot("diff-viewer.png");

  until_fresh([&] { session_->click(find(".diff-panel .file-card .viewed-box", "Viewed", "has")); });
  find(".diff-progress", "1 of 2 viewed", "has");
  session_->click(button("Close (Esc)"));
  wait_for_count(".diff-panel", "", 0);

  // The first turn's own changes hold only the file it wrote.
  until_fresh([&] { session_->click(button("Turn's changes")); });
  find(".diff-panel .file-card", "notes.txt", "has");
  EXPECT_EQ(count(".diff-panel .file-card"), 1);
  save_screenshot("diff-viewer-turn.png");
}

// A turn's own changes are what the checkout holds, not committed: a file is
// tagged as changed since only once the author changed it after the turn.
TEST_F(DiffViewer, ATurnsChangesTagAFileChangedSinceOnlyWhereTheCheckoutHoldsAnotherVersion) {
  open_checkout_and_start("Write the notes");
  ask("write notes.txt Notes from the agent", 1);
  ask("write todo.txt Things to do", 2);
  qv_testing::write_file(world_.repo / "notes.txt", "The author's own notes\n");
  constexpr const char* kTurnsChanges = R"(
    const [which] = arguments;
    const links = [...document.querySelectorAll(".entry.turn-end button")].filter((b) => b.textContent.trim() === "Turn's changes");
    links[which].click();
  )";

  until_fresh([&] { session_->script(kTurnsChanges, nlohmann::json::array({1})); });
  find(".diff-panel .file-card", "todo.txt", "has");
  EXPECT_EQ(count(".diff-panel .file-card button", "changed since"), 0) << "todo.txt is as the turn left it";
  session_->click(button("Close (Esc)"));
  wait_for_count(".diff-panel", "", 0);

  until_fresh([&] { session_->script(kTurnsChanges, nlohmann::json::array({0})); });
  find(".diff-panel .file-card[aria-label=\"notes.txt\"] button", "changed since", "has");
  save_screenshot("diff-viewer-changed-since.png");
}

}  // namespace
}  // namespace quorvell
