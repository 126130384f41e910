// The branch watcher in the running program: a stream's commits, made with git
// in the checkout as a terminal makes them, reach its review bar, the diff
// viewer's "By commit", the History tab and the check's gate; its amend,
// rebase and squash are recorded as rewrites, and a later stream asks why a
// line of the squashed commit reads as it does; a checkout too big to watch
// says that its changes show late, and shows them when the user looks. The
// test only drives git and the window, then waits for what the watcher's own
// passes show.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_window.hpp"
#include "stopped_store.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;
using qv_testing::write_file;

// The watcher looks every three seconds; a pass on a loaded machine with
// sanitizers, and the page's reload after it, may take many times that.
constexpr auto kSeen = 90s;

const std::string kPolicy = "[[check]]\nname = \"tests\"\nrun = \"manual\"\n"
                            "instructions = 'fake verdict pass \"all green\".'\n";

class Tracking : public testing::ProgramWindow {
 protected:
  // The project lives behind a bare origin whose main holds the policy; the
  // checkout the window opens and the teammate's are clones of it.
  void before_start() override {
    write_file(world_.repo / ".quorvell" / "policy.toml", kPolicy);
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "Check the tests"});
    origin_ = world_.home.path() / "remotes" / "work.git";
    git(world_.home.path(), {"clone", "-q", "--bare", world_.repo.string(), origin_.string()});
    fs::remove_all(world_.repo);
    git(world_.home.path(), {"clone", "-q", origin_.string(), world_.repo.string()});
    teammate_ = fs::canonical(world_.home.path()) / "teammate";
    git(world_.home.path(), {"clone", "-q", origin_.string(), teammate_.string()});
  }

  std::string card(const std::string& path) { return ".file-card[aria-label=\"" + path + "\"]"; }

  // The gutter's buttons show under the pointer or once focused, as a keyboard reaches them.
  void press_in_gutter(const std::string& name, const std::string& path) {
    std::string gutter = button(name, card(path));
    session_->script("arguments[0].focus();", json::array({json{{"element-6066-11e4-a52e-4f735466cecf", gutter}}}));
    session_->click(gutter);
  }

  std::string head() { return git(world_.repo, {"rev-parse", "HEAD"}); }
  static std::string shown(const std::string& sha) { return "Commit " + sha.substr(0, 7); }

  // Commits everything the turns left, as a terminal would.
  void commit(const std::string& message) {
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", message});
  }

  // Picks a scope of the open diff viewer.
  void scope(const std::string& name) {
    until_fresh([&] { session_->click(find(".scope-tabs [role=tab]", name, "has", kSeen)); });
  }

  // Until "By commit" lists exactly `commits`, by their short ids, newest work last.
  void wait_for_commits(const std::vector<std::string>& commits) {
    for (const std::string& sha : commits) find(".step-rail .step .step-head", shown(sha), "has", kSeen);
    wait_for_count(".step-rail .step .step-head", "Commit ", static_cast<int>(commits.size()), kSeen);
  }

  // Opens the stream's "What lands" and turns to "By commit".
  void open_by_commit() {
    until_fresh([&] { session_->click(find(".review-bar button", "What lands", "name", kSeen)); });
    scope("By commit");
  }

  // Opens the review bar's checklist unless it is open already.
  void open_checklist() {
    until_fresh([&] {
      std::string toggle = find(".review-bar .fold-toggle", "", "any", kSeen);
      json element{{"element-6066-11e4-a52e-4f735466cecf", toggle}};
      if (session_->script("return arguments[0].getAttribute('aria-expanded');", json::array({element})) != "true") {
        session_->click(toggle);
      }
    });
    find(".review-bar .checklist", "", "any");
  }

  void close_viewer() {
    session_->click(button("Close (Esc)"));
    wait_for_count(".diff-panel", "", 0);
  }

  // The causes of the rewrites a stream recorded, oldest first, read from the
  // store of the stopped program.
  std::vector<std::string> recorded_causes(const std::string& title) {
    const auto log = testing::stopped_log(data_, title);
    std::vector<std::string> causes;
    for (const auto* event : log.ordered_of(qv_model::KnownKind::rewrite)) {
      auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event);
      causes.push_back(rewrite ? rewrite->cause : "undecodable");
    }
    return causes;
  }

  fs::path origin_;
  fs::path teammate_;
};

// A suite of its own, so that it has the time limit of one to itself.
class TrackingRewrites : public Tracking {};

TEST_F(Tracking, CommitsMadeInATerminalReachTheReviewBarTheViewerTheHistoryAndTheCheck) {
  open_checkout_and_start("Parser");
  ask("write parser.txt parse the input\\nbuild the tree", 1);
  ask("write lexer.txt split the words", 2);
  commit("Parse the input");
  const std::string first = head();

  // The watcher's pass records the branch's head: the review bar offers what lands, with the check due.
  find(".review-bar button", "What lands", "name", kSeen);
  open_checklist();
  find(".review-bar .head-line", "Reviewing parser at " + first.substr(0, 10) + " → origin/main", "has", kSeen);
  find(".review-bar .gate.waiting", "tests", "has");
  find(".review-bar .checks", "not run", "has");
  save_screenshot("tracking-head.png");

  // "By commit" lists the commit with its two files.
  open_by_commit();
  wait_for_commits({first});
  find(".step-rail .step .step-head", "Parse the input", "has");
  find(".step-rail", "2 files", "has");
  find(".step-rail .file-name", "parser.txt", "has");
  find(".step-rail .file-name", "lexer.txt", "has");
  save_screenshot("tracking-by-commit.png");
  close_viewer();

  // The check's run button starts the check turn, and the verdict it reports passes the gate.
  open_checklist();
  until_fresh([&] { session_->click(button("Run now", ".review-bar .checks")); });
  session_->click(button("Allow", ".dialog.permission"));
  find(".review-bar .gate.pass", "tests", "has", kSeen);
  find(".review-bar .checks", "passed", "has");
  find(".review-bar .checks", "all green", "has");
  save_screenshot("tracking-check-passed.png");

  // The History tab knows which stream made the commit; one commit is a row
  // of its own with the stream's badge, as only a run of two folds into a group.
  session_->click(button("History"));
  find(".history-commit", "Parse the input", "has", kSeen);
  find(".history-commit .stream-badge", "◆ Parser", "has", kSeen);
  save_screenshot("tracking-history.png");
}

TEST_F(TrackingRewrites, AnAmendARebaseAndASquashAreRecordedAndTheSquashedLineNamesItsTurn) {
  open_checkout_and_start("Parser");
  ask("write parser.txt parse the input\\nbuild the tree", 1);
  ask("write lexer.txt split the words", 2);
  commit("Parse the input");
  open_by_commit();
  wait_for_commits({head()});

  // Amended with new content and a reworded message.
  write_file(world_.repo / "parser.txt", "parse the input\nbuild the tree\nname the nodes\n");
  git(world_.repo, {"commit", "-q", "-a", "--amend", "-m", "Parse the input into a tree"});
  const std::string amended = head();
  wait_for_commits({amended});
  find(".step-rail .step .step-head", "Parse the input into a tree", "has");
  wait_for_count(".entry", "Amended into " + amended.substr(0, 7), 1, kSeen);

  // The teammate's commit reaches main; the branch is rebased onto it.
  write_file(teammate_ / "CONTRIBUTING.md", "Be kind.\n");
  git(teammate_, {"add", "-A"});
  git(teammate_, {"commit", "-q", "-m", "Ask for kindness"});
  git(teammate_, {"push", "-q", "origin", "main"});
  git(world_.repo, {"fetch", "-q", "origin"});
  git(world_.repo, {"rebase", "-q", "origin/main"});
  const std::string rebased = head();
  ASSERT_NE(rebased, amended);
  wait_for_commits({rebased});
  wait_for_count(".entry", "Rebased into " + rebased.substr(0, 7), 1, kSeen);

  // A second commit from a third turn, then the two squashed into one.
  close_viewer();
  ask("write tree.txt leaves and branches", 3);
  commit("Grow the tree");
  const std::string second = head();
  open_by_commit();
  wait_for_commits({rebased, second});
  // The branch moves once, from the two commits to the one: a reset and a
  // commit move it twice, and a watcher that looks between the two rightly
  // sees the commits dropped and a new one made.
  const std::string squashed = git(world_.repo, {"commit-tree", "-p", "origin/main", "-m", "Parse the input into a tree of words",
                                                 "HEAD^{tree}"});
  git(world_.repo, {"reset", "-q", "--soft", squashed});
  ASSERT_EQ(head(), squashed);
  wait_for_commits({squashed});
  find(".step-rail .step .step-head", "Parse the input into a tree of words", "has");
  wait_for_count(".entry", "Squashed 2 commits into " + squashed.substr(0, 7), 1, kSeen);
  save_screenshot("tracking-squashed.png");
  close_viewer();

  // The squashed commit reaches main, and a later stream changes the parser's notes.
  git(world_.repo, {"push", "-q", "origin", "HEAD:main"});
  git(world_.repo, {"fetch", "-q", "origin"});
  find(".stream-item", "Parser", "has");
  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  start_on_new_branch("Notes");
  ask("write parser.txt parse the input\\nbuild the tree\\nname the nodes\\nprint it", 1);
  session_->click(button("All changes"));
  find(card("parser.txt"), "print it", "has");

  // Its second line came with the squashed commit: the card names Parser, the turn's prompt with it.
  until_fresh([&] { press_in_gutter("Why is line 2 like this?", "parser.txt"); });
  const std::string why = card("parser.txt") + " [aria-label=\"Why this line\"]";
  find(why, "Parse the input into a tree of words", "has", kSeen);
  find(why + " button", "◆ Parser", "has");
  find(why + " .why-asked", "Asked: write tree.txt leaves and branches", "has");
  save_screenshot("tracking-why-line.png");
  stop_program();

  EXPECT_EQ(recorded_causes("Parser"), (std::vector<std::string>{"amend", "rebase", "squash"}));
}

// A checkout of more folders than the watcher watches: the folders at the top
// are watched, those at the bottom are not. Its Changes panel says once that
// changes made outside show late; an edit where no watch hears shows once the
// user comes back to the window, and one that git adds shows as the index moves.
class TrackingTooBigToWatch : public testing::ProgramWindow {
 protected:
  void before_start() override {
    // 20,000 folders side by side under "wide", and one file below one of them,
    // at a depth the watcher's level-by-level watches never reach.
    for (int at = 0; at < 20'000; ++at) fs::create_directories(world_.repo / "wide" / std::to_string(at));
    write_file(deep_ / "kept.txt", "kept\n");
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "A file deep down"});
  }

  const fs::path deep_ = world_.repo / "wide" / "0" / "deep";
};

TEST_F(TrackingTooBigToWatch, ItsChangesShowLateWithANoteOnceWhenTheUserComesBackOrTheIndexMoves) {
  open_checkout_and_start("Big checkout");
  const std::string note = ".changes-panel .changes-late";
  find(note, "Changes made outside Quorvell show here late, since ", "has", kSeen);
  EXPECT_EQ(count(note), 1);
  save_screenshot("too-big-to-watch.png", find(".changes-panel", "", "any"));

  // An edit where no watch hears it is read when the window is come back to, as from an editor.
  write_file(deep_ / "kept.txt", "edited elsewhere\n");
  session_->script("window.dispatchEvent(new FocusEvent('focus'));");
  find(".changes-panel .tree-row", "kept.txt", "has", kSeen);

  // A file git adds in a terminal moves the index, which the watcher hears.
  write_file(deep_ / "added.txt", "added\n");
  git(world_.repo, {"add", "--", (deep_ / "added.txt").string()});
  find(".changes-panel .tree-row", "added.txt", "has", kSeen);
  EXPECT_EQ(count(note), 1) << "said once";
}

}  // namespace
}  // namespace quorvell
