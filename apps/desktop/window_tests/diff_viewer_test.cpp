// The diff viewer in the real program under Xvfb with the scripted agent: after
// two turns that wrote files, "All changes" opens the stream's changes, a file
// is marked viewed, a turn's own changes open from its end, and the viewer closes;
// a changed picture is looked at closely, and a comment's thread shows the
// agent's answer while it is asked; unchanged lines open above the line being
// read without moving it, and stay open while a comment is on them; the bytes
// of a large file are read to their last row.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "program_window.hpp"

namespace quorvell {
namespace {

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

// 150 numbered lines, the line `changed` reading `text` instead.
std::string numbered_lines(int changed = 0, const std::string& text = "") {
  std::string lines;
  for (int line = 1; line <= 150; ++line) lines += (line == changed ? text : "line " + std::to_string(line)) + "\n";
  return lines;
}

class DiffViewer : public testing::ProgramWindow {
 protected:
  // Commits what the checkout holds, as its history from before the stream.
  void commit_all(const std::string& message) {
    qv_testing::git(world_.repo, {"add", "-A"});
    qv_testing::git(world_.repo, {"commit", "-q", "-m", message});
  }

  // Starts a stream in the checkout and opens its changes not committed yet from the checkout's summary.
  void start_and_view_uncommitted(const std::string& title) {
    open_checkout_and_start(title);
    session_->click(find(".checkout-picker .git-summary", "1 changed", "has"));
    session_->click(button("View diff", ".changes-panel"));
  }

  // A committed file of 150 lines whose line 140 the agent's turn changes: its
  // card holds one hunk over lines 137 to 143, with 136 unchanged lines above it.
  void change_a_long_file() {
    qv_testing::write_file(world_.repo / "long.txt", numbered_lines());
    commit_all("a long file");
    open_checkout_and_start("Change a long file");
    ask(testing::write_prompt("long.txt", numbered_lines(140, "the changed line")), 1);
    session_->click(button("All changes"));
    find(card_ + " .patch-row", "the changed line", "has");
  }

  // Where a row of the card stands in the window, two frames after what was done last.
  double row_top(const std::string& address) {
    session_->command("POST", "/execute/async",
                      nlohmann::json{{"script", "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));"},
                                     {"args", nlohmann::json::array()}});
    return session_->script("return document.querySelector(arguments[0]).getBoundingClientRect().top;",
                            nlohmann::json::array({card_ + " .patch-row[data-address=\"" + address + "\"]"}))
        .get<double>();
  }

  // Scrolls the element to the middle of the window, as the reader brings what
  // they work on there, clear of the find bar.
  void to_middle(const std::string& element) {
    session_->script("arguments[0].scrollIntoView({block: 'center'});",
                     nlohmann::json::array({nlohmann::json{{"element-6066-11e4-a52e-4f735466cecf", element}}}));
  }
  void click_in_middle(const std::string& element) {
    to_middle(element);
    session_->click(element);
  }

  // The row just above the card's first thread.
  std::string thread_row() {
    const nlohmann::json address =
        session_->script("return document.querySelector(arguments[0])?.previousElementSibling?.dataset.address ?? null;",
                         nlohmann::json::array({card_ + " .comment-thread"}));
    return address.is_string() ? address.get<std::string>() : "none";
  }

  const std::string card_ = ".diff-panel .file-card[aria-label=\"long.txt\"]";
};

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
  commit_all("a wide picture");
  write_bitmap(world_.repo / "pic.bmp", 300, 150, 220, 60, 40);
  start_and_view_uncommitted("Look at the picture");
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

// The hunk's first line is being read; the 136 lines put in above it push it
// down, and the page scrolls by as much, with room below where it cannot.
TEST_F(DiffViewer, OpeningTheGapAboveTheLineBeingReadLeavesThatLineWhereItStood) {
  change_a_long_file();
  const double was = row_top("137:137");
  session_->click(button("Show 136 unchanged lines", card_));
  find(card_ + " .patch-row[data-address=\"1:1\"]", "", "any");
  EXPECT_NEAR(row_top("137:137"), was, 1.0);
  EXPECT_GT(session_->script("return document.querySelector('.diff-main').scrollTop;").get<double>(), 136 * 18 - 40);
  save_screenshot("diff-viewer-gap-opened.png");
}

// A comment on an unchanged line keeps its gap open: "Changes only" closes the
// others, and when the diff opens again the gap opens by itself, the thread on its line.
TEST_F(DiffViewer, ACommentInsideAGapKeepsItOpenAfterChangesOnlyAndWhenTheDiffOpensAgain) {
  change_a_long_file();
  session_->click(button("Show 136 unchanged lines", card_));
  // The reader scrolls up to line 50, once it is there.
  until_fresh([&] { to_middle(find(card_ + " .patch-row[data-address=\"50:50\"]", "", "any")); });
  until_fresh([&] { page().press_in_gutter("Comment on line 50", card_); });
  until_fresh([&] { session_->type(find(card_ + " textarea", "", "any"), "Why fifty?"); });
  session_->click(button("Comment", card_));
  find(card_ + " .comment-thread", "Why fifty?", "has");
  EXPECT_EQ(thread_row(), "50:50");

  until_fresh([&] { click_in_middle(button("Show 7 unchanged lines", card_)); });
  find(card_ + " .patch-row[data-address=\"150:150\"]", "", "any");
  until_fresh([&] { click_in_middle(button("Changes only", card_)); });
  wait_for_count(card_ + " .patch-row[data-address=\"150:150\"]", "", 0);
  EXPECT_EQ(count(card_ + " .patch-row[data-address=\"50:50\"]"), 1) << "the commented gap stays open";
  EXPECT_EQ(thread_row(), "50:50");
  EXPECT_EQ(count(card_ + " .comments-gone"), 0);
  save_screenshot("diff-viewer-gap-commented.png");

  session_->click(button("Close (Esc)"));
  wait_for_count(".diff-panel", "", 0);
  until_fresh([&] { session_->click(button("All changes")); });
  find(card_ + " .comment-thread", "Why fifty?", "has");
  EXPECT_EQ(thread_row(), "50:50");
  EXPECT_EQ(count(card_ + " .comments-gone"), 0);
  EXPECT_EQ(count(card_ + " .patch-row[data-address=\"150:150\"]"), 0) << "the gap without a comment stays closed";
}

// A file of 5 MiB needs more rows than the byte view's range holds: scrolled to
// the bottom it shows the last row, and "Next change" lands on a change there.
TEST_F(DiffViewer, TheByteViewOfA5MiBFileReachesItsLastRow) {
  constexpr std::size_t kSize = 5 * 1024 * 1024;
  std::string bytes(kSize, '\0');
  for (std::size_t at = 0; at < kSize; ++at) bytes[at] = static_cast<char>(at % 251);
  std::ofstream(world_.repo / "data.bin", std::ios::binary) << bytes;
  commit_all("a large file");
  bytes[0x60] = static_cast<char>(0xff);
  for (std::size_t at = kSize - 16; at < kSize; ++at) bytes[at] = static_cast<char>(0xab);
  std::ofstream(world_.repo / "data.bin", std::ios::binary) << bytes;
  start_and_view_uncommitted("Look at the bytes");
  const std::string card = ".diff-panel .file-card[aria-label=\"data.bin\"]";
  find(card + " .byte-changes", "Change at 00000060, 1 byte", "has");
  // The view went to the first change once the sizes were read.
  find(card + " .byte-row.add", "00000060 ff 61", "has");

  session_->script("const box = document.querySelector(arguments[0]); box.scrollTop = box.scrollHeight;",
                   nlohmann::json::array({card + " .byte-window"}));
  find(card + " .byte-row.add", "004ffff0 ab ab ab ab ab ab ab ab ab ab", "has");
  save_screenshot("diff-viewer-bytes-bottom.png");

  session_->script("document.querySelector(arguments[0]).scrollTop = 0;", nlohmann::json::array({card + " .byte-window"}));
  find(card + " .byte-row", "00000000 00 01 02", "has");
  session_->click(button("Next change", card));
  find(card + " .byte-changes", "Change at 004ffff0, 16 bytes", "has");
  find(card + " .byte-row.add", "004ffff0 ab ab", "has");
  EXPECT_EQ(count(card + " .byte-row.add .byte-differs"), 32) << "each byte's pair and character";
}

}  // namespace
}  // namespace quorvell
