// The two failures the page tells apart from the rest, by the kind the
// program sends beside their text, in the real window under Xvfb with the
// scripted agent: a folder that is no git checkout opens as the folder of a
// new stream instead of an error, and a file that changed on disk since the
// diff's editor read it is not saved over, the editor saying what to do.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_window.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

class ToldApart : public testing::ProgramWindow {};

TEST_F(ToldApart, AFolderThatIsNoCheckoutOpensAsTheFolderOfANewStream) {
  const fs::path notes = world_.home.path() / "notes";
  write_file(notes / "ideas.txt", "ideas\n");
  type("Path to a git checkout", notes.string());
  session_->click(button("Open"));

  find(".dialog.new-stream", "In another folder", "has");
  EXPECT_EQ(session_->script("return document.querySelector('.dialog.new-stream [aria-label=\"Folder\"]').value;"),
            notes.string());
  EXPECT_EQ(count("main .error[role=alert]"), 0) << "the refusal to open it is not shown";
  save_screenshot("told-apart-no-checkout.png");

  type("Title (optional; the first prompt names it otherwise)", "Sort the ideas");
  session_->click(button("Start stream"));
  find(".stream-header", "Sort the ideas", "has");
  // The folder became a project of its own, its files the first commit.
  EXPECT_EQ(git(notes, {"ls-files"}), "ideas.txt");
}

TEST_F(ToldApart, AFileChangedOnDiskSinceTheEditorReadItIsNotSavedOver) {
  const std::string card = ".file-card[aria-label=\"todo.txt\"]";
  open_checkout_and_start("Edit beside another editor");
  ask("write todo.txt Things to do", 1);

  // A turn's view is made of what the stream recorded, which a change in the
  // checkout does not draw anew: the editor keeps the version it read.
  session_->click(button("All changes"));
  until_fresh([&] { session_->click(find(".scope-tabs [role=tab]", "By turn", "has")); });
  until_fresh([&] { session_->click(find(".step .step-head", "write todo.txt", "has")); });
  find(card, "todo.txt", "has");
  until_fresh([&] { session_->click(button("Edit", card)); });
  until_fresh([&] {
    std::string editor = find(card + " [aria-label=\"Edit todo.txt\"]", "", "any");
    session_->click(editor);
    session_->type(editor, "Mine\n");
  });

  // Another editor writes the file meanwhile.
  write_file(world_.repo / "todo.txt", "Theirs\n");
  session_->click(button("Save", card));
  find(card + " .patch-error", "The file changed on disk since you opened it", "has");
  save_screenshot("told-apart-changed-on-disk.png");
  EXPECT_EQ(read_file(world_.repo / "todo.txt"), "Theirs\n");

  // Opened again, the editor holds what is on disk now.
  session_->click(button("open the file again", card));
  find(card + " [aria-label=\"Edit todo.txt\"]", "Theirs", "has");
}

}  // namespace
}  // namespace quorvell
