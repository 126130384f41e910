// The architecture commands as the page calls them: the read-ahead and the
// progress, the refusals of the shell and of the range, and the checkout's
// head in its edge cases.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "commands/commands_fixture.hpp"
#include "qv_client_core/architecture/prefill.hpp"
#include "qv_testing/scoped_env.hpp"
#include "worker_pools.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;
namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::write_file;

// Sends the architecture commands through the fixture's dispatcher and compares replies, error
// wording included, so a reworded refusal fails here just as a wrong result does. The stream side
// is asked about streams with nothing committed, the checkout side about folders that
// open_workspace has made known first. The last test builds a Dispatcher of its own with worker
// pools, because call() waits for its reply and that test needs many commands pending at once.
class CommandsArchitecture : public CommandsFixture {};

// Both refusals begin alike; only the tail tells a key that is missing from one of the wrong type.
// The whole text is compared, so prefix and tail must both stay as they are.
TEST_F(CommandsArchitecture, AReadAheadWithoutAStreamIdIsRefusedByTheShell) {
  const std::string why = "invalid args `stream` for command `prefill_architecture`: ";
  struct Case {
    Json arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::object(), why + "command prefill_architecture missing required key stream"},
      {{{"stream", 7}}, why + "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("prefill_architecture", c.arguments), Reply(std::unexpected(c.error))) << c.arguments.dump();
  }
}

// An unknown stream is no error for the read-ahead: it answers null, where the stream reads below
// refuse the same id with an error.
TEST_F(CommandsArchitecture, AnUnknownStreamAnswersNullAndNothingIsRead) {
  EXPECT_EQ(answer("prefill_architecture", {{"stream", "no-such-stream"}}), nullptr);
  // Progress is asked only once the read-ahead is idle. Asked earlier, a null could mean that the
  // work had not begun yet.
  qv_client_core::architecture::read_ahead().wait_until_idle();
  EXPECT_EQ(answer("architecture_progress", Json::object()), nullptr);
}

// Only the start of each refusal is compared, enough to show which argument and which command it
// names. The rest of the wording is left open.
TEST_F(CommandsArchitecture, ArgumentsOfTheWrongShapeAreRefusedByTheShell) {
  const std::string stream = new_stream();
  struct Case {
    const char* command;
    Json arguments;
    std::string starts;
  };
  // The cases mix missing arguments with wrong types. Where `before` is valid and `path` is
  // absent, the refusal must name `path`, so a valid argument is not blamed for a missing one.
  const std::vector<Case> cases = {
      {"stream_architecture_inside", {{"stream", stream}}, "invalid args `module` for command `stream_architecture_inside`"},
      {"stream_architecture_file", {{"stream", stream}, {"path", "a"}, {"before", "yes"}},
       "invalid args `before` for command `stream_architecture_file`"},
      {"stream_architecture_file", {{"stream", stream}, {"before", true}},
       "invalid args `path` for command `stream_architecture_file`"},
      {"stream_architecture", {{"stream", stream}, {"turn", 3}}, "invalid args `turn` for command `stream_architecture`"},
      {"checkout_architecture", Json::object(), "invalid args `workspace` for command `checkout_architecture`"},
      {"checkout_architecture_inside", {{"workspace", repo_.string()}},
       "invalid args `module` for command `checkout_architecture_inside`"},
  };
  for (const Case& c : cases) {
    Reply reply = call(c.command, c.arguments);
    // The reply must hold an error before error() is read on the next line, so a call that
    // succeeds ends the test here.
    ASSERT_FALSE(reply) << c.command << " " << c.arguments.dump();
    EXPECT_TRUE(reply.error().text().starts_with(c.starts)) << reply.error().text();
  }
}

TEST_F(CommandsArchitecture, TheStreamSideAnswersWithTheRangesOwnRefusals) {
  const std::string stream = new_stream();
  for (const char* command : {"stream_architecture", "stream_architecture_code", "stream_architecture_inside",
                              "stream_architecture_file"}) {
    // One set of arguments serves four commands: `module` is there for the inside read, `path` and
    // `before` for the file read. Without them the shell would refuse the call before the stream
    // was looked up.
    Json unknown = {{"stream", "no-such-stream"}, {"module", "cargo:."}, {"path", "a"}, {"before", false}};
    EXPECT_EQ(call(command, unknown), Reply(std::unexpected(std::string("unknown stream no-such-stream")))) << command;
    // Nothing is committed on the stream yet; null and absent arguments, and
    // a turn the review's scope drops, read as none.
    Json since = {{"stream", stream}, {"scope", "since-review"}, {"turn", "a-turn-the-scope-drops"},
                  {"module", "cargo:."}, {"path", "a"}, {"before", false}};
    Reply got = call(command, since);
    EXPECT_EQ(got, Reply(std::unexpected(std::string("the branch has no commits of its own yet"))))
        << command << ": " << (got ? *got : got.error().text());
  }
}

// The fresh folder is a repository without a commit, so its head names nothing yet. That reads as
// an empty architecture, not as a failure.
TEST_F(CommandsArchitecture, TheCheckoutSideReadsTheHeadOfWhatTheFolderHolds) {
  const fs::path fresh = world_.home.path() / "fresh";
  fs::create_directories(fresh);
  git(fresh, {"init", "-q", "-b", "main"});
  // Both folders are opened first, since a checkout that the program does not know is refused, as
  // the end of this test shows.
  answer("open_workspace", {{"path", fresh.string()}});
  answer("open_workspace", {{"path", repo_.string()}});
  const Json empty_view = {{"modules", Json::array()}, {"edges", Json::array()}, {"findings", Json::array()},
                           {"summary",
                            {{"before", {{"modules", 0}, {"edges", 0}, {"cycles", 0}}},
                             {"after", {{"modules", 0}, {"edges", 0}, {"cycles", 0}}},
                             {"modulesAdded", 0},
                             {"modulesRemoved", 0},
                             {"modulesChanged", 0},
                             {"edgesAdded", 0},
                             {"edgesRemoved", 0},
                             {"newFindings", 0}}},
                           {"repositories", Json::array()}};
  EXPECT_EQ(answer("checkout_architecture", {{"workspace", fresh.string()}}), empty_view);
  // The module asked for does not exist in a head without commits, and the answer is the same
  // empty view, not a refusal.
  EXPECT_EQ(answer("checkout_architecture_inside", {{"workspace", fresh.string()}, {"module", "cargo:."}}), empty_view);
  // Without indirect uses and hot spots, their keys are left out.
  EXPECT_EQ(answer("checkout_architecture_code", {{"workspace", fresh.string()}}).dump(),
            R"({"modules":[],"findings":[],"undeclared":[],"typesBefore":0,"typesAfter":0,"newFindings":0})");
  // A file that the head does not hold answers null, so the page can tell it from an empty text.
  EXPECT_EQ(answer("checkout_architecture_file", {{"workspace", fresh.string()}, {"path", "README.md"}}), nullptr);

  // A detached head reads like any other; the file's text comes at the head.
  git(repo_, {"checkout", "-q", "--detach", "HEAD"});
  EXPECT_EQ(answer("checkout_architecture_file", {{"workspace", repo_.string()}, {"path", "README.md"}}),
            qv_testing::read_file(repo_ / "README.md"));
  // A path that climbs out of the checkout answers null, just as a file that is not there does.
  EXPECT_EQ(answer("checkout_architecture_file", {{"workspace", repo_.string()}, {"path", "../README.md"}}), nullptr);

  // A bare repository, a file and a folder that holds no repository are no checkouts of a project.
  const fs::path bare = world_.home.path() / "bare.git";
  git(world_.home.path(), {"init", "-q", "--bare", bare.string()});
  write_file(world_.home.path() / "a-file", "text\n");
  // The third folder is never created. All three get one refusal with the folder's path in front,
  // whatever the path turns out to be on disk.
  for (const fs::path& folder : {bare, world_.home.path() / "a-file", world_.home.path() / "nowhere"}) {
    for (const char* command : {"checkout_architecture", "checkout_architecture_code"}) {
      EXPECT_EQ(call(command, {{"workspace", folder.string()}}),
                std::unexpected(folder.string() + " is not a checkout of a project this program knows; open it first"))
          << command;
    }
  }
}

// Readings that wait, however many, leave git commands their own workers.
TEST_F(CommandsArchitecture, ReadingsThatWaitHoldUpNoGitCommandOfTheWindow) {
  const fs::path slow = world_.home.path() / "slow";
  fs::create_directories(slow);
  git(slow, {"init", "-q", "-b", "main"});
  write_file(slow / "CMakeLists.txt", "project(slow)\nadd_executable(slow main.cpp)\n");
  write_file(slow / "main.cpp", "int main() { return 0; }\n");
  git(slow, {"add", "-A"});
  git(slow, {"commit", "-q", "-m", "first"});
  answer("open_workspace", {{"path", slow.string()}});
  answer("open_workspace", {{"path", repo_.string()}});

  std::string real_git;
  {
    auto found = qv_git::process::run({.program = "sh", .args = {"-c", "command -v git"}});
    ASSERT_TRUE(found && found->status.success());
    real_git = std::string(found->out.begin(), found->out.end());
    while (!real_git.empty() && real_git.back() == '\n') real_git.pop_back();
  }
  const fs::path bin = world_.home.path() / "stand-in";
  const fs::path gate = world_.home.path() / "gate";
  // The git that reads the slow checkout's objects waits until the test lets it go.
  write_file(bin / "git", "#!/bin/sh\n"
                          "case \"$*\" in\n"
                          "  *'" + slow.string() + "'*cat-file*) while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done ;;\n"
                          "esac\n"
                          "exec '" + real_git + "' \"$@\"\n");
  // The script must be executable, or the search through PATH would pass over it to the real git
  // and nothing would be held.
  fs::permissions(bin / "git", fs::perms::owner_all, fs::perm_options::add);
  qv_testing::ScopedEnv env;
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));

  const worker_pools::Sizes sizes = worker_pools::default_sizes();
  // This dispatcher has pools of its own but shares the engine and the data folder with the
  // fixture's, so the workspaces opened above are known here too.
  Dispatcher window(App{"1.1.0"}, command_table(), std::make_shared<worker_pools::WorkerPools>(sizes));
  window.set_state(std::make_shared<AppState>(
      AppState{.data_folder = data_.path(), .engine = engine_, .hub = hub_, .sink = nullptr}));
  struct Readings {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t answered = 0;
  };
  // The callbacks share ownership of the counter, so one that runs after the test has returned
  // early still finds it alive.
  auto readings = std::make_shared<Readings>();
  // As many readings are asked as all three pools have workers. With sizes 2, 4 and 3 that makes
  // 9, enough to fill every worker if readings could spill into the other pools.
  const std::size_t asked = sizes.tasks + sizes.blocking + sizes.readings;
  for (std::size_t reading = 0; reading < asked; ++reading) {
    window.dispatch({.name = "checkout_architecture", .arguments = Json{{"workspace", slow.string()}}.dump()},
                    [readings](Reply) {
                      std::lock_guard hold(readings->lock);
                      ++readings->answered;
                      readings->changed.notify_all();
                    });
  }
  // A promise cannot be copied, so the callback holds it through a shared pointer, which also
  // keeps it alive if the test ends first.
  auto status = std::make_shared<std::promise<Reply>>();
  auto answered = status->get_future();
  window.dispatch({.name = "workspace_status", .arguments = Json{{"workspace", repo_.string()}}.dump()},
                  [status](Reply reply) { status->set_value(std::move(reply)); });
  // The result is kept and asserted only after the gate is open. An assertion here would leave the
  // test with the readings still waiting for the gate.
  const bool in_time = answered.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard hold(readings->lock);
    // With a reading already answered, a quick status would prove nothing about waiting. The lock
    // ends with this block, as the wait below takes it again.
    EXPECT_EQ(readings->answered, 0u) << "the readings were held while the status was asked";
  }
  write_file(gate, "");
  ASSERT_TRUE(in_time) << "the status waited behind the readings";
  Reply reply = answered.get();
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(Json::parse(*reply)["branch"], "main");
  std::unique_lock hold(readings->lock);
  // The wait gives up the lock while it sleeps, so callbacks can count. They count replies of
  // either kind; what a reading answered is not checked here.
  EXPECT_TRUE(readings->changed.wait_for(hold, std::chrono::seconds(120), [&] { return readings->answered == asked; }));
}

}  // namespace
}  // namespace quorvell::commands
