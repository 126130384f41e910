// The Git tab's action commands over a real checkout with a local bare
// origin: what each answers, which refusals come before any git work, and
// that the branch watcher is woken once git has run, whether it went well or not.

#include <gtest/gtest.h>

#include <chrono>

#include "commands/commands_fixture.hpp"
#include "recording_emitter.hpp"
#include "window_sink.hpp"

namespace quorvell::commands {
namespace {

using qv_testing::git;
using qv_testing::write_file;
using testing::CommandsFixture;
namespace fs = std::filesystem;

// Runs the Git tab's actions against a checkout whose main branch tracks a local bare origin, and
// looks at two things after a call: the answer and whether the branch watcher was woken. SetUp
// puts the sending end of a wake channel into the sink the commands use and keeps the receiving
// end, which woken() polls and empties. Since a look clears earlier wakes, tests ask once after
// the call they mean to judge.
class CommandsGitActions : public CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    auto [waker, receiver] = qv_client_core::engine::wake::channel();
    woken_.emplace(std::move(receiver));
    auto sink = std::make_shared<WindowSink>(std::make_shared<quorvell::testing::RecordingEmitter>());
    // The waker has to be in the sink for a command's wake to reach woken_.
    sink->watch.set(std::move(waker));
    dispatcher_.set_state(std::make_shared<AppState>(
        AppState{.data_folder = data_.path(), .engine = engine_, .hub = hub_, .sink = sink}));
    // The canonical path has its symbolic links resolved, so a temporary folder reached through a
    // link gives the same path text as git.
    origin_ = fs::canonical(world_.home.path()) / "origin.git";
    git(world_.home.path(), {"init", "-q", "--bare", "-b", "main", origin_.string()});
    git(repo_, {"remote", "add", "origin", origin_.string()});
    // The push with -u creates origin/main, which the rebase case below names as its target.
    git(repo_, {"push", "-q", "-u", "origin", "main"});
    // Opening the checkout makes its project known to the engine; otherwise the commands would be
    // refused as they are for the stranger below.
    ASSERT_TRUE(engine_->lock()->open_workspace(repo_.string(), 4000));
  }
  // Whether the watcher was woken since the last look; the wake is queued before the answer.
  bool woken() {
    // A wait of zero only polls, so a command that wakes nobody does not hold up the test.
    bool was =
        woken_->wait_for(std::chrono::milliseconds(0)) == qv_client_core::engine::wake::WakeReceiver::Wait::woken;
    // Several wakes count as one, and none is left over to be taken for the next command's.
    woken_->drain();
    return was;
  }
  // The arguments are taken by value, so the caller's object is not changed.
  Json in_repo(Json arguments) {
    arguments["workspace"] = repo_.string();
    return arguments;
  }

  // Empty until SetUp moves the channel's receiver in; woken() may not be called before that.
  std::optional<qv_client_core::engine::wake::WakeReceiver> woken_;
  fs::path origin_;
};

TEST_F(CommandsGitActions, AnswerTheirTextsAndWakeTheWatcherOnceGitHasRun) {
  const fs::path stranger = fs::canonical(world_.home.path()) / "stranger";
  fs::create_directories(stranger);
  git(stranger, {"init", "-q", "-b", "main"});
  struct Case {
    std::string name;
    std::string command;
    Json arguments;
    Reply reply;
    bool wakes;
  };
  // The refusals that wake nothing are decided from the arguments and the known projects and
  // streams: a switch with a null branch, for one, ends as an unknown action. An abort with
  // nothing in progress and a path that is no submodule are refused too, but later, so the watcher
  // is woken as after a success.
  const std::vector<Case> cases = {
      {"an unknown action", "git_action", in_repo({{"action", "merge"}, {"branch", "main"}}),
       std::unexpected(std::string("unknown git action merge")), false},
      {"a switch without a branch", "git_action", in_repo({{"action", "switch"}, {"branch", nullptr}}),
       std::unexpected(std::string("unknown git action switch")), false},
      {"a checkout of no known project", "git_action", {{"workspace", stranger.string()}, {"action", "fetch"}},
       std::unexpected(stranger.string() + " is not a checkout of a project this program knows; open it first"), false},
      {"a fetch", "git_action", in_repo({{"action", "fetch"}}), Json("").dump(), true},
      {"an abort with nothing in progress", "git_action", in_repo({{"action", "abort"}}),
       std::unexpected(std::string("nothing is in progress")), true},
      {"a rebase with nothing to do", "git_rebase", in_repo({{"onto", "origin/main"}}), Json::array().dump(), true},
      {"submodule updates of none", "git_update_submodules", in_repo({{"paths", Json::array()}}), Json("").dump(), true},
      {"a submodule path out of the checkout", "git_update_submodules", in_repo({{"paths", {"../x"}}}),
       std::unexpected(std::string("../x is not a submodule of this checkout")), true},
      {"pushes of an unknown stream", "git_push_repos", in_repo({{"stream", "no-such"}}),
       std::unexpected(std::string("unknown stream no-such")), false},
      {"the branches of an unknown stream's submodules", "stream_submodule_branches", in_repo({{"stream", "no-such"}}),
       std::unexpected(std::string("unknown stream no-such")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.arguments), c.reply);
    // This look also clears the wake, so the cases can share one checkout and channel.
    EXPECT_EQ(woken(), c.wakes);
  }
}

TEST_F(CommandsGitActions, ARebaseAnswersTheFilesInConflictAndLeavesNoRebaseUnderWay) {
  // Both branches change the same file from the same starting commit, so replaying topic on main
  // must conflict.
  git(repo_, {"switch", "-q", "-c", "topic"});
  write_file(repo_ / "README.md", "mine\n");
  git(repo_, {"commit", "-q", "-am", "mine"});
  git(repo_, {"switch", "-q", "main"});
  write_file(repo_ / "README.md", "theirs\n");
  git(repo_, {"commit", "-q", "-am", "theirs"});
  git(repo_, {"switch", "-q", "topic"});
  const std::string before = git(repo_, {"rev-parse", "HEAD"});

  // A conflict is a normal answer listing the paths, not an error; the same command answers an
  // empty list when the rebase goes through.
  EXPECT_EQ(answer("git_rebase", in_repo({{"onto", "main"}})), Json::array({"README.md"}));
  EXPECT_TRUE(woken());
  // The old commit at HEAD and an empty status together show that the rebase was taken back: no
  // replayed commit, no conflict markers and nothing staged is left.
  EXPECT_EQ(git(repo_, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");
}

TEST_F(CommandsGitActions, PushesOfAStreamWithoutSubmoduleCommitsPushTheTopLevelAlone) {
  const std::string stream = new_stream();
  // The new branch has no counterpart on the origin, so the push has to create it there.
  git(repo_, {"switch", "-q", "-c", "topic"});
  write_file(repo_ / "t.txt", "t\n");
  git(repo_, {"add", "t.txt"});
  git(repo_, {"commit", "-q", "-m", "topic"});

  Json pushed = answer("git_push_repos", in_repo({{"stream", stream}}));
  ASSERT_TRUE(pushed.is_string());
  // The answer is git's own report as one string, so the test looks for the ref line and does not
  // depend on the wording around it.
  EXPECT_NE(pushed.get<std::string>().find("HEAD -> topic"), std::string::npos) << pushed;
  EXPECT_TRUE(woken());
  // Reads the bare repository itself, so the push is proved by the commit that arrived and not
  // just by the report.
  EXPECT_EQ(git(origin_, {"rev-parse", "topic"}), git(repo_, {"rev-parse", "HEAD"}));
  EXPECT_EQ(answer("stream_submodule_branches", in_repo({{"stream", stream}})), Json::array());
}

}  // namespace
}  // namespace quorvell::commands
