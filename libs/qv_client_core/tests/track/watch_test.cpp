// The watch loop, run on the test's own thread against a sink that keeps what
// it is told, and paced by wakes alone.

#include "qv_client_core/track/watch.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_client_core/track/fingerprint.hpp"
#include "qv_client_core/track/seen_late.hpp"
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
    last_state = state;
    if (on_workspace) on_workspace();
  }
  std::vector<std::string> lines;
  nlohmann::ordered_json last_state;
  std::function<void()> on_workspace;
};

class WatchLoop : public TrackFixture {
 protected:
  void SetUp() override {
    TrackFixture::SetUp();
    sink_ = std::make_shared<KeptSink>();
    auto [waker, receiver] = engine::wake::channel();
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
  // Two more checkouts of the project, listed with it: "broken" and "deleted".
  std::pair<fs::path, fs::path> two_more_checkouts() {
    const fs::path home = fs::canonical(world_.home.path());
    const std::pair<fs::path, fs::path> made{home / "broken", home / "deleted"};
    for (const fs::path& folder : {made.first, made.second}) {
      git(home, {"clone", "-q", origin_.string(), folder.string()});
      if (auto opened = shared_->lock()->open_workspace(folder.string(), 4000); !opened) {
        throw std::runtime_error(opened.error().text());
      }
    }
    return made;
  }
  // Still listed, and one still holds an entry ".git", but neither is a repository now.
  static void unmake(const fs::path& broken, const fs::path& deleted) {
    fs::remove_all(broken / ".git");
    write_file(broken / ".git", "gitdir: /nowhere\n");
    fs::remove_all(deleted);
  }

  std::shared_ptr<KeptSink> sink_;
  std::optional<engine::wake::Waker> waker_;
  std::optional<engine::wake::WakeReceiver> receiver_;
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
  const auto [broken, deleted] = two_more_checkouts();
  stream_on("feature");
  unmake(broken, deleted);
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

// The watches the inotify descriptor holds, as the kernel lists them.
std::size_t watches_of(int descriptor) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(descriptor));
  std::size_t watches = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("inotify wd:")) ++watches;
  }
  return watches;
}

// The watcher driven pass by pass, as the loop drives it, with git's own trace
// counting the processes a pass starts.
class QuietPasses : public WatchLoop {
 protected:
  // Runs `body` with a watcher over the fixture's engine, which stays the fixture's.
  void with_watcher(const std::function<void(track::Watcher&)>& body) {
    track::Watcher watcher{std::shared_ptr<qv_model::Locked<Engine>>(shared_.get(), [](auto*) {}), sink_};
    body(watcher);
  }
  // The git processes the pass started, from GIT_TRACE2_EVENT.
  std::size_t traced_pass(track::Watcher& watcher) {
    const fs::path trace = fs::canonical(world_.home.path()) / "pass.trace";
    fs::remove(trace);
    ::setenv("GIT_TRACE2_EVENT", trace.c_str(), 1);
    watcher.pass();
    ::unsetenv("GIT_TRACE2_EVENT");
    std::ifstream in(trace);
    std::size_t started = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"event\":\"start\"") != std::string::npos) ++started;
    }
    return started;
  }
  // Until the clock has moved past the last change in the git folders, a
  // fingerprint cannot tell a later change in the same tick: it is not trusted.
  void past_the_clock_tick(const fs::path& checkout) {
    while (true) {
      auto print = track::fingerprint(checkout);
      if (!print || !print->racy) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Passes until one planned nothing over git folders older than the clock
  // tick; each pass after one that planned something starts git.
  void settle(track::Watcher& watcher) {
    watcher.pass();
    for (int pass = 0; pass < 5 && !watcher.settled.contains(repo_.string()); ++pass) {
      past_the_clock_tick(repo_);
      EXPECT_GT(traced_pass(watcher), 0u) << "the pass before planned something";
    }
    ASSERT_TRUE(watcher.settled.contains(repo_.string())) << "a pass planned nothing";
  }
};

TEST_F(QuietPasses, AnUnchangedCheckoutIsPassedOverWithoutGitAndEachChangeMakesTheNextPassRunInFull) {
  struct Case {
    std::string name;
    std::function<void()> act;
    std::function<void()> check;  // what the full pass recorded
  };
  std::string stream;
  std::string sha;
  const std::string changed_line = "workspace-changed " + repo_.string();
  std::size_t workspace_lines = 0;
  const std::vector<Case> cases = {
      {"a commit on the stream's branch", [&] { sha = commit("a.txt", "a\n", "one"); },
       [&] { EXPECT_EQ(commit_events(stream).back(), "created " + sha); }},
      {"an amend",
       [&] {
         write_file(repo_ / "a.txt", "amended\n");
         git(repo_, {"commit", "-q", "-a", "--amend", "-m", "one again"});
       },
       [&] { EXPECT_TRUE(commit_events(stream).back().starts_with("amend " + sha + " -> ")); }},
      {"a branch renamed", [&] { git(repo_, {"branch", "-m", "feature", "parser"}); },
       [&] { EXPECT_EQ(locked_engine().meta(stream)->branch, "parser"); }},
      {"a new ref in a nested folder", [&] { git(repo_, {"branch", "topic/deep/more", "main"}); }, [] {}},
      {"the refs packed", [&] { git(repo_, {"pack-refs", "--all"}); }, [] {}},
      {"the remote's address changed", [&] { git(repo_, {"remote", "set-url", "origin", theirs_.string()}); }, [] {}},
      {"a file edited in the work tree", [&] { write_file(repo_ / "README.md", "edited\n"); },
       [&] { EXPECT_EQ(count(changed_line), workspace_lines + 1) << "the digest changed"; }},
      {"a file made in a new folder of the work tree",
       [&] {
         fs::create_directories(repo_ / "docs" / "new");
         write_file(repo_ / "docs" / "new" / "notes.md", "notes\n");
       },
       [&] { EXPECT_EQ(count(changed_line), workspace_lines + 1) << "the digest changed"; }},
  };
  stream = stream_on("feature");
  with_watcher([&](track::Watcher& watcher) {
    settle(watcher);
    ASSERT_EQ(traced_pass(watcher), 0u) << "nothing moved since a pass that planned nothing";
    for (const Case& step : cases) {
      SCOPED_TRACE(step.name);
      workspace_lines = count(changed_line);
      step.act();
      EXPECT_GT(traced_pass(watcher), 0u);
      step.check();
      settle(watcher);
      EXPECT_EQ(traced_pass(watcher), 0u) << "quiet again";
    }
  });
}

TEST_F(QuietPasses, WithoutInotifyTheFingerprintAloneRecordsACommitInTheNextPass) {
  ::setenv("QUORVELL_NO_INOTIFY", "1", 1);
  const std::string stream = stream_on("feature");
  with_watcher([&](track::Watcher& watcher) {
    settle(watcher);
    EXPECT_EQ(watcher.changes, nullptr);
    const std::string sha = commit("a.txt", "a\n", "one");
    EXPECT_GT(traced_pass(watcher), 0u);
    EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + sha});
  });
  ::unsetenv("QUORVELL_NO_INOTIFY");
}

TEST_F(QuietPasses, AForgottenCheckoutIsNoLongerWatched) {
  const fs::path other = fs::canonical(world_.home.path()) / "other";
  git(fs::canonical(world_.home.path()), {"clone", "-q", origin_.string(), other.string()});
  ASSERT_TRUE(shared_->lock()->open_workspace(other.string(), 4000));
  stream_on("feature");
  with_watcher([&](track::Watcher& watcher) {
    watcher.pass();
    ASSERT_NE(watcher.changes, nullptr);
    const std::size_t both = watches_of(watcher.changes->descriptor());
    ASSERT_TRUE(watcher.engine->lock()->forget_workspace(other.string()));
    watcher.pass();
    const std::size_t one = watches_of(watcher.changes->descriptor());
    EXPECT_LT(one, both);
    EXPECT_GT(one, 0u);
    EXPECT_EQ(watcher.changes->followed(), std::vector<std::string>{repo_.string()});
    ASSERT_TRUE(watcher.engine->lock()->forget_workspace(repo_.string()));
    watcher.pass();
    EXPECT_EQ(watches_of(watcher.changes->descriptor()), 0u);
  });
}

// The inodes of the folders the inotify descriptor watches, as the kernel lists them.
std::set<std::uint64_t> watched_inodes(int descriptor) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(descriptor));
  std::set<std::uint64_t> inodes;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" ino:");
    if (line.starts_with("inotify wd:") && at != std::string::npos) inodes.insert(std::stoull(line.substr(at + 5), nullptr, 16));
  }
  return inodes;
}

// A work tree of more folders than the watcher watches: its top folders are
// watched, and at rest no pass runs git. A change in a folder it watches, in
// the git folders, or the user's look has the next pass read the status; one
// elsewhere waits for them. The window is told that its changes are seen
// late, and the log says why once.
TEST_F(QuietPasses, AWorkTreeTooBigToWatchWholeIsQuietAtRestAndReadWhenAWatchedPartMovesOrTheUserLooks) {
  const std::string stream = stream_on("feature");
  for (std::size_t i = 0; i <= track::kWorkTreeFolders; ++i) {
    fs::create_directories(repo_ / "many" / std::to_string(i / 100) / std::to_string(i % 100));
  }
  const std::string changed_line = "workspace-changed " + repo_.string();
  std::string sha;
  ::testing::internal::CaptureStderr();
  with_watcher([&](track::Watcher& watcher) {
    // The time of the next look at it has come, whatever the spacing says.
    auto due = [&] {
      for (auto& [path, spacing] : watcher.spaced) spacing.next = track::Watcher::Clock::now();
    };
    settle(watcher);
    ASSERT_NE(watcher.changes, nullptr);
    EXPECT_EQ(watcher.changes->work_tree(repo_.string()), std::optional(false));
    // The system may let fewer folders be watched than the watcher would.
    const std::optional<std::string> why = watcher.changes->not_watched(repo_.string());
    EXPECT_TRUE(why == "it has more than 20000 folders" || why == "the system lets no more folders be watched")
        << why.value_or("none");
    EXPECT_EQ(sink_->last_state.value("seenLate", nlohmann::ordered_json()), why.value_or("none"));
    const std::set<std::uint64_t> watched = watched_inodes(watcher.changes->descriptor());
    if (why == "it has more than 20000 folders") {
      EXPECT_GE(watched.size(), track::kWorkTreeFolders) << "as many of its folders as it may watch";
    }
    auto inode = [](const fs::path& folder) {
      struct stat info {};
      return ::stat(folder.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
    };
    EXPECT_TRUE(watched.contains(inode(repo_)) && watched.contains(inode(repo_ / "many"))) << "the top folders first";
    // A folder at the bottom that none of its watches hears.
    std::optional<fs::path> unheard;
    for (const auto& entry : fs::recursive_directory_iterator(repo_ / "many")) {
      if (!watched.contains(inode(entry.path()))) {
        unheard = entry.path();
        break;
      }
    }
    ASSERT_TRUE(unheard);

    for (int pass = 0; pass < 6; ++pass) {
      due();
      EXPECT_EQ(traced_pass(watcher), 0u) << "at rest, pass " << pass;
    }
    EXPECT_EQ(watcher.spaced.at(repo_.string()).gap, track::kLatePassesMost) << "looked at less and less often";

    struct Step {
      std::string name;
      std::function<void()> act;
      bool read;  // the next pass reads the checkout
    };
    const std::vector<Step> steps = {
        {"a file made in a folder no watch hears", [&] { write_file(*unheard / "unheard.txt", "made\n"); }, false},
        {"the user looks at the checkout", [&] { EXPECT_TRUE(track::seen_late().looked_at(repo_)); }, true},
        {"a file edited in the top folder", [&] { write_file(repo_ / "README.md", "edited\n"); }, true},
        {"a commit", [&] { sha = commit("a.txt", "a\n", "one"); }, true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      const std::size_t told = count(changed_line);
      step.act();
      due();
      if (step.read) {
        EXPECT_GT(traced_pass(watcher), 0u);
        EXPECT_EQ(count(changed_line), told + 1) << "the status read on the pass saw the change";
        EXPECT_EQ(watcher.spaced.at(repo_.string()).gap, track::kWatchPeriod) << "looked at often again";
        settle(watcher);
      } else {
        EXPECT_EQ(traced_pass(watcher), 0u);
        EXPECT_EQ(count(changed_line), told) << "seen late";
      }
    }
  });
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + sha});
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string said = "watch: the work tree of " + repo_.string() + " cannot be watched whole (";
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << "said once";
}

TEST_F(QuietPasses, ACheckoutBrokenUnderTheWatcherFailsAloneAndTheOthersGoOn) {
  const auto [broken, deleted] = two_more_checkouts();
  const std::string stream = stream_on("feature");
  with_watcher([&](track::Watcher& watcher) {
    settle(watcher);
    sink_->lines.clear();
    unmake(broken, deleted);
    const std::string sha = commit("a.txt", "a\n", "one");
    watcher.pass();
    EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + sha});
    EXPECT_EQ(count("workspace-changed " + broken.string()), 0u);
    EXPECT_EQ(count("workspace-changed " + deleted.string()), 0u);
    EXPECT_EQ(count("workspace-changed " + repo_.string()), 1u);
  });
}

TEST_F(WatchLoop, ACommitInATerminalWakesTheWatcherWithoutWaitingForThePeriod) {
  const std::string stream = stream_on("feature");
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool guard_fired = false;
  // Only keeps a test that never hears the commit from hanging for the hour.
  std::function<void()> nudge = receiver_->nudger();
  std::thread guard([&] {
    std::unique_lock held(lock);
    if (!done.wait_for(held, std::chrono::seconds(20), [&] { return finished; })) {
      guard_fired = true;
      nudge();
    }
  });
  std::string sha;
  run([&](std::size_t pass) {
    if (pass == 1) sha = commit("a.txt", "a\n", "one");
    if (count("stream-changed " + stream) > 0) waker_.reset();
  });
  {
    std::lock_guard held(lock);
    finished = true;
  }
  done.notify_all();
  guard.join();
  EXPECT_FALSE(guard_fired) << "the commit was heard";
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + sha});
}

// The watcher's pass and a command's look at the same checkout at once: git's
// reference-transaction hook holds the first write of the stream's head
// record, with the ref locked, while the other look runs. Only one writes it,
// and neither fails.
TEST_F(QuietPasses, AWatcherPassAndACommandsLookAtOnceRecordTheHeadOnceAndBothSucceed) {
  const std::string stream = stream_on("feature");
  commit("a.txt", "a\n", "one");
  const fs::path started = fs::canonical(world_.home.path()) / "started";
  const fs::path release = fs::canonical(world_.home.path()) / "release";
  const fs::path hook = repo_ / ".git" / "hooks" / "reference-transaction";
  write_file(hook, "#!/bin/sh\n"
                   "[ \"$1\" = prepared ] || exit 0\n"
                   "grep -q ' refs/quorvell/heads/' || exit 0\n"
                   "[ -e '" + started.string() + "' ] && exit 0\n"
                   "touch '" + started.string() + "'\n"
                   "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n");
  fs::permissions(hook, fs::perms::owner_all);
  const std::size_t heads_before = records<qv_model::BranchHead>(stream).size();

  with_watcher([&](track::Watcher& watcher) {
    std::thread passing([&] { watcher.pass(); });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); !fs::exists(started);) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the watcher never wrote the head record";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::promise<EngineResult<std::pair<track::workspace::WorkspaceState, std::vector<std::string>>>> looked;
    auto answer = looked.get_future();
    std::thread command([&] { looked.set_value(track::observe(*shared_, repo_.string(), ++now_)); });
    // The command's look is given time to run into the held record before the hook lets it go.
    (void)answer.wait_for(std::chrono::seconds(3));
    write_file(release, "");
    passing.join();
    command.join();
    auto result = answer.get();
    EXPECT_TRUE(result) << result.error().text();
  });
  EXPECT_EQ(records<qv_model::BranchHead>(stream).size(), heads_before + 1) << "one record of the new head";
}

}  // namespace
}  // namespace qv_client_core::testing
