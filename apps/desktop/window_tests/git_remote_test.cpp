// The Git tab's work with other repositories, in the real window under Xvfb:
// a rebase onto a target that moved, carrying a submodule whose own target
// moved too; discarding changes and setting them aside, each brought back;
// pushes and pulls against local bare origins, a teammate's clone on the
// other side; and the undo of a commit, offered only until the branch moves
// or the commit is pushed. The stream's commits come from the scripted
// agent's files and the tab's own commit form; git in the test only plays the
// teammate, a terminal's fetch and an editor's writes, and reads what the
// remotes hold.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_tab_window.hpp"
#include "stopped_store.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace git_window;
using nlohmann::json;
using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

// The button named `name` in the uncommitted list's row of `file`.
constexpr const char* kRowButton = R"(
  const [file, name] = arguments;
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  for (const row of document.querySelectorAll(".git-tab section.uncommitted li.git-row")) {
    if (words(row.querySelector(".name, button.file")?.textContent) !== file) continue;
    const button = [...row.querySelectorAll("button")].find((b) => !b.disabled && words(b.textContent) === name);
    if (button && button.getClientRects().length > 0) return button;
  }
  return null;
)";

// What git said last, as the tab shows it.
constexpr const char* kOutput = R"(
  return document.querySelector(".git-tab .git-output pre")?.textContent ?? null;
)";

class GitRemoteWindow : public GitTabWindow {
 protected:
  // Clicks what a script finds, again when the page drew it anew meanwhile.
  void click_found(const std::string& what, const char* script, const json& args) {
    for (int tries = 0;; ++tries) {
      try {
        until_fresh([&] { session_->click(session_->wait_for_element(what, script, args, kSeen)); });
        return;
      } catch (const std::runtime_error& error) {
        if (tries == 10 || std::string(error.what()).find(" instead") == std::string::npos) throw;
      }
    }
  }
  void click_row_button(const std::string& file, const std::string& name) {
    click_found(name + " of " + file, kRowButton, json::array({file, name}));
  }

  // Picks `item` of the "⋯" menu labelled `menu`.
  void pick_from_menu(const std::string& menu, const std::string& item) {
    click_on(".git-tab button.menu-button[aria-label='" + menu + "']");
    click_on(".menu-list [role=menuitem]", item, "has");
  }

  // Until the undo notice says `what`.
  void wait_for_notice(const std::string& what) { find(".git-tab .undo-notice", what, "has", kSeen); }
  void undo() {
    click_on(".git-tab .undo-notice button", "Undo", "name");
    wait_for_count(".git-tab .undo-notice", "", 0, kSeen);
  }

  // Until what git said last holds `text`.
  std::string wait_for_output(const std::string& text) {
    find(".git-tab .git-output pre", text, "has", kSeen);
    return session_->script(kOutput).get<std::string>();
  }

  void press_card(const std::string& label) { click_on(".git-tab section.next-step button", label, "name"); }

  // Types the message and presses the commit form's button `label`.
  void commit_from_form(const std::string& message, const std::string& label) {
    type("Commit message", message);
    click_on(".git-tab form.commit-form button[type=submit]", label, "name");
  }

  // Until `folder`'s git gives `expected` for `args`, as the program's git work lands.
  void wait_for_git(const fs::path& folder, const std::vector<std::string>& args, const std::string& expected) {
    std::string now;
    for (auto until = std::chrono::steady_clock::now() + kSeen; (now = git(folder, args)) != expected;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "git " << args.front() << " gave " << now;
      std::this_thread::sleep_for(100ms);
    }
  }
};

class GitDiscard : public GitRemoteWindow {
 protected:
  void before_start() override {
    write_file(world_.repo / "a.txt", "a one\n");
    write_file(world_.repo / "b.txt", "b one\n");
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "Start a and b"});
  }
};

TEST_F(GitDiscard, DiscardsOneFileAndThenAllAndBringsBothBackAndSetsChangesAside) {
  open_from_sidebar(world_.repo);
  open_git_tab();
  // What an editor outside leaves: two files changed, a new file, and a new folder with a file.
  write_file(world_.repo / "a.txt", "a one\na edited\n");
  write_file(world_.repo / "b.txt", "b one\nb edited\n");
  write_file(world_.repo / "fresh.txt", "fresh\n");
  write_file(world_.repo / "notes" / "plan.txt", "plan\n");
  read_again();
  find(".git-tab section.uncommitted .git-row", "fresh.txt", "has", kSeen);
  find(".git-tab section.uncommitted .git-row", "notes", "has", kSeen);

  // One file: back to the commit, then back to the edit.
  click_row_button("a.txt", "Discard");
  wait_for_notice("Discarded a.txt.");
  EXPECT_EQ(read_file(world_.repo / "a.txt"), "a one\n");
  wait_for_count(".git-tab section.uncommitted .git-row", "a.txt", 0, kSeen);
  EXPECT_EQ(read_file(world_.repo / "b.txt"), "b one\nb edited\n");
  undo();
  find(".git-tab section.uncommitted .git-row", "a.txt", "has", kSeen);
  EXPECT_EQ(read_file(world_.repo / "a.txt"), "a one\na edited\n");

  // Every change, the new files among them.
  pick_from_menu("More for the uncommitted changes", "Discard all…");
  find(".git-dialog[aria-label='Discard every uncommitted change?']", "new files are deleted", "has");
  click_on(".git-dialog button.danger", "Discard all", "name");
  wait_for_notice("Discarded every change.");
  EXPECT_EQ(read_file(world_.repo / "a.txt"), "a one\n");
  EXPECT_EQ(read_file(world_.repo / "b.txt"), "b one\n");
  EXPECT_FALSE(fs::exists(world_.repo / "fresh.txt"));
  EXPECT_FALSE(fs::exists(world_.repo / "notes"));
  wait_for_count(".git-tab section.uncommitted .git-row", "", 0, kSeen);
  shoot_part("git-discard-undo.png", {".git-tab .undo-notice", ".git-tab section.uncommitted"});
  undo();
  find(".git-tab section.uncommitted .git-row", "fresh.txt", "has", kSeen);
  EXPECT_EQ(read_file(world_.repo / "a.txt"), "a one\na edited\n");
  EXPECT_EQ(read_file(world_.repo / "b.txt"), "b one\nb edited\n");
  EXPECT_EQ(read_file(world_.repo / "fresh.txt"), "fresh\n");
  EXPECT_EQ(read_file(world_.repo / "notes" / "plan.txt"), "plan\n");

  // Set aside, the new files too, and brought back.
  pick_from_menu("More for the uncommitted changes", "Set aside");
  wait_for_notice("Set the changes aside.");
  EXPECT_EQ(count(".git-tab .undo-notice button", "Undo"), 0);
  find(".git-tab .git-entry.stash", "Set aside", "has", kSeen);
  wait_for_count(".git-tab section.uncommitted .git-row", "", 0, kSeen);
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
  EXPECT_EQ(git(world_.repo, {"stash", "list", "--format=%gd"}), "stash@{0}");
  click_on(".git-tab .git-entry.stash button", "Bring back", "name");
  wait_for_notice("Brought the changes back.");
  find(".git-tab section.uncommitted .git-row", "fresh.txt", "has", kSeen);
  wait_for_count(".git-tab .git-entry.stash", "", 0, kSeen);
  EXPECT_EQ(git(world_.repo, {"stash", "list"}), "");
  EXPECT_EQ(read_file(world_.repo / "a.txt"), "a one\na edited\n");
  EXPECT_EQ(read_file(world_.repo / "b.txt"), "b one\nb edited\n");
  EXPECT_EQ(read_file(world_.repo / "fresh.txt"), "fresh\n");
  EXPECT_EQ(read_file(world_.repo / "notes" / "plan.txt"), "plan\n");
  EXPECT_EQ(git(world_.repo, {"log", "--format=%s"}), "Start a and b\nfirst");
}

// What the tab itself never asks, sent down the page's line to the program as
// a page gone wrong would send it: a discard of names that are no files here
// or lie behind a link, a commit on a branch name git would read as an
// option, and a read of a repository nobody opened. Each is refused and
// changes nothing: not the stash list, the branches, the files, nor the stranger.
TEST_F(GitDiscard, WhatTheTabNeverAsksIsRefusedAtTheProgramAndChangesNothing) {
  open_from_sidebar(world_.repo);
  open_git_tab();
  write_file(home() / "outside" / "secret.txt", "secret\n");
  fs::create_directory_symlink(home() / "outside", world_.repo / "link");
  write_file(world_.repo / "a.txt", "a one\na edited\n");
  const fs::path stranger = home() / "stranger";
  git(home(), {"clone", "-q", world_.repo.string(), stranger.string()});
  auto state = [&] {
    return git(world_.repo, {"stash", "list"}) + "\n" +
           git(world_.repo, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/stash"}) + "\n" +
           git(world_.repo, {"status", "--porcelain"}) + "\n" + read_file(world_.repo / "a.txt") +
           git(stranger, {"rev-parse", "HEAD"});
  };
  const std::string before = state();
  const std::string workspace = world_.repo.string();
  auto discard = [&](const std::vector<std::string>& paths) {
    return json{{"workspace", workspace}, {"change", {{"kind", "discard"}, {"root", workspace}, {"paths", paths}}}};
  };
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"git_change", discard({"--", "-f"}), "git: -- names no file here"},
      {"git_change", discard({"link/secret.txt"}),
       "git: link/secret.txt goes through the symbolic link link; only files of this checkout are discarded or set aside"},
      {"git_commit_repos",
       {{"workspace", workspace},
        {"message", "On an option"},
        {"branch", "-f"},
        {"selections", json::array({{{"submodule", ""}, {"paths", {"a.txt"}}}})}},
       "git: A branch name cannot start with “-”."},
      {"workspace_diff", {{"workspace", stranger.string()}},
       stranger.string() + " is not a checkout of a project this program knows; open it first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page().call(c.command, c.args), json({{"error", c.error}})) << c.command << " " << c.args.dump();
    EXPECT_EQ(state(), before) << c.command << " " << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(stranger / ".git" / "quorvell-snapshot-index"));
  EXPECT_EQ(read_file(home() / "outside" / "secret.txt"), "secret\n");
}

// The checkout "work" follows a bare origin's main, with no submodule.
class GitUndoOffer : public GitRemoteWindow {
 protected:
  void before_start() override { give_origin(); }
  void agent_writes(const std::string& file, int turn) {
    ask("write " + file + " a note", turn);
    find(".entry.answer", "write completed", "has");
    open_git_tab();
    find(".git-tab section.uncommitted .git-row", file, "has", kSeen);
  }
};

TEST_F(GitUndoOffer, ACommitsUndoEndsWhenTheBranchMovesOrItIsPushedAndThePushedCommitIsNotTakenBack) {
  open_checkout_and_start("Feature");
  agent_writes("notes.txt", 1);
  const std::string before = git(world_.repo, {"rev-parse", "HEAD"});
  commit_from_form("Write the first note", "Commit 1 file");
  wait_for_notice("Committed 1 file as ");

  // To main and back, as a terminal goes: the offer does not come back with the commit.
  git(world_.repo, {"switch", "-q", "main"});
  read_again();
  wait_for_count(".git-tab .undo-notice", "", 0, kSeen);
  git(world_.repo, {"switch", "-q", "feature"});
  read_again();
  wait_for_card("Push feature");
  EXPECT_EQ(count(".git-tab .undo-notice"), 0);

  show("Feature");
  agent_writes("more.txt", 2);
  commit_from_form("Write more", "Commit 1 file");
  wait_for_notice("Committed 1 file as ");
  const std::string pushed = git(world_.repo, {"rev-parse", "HEAD"});
  press_card("Push");
  wait_for_git(remotes() / "work.git", {"for-each-ref", "--format=%(objectname)", "refs/heads/feature"}, pushed);
  wait_for_count(".git-tab .undo-notice", "", 0, kSeen);

  // A page that still offered it is refused, and the branch stays with its upstream.
  const json undo = {{"workspace", world_.repo.string()},
                     {"change", {{"kind", "undo"}, {"done", {{"head", pushed}, {"was", before}, {"keepsFiles", true}}}}}};
  EXPECT_EQ(page().call("git_change", undo),
            json({{"error", "git: " + pushed.substr(0, 7) +
                                " is on origin/feature already, so it stays there: taking it back here would leave the "
                                "branch behind origin/feature. Make a new commit that reverses it instead."}}));
  EXPECT_EQ(git(world_.repo, {"rev-parse", "HEAD"}), pushed);
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
}

// The checkout "work" records lib, each with a bare origin under remotes/,
// and lib on no branch, as git's submodule update leaves it. The teammate's
// clone has lib checked out too.
class GitPushing : public GitRemoteWindow {
 protected:
  void before_start() override {
    add_lib();
    git(world_.repo / "lib", {"checkout", "-q", "--detach"});
    give_origin();
    git_local(teammate(), {"submodule", "update", "-q", "--init"});
  }

  fs::path work_origin() const { return remotes() / "work.git"; }
  fs::path lib_origin() const { return remotes() / "lib.git"; }
  static std::string tip(const fs::path& repo, const std::string& ref) { return git(repo, {"rev-parse", ref}); }

  // git in the teammate's clone under the teammate's own name.
  void as_teammate(const fs::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=Tea Mate", "-c", "user.email=teammate@example.test"});
    git(folder, std::move(args));
  }

  // The stream's agent writes `file` in its turn, the `turn`-th of the stream.
  void agent_writes(const std::string& file, const std::string& words, int turn) {
    ask("write " + file + " " + words, turn);
    find(".entry.answer", "write completed", "has");
  }

  // The Git tab's form commits what the agent wrote, once the tab lists `file`.
  void commit_in_tab(const std::string& file, const std::string& message, const std::string& label) {
    open_git_tab();
    find(".git-tab section.uncommitted .git-row", file, "has", kSeen);
    commit_from_form(message, label);
  }
};
class GitPush : public GitPushing {};
class GitPushRewritten : public GitPushing {};

TEST_F(GitPush, PushesWithUpstreamThenBothRepositoriesAndPullsWithTheSubmoduleFollowing) {
  open_checkout_and_start("Feature");
  agent_writes("notes.txt", "first note", 1);
  const std::string lib_before = tip(world_.repo / "lib", "HEAD");

  // A branch git never pushed: the push sets its upstream.
  commit_in_tab("notes.txt", "Write the first note", "Commit 1 file");
  wait_for_card("Push feature");
  press_card("Push");
  wait_for_git(work_origin(), {"for-each-ref", "--format=%(objectname)", "refs/heads/feature"}, tip(world_.repo, "HEAD"));
  // git push -u moves the remote's ref before it writes the upstream into the config.
  wait_for_git(world_.repo, {"for-each-ref", "--format=%(upstream:short)", "refs/heads/feature"}, "origin/feature");
  EXPECT_EQ(git(lib_origin(), {"for-each-ref", "--format=%(refname)", "refs/heads/feature"}), "");

  // A change in lib and one at the top level: lib gets the stream's branch, then both are pushed, lib first.
  show("Feature");
  agent_writes("lib/feature.txt", "lib feature", 2);
  agent_writes("uses.txt", "uses lib", 3);
  commit_in_tab("uses.txt", "Use lib's feature", "Commit in 2 repositories");
  wait_for_output("in the top level");
  EXPECT_EQ(git(world_.repo / "lib", {"branch", "--show-current"}), "feature");
  wait_for_card("Push 2 branches");
  press_card("Push all");
  wait_for_git(work_origin(), {"for-each-ref", "--format=%(objectname)", "refs/heads/feature"}, tip(world_.repo, "HEAD"));
  EXPECT_EQ(tip(lib_origin(), "refs/heads/feature"), tip(world_.repo / "lib", "HEAD"));
  EXPECT_EQ(tip(world_.repo / "lib", "HEAD~1"), lib_before);
  wait_for_git(world_.repo / "lib", {"for-each-ref", "--format=%(upstream:short)", "refs/heads/feature"},
               "origin/feature");
  EXPECT_EQ(git(world_.repo, {"ls-tree", "--object-only", "HEAD", "lib"}), tip(world_.repo / "lib", "HEAD"));
  const std::string said = session_->script(kOutput).get<std::string>();
  EXPECT_TRUE(said.starts_with("lib: ")) << said;
  wait_for_card("Nothing to do in git");
  click_on(".git-tab .git-output summary", "What git said last", "has");
  shoot_part("git-push-all.png", {".git-tab section.next-step", ".git-tab .git-output"});

  // The teammate moves lib on the branch and pushes both; the pull here takes lib along.
  as_teammate(teammate(), {"fetch", "-q", "origin"});
  as_teammate(teammate(), {"switch", "-q", "feature"});
  git_local(teammate(), {"submodule", "update", "-q", "--init"});
  const fs::path their_lib = teammate() / "lib";
  as_teammate(their_lib, {"switch", "-q", "-c", "feature", "--track", "origin/feature"});
  write_file(their_lib / "theirs.txt", "from the teammate\n");
  as_teammate(their_lib, {"add", "theirs.txt"});
  as_teammate(their_lib, {"commit", "-q", "-m", "The teammate's part of lib"});
  as_teammate(their_lib, {"push", "-q", "origin", "feature"});
  as_teammate(teammate(), {"commit", "-q", "-am", "Take the teammate's lib"});
  as_teammate(teammate(), {"push", "-q", "origin", "feature"});
  git(world_.repo, {"fetch", "-q", "origin"});
  read_again();
  wait_for_card("Pull 1 commit");
  const std::string before_pull = tip(world_.repo, "HEAD");
  const std::string lib_before_pull = tip(world_.repo / "lib", "HEAD");
  press_card("Pull");
  const std::string pulled = wait_for_output("Submodules moved along: lib");
  EXPECT_NE(pulled.find("Submodules moved along: lib"), std::string::npos) << pulled;
  EXPECT_EQ(tip(world_.repo, "HEAD"), tip(teammate(), "HEAD"));
  EXPECT_EQ(tip(world_.repo / "lib", "HEAD"), tip(their_lib, "HEAD"));
  EXPECT_EQ(read_file(world_.repo / "lib" / "theirs.txt"), "from the teammate\n");
  EXPECT_EQ(git(world_.repo / "lib", {"branch", "--show-current"}), "feature");
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");

  // The pull undone: the top level and lib's branch go back, and the next pull takes lib along again.
  wait_for_notice("Pulled 1 commit.");
  undo();
  wait_for_card("Pull 1 commit");
  EXPECT_EQ(tip(world_.repo, "HEAD"), before_pull);
  EXPECT_EQ(tip(world_.repo / "lib", "HEAD"), lib_before_pull);
  EXPECT_EQ(git(world_.repo / "lib", {"branch", "--show-current"}), "feature");
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
  press_card("Pull");
  wait_for_notice("Pulled 1 commit.");
  EXPECT_EQ(tip(world_.repo / "lib", "HEAD"), tip(their_lib, "HEAD"));
}

TEST_F(GitPushRewritten, PushesAnAmendedCommitWithItsLeaseAndReplacesTheUpstreamOnlyOnTheSecondPress) {
  open_checkout_and_start("Feature");
  agent_writes("notes.txt", "first note", 1);
  commit_in_tab("notes.txt", "Write the first note", "Commit 1 file");
  wait_for_card("Push feature");
  press_card("Push");
  wait_for_git(work_origin(), {"for-each-ref", "--format=%(objectname)", "refs/heads/feature"}, tip(world_.repo, "HEAD"));
  const std::string pushed = tip(world_.repo, "HEAD");

  // The pushed commit changed through the tab: the agent's next file goes into it.
  show("Feature");
  agent_writes("more.txt", "more notes", 2);
  open_git_tab();
  find(".git-tab section.uncommitted .git-row", "more.txt", "has", kSeen);
  click_on(".git-tab form.commit-form .mode-switch label", "Change the last commit", "has");
  find(".git-tab form.commit-form .amend-plan", "It is on the remote", "has");
  // The change starts with nothing checked to go in.
  click_on(".git-tab section.uncommitted input[aria-label='Commit more.txt']");
  find(".git-tab form.commit-form .amend-plan", "goes in", "has");
  click_on(".git-tab form.commit-form button[type=submit]", "Change " + pushed.substr(0, 7) + ": add 1 file", "name");
  wait_for_card("Push the rewritten branch");
  const std::string amended = tip(world_.repo, "HEAD");
  ASSERT_NE(amended, pushed);
  EXPECT_EQ(tip(world_.repo, "HEAD~1"), tip(world_.repo, "main"));
  EXPECT_EQ(tip(work_origin(), "refs/heads/feature"), pushed);
  press_card("Push");
  wait_for_git(work_origin(), {"for-each-ref", "--format=%(objectname)", "refs/heads/feature"}, amended);
  wait_for_card("Nothing to do in git");

  // The teammate pushes to the branch while the stream commits here: the two split.
  as_teammate(teammate(), {"fetch", "-q", "origin"});
  as_teammate(teammate(), {"switch", "-q", "feature"});
  write_file(teammate() / "theirs.txt", "from the teammate\n");
  as_teammate(teammate(), {"add", "theirs.txt"});
  as_teammate(teammate(), {"commit", "-q", "-m", "The teammate's note"});
  as_teammate(teammate(), {"push", "-q", "origin", "feature"});
  const std::string theirs = tip(teammate(), "HEAD");
  show("Feature");
  agent_writes("last.txt", "last note", 3);
  commit_in_tab("last.txt", "Write the last note", "Commit 1 file");
  git(world_.repo, {"fetch", "-q", "origin"});
  read_again();
  wait_for_card("origin/feature has commits you lack");
  const std::string mine = tip(world_.repo, "HEAD");
  ASSERT_NE(mine, amended);

  // The first press only asks again; the remote keeps the teammate's commit.
  press_card("Replace origin/feature");
  find(".git-tab section.next-step button", "Replace it for sure", "name");
  EXPECT_EQ(tip(work_origin(), "refs/heads/feature"), theirs);
  press_card("Replace it for sure");
  wait_for_git(work_origin(), {"for-each-ref", "--format=%(objectname)", "refs/heads/feature"}, mine);
  EXPECT_EQ(tip(world_.repo, "HEAD"), mine);
}

class GitRebaseSubmodules : public GitPushing {
 protected:
  // The teammate moves lib at its origin and main at the top's origin to it; fetched here as in a terminal.
  std::string teammate_moves_lib(const std::string& file, const std::string& message) {
    const fs::path their_lib = teammate() / "lib";
    as_teammate(their_lib, {"fetch", "-q", "origin"});
    as_teammate(their_lib, {"switch", "-q", "-C", "main", "origin/main"});
    write_file(their_lib / file, message + "\n");
    as_teammate(their_lib, {"add", file});
    as_teammate(their_lib, {"commit", "-q", "-m", message});
    as_teammate(their_lib, {"push", "-q", "origin", "main"});
    as_teammate(teammate(), {"commit", "-q", "-am", "Take lib: " + message});
    as_teammate(teammate(), {"push", "-q", "origin", "main"});
    git(world_.repo, {"fetch", "-q", "origin"});
    return tip(their_lib, "HEAD");
  }
};

TEST_F(GitRebaseSubmodules, RebasesTheSubmodulesCommitsAndRewritesThePointersUndoesThatAndStopsAtAClashWhenAsked) {
  // The stream's two commits: lib's change with the pointer to it, then one at the top level.
  open_checkout_and_start("Parser");
  agent_writes("lib/parse.txt", "parse in lib", 1);
  agent_writes("parser.txt", "parse with lib", 2);
  commit_in_tab("parser.txt", "Parse with lib", "Commit in 2 repositories");
  wait_for_output("in the top level");
  const std::string lib_commit = tip(world_.repo / "lib", "HEAD");
  show("Parser");
  agent_writes("later.txt", "later on", 3);
  commit_in_tab("later.txt", "Say what comes later", "Commit 1 file");
  find(".git-tab ol.git-commits .git-commit .subject", "Say what comes later", "has", kSeen);

  // lib's own target and the top's target move on together.
  const std::string lib_target = teammate_moves_lib("other.txt", "Grow lib elsewhere");
  const std::string before_rebase = tip(world_.repo, "HEAD");
  read_again();
  wait_for_card("1 new commit on main");
  press_card("Rebase");
  wait_for_output("Rebased onto origin/main.");
  wait_for_notice("Rebased onto origin/main.");
  wait_for_card("Push 2 branches");

  // lib's commit sits on lib's new target, and each top-level commit records the rebased one.
  const fs::path lib = world_.repo / "lib";
  std::string rebased = tip(lib, "HEAD");
  const std::string first_rebased = rebased;
  EXPECT_NE(rebased, lib_commit);
  EXPECT_EQ(tip(lib, "HEAD~1"), lib_target);
  EXPECT_EQ(git(lib, {"branch", "--show-current"}), "parser");
  EXPECT_EQ(git(lib, {"log", "-1", "--format=%s"}), git(lib, {"log", "-1", "--format=%s", lib_commit}));
  EXPECT_EQ(read_file(lib / "parse.txt"), "parse in lib");
  EXPECT_EQ(read_file(lib / "other.txt"), "Grow lib elsewhere\n");
  EXPECT_EQ(tip(world_.repo, "HEAD~2"), tip(world_.repo, "origin/main"));
  EXPECT_EQ(git(world_.repo, {"log", "--format=%s", "origin/main..HEAD"}), "Say what comes later\nParse with lib");
  EXPECT_EQ(git(world_.repo, {"ls-tree", "--object-only", "HEAD~1", "lib"}), rebased);
  EXPECT_EQ(git(world_.repo, {"ls-tree", "--object-only", "HEAD", "lib"}), rebased);
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
  click_on(".git-tab .git-output summary", "What git said last", "has");
  shoot_part("git-rebase-submodules.png",
             {".git-tab section.next-step", ".git-tab .undo-notice", ".git-tab ol.git-commits", ".git-tab .git-output"});

  // Undone, the branch and lib go back to where they were; rebased again, they come back.
  undo();
  wait_for_card("1 new commit on main");
  EXPECT_EQ(tip(world_.repo, "HEAD"), before_rebase);
  EXPECT_EQ(tip(lib, "HEAD"), lib_commit);
  EXPECT_EQ(git(lib, {"branch", "--show-current"}), "parser");
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
  press_card("Rebase");
  wait_for_notice("Rebased onto origin/main.");
  rebased = tip(lib, "HEAD");
  const std::string second_rebased = rebased;
  EXPECT_EQ(tip(lib, "HEAD~1"), lib_target);
  EXPECT_EQ(git(lib, {"branch", "--show-current"}), "parser");
  EXPECT_EQ(git(world_.repo, {"ls-tree", "--object-only", "HEAD", "lib"}), rebased);

  // The teammate writes the stream's file too: the rebase would clash, and nothing moves until asked.
  as_teammate(teammate(), {"pull", "-q"});
  write_file(teammate() / "parser.txt", "parse the teammate's way\n");
  as_teammate(teammate(), {"add", "parser.txt"});
  as_teammate(teammate(), {"commit", "-q", "-m", "Parse the teammate's way"});
  as_teammate(teammate(), {"push", "-q", "origin", "main"});
  git(world_.repo, {"fetch", "-q", "origin"});
  const std::string head = tip(world_.repo, "HEAD");
  read_again();
  wait_for_card("1 new commit on main");
  press_card("Rebase");
  find(".git-tab section.next-step .clash", "The rebase conflicts in parser.txt.", "has", kSeen);
  EXPECT_EQ(tip(world_.repo, "HEAD"), head);
  EXPECT_EQ(tip(lib, "HEAD"), rebased);
  EXPECT_FALSE(fs::exists(world_.repo / ".git" / "rebase-merge"));
  click_on(".git-tab section.next-step .clash button", "Resolve here", "name");
  wait_for_card("Resolve 1 conflict");
  find(".git-tab section.conflicts-view .git-row.conflict", "parser.txt", "has", kSeen);
  find(".git-tab .branch-bar .op-word", "rebasing onto", "has", kSeen);
  EXPECT_TRUE(fs::exists(world_.repo / ".git" / "rebase-merge"));
  EXPECT_EQ(tip(world_.repo, "HEAD"), tip(world_.repo, "origin/main"));

  // Given up, the branch is back where it was.
  press_card("Abort");
  wait_for_card("1 new commit on main");
  EXPECT_EQ(tip(world_.repo, "HEAD"), head);
  EXPECT_FALSE(fs::exists(world_.repo / ".git" / "rebase-merge"));
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
  stop_program();

  // Each rebase recorded lib's rebased commit on the stream that made it.
  const auto log = testing::stopped_log(data_, "Parser");
  std::vector<std::string> lib_rewrites;
  for (const qv_model::Event* event : log.ordered_of(qv_model::KnownKind::rewrite)) {
    auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event);
    if (rewrite && rewrite->old == std::vector<std::string>{lib_commit}) {
      lib_rewrites.push_back(rewrite->cause + " " + rewrite->new_);
    }
  }
  EXPECT_EQ(lib_rewrites, (std::vector<std::string>{"rebase " + first_rebased, "rebase " + second_rebased}));
}

}  // namespace
}  // namespace quorvell
