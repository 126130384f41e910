/*
 * Starts real processes and checks which pids leftovers lists and end_leftovers ends, given a
 * stream id and a list of stored tasks. A child comes from the fixture's start and is then either
 * described by task_of, as a stored task, or found through the marker in its environment.
 * leftovers is asked first because it leaves the processes running, while end_leftovers takes them
 * away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process_fixture.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_model/ids.hpp"

namespace qv_client_core::background {
namespace {

using namespace testing;

// Reads the start stamp from the live process, so call it before the child is killed or reaped.
BackgroundTask task_of(const qv_git::process::Child& child, const std::string& command) {
  auto pid = static_cast<std::uint32_t>(child.pid());
  return {.pid = pid, .command = command, .since_ms = 1, .turn = "t", .started = os::start_stamp(pid)};
}

// A pid listed twice fails here just like a missing one.
bool holds(const std::vector<std::uint32_t>& pids, std::uint32_t pid) { return std::ranges::count(pids, pid) == 1; }

// A stored task against a live process: only the same process is taken, ended, and its tree with it.
TEST(Leftovers, TakeAStoredProcessOnlyWhileItIsTheSameOne) {
  struct Case {
    const char* name;
    std::function<void(BackgroundTask&)> change;
    // The two differ for a record without a stamp: it still counts as running, but it is not
    // enough to signal the process.
    bool still_runs, taken;
  };
  const Case cases[] = {
      {"the same process", [](BackgroundTask&) {}, true, true},
      {"its pid runs another command line", [](BackgroundTask& task) { task.command = "sleep 601"; }, false, false},
      {"its pid was started at another time",
       [](BackgroundTask& task) { task.started = task.started->substr(0, task.started->find(':')) + ":1"; }, false,
       false},
      {"its pid on another boot", [](BackgroundTask& task) { task.started = "other-boot" + task.started->substr(task.started->find(':')); },
       false, false},
      {"a record without its start stamp", [](BackgroundTask& task) { task.started.reset(); }, true, false},
  };
  // No process here carries this fresh stream's marker, so a pid can be found through the stored
  // task alone.
  std::string stream = qv_model::StreamId::new_().to_string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sleep = start("sleep", {"600"});
    BackgroundTask task = task_of(sleep, "sleep 600");
    // Two of the changes dereference the stamp, so it has to be there first.
    ASSERT_TRUE(task.started.has_value());
    c.change(task);
    EXPECT_EQ(still_runs(task), c.still_runs);
    EXPECT_EQ(holds(leftovers(stream, {task}), task.pid), c.taken);
    EXPECT_EQ(holds(end_leftovers(stream, {task}), task.pid), c.taken);
    if (c.taken) {
      auto ended = sleep.wait();
      ASSERT_TRUE(ended.has_value());
      // sleep does not catch SIGTERM, so dying of it shows that SIGKILL was not what ended it.
      EXPECT_EQ(ended->signal, SIGTERM);
    } else {
      // Gives a wrongly sent signal time to take effect before the process is looked at.
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(os::alive(task.pid)) << "a process that is not the stored one was signalled";
      ::kill(sleep.pid(), SIGKILL);
    }
  }
}

TEST(Leftovers, AProcessThatEndedIsNoLeftover) {
  auto sleep = start("sleep", {"600"});
  BackgroundTask task = task_of(sleep, "sleep 600");
  ::kill(sleep.pid(), SIGKILL);
  (void)sleep.wait();
  EXPECT_FALSE(still_runs(task));
  EXPECT_TRUE(end_leftovers(qv_model::StreamId::new_().to_string(), {task}).empty());
}

// Whole trees: a stored shell with its children, a marked process group, and a
// shell that shrugs off SIGTERM and takes SIGKILL.
TEST(Leftovers, EndTheTreesOfAStream) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool marked;    // started with the stream's marker, not stored
    std::size_t children;
  };
  // The trailing `true` keeps sleep from being the last command, which some shells run by
  // replacing themselves, leaving no child to count.
  const Case cases[] = {
      {"a stored shell with two children", {"-c", "sleep 600 & sleep 601 & wait"}, false, 2},
      {"a marked group", {"-c", "sleep 600 & sleep 601 & wait"}, true, 2},
      {"a shell that ignores SIGTERM", {"-c", "trap '' TERM; sleep 600; true"}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = qv_model::StreamId::new_().to_string();
    std::vector<std::pair<std::string, std::string>> env;
    if (c.marked) env.emplace_back("QUORVELL_AGENT_STREAM", stream);
    auto shell = start("sh", c.args, env, true);
    auto pid = static_cast<std::uint32_t>(shell.pid());
    std::vector<std::uint32_t> below_shell;
    // The shell may fork after start has returned; a list taken too early would make the expected
    // pids too few.
    ASSERT_TRUE(eventually([&] {
      below_shell = children(pid);
      return below_shell.size() == c.children;
    }));
    std::vector<BackgroundTask> tasks;
    if (!c.marked) tasks.push_back(task_of(shell, command_of(os::args(pid))));
    std::vector<std::uint32_t> expected = below_shell;
    expected.push_back(pid);
    // The results are compared as whole vectors, so their rising pid order is checked too.
    std::ranges::sort(expected);
    EXPECT_EQ(leftovers(stream, tasks), expected);
    EXPECT_EQ(end_leftovers(stream, tasks), expected);
    // The shell is reaped only after this, so it may pass as a zombie, which os::alive counts as
    // ended.
    EXPECT_TRUE(eventually([&] {
      return std::ranges::none_of(expected, [](std::uint32_t one) { return os::alive(one); });
    }));
    (void)shell.wait();
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
  }
}

TEST(Leftovers, NothingLeftSendsNothing) {
  EXPECT_TRUE(end_leftovers(qv_model::StreamId::new_().to_string(), {}).empty());
}

}  // namespace
}  // namespace qv_client_core::background
