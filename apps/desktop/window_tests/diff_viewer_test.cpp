// The diff viewer in the real program under Xvfb with the scripted agent: after
// two turns that wrote files, "All changes" opens the stream's changes, a file
// is marked viewed, a turn's own changes open from its end, and the viewer closes;
// a changed picture is looked at closely, and a comment's thread shows the
// agent's answer while it is asked.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "program_window.hpp"

namespace quorvell {
namespace {

using DiffViewer = testing::ProgramWindow;

// A picture of one colour, as an uncompressed 24-bit bitmap, which the web view draws.
void write_bitmap(const std::filesystem::path& path, int width, int height, std::uint8_t red, std::uint8_t green,
                  std::uint8_t blue) {
  const int row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t pixels = static_cast<std::uint32_t>(row * height);
  std::string bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int at = 0; at < size; ++at) bytes += static_cast<char>((value >> (8 * at)) & 0xff);
  };
  bytes += "BM";
  put(54 + pixels, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<std::uint32_t>(width), 4);
  put(static_cast<std::uint32_t>(height), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(pixels, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  std::string line;
  for (int x = 0; x < width; ++x) line += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red)};
  line.resize(static_cast<std::size_t>(row), '\0');
  for (int y = 0; y < height; ++y) bytes += line;
  std::ofstream(path, std::ios::binary) << bytes;
}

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

// A picture changed in the checkout: its card shows both sides, and clicking one
// opens the closer look, fitted to the window, at full size, on either side.
TEST_F(DiffViewer, AChangedPictureOpensInTheImageViewerFittedOrAtFullSize) {
  write_bitmap(world_.repo / "pic.bmp", 3000, 200, 20, 60, 200);
  qv_testing::git(world_.repo, {"add", "-A"});
  qv_testing::git(world_.repo, {"commit", "-q", "-m", "a wide picture"});
  write_bitmap(world_.repo / "pic.bmp", 300, 150, 220, 60, 40);
  open_checkout_and_start("Look at the picture");
  session_->click(find(".checkout-picker .git-summary", "1 changed", "has"));
  session_->click(button("View diff", ".changes-panel"));
  const std::string card = ".diff-panel .file-card[aria-label=\"pic.bmp\"]";
  find(card + " figcaption", "Before · 3000 × 200", "has");
  find(card + " figcaption", "After · 300 × 150", "has");
  save_screenshot("diff-viewer-pictures.png");

  until_fresh([&] { session_->click(button("Look closer at pic.bmp, before", card)); });
  const std::string viewer = ".image-viewer[aria-label=\"pic.bmp\"]";
  find(viewer + " .image-viewer-head", "3000 × 200, shown at ", "has");
  save_screenshot("diff-viewer-image-fitted.png");
  session_->click(button("Full size", viewer));
  find(viewer + " .image-viewer-head", "Fit", "has");
  EXPECT_EQ(count(viewer + " .image-viewer-head", "shown at"), 0) << "at full size nothing is scaled";
  save_screenshot("diff-viewer-image-full-size.png");

  // The right arrow goes to the later side, which fits as it is; Escape closes the viewer alone.
  press("\xEE\x80\x94");
  find(viewer + " .chips button[aria-pressed=\"true\"]", "After", "has");
  find(viewer + " .image-viewer-head", "300 × 150", "has");
  save_screenshot("diff-viewer-image-after.png");
  press("\xEE\x80\x8C");
  wait_for_count(viewer, "", 0);
  EXPECT_EQ(count(".diff-panel"), 1) << "the diff behind the viewer stays open";
}

// A comment asked about while the agent is busy waits for it; the turn that
// takes the request writes its answer into the thread as it comes, and the
// offer to ask stays hidden meanwhile.
TEST_F(DiffViewer, ACommentAskedAboutShowsTheAgentsAnswerInItsThreadWhileItComes) {
  open_checkout_and_start("Ask about the notes");
  ask("write notes.txt first note\\nsecond note", 1);
  const std::string stream = page().call("list_streams")["ok"][0]["id"];
  // A turn that holds until it is stopped keeps the agent busy.
  ask("wait", 0);
  find(".entry", "waiting", "has");

  session_->click(button("All changes"));
  const std::string card = ".diff-panel .file-card[aria-label=\"notes.txt\"]";
  until_fresh([&] { page().press_in_gutter("Comment on line 1", card); });
  // The question is itself a turn that holds, so that its answer can be seen coming.
  until_fresh([&] { session_->type(find(card + " textarea", "", "any"), "wait"); });
  session_->click(button("Comment and ask the agent", card));
  const std::string answer = card + " .comment-thread [role=status]";
  find(answer, "Agent Waiting for the agent…", "has");
  EXPECT_EQ(count(card + " button", "Ask the agent about this"), 0);
  save_screenshot("diff-viewer-comment-waiting.png");

  // Once the busy turn stops, the request's own turn starts and writes.
  EXPECT_EQ(page().call("cancel_turn", {{"stream", stream}}), (nlohmann::json{{"ok", nullptr}}));
  find(answer, "Writing…", "has");
  find(answer, "waiting", "has");
  EXPECT_EQ(count(card + " button", "Ask the agent about this"), 0);
  save_screenshot("diff-viewer-comment-answering.png");

  // When it ends the answer is the thread's reply, and nothing is asked any more.
  EXPECT_EQ(page().call("cancel_turn", {{"stream", stream}}), (nlohmann::json{{"ok", nullptr}}));
  find(card + " .comment-reply.agent", "asked by", "has");
  wait_for_count(answer, "", 0);
  save_screenshot("diff-viewer-comment-answered.png");
}

}  // namespace
}  // namespace quorvell
