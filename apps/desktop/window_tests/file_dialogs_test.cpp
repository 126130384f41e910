// The window's folder picker and the clipboard, through the page's own
// controls: "Open…" in the sidebar opens the folder the picker answers (from
// a file of answers, which the window reads only when tests drive it), the
// message box attaches the files of its file input, and pasting files copied
// in another program attaches them.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_window.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Another program that copied files, or an image: it holds them on the
// clipboard until it is ended.
class Copied {
 public:
  static constexpr const char* kImage = "--image";
  explicit Copied(const std::vector<std::string>& what) {
    qv_git::process::Command command{.program = qv_testing::build::clipboard_owner, .stderr_ = qv_git::process::Stdio::inherit};
    for (const auto& each : what) command.arg(each);
    auto started = qv_git::process::spawn(command);
    if (!started) throw std::runtime_error("the clipboard owner did not start");
    owner_.emplace(std::move(*started));
    std::string said;
    char byte;
    while (said.find('\n') == std::string::npos && ::read(owner_->stdout_fd(), &byte, 1) == 1) said += byte;
    if (said != "ready\n") throw std::runtime_error("the clipboard owner did not take the clipboard");
  }
  ~Copied() {
    ::kill(owner_->pid(), SIGTERM);
    owner_->wait();
  }

 private:
  std::optional<qv_git::process::Child> owner_;
};

class FileDialogs : public testing::ProgramWindow {
 protected:
  void SetUp() override {
    answers_ = world_.home.path() / "dialog-answers";
    answer({});
    ::setenv("QUORVELL_DIALOG_ANSWERS", answers_.c_str(), 1);
    ProgramWindow::SetUp();
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    ::unsetenv("QUORVELL_DIALOG_ANSWERS");
  }

  // What the next dialog answers: these paths, or a cancel when there are none.
  void answer(const std::vector<fs::path>& paths) {
    std::string lines;
    for (const auto& path : paths) lines += path.string() + "\n";
    qv_testing::write_file(answers_, lines);
  }

  // Chooses the files in the message box's file input, the one behind "Attach…".
  void attach(const std::vector<fs::path>& paths) {
    auto input = session_->element_of("return document.querySelector('form.composer input[type=file]');", json::array());
    ASSERT_TRUE(input) << "the message box has no file input";
    std::string lines;
    for (const auto& path : paths) lines += (lines.empty() ? "" : "\n") + path.string();
    session_->type(*input, lines);
  }

  fs::path answers_;
};

TEST_F(FileDialogs, OpensThePickedCheckoutAndAttachesChosenAndPastedFiles) {
  const fs::path files = world_.home.path() / "files";
  qv_testing::write_file(files / "notes.txt", "some notes");
  qv_testing::write_file(files / "plan.md", "# Plan");
  qv_testing::write_file(files / "data.json", "{}");
  qv_testing::write_file(files / "copied.txt", "copied elsewhere");

  // A cancelled picker opens nothing; the sidebar hides its path form instead.
  field("Path to a git checkout");
  session_->click(button("Open…"));
  wait_for_count("form.path-form", "", 0);
  EXPECT_EQ(count("select option", "work ("), 0);

  answer({world_.repo});
  session_->click(button("Open…"));
  wait_for_count("select option", "work (", 1);

  // The message box of a stream in that checkout.
  find(".checkout-picker .git-summary", "", "any");
  session_->click(button("New stream…"));
  start_on_new_branch("Attach files");

  // One file, then two at once. The driver hands an input its files itself,
  // as WebKit lets no file dialog open for a page that a driver runs.
  attach({files / "notes.txt"});
  wait_for_count("form.composer .chip.attachment", "notes.txt", 1);
  attach({files / "plan.md", files / "data.json"});
  wait_for_count("form.composer .chip.attachment", "", 3);
  EXPECT_EQ(count("form.composer .chip.attachment", "plan.md"), 1);
  EXPECT_EQ(count("form.composer .chip.attachment", "data.json"), 1);

  // A file copied in another program, pasted into the message box; the folder copied with it is passed over.
  {
    Copied copied({(files / "copied.txt").string(), world_.repo.string()});
    session_->click(field("Message"));
    press_ctrl("v");
    wait_for_count("form.composer .chip.attachment", "", 4);
    EXPECT_EQ(count("form.composer .chip.attachment", "copied.txt16 B"), 1);
  }
  // An image, as a screenshot tool copies one.
  Copied image({Copied::kImage});
  press_ctrl("v");
  wait_for_count("form.composer .chip.attachment", "", 5);
  EXPECT_EQ(count("form.composer .chip.attachment", "Pasted image.png"), 1);
  EXPECT_EQ(count(".composer-error"), 0);
}

}  // namespace
}  // namespace quorvell
