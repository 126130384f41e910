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
  // Opens a stream by its row in the sidebar.
  void show(const std::string& title) {
    until_fresh([&] { session_->click(find("button.stream-item", title, "has")); });
    find(".stream-header", title, "has");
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

  session_->click(button("New stream…"));
  until_fresh([&] { session_->click(find(".dialog.new-stream label.choice-label", "In a new checkout of", "has")); });
  type("Folder for the new checkout", second.string());
  type("Branch for the new checkout", "feature-b");
  type("Title (optional; the first prompt names it otherwise)", "Feature B");
  save_screenshot("new-stream-in-a-new-checkout.png", find(".dialog.new-stream", "", "any"));
  session_->click(button("Start stream and check out"));
  find(".stream-header", "Feature B", "has");
  // The first prompt asks the agent for the checkout; the scripted one is told how in the next.
  wait_for_count(".entry.turn-end", "", 1);
  send("checkout " + origin.string() + " feature-b work-b");
  wait_for_count(".entry.turn-end", "", 2);

  // The two agents work at the same time: A is still busy while B starts and writes.
  show("Feature A");
  send("busy 4000");
  show("Feature B");
  send("busy 1000");
  wait_for_count(".entry.turn-end", "", 3);
  send("write b.txt from B");
  wait_for_count(".entry.turn-end", "", 4);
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

  auto store = open_store(data_ / "quorvell.sqlite3");
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded) << loaded.error().text();
  qv_client_core::Engine engine(std::move(store), "me", std::nullopt, std::move(loaded->logs));
  auto listed = engine.streams();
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
