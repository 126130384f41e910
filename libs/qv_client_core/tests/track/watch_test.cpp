// The watch loop, run on the test's own thread against a sink that keeps what
// it is told, and paced by wakes alone.

#include "qv_client_core/track/watch.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qv_client_core/track/checkout_lock.hpp"
#include "track/track_fixture.hpp"

namespace qv_client_core::testing {
namespace {

class KeptSink : public Sink {
 public:
  void stream_changed(const std::string& stream) override { lines.push_back("stream-changed " + stream); }
  void agent_delta(const std::string&, const std::string&, std::uint32_t, std::string_view, const std::string&) override {}
  void permission_requested(const PermissionView&) override {}
  void permission_closed(const std::string&) override {}
  void turn_finished(const TurnOutcome&) override {}
  void session_changed(const SessionView&) override {}
  void sync_status(const nlohmann::ordered_json&) override {}
  void workspace_changed(const nlohmann::ordered_json& state) override {
    lines.push_back("workspace-changed " + state.at("workspace").get<std::string>());
    if (on_workspace) on_workspace();
  }
  std::vector<std::string> lines;
  std::function<void()> on_workspace;
};

class WatchLoop : public TrackFixture {
 protected:
  void SetUp() override {
    TrackFixture::SetUp();
    sink_ = std::make_shared<KeptSink>();
    auto [waker, receiver] = wake::channel();
    waker_.emplace(std::move(waker));
    receiver_.emplace(std::move(receiver));
  }
  // Runs the loop here until the wakers are gone; `after` runs after each pass, given its number.
  std::size_t run(const std::function<void(std::size_t)>& after) {
    // The engine moves into a shared one for the watcher and back afterwards.
    std::shared_ptr<qv_model::Locked<Engine>> engine(std::move(shared_));
    track::Watcher watcher{engine, sink_, {}, {}};
    std::size_t passes = 0;
    track::watch_loop(watcher, *receiver_, std::chrono::hours(1), [&] { after(++passes); });
    shared_ = std::make_unique<qv_model::Locked<Engine>>("engine lock", std::move(*engine->lock()));
    return passes;
  }
  // After pass `last`, the last waker goes, so the loop ends once no wake is left.
  void end_after(std::size_t pass, std::size_t last) {
    if (pass == last) waker_.reset();
  }
  std::size_t count(const std::string& line) { return std::ranges::count(sink_->lines, line); }

  std::shared_ptr<KeptSink> sink_;
  std::optional<wake::Waker> waker_;
  std::optional<wake::WakeReceiver> receiver_;
};

TEST_F(WatchLoop, TellsTheWindowOfAWorkspaceOnlyWhenItLooksDifferent) {
  const std::string stream = stream_on("feature");
  const std::string changed_line = "workspace-changed " + repo_.string();
  std::size_t passes = run([&](std::size_t pass) {
    if (pass == 1) {
      EXPECT_EQ(count(changed_line), 1u);
      waker_->wake();
    }
    if (pass == 2) {
      EXPECT_EQ(count(changed_line), 1u) << "nothing changed";
      write_file(repo_ / "README.md", "edited\n");
      waker_->wake();
    }
    if (pass == 3) {
      EXPECT_EQ(count(changed_line), 2u) << "a file was modified";
      write_file(repo_ / "README.md", "edited again\n");
      waker_->wake();
    }
    if (pass == 4) {
      EXPECT_EQ(count(changed_line), 2u) << "the same file, modified further";
      commit("a.txt", "a\n", "one");
      waker_->wake();
    }
    end_after(pass, 5);
  });
  EXPECT_EQ(passes, 5u);
  EXPECT_EQ(count("stream-changed " + stream), 1u) << "the commit was recorded in pass 5";
  EXPECT_EQ(count(changed_line), 3u);
}

TEST_F(WatchLoop, WakesDuringAPassCauseOneMorePass) {
  stream_on("feature");
  bool woken = false;
  sink_->on_workspace = [&] {
    if (woken) return;
    woken = true;
    for (int i = 0; i < 10; ++i) waker_->wake();
  };
  std::size_t passes = run([&](std::size_t pass) { end_after(pass, 1); });
  EXPECT_TRUE(woken);
  EXPECT_EQ(passes, 2u);
}

TEST_F(WatchLoop, SkipsCheckoutsItCannotReadAndLooksAtTheOthers) {
  const fs::path home = fs::canonical(world_.home.path());
  const fs::path broken = home / "broken";
  const fs::path deleted = home / "deleted";
  for (const fs::path& folder : {broken, deleted}) {
    git(home, {"clone", "-q", origin_.string(), folder.string()});
    ASSERT_TRUE(shared_->lock()->open_workspace(folder.string(), 4000));
  }
  stream_on("feature");
  // Still listed, and one still holds an entry ".git", but neither is a repository now.
  fs::remove_all(broken / ".git");
  write_file(broken / ".git", "gitdir: /nowhere\n");
  fs::remove_all(deleted);
  std::size_t passes = run([&](std::size_t pass) { end_after(pass, 1); });
  EXPECT_EQ(passes, 1u);
  EXPECT_EQ(sink_->lines, std::vector<std::string>{"workspace-changed " + repo_.string()});
}

TEST_F(WatchLoop, MovesOldRefsOnceForEachWorkspace) {
  stream_on("feature");
  const std::string head = git(repo_, {"rev-parse", "HEAD"});
  git(repo_, {"update-ref", "refs/driftlane/streams/one", head});
  std::size_t passes = run([&](std::size_t pass) {
    if (pass == 1) {
      EXPECT_EQ(git(repo_, {"for-each-ref", "--format=%(refname)", "refs/driftlane", "refs/quorvell/streams"}),
                "refs/quorvell/streams/one");
      git(repo_, {"update-ref", "refs/driftlane/streams/two", head});
      waker_->wake();
    }
    end_after(pass, 2);
  });
  EXPECT_EQ(passes, 2u);
  EXPECT_EQ(git(repo_, {"for-each-ref", "--format=%(refname)", "refs/driftlane"}), "refs/driftlane/streams/two")
      << "a workspace seen before is not migrated again";
}

TEST_F(WatchLoop, PassesOverACheckoutWhoseLockIsHeldAndRecordsItOnceFree) {
  const std::string stream = stream_on("feature");
  const std::string sha = commit("a.txt", "a\n", "one");
  std::optional<track::CheckoutLocks::Hold> held = track::checkout_locks().hold(repo_);
  std::size_t passes = run([&](std::size_t pass) {
    if (pass == 1) {
      EXPECT_TRUE(sink_->lines.empty()) << "the held checkout is not looked at";
      held.reset();
      waker_->wake();
    }
    end_after(pass, 2);
  });
  EXPECT_EQ(passes, 2u);
  EXPECT_EQ(count("stream-changed " + stream), 1u);
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + sha});
}

}  // namespace
}  // namespace qv_client_core::testing
