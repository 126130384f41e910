// Commits made from the Git tab in the real window under Xvfb: chosen files of
// one repository, a commit across a submodule on no branch and the top level,
// a change of the last commit and its undo, and a squash of commits two
// streams made. The agent's turns make the changes and some of the commits,
// the window makes the rest; git in the test only prepares what a terminal
// would, and the store is read once the program has stopped.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_tab_window.hpp"
#include "stopped_store.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace git_window;
using nlohmann::json;
using qv_testing::git;
using qv_testing::write_file;

// What the stopped program recorded on one stream, in its log's order.
struct StreamRecords {
  std::vector<qv_model::CommitObserved> commits;
  std::vector<qv_model::Rewrite> rewrites;
};

// The rewrites as a failure shows them: cause, old ids, new id.
std::string described(const std::vector<qv_model::Rewrite>& rewrites) {
  std::string text;
  for (const qv_model::Rewrite& rewrite : rewrites) {
    text += "\n" + rewrite.cause + ":";
    for (const std::string& old : rewrite.old) text += " " + old.substr(0, 7);
    text += " -> " + rewrite.new_.substr(0, 7);
  }
  return text;
}

// Each commit record as "relation sha", then " in " its submodule and " on " its branch when it names them.
std::vector<std::string> described(const std::vector<qv_model::CommitObserved>& commits) {
  std::vector<std::string> lines;
  for (const qv_model::CommitObserved& commit : commits) {
    lines.push_back(commit.relation + " " + commit.sha + (commit.submodule ? " in " + *commit.submodule : "") +
                    (commit.branch ? " on " + *commit.branch : ""));
  }
  return lines;
}

// Whether the check box labelled `label` is checked.
constexpr const char* kChecked = R"(
  const box = [...document.querySelectorAll(".git-tab input[type=checkbox]")].find((b) => b.getAttribute("aria-label") === arguments[0]);
  return box ? box.checked : null;
)";

// Keeps the name and arguments of every git command the page sends from now
// on that changes a repository; a page loaded anew loses them.
constexpr const char* kMarkSent = R"(
  if (window.__qvSent) return;
  const sent = (window.__qvSent = []);
  // On the handlers' prototype: the window may hand the page a new handler object later.
  const shared = Object.getPrototypeOf(window.webkit.messageHandlers.quorvell);
  const post = shared.postMessage;
  shared.postMessage = function (message) {
    try {
      const {command, args} = JSON.parse(message);
      const changes = ["git_commit", "git_commit_repos", "git_amend", "git_undo_amend", "git_squash", "git_change", "git_action"];
      if (changes.includes(command)) sent.push({command, args});
    } catch (error) {}
    return post.call(this, message);
  };
)";

class GitCommitWindow : public GitTabWindow {
 protected:
  std::string head(const fs::path& repo) { return git(repo, {"rev-parse", "HEAD"}); }
  std::string head() { return head(world_.repo); }
  static std::string short_id(const std::string& sha, std::size_t length = 7) { return sha.substr(0, length); }

  void open_stream_tab() {
    click_on(".tabs [role=tab]", "Stream", "has");
    find("form.composer", "", "any");
  }

  // Sets the uncommitted row's check box to `on`, as a click does.
  void check(const std::string& key, bool on) {
    const std::string label = "Commit " + key;
    const std::string css = ".git-tab section.uncommitted input[type=checkbox][aria-label=\"" + label + "\"]";
    find(css, "", "any", kSeen);
    if (session_->script(kChecked, json::array({label})) != json(on)) click_on(css);
    for (auto until = std::chrono::steady_clock::now() + 10s; session_->script(kChecked, json::array({label})) != json(on);) {
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error(label + " never became " + (on ? "checked" : "unchecked"));
      std::this_thread::sleep_for(100ms);
    }
  }

  // Replaces the commit message with `text`.
  void write_message(const std::string& text) {
    until_fresh([&] {
      const std::string box = field("Commit message");
      empty(box);
      session_->type(box, text);
    });
  }

  void press_form_button(const std::string& name) { click_on(".git-tab form.commit-form button[type=submit]", name, "name"); }

  // Commits what is checked with `message` from the form whose button says
  // `button`, and answers the new commit, read once the notice names it.
  std::string commit_in_window(const std::string& message, const std::string& button, int files) {
    const std::string before = head();
    const std::string committed = "Committed " + std::to_string(files) + (files == 1 ? " file" : " files") + " as ";
    write_message(message);
    press_form_button(button);
    // The notice of an earlier commit goes as soon as the tab reads the new HEAD.
    wait_for_count(".git-tab .undo-notice", " as " + short_id(before) + ".", 0, kSeen);
    find(".git-tab .undo-notice", committed, "has", kSeen);
    const std::string made = head();
    find(".git-tab .undo-notice", committed + short_id(made) + ".", "has");
    return made;
  }

  // The agent's turn, the `turn`th of the stream, writes `file`, and the Git tab lists it.
  void agent_writes(const std::string& file, const std::string& content, int turn) {
    if (count(".git-tab") > 0) open_stream_tab();
    ask("write " + file + " " + content, turn);
    open_git_tab();
    read_again();
    find(".git-tab section.uncommitted .git-row", fs::path(file).filename().string(), "has", kSeen);
  }

  void mark_sent() { session_->script(kMarkSent); }
  // Those commands since the page was marked, with their arguments.
  json sent() { return session_->script("return window.__qvSent ?? null;"); }

  // Until the tab's actions can be pressed again: the one pressed has answered.
  void wait_until_idle() {
    find(".git-tab button.menu-button", "More for the uncommitted changes", "name", kSeen);
  }

  // Until the branch watcher has made a whole pass at the checkout that began
  // after this call, so that whatever it would record of the work so far is
  // recorded. Passes run one after another, and each tells the window of a
  // change it saw once it is done: the second told after a change of the test
  // began after the first had ended, which was after this call.
  void whole_watcher_pass() {
    mark_page();
    for (int round = 0; round < 2; ++round) {
      const int heard = marks()["heard"].get<int>();
      write_file(world_.repo / ".looks" / std::to_string(round), "looked\n");
      for (auto until = std::chrono::steady_clock::now() + kSeen; marks()["heard"].get<int>() == heard;) {
        if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("the watcher never looked again");
        std::this_thread::sleep_for(100ms);
      }
    }
  }

  // What git said last, unfolded.
  void open_output() {
    if (session_->script("return document.querySelector('.git-tab details.git-output')?.open ?? null;") != json(true)) {
      click_on(".git-tab details.git-output summary", "What git said last", "has");
    }
  }

  // The streams of the stopped program, by title.
  StreamRecords recorded(const std::string& title) {
    const auto log = testing::stopped_log(data_, title);
    StreamRecords stream;
    for (const qv_model::Event* event : log.ordered()) {
      const qv_model::Kind& kind = event->header().kind;
      if (kind == qv_model::KnownKind::commit_observed) {
        if (auto commit = qv_log::decoded<qv_model::CommitObserved>(log, *event)) stream.commits.push_back(*commit);
      } else if (kind == qv_model::KnownKind::rewrite) {
        if (auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event)) stream.rewrites.push_back(*rewrite);
      }
    }
    return stream;
  }
};

// Each a suite of its own, so that each has the time limit of one.
class GitCommitFiles : public GitCommitWindow {};
class GitCommitRepos : public GitCommitWindow {
 protected:
  // The checkout records the submodule lib, checked out on no branch.
  void before_start() override {
    add_lib();
    git(world_.repo / "lib", {"checkout", "-q", "--detach"});
    give_origin();
  }
};
class GitAmend : public GitCommitWindow {};
class GitSquash : public GitCommitWindow {
 protected:
  void before_start() override { give_origin(); }
};

// A new machine's git: no name or email in HOME, and none made up from the
// host's name, which git would do where the host's name has a domain.
class GitNoIdentity : public GitCommitWindow {
 protected:
  void before_start() override {
    fs::remove(world_.home.path() / ".gitconfig");
    ::setenv("GIT_CONFIG_COUNT", "1", 1);
    ::setenv("GIT_CONFIG_KEY_0", "user.useConfigOnly", 1);
    ::setenv("GIT_CONFIG_VALUE_0", "true", 1);
    ::unsetenv("EMAIL");
  }
  void TearDown() override {
    GitCommitWindow::TearDown();
    for (const char* name : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0"}) ::unsetenv(name);
  }
};

TEST_F(GitNoIdentity, CommitSaysHowToGiveGitANameKeepsTheMessageAndWorksOnceGitHasOne) {
  open_checkout_and_start("A new machine");
  const std::string start = head();
  agent_writes("notes.txt", "the first notes", 1);
  write_message("Keep the first notes");
  press_form_button("Commit 1 file");
  find("main .error[role=alert]", "Git does not know your name and email yet. Set them with `git config --global user.name \"Your Name\"`", "has", kSeen);
  wait_until_idle();
  EXPECT_EQ(head(), start);
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "?? notes.txt");
  const json box{{"element-6066-11e4-a52e-4f735466cecf", field("Commit message")}};
  EXPECT_EQ(session_->script(kMessageBox, json::array({box}))["value"], "Keep the first notes");

  // Set in a terminal, as the message says; the same button works, with no restart.
  git(world_.repo, {"config", "--global", "user.name", "New Comer"});
  git(world_.repo, {"config", "--global", "user.email", "new@example.test"});
  press_form_button("Commit 1 file");
  find(".git-tab .undo-notice", "Committed 1 file as ", "has", kSeen);
  EXPECT_EQ(git(world_.repo, {"log", "-1", "--format=%an <%ae> %s"}), "New Comer <new@example.test> Keep the first notes");
  EXPECT_EQ(git(world_.repo, {"rev-parse", "HEAD~1"}), start);
}

TEST_F(GitCommitFiles, TwoOfThreeChangedFilesAreCommittedRecordedAndUndone) {
  open_checkout_and_start("Files");
  const std::string start = head();
  ask("write parser.txt parse the input", 1);
  agent_writes("lexer.txt", "split the words", 2);
  write_file(world_.repo / "README.md", "hello\nedited in a terminal\n");
  read_again();
  find(".git-tab section.uncommitted .git-row", "README.md", "has", kSeen);
  find(".git-tab section.uncommitted .git-row", "parser.txt", "has", kSeen);
  check("README.md", false);
  const std::string made = commit_in_window("Read the words", "Commit 2 of 3 files", 2);
  EXPECT_EQ(git(world_.repo, {"show", "--name-only", "--format=%s", "HEAD"}), "Read the words\n\nlexer.txt\nparser.txt");
  EXPECT_EQ(git(world_.repo, {"rev-parse", "HEAD~1"}), start);
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), " M README.md");
  find(".git-tab ol.git-commits .git-commit .subject", "Read the words", "has", kSeen);
  wait_for_count(".git-tab section.uncommitted .git-row", "parser.txt", 0, kSeen);
  shoot_part("git-commit.png", {".git-tab .undo-notice", ".git-tab section.uncommitted", ".git-tab ol.git-commits"});

  // The stream has the commit: "By commit" lists it, and so does the History tab.
  open_stream_tab();
  until_fresh([&] { session_->click(find(".review-bar button", "What lands", "name", kSeen)); });
  until_fresh([&] { session_->click(find(".scope-tabs [role=tab]", "By commit", "has", kSeen)); });
  find(".step-rail .step .step-head", "Commit " + short_id(made), "has", kSeen);
  wait_for_count(".step-rail .step .step-head", "Commit ", 1, kSeen);
  find(".step-rail .step .step-head", "Read the words", "has");
  find(".step-rail .file-name", "parser.txt", "has");
  find(".step-rail .file-name", "lexer.txt", "has");
  session_->click(button("Close (Esc)"));
  wait_for_count(".diff-panel", "", 0);
  session_->click(button("History"));
  find(".history-commit", "Read the words", "has", kSeen);

  // Undo puts the branch back where it was and leaves the three changes in the checkout.
  open_git_tab();
  click_on(".git-tab .undo-notice button", "Undo", "name");
  wait_for_count(".git-tab .undo-notice", "Committed", 0, kSeen);
  find(".git-tab section.uncommitted .git-row", "parser.txt", "has", kSeen);
  find(".git-tab section.uncommitted .git-row", "lexer.txt", "has", kSeen);
  wait_for_count(".git-tab ol.git-commits .git-commit .subject", "Read the words", 0, kSeen);
  EXPECT_EQ(head(), start);
  EXPECT_EQ(qv_testing::read_file(world_.repo / "parser.txt"), "parse the input");
  EXPECT_EQ(qv_testing::read_file(world_.repo / "lexer.txt"), "split the words");
  EXPECT_EQ(qv_testing::read_file(world_.repo / "README.md"), "hello\nedited in a terminal\n");
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain", "--untracked-files=all"}), " M README.md\n?? lexer.txt\n?? parser.txt");
  whole_watcher_pass();
  stop_program();

  // The commit is recorded once as the stream's, and the watcher saw it go with the undo.
  const StreamRecords files = recorded("Files");
  EXPECT_EQ(described(files.commits), (std::vector<std::string>{"created " + made + " on files", "dropped " + made + " on files"}));
  EXPECT_EQ(files.commits.front().subject, "Read the words");
  EXPECT_TRUE(files.rewrites.empty()) << described(files.rewrites);
}

TEST_F(GitCommitRepos, ASubmoduleOnNoBranchIsCommittedOnTheNamedBranchThenTheTopLevel) {
  open_checkout_and_start("Repos");
  ask("write top.txt the top level", 1);
  agent_writes("lib/lib.txt", "lib one\\nlib two", 2);
  find(".git-tab section.uncommitted .git-row.submodule", "submodule · no branch", "has", kSeen);
  find(".git-tab section.uncommitted .git-row", "top.txt", "has", kSeen);
  find(".git-tab form.commit-form .across label", "Branch for lib, on no branch", "has", kSeen);
  type("Branch for lib, on no branch", "lib-work");
  write_message("Grow lib and the top");
  find(".git-tab form.commit-form button[type=submit]", "Commit in 2 repositories", "name");
  shoot_part("git-commit-repos-form.png", {".git-tab section.uncommitted"});
  press_form_button("Commit in 2 repositories");

  open_output();
  find(".git-tab details.git-output pre", " in the top level", "has", kSeen);
  const fs::path lib = world_.repo / "lib";
  const std::string lib_head = head(lib);
  const std::string top_head = head();
  EXPECT_EQ(git(world_.repo, {"show", "-s", "--format=%s", "HEAD~1"}), "Add lib");
  find(".git-tab details.git-output pre", "Committed " + short_id(lib_head, 10) + " in lib", "has");
  find(".git-tab details.git-output pre", "Committed " + short_id(top_head, 10) + " in the top level", "has");
  EXPECT_EQ(session_->script("return document.querySelector('.git-tab details.git-output pre').textContent;"),
            "Committed " + short_id(lib_head, 10) + " in lib\nCommitted " + short_id(top_head, 10) + " in the top level");
  // lib is on the branch it was given, and the top level's commit records lib's new commit.
  EXPECT_EQ(git(lib, {"branch", "--show-current"}), "lib-work");
  EXPECT_EQ(git(lib, {"show", "--name-only", "--format=%s", "HEAD"}), "Grow lib and the top\n\nlib.txt");
  EXPECT_EQ(git(world_.repo, {"rev-parse", "HEAD:lib"}), lib_head);
  EXPECT_EQ(git(world_.repo, {"show", "--name-only", "--format=%s", "HEAD"}), "Grow lib and the top\n\nlib\ntop.txt");
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
  wait_for_count(".git-tab section.uncommitted .git-row", "top.txt", 0, kSeen);
  find(".git-tab ol.git-commits .git-commit .subject", "Grow lib and the top", "has", kSeen);
  shoot_part("git-commit-repos.png", {".git-tab details.git-output", ".git-tab ol.git-commits"});
  whole_watcher_pass();
  stop_program();

  // Both commits are the stream's, each once, lib's first.
  EXPECT_EQ(described(recorded("Repos").commits),
            (std::vector<std::string>{"created " + lib_head + " in lib on lib-work", "created " + top_head + " on repos"}));
}

TEST_F(GitAmend, TheLastCommitLosesAFileGainsOneIsRewordedAndComesBackWithUndo) {
  open_checkout_and_start("Amender");
  ask("write a.txt first letter", 1);
  agent_writes("b.txt", "second letter", 2);
  find(".git-tab section.uncommitted .git-row", "a.txt", "has");
  const std::string first = commit_in_window("Write a and b", "Commit 2 files", 2);
  find(".git-tab ol.git-commits .git-commit .subject", "Write a and b", "has", kSeen);

  agent_writes("c.txt", "third letter", 3);

  // The last commit: b.txt out, c.txt in, and a new message.
  click_on(".git-tab .mode-switch label", "Change the last commit", "has");
  find(".git-tab .amend-plan", "Changing " + short_id(first), "has", kSeen);
  find(".git-tab .amend-plan li", "b.txt", "has");
  click_on(".git-tab .amend-plan ul:first-of-type li:nth-child(2) button", "Take out", "name");
  find(".git-tab .amend-plan li.out", "b.txt", "has");
  check("c.txt", true);
  find(".git-tab .amend-plan li", "c.txtgoes in", "has");
  write_message("Write a and c");
  const std::string what = "Change " + short_id(first) + ": add 1 file, take out 1 file, new message";
  find(".git-tab form.commit-form button[type=submit]", what, "name");
  shoot_part("git-amend-plan.png", {".git-tab section.uncommitted"});
  mark_sent();
  press_form_button(what);
  find(".git-tab .undo-notice", "Changed " + short_id(first) + ": add 1 file, take out 1 file, new message.", "has", kSeen);
  const std::string amended = head();
  ASSERT_NE(amended, first);
  EXPECT_EQ(git(world_.repo, {"show", "--name-only", "--format=%s", "HEAD"}), "Write a and c\n\na.txt\nc.txt");
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "?? b.txt");
  find(".git-tab ol.git-commits .git-commit .subject", "Write a and c", "has", kSeen);
  find(".git-tab section.uncommitted .git-row", "b.txt", "has", kSeen);
  shoot_part("git-amend.png", {".git-tab .undo-notice", ".git-tab section.uncommitted", ".git-tab ol.git-commits"});

  // Undo gives the branch its commit back.
  click_on(".git-tab .undo-notice button", "Undo", "name");
  wait_for_count(".git-tab .undo-notice", "Changed ", 0, kSeen);
  wait_until_idle();
  find(".git-tab ol.git-commits .git-commit .subject", "Write a and b", "has", kSeen);
  EXPECT_EQ(head(), first);
  const json undone = json{{"command", "git_undo_amend"},
                           {"args", {{"workspace", world_.repo.string()}, {"amended", amended}, {"was", first}}}};
  const json commands = sent();
  ASSERT_TRUE(commands.is_array()) << "the page was loaded anew";
  ASSERT_EQ(commands.size(), 2u) << commands.dump();
  EXPECT_EQ(commands[0]["command"], "git_amend");
  EXPECT_EQ(commands[1], undone);
  EXPECT_EQ(qv_testing::read_file(world_.repo / "c.txt"), "third letter");
  whole_watcher_pass();
  stop_program();

  // Both rewrites are the stream's, each once: the amend, then its undo.
  const StreamRecords amender = recorded("Amender");
  ASSERT_EQ(amender.rewrites.size(), 2u) << described(amender.rewrites);
  EXPECT_EQ(amender.rewrites[0].cause, "amend");
  EXPECT_EQ(amender.rewrites[0].old, std::vector<std::string>{first});
  EXPECT_EQ(amender.rewrites[0].new_, amended);
  EXPECT_EQ(amender.rewrites[1].cause, "amend");
  EXPECT_EQ(amender.rewrites[1].old, std::vector<std::string>{amended});
  EXPECT_EQ(amender.rewrites[1].new_, first);
}

TEST_F(GitSquash, ThreeCommitsOfTwoStreamsBecomeOneRecordedOnceOnTheBranchThatLostThem) {
  // First's two commits are made in the window.
  open_checkout_and_start("First");
  agent_writes("one.txt", "one", 1);
  const std::string one = commit_in_window("Add one", "Commit 1 file", 1);
  agent_writes("two.txt", "two", 2);
  const std::string two = commit_in_window("Add two", "Commit 1 file", 1);
  find(".git-tab ol.git-commits .git-commit .subject", "Add two", "has", kSeen);

  // Second goes on from First's branch, and its agent commits in its turn; the watcher records it.
  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  until_fresh([&] { session_->click(find(".dialog.new-stream button[aria-label='Start from']", "", "any")); });
  type("Find: Start from", "first");
  until_fresh([&] { session_->click(find(".branch-card li[role=option]", "first", "has")); });
  find(".dialog.new-stream button[aria-label='Start from']", "first", "has");
  start_on_new_branch("Second");
  const fs::path script = home() / "commit.sh";
  write_file(script, "#!/bin/sh\nprintf 'three\\n' > three.txt && git add three.txt && git commit -q -m 'Add three'\n");
  ask("background sh " + script.string(), 1);
  find(".entry", "Add three", "has", kSeen);
  const std::string three = head();
  EXPECT_EQ(git(world_.repo, {"log", "--format=%s", "origin/main..HEAD"}), "Add three\nAdd two\nAdd one");

  // The branch's three commits become one, with the message the form offers.
  open_git_tab();
  read_again();
  find(".git-tab ol.git-commits .git-commit .subject", "Add three", "has", kSeen);
  click_on(".git-tab .git-marker.target button", "Squash 3 commits…", "name");
  const std::string draft = session_->script(
      "return document.querySelector('.git-tab .squash-form textarea[aria-label=\"Message of the squashed commit\"]').value;");
  EXPECT_TRUE(draft.starts_with("Add one")) << draft;
  click_on(".git-tab .squash-form button[type=submit]", "Squash 3 commits", "name");
  find(".git-tab .undo-notice", "Squashed 3 commits into ", "has", kSeen);
  const std::string squashed = head();
  find(".git-tab .undo-notice", "Squashed 3 commits into " + short_id(squashed, 7) + ".", "has", kSeen);
  open_output();
  find(".git-tab details.git-output pre", "Squashed into " + short_id(squashed, 10) + ".", "has", kSeen);
  EXPECT_EQ(git(world_.repo, {"rev-parse", "HEAD~1"}), git(world_.repo, {"rev-parse", "origin/main"}));
  EXPECT_EQ(git(world_.repo, {"show", "--name-only", "--format=%B", "HEAD"}), draft + "\n\none.txt\nthree.txt\ntwo.txt");
  wait_for_count(".git-tab ol.git-commits .git-commit", "", 1, kSeen);
  shoot_part("git-squash.png", {".git-tab .undo-notice", ".git-tab ol.git-commits", ".git-tab details.git-output"});
  whole_watcher_pass();
  stop_program();

  // Second's branch lost its three commits to the squash: it records that once,
  // and nothing more. First's own branch still holds its two, so its record stays as it was.
  EXPECT_EQ(git(world_.repo, {"rev-parse", "first"}), two);
  const StreamRecords second = recorded("Second");
  ASSERT_EQ(second.rewrites.size(), 1u) << described(second.rewrites);
  EXPECT_EQ(second.rewrites[0].cause, "squash");
  EXPECT_EQ(second.rewrites[0].new_, squashed);
  EXPECT_EQ(second.rewrites[0].old, (std::vector<std::string>{one, two, three}));
  const StreamRecords first = recorded("First");
  EXPECT_TRUE(first.rewrites.empty()) << described(first.rewrites);
  EXPECT_EQ(described(first.commits), (std::vector<std::string>{"created " + one + " on first", "created " + two + " on first"}));
}

}  // namespace
}  // namespace quorvell
