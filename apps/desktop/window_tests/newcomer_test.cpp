// A new user's first hour in the real window under Xvfb: a project whose
// checkout holds a submodule, both behind origins on this disk; two streams on
// two branches, one in the checkout and one in a new checkout the scripted
// agent clones, each writing inside the submodule; the agent committing as its
// turn ends; an agent that fails before its session starts; Esc on a
// permission question; a branch name git refuses. A picture of each, the work
// still in git afterwards, and the window never once given over to the error page.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "program_window.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

// Marks the page once, then notes the first error page or failed panel that
// any change of the page shows; a page loaded again loses the mark.
constexpr const char* kWatch = R"(
  if (window.__qvWatch) return;
  window.__qvWatch = {crashed: null};
  const look = () => {
    const shown = document.querySelector(".crashed, .panel-crashed");
    if (shown && window.__qvWatch.crashed === null) window.__qvWatch.crashed = shown.innerText.slice(0, 2000) || "no text";
  };
  new MutationObserver(look).observe(document.documentElement, {childList: true, subtree: true});
  look();
)";
constexpr const char* kCrashed = R"(
  return window.__qvWatch ? window.__qvWatch.crashed : "the page was loaded anew, so it was replaced meanwhile";
)";

// How the prompt was kept once the agent failed: "transcript" (shown with
// "Send it again"), "box" (back in the message box), or null while the turn
// has not ended with `failure` shown or the prompt is nowhere.
constexpr const char* kKept = R"(
  const [prompt, failure] = arguments;
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  const shown = (el) => el.getClientRects().length > 0;
  const buttons = [...document.querySelectorAll("button")].filter(shown);
  if (buttons.some((b) => words(b.textContent) === "Stop agent")) return null;
  if (!document.body.textContent.includes(failure)) return null;
  const again = (entry) => [...entry.querySelectorAll("button")].some((b) => shown(b) && words(b.textContent) === "Send it again");
  if ([...document.querySelectorAll(".entry")].some((e) => words(e.textContent).includes(prompt) && again(e))) return "transcript";
  if (document.querySelector("form.composer textarea")?.value === prompt) return "box";
  return null;
)";

constexpr const char* kStartDisabled = R"(
  const start = [...document.querySelectorAll(".dialog.new-stream button")].find((b) => b.textContent.trim() === "Start stream");
  return !!start && start.disabled;
)";

class NewcomerWindow : public testing::ProgramWindow {
 protected:
  // The failing agent is the user's own, so that test runs the program with
  // the agents a user has rather than its test agent alone.
  static bool with_own_agents() {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).starts_with("AnOwnAgent");
  }

  void before_start() override {
    // The submodule's origin is a folder, which git clones only where the file
    // protocol is allowed: in the agent's clone, as in the test's own git.
    ::setenv("GIT_CONFIG_COUNT", "1", 1);
    ::setenv("GIT_CONFIG_KEY_0", "protocol.file.allow", 1);
    ::setenv("GIT_CONFIG_VALUE_0", "always", 1);
    if (with_own_agents()) {
      ::unsetenv("QUORVELL_AGENT");
      ::setenv("QUORVELL_SUMMARIES", "off", 1);  // it would start a real agent
    }
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    for (const char* name : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0", "QUORVELL_SUMMARIES"}) {
      ::unsetenv(name);
    }
  }

  // The checkout "work" holds the repository "lib" as its submodule
  // vendor/lib, and both live behind bare origins on this disk.
  void make_project() {
    const fs::path remotes = world_.home.path() / "remotes";
    const fs::path lib = world_.home.path() / "lib";
    fs::create_directories(lib);
    git(lib, {"init", "-q", "-b", "main"});
    write_file(lib / "index.js", "export {};\n");
    git(lib, {"add", "-A"});
    git(lib, {"commit", "-q", "-m", "lib"});
    git(world_.home.path(), {"clone", "-q", "--bare", lib.string(), (remotes / "lib.git").string()});
    git(world_.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", (remotes / "lib.git").string(), "vendor/lib"});
    git(world_.repo, {"commit", "-q", "-m", "vendor lib"});
    git(world_.home.path(), {"clone", "-q", "--bare", world_.repo.string(), (remotes / "work.git").string()});
    git(world_.repo, {"remote", "add", "origin", (remotes / "work.git").string()});
    git(world_.repo, {"fetch", "-q", "origin"});
    git(world_.repo, {"branch", "-q", "--set-upstream-to", "origin/main"});
  }

  // Opens the checkout from the sidebar, watching the page from then on, and
  // opens the new-stream dialog there.
  void open_checkout_and_new_stream() {
    type("Path to a git checkout", world_.repo.string());
    session_->click(button("Open"));
    find(".checkout-picker .git-summary", "", "any");
    session_->script(kWatch);
    session_->click(button("New stream…"));
    find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  }
  void start_first_stream(const std::string& title) {
    open_checkout_and_new_stream();
    start_on_new_branch(title);
  }

  // The window as the user sees it now, after checking that it was never
  // replaced by the error page, nor any panel by its error, since it opened.
  void shot(const std::string& name) {
    json crashed = session_->script(kCrashed);
    EXPECT_TRUE(crashed.is_null()) << "before " << name << ": " << crashed.dump();
    save_screenshot(name);
  }

  // Until `path` exists, as a file the agent's command leaves once it is done.
  std::string wait_for_file(const fs::path& path) {
    for (auto until = std::chrono::steady_clock::now() + 60s; !fs::exists(path);) {
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error(path.string() + " never came");
      std::this_thread::sleep_for(100ms);
    }
    return read_file(path);
  }
};

// The way a user works, in two suites so that each keeps within its time on a loaded machine.
class Newcomer : public NewcomerWindow {};
class NewcomerMishaps : public NewcomerWindow {};

TEST_F(Newcomer, WorksInsideTheSubmoduleInTwoStreamsOnTwoBranches) {
  make_project();
  const fs::path second = fs::canonical(world_.home.path()) / "Quorvell" / "work-ui";
  start_first_stream("Math");
  ask("write vendor/lib/index.js export const math = 1;", 1);
  find(".entry.answer", "write completed", "has");
  // The Changes panel lists the submodule with its change, beside the stream's page.
  find(".changes-panel .tree-row", "vendor/lib", "has");
  shot("newcomer-submodule-change.png");

  // The second stream on a branch of its own, in a checkout the agent clones with its submodule.
  start_in_new_checkout(second, "feature/ui", "UI", "newcomer-new-checkout-dialog.png");
  find(".stream-header", "UI", "has");
  wait_for_count(".entry.turn-end", "", 1);
  find(".stream-header", "feature/ui", "has");
  ask("write vendor/lib/index.js export const ui = 1;", 2);
  find(".changes-panel .tree-row", "vendor/lib", "has");
  shot("newcomer-second-stream.png");
  show("Math");
  find(".changes-panel .tree-row", "vendor/lib", "has");
  shot("newcomer-first-stream-again.png");
  stop_program();

  EXPECT_EQ(git(world_.repo, {"branch", "--show-current"}), "math");
  EXPECT_EQ(read_file(world_.repo / "vendor/lib/index.js"), "export const math = 1;");
  EXPECT_EQ(git(second, {"branch", "--show-current"}), "feature/ui");
  EXPECT_EQ(read_file(second / "vendor/lib/index.js"), "export const ui = 1;");
}

TEST_F(Newcomer, TheAgentsCommitAsItsTurnEndsMeetsNoLockOfTheProgram) {
  make_project();
  // The agent's last command: a file, added and committed, and how git ended,
  // written once git is done; the errors go beside it.
  const fs::path done = world_.home.path() / "done";
  fs::create_directories(done);
  const fs::path commit = world_.home.path() / "commit.sh";
  write_file(commit, "#!/bin/sh\ndone='" + done.string() + "'\n"
                     "printf 'round %s\\n' \"$1\" > \"agent-$1.txt\"\n"
                     "git add \"agent-$1.txt\" 2>> \"$done/errors\" &&\n"
                     "  git commit -q -m \"Agent commit $1\" > /dev/null 2>> \"$done/errors\"\n"
                     "echo $? > \"$done/status.$1.part\" && mv \"$done/status.$1.part\" \"$done/status.$1\"\n");

  start_first_stream("Commits");
  // The command runs on as the turn ends, while the program looks at the checkout for the turn's end.
  constexpr int kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    ask("background sh " + commit.string() + " " + std::to_string(round), round);
    EXPECT_EQ(wait_for_file(done / ("status." + std::to_string(round))), "0\n")
        << "round " << round << ": " << read_file(done / "errors");
  }
  shot("newcomer-agent-commits.png");
  stop_program();

  EXPECT_EQ(read_file(done / "errors"), "") << "no git of the agent failed, on the index lock or otherwise";
  EXPECT_EQ(git(world_.repo, {"branch", "--show-current"}), "commits");
  std::string made;
  for (int round = kRounds; round >= 1; --round) made += "Agent commit " + std::to_string(round) + (round > 1 ? "\n" : "");
  EXPECT_EQ(git(world_.repo, {"log", "--format=%s", "-" + std::to_string(kRounds)}), made);
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
}

TEST_F(NewcomerMishaps, AnOwnAgentThatFailsBeforeItsSessionStartsKeepsThePrompt) {
  start_first_stream("First try");

  // An agent that ends as a session is asked of it, as one without its key does.
  choose("Agent", "More agents…", [&] { return count(".agents-dialog") > 0; });
  session_->click(button("Add your own…"));
  type("Name", "Keyless");
  type("Command", qv_testing::build::stub_agent);
  type("Environment, one NAME=value a line", "STUB_EXIT_ON=session/new");
  session_->click(button("Add", ".own-agent-form"));
  find(".agents-dialog .agent-row.added", "Keyless", "has");
  session_->click(button("Close", ".agents-dialog"));
  choose("Agent", "Keyless", [&] { return count(".agent-switch", "Switch this stream to Keyless?") > 0; });
  session_->click(button("Switch", ".session-bar"));
  wait_for_count(".agent-switch", "", 0);

  const std::string prompt = "Explain what README.md is for";
  type("Message", prompt);
  session_->click(button("Ask agent", "form.composer"));
  std::string kept;
  for (auto until = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
    json how = session_->script(kKept, json::array({prompt, "exited with status 3"}));
    if (how.is_string()) {
      kept = how.get<std::string>();
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the prompt was lost once the agent failed to start";
  }
  shot("newcomer-failed-start-" + kept + ".png");
}

TEST_F(NewcomerMishaps, EscAnswersAPermissionQuestionAndTheStoppedTurnStaysAsItWas) {
  start_first_stream("Careful");
  ask("ask before removing the build folder", 0);
  find(".dialog.permission", "Run rm -rf build", "has");
  shot("newcomer-permission-question.png");
  press("\xEE\x80\x8C");  // the WebDriver key for Escape
  wait_for_count(".dialog.permission", "", 0);
  find(".entry.answer", "permission: cancelled", "has");
  wait_for_count(".entry.turn-end", "", 1);

  // Another prompt is not the stopped one sent again: nothing folds by itself.
  ask("hello", 2);
  EXPECT_EQ(count(".entry.detour"), 0);
  EXPECT_EQ(count(".entry.prompt", "ask before removing the build folder"), 1);
  shot("newcomer-after-esc.png");
}

TEST_F(NewcomerMishaps, TheNewStreamDialogRefusesABranchNameGitWouldAndStartsNothing) {
  git(world_.repo, {"branch", "taken"});
  open_checkout_and_new_stream();
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"taken", "A branch named taken exists already; pick another name."},
      {"main", "main is where work lands; give the new branch a name of its own."},
      {"my branch", "A branch name cannot hold spaces."},
  };
  for (const auto& [name, problem] : refused) {
    empty_field("Branch name");
    // The dialog has the empty name before the next is typed, or the keys would go after the old one.
    find(".dialog.new-stream .actions", "Name the branch first.", "has");
    type("Branch name", name);
    // What is wrong shows under the field, and Start waits for a name that will do.
    find(".dialog.new-stream .field-problem", problem, "has");
    EXPECT_TRUE(session_->script(kStartDisabled).get<bool>()) << name;
  }
  save_screenshot("newcomer-bad-branch-name.png", find(".dialog.new-stream", "", "any"));
  shot("newcomer-bad-branch-name-window.png");
  EXPECT_EQ(git(world_.repo, {"branch", "--format=%(refname:short)"}), "main\ntaken");
  EXPECT_EQ(git(world_.repo, {"branch", "--show-current"}), "main");
}

}  // namespace
}  // namespace quorvell
