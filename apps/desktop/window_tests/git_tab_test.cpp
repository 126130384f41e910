// The Git tab in the real window under Xvfb, over checkouts that git made as a
// terminal makes them: local bare origins for the top repository and each
// submodule, nested submodules with changes inside, one submodule behind its
// recorded commit, a stash, a file being taken out of git, streams whose
// commits the branch watcher recorded, a merge stopped on conflicts, a rebase
// stopped half way, and the states of the next-step card git alone reaches.
// The test runs git and works the window; what the tab shows comes from the
// program's own reads and the watcher's own passes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_tab_window.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace git_window;
using nlohmann::json;
using qv_testing::git;
using qv_testing::write_file;

// Each a suite of its own, so that each has the time limit of one.
class GitTab : public GitTabWindow {
 protected:
  // The checkout "work" records two submodules: lib, which holds inner, and
  // vendor, whose origin has a commit newer than the one first taken. A plain
  // checkout beside it is open first.
  void before_start() override {
    plain_ = home() / "plain";
    fs::create_directories(plain_);
    git(plain_, {"init", "-q", "-b", "main"});
    write_file(plain_ / "notes.txt", "plain\n");
    commit(plain_, "notes.txt", "Start the plain one");

    const fs::path inner = origin_of("inner", {{"inner.txt", "inner one\n"}});
    const fs::path lib_source = home() / "sources" / "lib";
    fs::create_directories(lib_source);
    git(lib_source, {"init", "-q", "-b", "main"});
    write_file(lib_source / "lib.txt", "lib one\n");
    git_local(lib_source, {"submodule", "add", "-q", inner.string(), "inner"});
    git(lib_source, {"add", "-A"});
    git(lib_source, {"commit", "-q", "-m", "Start lib"});
    const fs::path lib = remotes() / "lib.git";
    git(home(), {"clone", "-q", "--bare", lib_source.string(), lib.string()});
    const fs::path vendor = origin_of("vendor", {{"vendor.txt", "vendor one\n"}});

    git_local(world_.repo, {"submodule", "add", "-q", lib.string(), "lib"});
    git_local(world_.repo, {"submodule", "update", "-q", "--init", "--recursive"});
    git(world_.repo / "lib" / "inner", {"checkout", "-q", "main"});
    git_local(world_.repo, {"submodule", "add", "-q", vendor.string(), "vendor"});
    write_file(world_.repo / "build.log", "built\n");
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "Add the libraries"});

    // vendor moves on at its origin and the checkout records the newer commit.
    write_file(world_.repo / "vendor" / "vendor.txt", "vendor one\nvendor two\n");
    commit(world_.repo / "vendor", "vendor.txt", "Grow vendor");
    git(world_.repo / "vendor", {"push", "-q", "origin", "HEAD:main"});
    commit(world_.repo, "vendor", "Take the newer vendor");
    give_origin();
  }

  // What git leaves uncommitted, as work in a terminal leaves it.
  void leave_work_uncommitted() {
    write_file(world_.repo / "README.md", "hello\nhalf done\n");
    git(world_.repo, {"stash", "push", "-q", "-m", "Halfway notes"});
    write_file(world_.repo / ".gitignore", "build.log\n");
    git(world_.repo, {"rm", "-q", "--cached", "build.log"});
    write_file(world_.repo / "notes" / "monday.txt", "plan\n");
    write_file(world_.repo / "notes" / "tuesday.txt", "build\n");
    write_file(world_.repo / "lib" / "lib.txt", "lib one\nlib two\nlib three\n");
    write_file(world_.repo / "lib" / "inner" / "inner.txt", "inner one\ninner two\n");
    // vendor goes back behind the commit the checkout records, with a change of its own.
    git(world_.repo / "vendor", {"checkout", "-q", "HEAD~1"});
    write_file(world_.repo / "vendor" / "vendor.txt", "vendor one, edited\n");
  }

  fs::path plain_;
};
class GitTabLive : public GitTabWindow {
 protected:
  void before_start() override {
    give_origin();
    git(world_.repo, {"switch", "-q", "-c", "topic"});
  }
};
class GitTabConflicts : public GitTabWindow {
 protected:
  // main and topic change the same line, the same binary file, and one keeps
  // a file the other deletes; steps has three commits, the second of which
  // clashes with main.
  void before_start() override {
    write_file(world_.repo / "a.txt", "one\ntwo\nthree\n");
    write_file(world_.repo / "b.txt", "bee\n");
    write_file(world_.repo / "picture.bin", std::string("\x89PNG\0\0\x01", 7));
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "Start the files"});
    give_origin();
    git(world_.repo, {"switch", "-q", "-c", "steps"});
    for (int step = 1; step <= 3; ++step) {
      const std::string file = step == 2 ? "a.txt" : "step" + std::to_string(step) + ".txt";
      write_file(world_.repo / file, step == 2 ? "one\ntwo from steps\nthree\n" : "step\n");
      commit(world_.repo, file, "Step " + std::to_string(step));
    }
    git(world_.repo, {"switch", "-q", "-c", "topic", "main"});
    write_file(world_.repo / "a.txt", "one\ntwo from topic\nthree\n");
    write_file(world_.repo / "b.txt", "bee\nbuzz\n");
    write_file(world_.repo / "picture.bin", std::string("\x89PNG\0\0\x02", 7));
    git(world_.repo, {"commit", "-q", "-a", "-m", "Topic's take"});
    git(world_.repo, {"switch", "-q", "main"});
    write_file(world_.repo / "a.txt", "one\ntwo from main\nthree\n");
    write_file(world_.repo / "picture.bin", std::string("\x89PNG\0\0\x03", 7));
    git(world_.repo, {"rm", "-q", "b.txt"});
    git(world_.repo, {"commit", "-q", "-a", "-m", "Main's take"});
    ASSERT_FALSE(git_may_fail(world_.repo, {"merge", "-q", "--no-edit", "topic"})) << "the merge should stop";
  }
};
class GitTabMadeFiles : public GitTabWindow {
 protected:
  void before_start() override {
    add_lib();
  }
};
class GitTabNextSteps : public GitTabWindow {
 protected:
  void before_start() override { give_origin(); }
};

TEST_F(GitTab, ShowsSubmodulesTheirChangesTheStreamsCommitsAndTheBranch) {
  // The plain checkout first, its Git tab open; then the checkout "work"
  // from the sidebar: the tab says it is loading before it shows the checkout.
  open_from_sidebar(plain_);
  open_git_tab();
  find(".git-tab .branch-bar", "no remote", "has");
  mark_page();
  write_file(answers_, world_.repo.string() + "\n");
  session_->click(button("Open…"));
  find(".git-tab .branch-bar .fetched", "fetched ", "has", kSeen);
  // While the project changes, the tab may be gone for a moment; what it showed counts.
  const json all = marks();
  json shown = json::array();
  for (const json& state : all["shown"]) {
    if (state != "none") shown.push_back(state);
  }
  ASSERT_GE(shown.size(), 3u) << shown.dump();
  EXPECT_EQ(shown[0], "loaded") << shown.dump();
  EXPECT_EQ(shown[1], "loading: Loading the checkout…") << shown.dump();
  EXPECT_EQ(shown.back(), "loaded") << shown.dump();

  // Lexer's turn writes a file, committed with git on its branch; the watcher records it.
  new_stream("Lexer");
  ask("write lexer.txt split the words", 1);
  commit(world_.repo, "lexer.txt", "Split the words");
  find(".review-bar button", "What lands", "name", kSeen);

  // Parser starts from main, takes Lexer's commit and makes two of its own;
  // the first is pushed, and a teammate's commit reaches main at the origin.
  new_stream("Parser");
  git(world_.repo, {"merge", "-q", "--ff-only", "lexer"});
  ask("write parser.txt parse the input", 1);
  commit(world_.repo, "parser.txt", "Parse the input");
  git(world_.repo, {"push", "-q", "-u", "origin", "parser"});
  ask("write tree.txt leaves and branches", 2);
  commit(world_.repo, "tree.txt", "Grow the tree");
  teammate_pushes("CONTRIBUTING.md", "Ask for kindness");
  leave_work_uncommitted();

  open_git_tab();
  read_again();
  find(".git-tab section.uncommitted .git-row.submodule", "behind the recorded commit", "has", kSeen);
  find(".git-tab section.uncommitted .git-row", "stops being tracked", "has", kSeen);

  // The tab's badge counts the checkout's changed entries: lib, vendor, build.log, .gitignore and notes/.
  find(".tabs [role=tab] .count", "5", "has", kSeen);

  // The submodules with their branch, what changed inside them indented below them, and line totals.
  const std::vector<Row> listed = rows();
  const Row& lib = row_with(listed, "lib", true);
  EXPECT_NE(lib.text.find("submodule · on main"), std::string::npos) << lib.text;
  const Row& lib_file = row_with(listed, "lib.txt");
  const Row& inner = row_with(listed, "inner", true);
  const Row& inner_file = row_with(listed, "inner.txt");
  EXPECT_GT(lib_file.indent, lib.indent);
  EXPECT_NE(inner.text.find("submodule · on main"), std::string::npos) << inner.text;
  EXPECT_GT(inner.indent, lib.indent);
  EXPECT_GT(inner_file.indent, inner.indent);
  EXPECT_NE(lib_file.text.find("+2 −0"), std::string::npos) << lib_file.text;
  EXPECT_NE(inner_file.text.find("+1 −0"), std::string::npos) << inner_file.text;
  // The totals leave out the stuck submodule's own change (+1 −1): lib's +2, inner's +1 and build.log's −1.
  find(".git-tab section.uncommitted .git-entry-head .lines", "+3 −1", "has");

  // The stuck submodule cannot be checked, and its own change counts for nothing.
  const Row& vendor = row_with(listed, "behind the recorded commit");
  EXPECT_TRUE(vendor.submodule);
  EXPECT_TRUE(vendor.text.starts_with("vendor")) << vendor.text;
  EXPECT_TRUE(vendor.disabled);
  EXPECT_EQ(vendor.count, "0");
  EXPECT_EQ(count(".git-tab .git-row.submodule", "behind the recorded commit"), 1);
  shoot_part("git-tab-submodules.png", {".git-tab section.uncommitted"});

  // The new folder unfolds into its files, read from the checkout.
  click_on(".git-tab .git-row button.fold[aria-label^='Show the files of notes']");
  find(".git-tab section.uncommitted .git-row button.file", "monday.txt", "has", kSeen);
  find(".git-tab section.uncommitted .git-row button.file", "tuesday.txt", "has");
  // What was set aside.
  find(".git-tab .git-entry.stash", "Halfway notes", "has");

  // The branch's own commits newest first, Lexer's with its badge; Parser's
  // are the tab's own stream's, so they carry none.
  find(".git-tab ol.git-commits .git-commit .badge.stream", "◆ Lexer", "has", kSeen);
  EXPECT_EQ(session_->script(kSubjects), json::array({"Grow the tree", "Parse the input", "Split the words"}));
  EXPECT_EQ(count(".git-tab ol.git-commits .git-commit .badge.stream"), 1);
  find(".git-tab .git-marker.upstream", "origin/parser", "has");
  find(".git-tab .git-marker.upstream", "1 to push", "has");
  find(".git-tab .git-marker.target", "origin/main", "has");
  find(".git-tab .git-marker.target", "1 new commit", "has");

  // Unfolding a commit row shows its files.
  click_on(".git-tab .git-commit button.chip.commit", "Parse the input", "has");
  find(".git-tab .git-commit .commit-files", "parser.txt", "has", kSeen);

  // The branch bar: the branch, where it lands, its stream, and when the remote was last fetched.
  find(".git-tab .branch-bar", "⎇ parser", "has");
  find(".git-tab .branch-bar .arrow", "→", "has");
  find(".git-tab .branch-bar .chip.target", "main", "has");
  find(".git-tab .branch-bar .stream-link", "◆ Parser", "has");
  const std::string fetched = session_->script("return document.querySelector('.git-tab .branch-bar .fetched').textContent;");
  EXPECT_TRUE(fetched.size() == std::string("fetched 00:00").size() && fetched.starts_with("fetched ")) << fetched;
  save_screenshot("git-tab.png");
  shoot_part("git-tab-commits.png", {".git-tab ol.git-commits", ".git-tab .git-marker.target"});
}

TEST_F(GitTabLive, WorkInATerminalReachesTheTabByItselfAndWaitsForTheTyping) {
  open_from_sidebar(world_.repo);
  open_git_tab();
  wait_for_card("Push topic");
  mark_page();

  // An edited file and then its commit, made with git; the test presses nothing.
  write_file(world_.repo / "README.md", "hello\nand more\n");
  find(".git-tab section.uncommitted .git-row button.file", "README.md", "has", kSeen);
  git(world_.repo, {"commit", "-q", "-a", "-m", "Say more"});
  find(".git-tab ol.git-commits .git-commit .subject", "Say more", "has", kSeen);
  wait_for_count(".git-tab section.uncommitted .git-row", "README.md", 0, kSeen);
  EXPECT_GE(marks()["heard"].get<int>(), 2);

  // A new file gives the commit form; while a message is typed, the watcher
  // reports another, and the list waits until the typing stops.
  write_file(world_.repo / "draft.txt", "draft\n");
  click_on(".git-tab form.commit-form textarea");
  const std::string box = find(".git-tab form.commit-form textarea", "", "any");
  session_->type(box, "Fix the");
  const int heard = marks()["heard"].get<int>();
  write_file(world_.repo / "extra.txt", "extra\n");
  // The refresh arrives while the box has the focus and the typing goes on.
  for (int more = 0; marks()["heard"].get<int>() == heard; ++more) {
    ASSERT_LT(more, 600) << "the watcher never reported extra.txt";
    session_->type(box, " \xEE\x80\x83");  // a space, and Backspace takes it back
  }
  session_->type(box, " parser");
  const json typed = session_->script(kMessageBox, json::array({json{{"element-6066-11e4-a52e-4f735466cecf", box}}}));
  EXPECT_EQ(typed["value"], "Fix the parser") << typed.dump();
  EXPECT_EQ(typed["caret"], 14) << typed.dump();
  EXPECT_EQ(typed["end"], 14) << typed.dump();
  EXPECT_EQ(typed["focused"], true) << typed.dump();
  EXPECT_EQ(typed["connected"], true) << typed.dump();
  find(".git-tab section.uncommitted .git-row", "extra.txt", "has", kSeen);
  const json after = session_->script(kMessageBox, json::array({json{{"element-6066-11e4-a52e-4f735466cecf", box}}}));
  EXPECT_EQ(after["value"], "Fix the parser") << after.dump();
  EXPECT_EQ(after["connected"], true) << after.dump();
}

TEST_F(GitTabConflicts, AStoppedMergeAndAHalfDoneRebaseShowTheirConflicts) {
  open_from_sidebar(world_.repo);
  open_git_tab();

  // The merge of topic into main stopped on three files.
  wait_for_card("Resolve 3 conflicts");
  find(".git-tab section.conflicts-view .git-row.conflict", "a.txt", "has");
  find(".git-tab .git-row.conflict", "1 conflict", "has");
  find(".git-tab .git-row.conflict", "deleted here", "has");
  find(".git-tab .git-row.conflict", "choose a side", "has");
  // A merge offers no skip; Continue waits for every conflict, and no stream is there to ask.
  EXPECT_EQ(card_buttons(), (std::vector<std::string>{"Continue", "Abort"}));
  EXPECT_EQ(session_->script(R"(
    const go = [...document.querySelectorAll(".git-tab section.next-step button")].find((b) => b.textContent === "Continue");
    return go.disabled && go.title === "Resolve the conflicts first";
  )"), true);
  find(".git-tab .git-row.conflict", "a.txt1 conflict", "has");
  EXPECT_EQ(count(".git-tab .git-row.conflict", "picture.bin"), 1);
  EXPECT_EQ(count(".git-tab .git-row.conflict", "b.txt"), 1);
  save_screenshot("git-tab-conflicts.png");

  // The merge given up, steps is rebased onto main and stops at its second commit.
  git(world_.repo, {"merge", "--abort"});
  git(world_.repo, {"switch", "-q", "steps"});
  ASSERT_FALSE(git_may_fail(world_.repo, {"rebase", "-q", "main"})) << "the rebase should stop";
  read_again();
  find(".git-tab .branch-bar .op-word", "rebasing onto", "has", kSeen);
  find(".git-tab .branch-bar .op-step", "commit 2 of 3", "has", kSeen);
  find(".git-tab .branch-bar .chip.branch", "main", "has");
  find(".git-tab section.conflicts-view .pending", "Step 3", "has", kSeen);
  find(".git-tab section.conflicts-view .pending", "waits", "has");
  wait_for_card("Resolve 1 conflict");
  find(".git-tab section.conflicts-view .git-entry.now", "Step 2", "has");
}

TEST_F(GitTabNextSteps, TheCardNamesEachStateGitReaches) {
  open_from_sidebar(world_.repo);
  open_git_tab();
  wait_for_card("main is up to date");
  // Starting a stream is served, so its button is there.
  button("New stream…", ".git-tab section.next-step");

  write_file(world_.repo / "README.md", "hello\nchanged on main\n");
  read_again();
  wait_for_card("You are changing main directly");
  button("New stream…", ".git-tab section.next-step");
  git(world_.repo, {"checkout", "-q", "--", "README.md"});

  git(world_.repo, {"checkout", "-q", "--detach"});
  read_again();
  wait_for_card("Not on a branch");
  EXPECT_EQ(card_buttons(), (std::vector<std::string>{"New branch here…", "Switch to main"}));

  git(world_.repo, {"switch", "-q", "--no-track", "-c", "topic", "origin/main"});
  teammate_pushes("CONTRIBUTING.md", "Ask for kindness");
  read_again();
  wait_for_card("1 new commit on main");
  find(".git-tab section.next-step .then", "Then: push", "has");
  EXPECT_EQ(card_buttons(), (std::vector<std::string>{"Rebase", "Merge"}));

  git(world_.repo, {"switch", "-q", "--no-track", "-c", "feature", "origin/main"});
  write_file(world_.repo / "feature.txt", "one\n");
  commit(world_.repo, "feature.txt", "Feature one");
  git(world_.repo, {"push", "-q", "-u", "origin", "feature"});
  write_file(world_.repo / "feature.txt", "one\ntwo\n");
  commit(world_.repo, "feature.txt", "Feature two");
  read_again();
  wait_for_card("Push 1 commit");
  EXPECT_EQ(card_buttons(), (std::vector<std::string>{"Push"}));

  // The pushed commit amended here: the branch was rewritten.
  git(world_.repo, {"push", "-q"});
  git(world_.repo, {"commit", "-q", "--amend", "-m", "Feature two, reworded"});
  read_again();
  wait_for_card("Push the rewritten branch");
  EXPECT_EQ(card_buttons(), (std::vector<std::string>{"Push"}));
}

}  // namespace
}  // namespace quorvell

namespace quorvell {
namespace {

// Inside a submodule, the new files listed are those the checkout's streams
// made: what else lies there new is left out, a folder down to its made files.
TEST_F(GitTabMadeFiles, InsideASubmoduleListsTheNewFilesTheStreamsMade) {
  open_checkout_and_start("Maker");
  ask("write lib/made.txt made by the agent", 1);
  ask("write lib/notes/kept.txt kept by the agent", 2);
  // What an editor or a build leaves beside them.
  write_file(world_.repo / "lib" / "stray.txt", "stray\n");
  write_file(world_.repo / "lib" / "notes" / "scratch.txt", "scratch\n");
  write_file(world_.repo / "lib" / "other" / "loose.txt", "loose\n");
  write_file(world_.repo / "top.txt", "top\n");

  open_git_tab();
  read_again();
  find(".git-tab section.uncommitted .git-row", "top.txt", "has", kSeen);
  find(".git-tab section.uncommitted .git-row", "made.txt", "has", kSeen);
  find(".git-tab section.uncommitted .git-row", "kept.txt", "has", kSeen);
  const std::vector<Row> listed = rows();
  const Row& lib = row_with(listed, "lib", true);
  EXPECT_GT(row_with(listed, "made.txt").indent, lib.indent);
  for (const char* left_out : {"stray.txt", "scratch.txt", "loose.txt", "other"}) {
    for (const Row& row : listed) EXPECT_EQ(row.text.find(left_out), std::string::npos) << row.text;
  }
}

}  // namespace
}  // namespace quorvell
