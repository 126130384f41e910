// Two streams of one project at work side by side in the real program: one on
// a new branch of the checkout the user opened, one in a new checkout that
// the agent clones first. Their turns run at the same time, each in its own
// folder on its own branch; then, with the program stopped, what each stream
// recorded and what the user's own checkout kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "program_window.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/store.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_testing::git;
using qv_testing::open_store;

class ParallelStreams : public testing::ProgramWindow {
 protected:
  // A project's submodules here live on this disk, which git clones only where
  // the file protocol is allowed; and the hooks a test puts in `hooks()` run
  // in every git of the program and its agents.
  void before_start() override {
    fs::create_directories(hooks());
    ::setenv("GIT_CONFIG_COUNT", "2", 1);
    ::setenv("GIT_CONFIG_KEY_0", "protocol.file.allow", 1);
    ::setenv("GIT_CONFIG_VALUE_0", "always", 1);
    ::setenv("GIT_CONFIG_KEY_1", "core.hooksPath", 1);
    ::setenv("GIT_CONFIG_VALUE_1", hooks().c_str(), 1);
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    for (const char* name : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0", "GIT_CONFIG_KEY_1",
                             "GIT_CONFIG_VALUE_1"}) {
      ::unsetenv(name);
    }
  }
  fs::path hooks() const { return world_.home.path() / "hooks"; }

  // The streams as the stopped program left them in its store.
  std::vector<qv_client_core::StreamSummary> recorded_streams() {
    auto store = open_store(data_ / "quorvell.sqlite3");
    auto loaded = store.load_streams();
    if (!loaded) throw std::runtime_error(loaded.error().text());
    qv_client_core::Engine engine(std::move(store), "me", std::nullopt, std::move(loaded->logs));
    return engine.streams();
  }

  // Sends a prompt from the open stream's box without waiting for its turn.
  void send(const std::string& prompt) {
    type("Message", prompt);
    session_->click(button("Ask agent", "form.composer"));
    wait_for_count(".entry.prompt", prompt, 1);
  }
};

TEST_F(ParallelStreams, OneStreamOnANewBranchAndOneInTheAgentsCloneWorkAtTheSameTime) {
  // The project lives behind an origin, as a real one does, so a second checkout can be cloned.
  const fs::path origin = world_.home.path() / "remotes" / "work.git";
  git(world_.home.path(), {"clone", "-q", "--bare", world_.repo.string(), origin.string()});
  git(world_.repo, {"remote", "add", "origin", origin.string()});
  git(world_.repo, {"fetch", "-q", "origin"});
  const fs::path second = fs::canonical(world_.home.path()) / "Quorvell" / "work-b";

  type("Path to a git checkout", world_.repo.string());
  session_->click(button("Open"));
  find(".checkout-picker .git-summary", "", "any");
  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  start_on_new_branch("Feature A", "new-stream-on-a-branch.png");

  start_in_new_checkout(second, "feature-b", "Feature B", "new-stream-in-a-new-checkout.png");
  find(".stream-header", "Feature B", "has");
  // The first prompt asks the agent for the checkout, which it makes.
  wait_for_count(".entry.turn-end", "", 1);

  // The two agents work at the same time: A is still busy while B starts and writes.
  show("Feature A");
  send("busy 4000");
  show("Feature B");
  send("busy 1000");
  wait_for_count(".entry.turn-end", "", 2);
  send("write b.txt from B");
  wait_for_count(".entry.turn-end", "", 3);
  show("Feature A");
  wait_for_count(".entry.turn-end", "", 1);
  send("write a.txt from A");
  wait_for_count(".entry.turn-end", "", 2);
  find(".stream-header", "feature-a", "has");
  save_screenshot("stream-on-a-new-branch.png");
  show("Feature B");
  find(".stream-header", "feature-b", "has");
  save_screenshot("stream-in-the-new-checkout.png");
  stop_program();

  EXPECT_EQ(git(world_.repo, {"branch", "--show-current"}), "feature-a");
  EXPECT_EQ(git(second, {"branch", "--show-current"}), "feature-b");
  EXPECT_TRUE(fs::exists(world_.repo / "a.txt"));
  EXPECT_FALSE(fs::exists(world_.repo / "b.txt"));
  EXPECT_TRUE(fs::exists(second / "b.txt"));
  EXPECT_FALSE(fs::exists(second / "a.txt"));
  // The snapshots never touch the user's index: the agent's file is still untracked there.
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "?? a.txt");

  std::vector<qv_client_core::StreamSummary> listed = recorded_streams();
  auto a = std::ranges::find(listed, "Feature A", &qv_client_core::StreamSummary::title);
  auto b = std::ranges::find(listed, "Feature B", &qv_client_core::StreamSummary::title);
  ASSERT_NE(a, listed.end());
  ASSERT_NE(b, listed.end());
  EXPECT_EQ(a->branch, "feature-a");
  EXPECT_EQ(b->branch, "feature-b");
  EXPECT_EQ(a->repo, world_.repo.string());
  EXPECT_EQ(b->repo, second.string());

  // Each turn's end snapshot is its own stream's ref, in its own checkout, and holds only its own file.
  for (const auto& [stream, folder, mine, theirs] :
       {std::tuple{a->id, world_.repo, "a.txt", "b.txt"}, std::tuple{b->id, second, "b.txt", "a.txt"}}) {
    const std::string ref = "refs/quorvell/streams/" + stream;
    std::string files = git(folder, {"ls-tree", "-r", "--name-only", ref});
    EXPECT_NE(files.find(mine), std::string::npos) << ref << " in " << folder;
    EXPECT_EQ(files.find(theirs), std::string::npos) << ref << " in " << folder;
  }
}

}  // namespace
}  // namespace quorvell

namespace quorvell {
namespace {

TEST_F(ParallelStreams, ANewCheckoutOfAProjectWithoutARemoteIsClonedWithItsSubmodulesByTheScriptedAgent) {
  // A project with a submodule and no remote, its checkout on the branch of another stream.
  const fs::path lib = world_.home.path() / "remotes" / "lib";
  fs::create_directories(lib);
  git(lib, {"init", "-q", "-b", "main"});
  qv_testing::write_file(lib / "index.js", "export {};\n");
  git(lib, {"add", "index.js"});
  git(lib, {"commit", "-q", "-m", "lib"});
  git(world_.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "vendor/lib"});
  git(world_.repo, {"commit", "-q", "-m", "vendor lib"});
  const fs::path second = fs::canonical(world_.home.path()) / "Quorvell" / "work-ui";
  // The clone holds at its checkout until the test has seen the stream wait for it.
  const fs::path go = world_.home.path() / "go";
  qv_testing::write_file(hooks() / "post-checkout", "#!/bin/sh\n[ \"$(pwd -P)\" = '" + second.string() +
                                                       "' ] || exit 0\nwhile [ ! -e '" + go.string() + "' ] && [ -d '" +
                                                       hooks().string() + "' ]; do sleep 0.05; done\n");
  fs::permissions(hooks() / "post-checkout", fs::perms::owner_all);

  open_checkout_and_start("Math");
  start_in_new_checkout(second, "feature/ui", "", "new-checkout-without-a-remote.png");
  // The request names the open checkout's folder, and the scripted agent makes the checkout from it.
  wait_for_count(".entry.prompt", "Check out " + world_.repo.string() + " into " + second.string(), 1);
  find(".stream-header .tag", "checkout to be made in " + second.string(), "has");
  find(".stream-header", "Untitled stream", "has");
  save_screenshot("stream-waiting-for-its-checkout.png");
  qv_testing::write_file(go, "");
  wait_for_count(".entry.turn-end", "", 1);
  find(".stream-header", "feature/ui", "has");
  find(".stream-header", "Untitled stream", "has");
  save_screenshot("stream-in-the-agents-new-checkout.png");
  stop_program();

  EXPECT_EQ(git(second, {"branch", "--show-current"}), "feature/ui");
  EXPECT_TRUE(fs::exists(second / "vendor" / "lib" / "index.js")) << "the clone has its submodules";
  EXPECT_EQ(git(world_.repo, {"branch", "--show-current"}), "math");

  std::vector<qv_client_core::StreamSummary> listed = recorded_streams();
  auto ui = std::ranges::find(listed, std::optional<std::string>("feature/ui"), &qv_client_core::StreamSummary::branch);
  ASSERT_NE(ui, listed.end());
  EXPECT_EQ(ui->title, "") << "the program's request does not name the stream";
  EXPECT_EQ(ui->repo, second.string());
  EXPECT_EQ(ui->target, "origin/main") << "the project's target, not the branch of the other stream";
  EXPECT_EQ(ui->checkout, std::nullopt);
}

}  // namespace
}  // namespace quorvell
