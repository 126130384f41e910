/*
 * Checks the steps that find what a turn left running: reading stat text, building the process
 * table, collecting a process's family, showing its command, and the Watch that uses real
 * processes. The parsing and family tests use fixed data. The Watch tests start a FakeAgent, open
 * a Watch on its pid, usually give it a script, and hand the watch to Watch::finish for the list
 * of tasks. Their sleeps are matched to the lengths of the scripts, so change both together.
 */
#include "qv_client_core/background/watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "process_fixture.hpp"
#include "qv_model/ids.hpp"

namespace qv_client_core::background {
namespace {

using namespace testing;

TEST(ProcessTable, ReadsTheStatText) {
  struct Case {
    const char* stat;
    std::optional<ProcessEntry> expected;
  };
  // The name runs from the first "(" to the last ")", since it may hold both: "(a) b (c))" gives
  // "a) b (c)". After the skipped state letter come parent, group and session, each of which must
  // fit 32 unsigned bits. A missing "(" costs just the name; a missing ")" refuses the text.
  const Case cases[] = {
      {"12 (sleep) S 1 12 7 0 -1", ProcessEntry{"sleep", 1, 12, 7}},
      {"12 (a) b (c)) R 3 4 5", ProcessEntry{"a) b (c)", 3, 4, 5}},
      {"12 (two words) S 3 4 5", ProcessEntry{"two words", 3, 4, 5}},
      {"12 nameless) S 3 4 5", ProcessEntry{"", 3, 4, 5}},
      {"12 (x) S +3 4 5", ProcessEntry{"x", 3, 4, 5}},
      {"12 (x) S 3 4", std::nullopt},
      {"12 (x) S 3 -4 5", std::nullopt},
      {"12 (x) S 3 4 4294967296", std::nullopt},
      {"12 (x S 3 4 5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(os::parse_stat(c.stat), c.expected) << c.stat;
}

TEST(ProcessTable, ReadsProcessIds) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> expected;
  };
  // A leading plus is accepted and a minus refused. The whole text must be a number, which keeps
  // out entries of /proc such as "self".
  const Case cases[] = {{"42", 42},         {"+42", 42},          {"+", std::nullopt},          {"-", std::nullopt},
                        {"-3", std::nullopt}, {"", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
                        {"12a", std::nullopt}, {"self", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(os::parse_pid(c.text), c.expected) << c.text;
}

TEST(ProcessTable, ZombiesAreNotAlive) {
  struct Case {
    const char* stat;
    bool alive;
  };
  // The state is looked for after the last ")", so the Z in "5 (a) Z (b) R 1" belongs to the name
  // and the process is alive. A text that ends after the name counts as alive, one without a ")"
  // does not.
  const Case cases[] = {{"5 (x) S 1 5 5", true}, {"5 (x) Z 1 5 5", false}, {"5 (a) Z (b) R 1", true},
                        {"5 (x)", true},         {"5 (x)  \n", true},      {"5 (x Z", false}};
  for (const Case& c : cases) EXPECT_EQ(os::alive_by_stat(c.stat), c.alive) << c.stat;

  auto ended = start("true", {});
  std::uint32_t pid = static_cast<std::uint32_t>(ended.pid());
  EXPECT_TRUE(eventually([&] { return !os::alive(pid); })) << "an unreaped child that exited";
  // The kernel keeps an exited child in the table until wait reaps it, so being listed does not
  // mean being alive.
  EXPECT_TRUE(os::processes().contains(pid));
  (void)ended.wait();
  EXPECT_FALSE(os::processes().contains(pid));
}

TEST(ProcessTable, ReadsRealProcesses) {
  std::string stream = qv_model::StreamId::new_().to_string();
  auto marked = start("sleep", {"600"}, {{"QUORVELL_AGENT_STREAM", stream}}, true);
  // Its marker is the stream id with an "x" added, so matching a mere prefix would wrongly take
  // this process too.
  auto unmarked = start("sleep", {"601"}, {{"QUORVELL_AGENT_STREAM", stream + "x"}});
  auto table = os::processes();
  std::uint32_t pid = static_cast<std::uint32_t>(marked.pid());
  ASSERT_TRUE(table.contains(pid));
  EXPECT_EQ(table[pid].name, "sleep");
  EXPECT_EQ(table[pid].ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(table[pid].pgrp, pid);
  EXPECT_TRUE(os::alive(pid));
  EXPECT_EQ(os::args(pid), (std::vector<std::string>{"sleep", "600"}));
  EXPECT_EQ(os::marked(table, marker(stream)), (Pids{pid}));
  // The largest 32-bit value lies far above any pid Linux gives out, so it stands for a process
  // that does not exist.
  EXPECT_TRUE(os::args(4294967295u).empty());
  EXPECT_FALSE(os::alive(4294967295u));
  ::kill(marked.pid(), SIGKILL);
  ::kill(unmarked.pid(), SIGKILL);
}

ProcessTable tree() {
  // 1 init; 10 the agent (leads group 10); 11, 12 below it; 13 below 12;
  // 20 an orphan still in group 10; 30 a stranger, 31 its child.
  return {{1, {"init", 0, 1, 1}},      {10, {"agent", 1, 10, 10}}, {11, {"sh", 10, 10, 10}},
          {12, {"node", 10, 10, 10}},  {13, {"esbuild", 12, 10, 10}}, {20, {"sleep", 1, 10, 10}},
          {30, {"bash", 1, 30, 30}},   {31, {"sleep", 30, 30, 30}}};
}

TEST(ProcessFamily, TakesDescendantsGroupMembersAndMarkedProcesses) {
  struct Case {
    const char* name;
    std::uint32_t root;
    Pids marked;
    // Both map a pid to its parent's pid; family adds group members and marked processes to the
    // descendants in below.
    Parents below, family;
  };
  // Process 20 hangs below init and is reached only through group 10. Process 31 joins by its
  // mark, without its parent 30. The root stays out even when marked. Process 13 belongs to group
  // 10 but does not lead it, so its own family is empty.
  const Case cases[] = {
      {"the agent's tree and group", 10, {}, {{11, 10}, {12, 10}, {13, 12}}, {{11, 10}, {12, 10}, {13, 12}, {20, 1}}},
      {"a marked stranger, and the agent's own mark", 10, {10, 31},
       {{11, 10}, {12, 10}, {13, 12}}, {{11, 10}, {12, 10}, {13, 12}, {20, 1}, {31, 30}}},
      {"a leaf", 13, {}, {}, {}},
      {"an unknown root", 99, {}, {}, {}},
  };
  ProcessTable table = tree();
  for (const Case& c : cases) {
    EXPECT_EQ(below(table, c.root), c.below) << c.name;
    EXPECT_EQ(family(table, c.root, c.marked), c.family) << c.name;
  }
}

TEST(CommandOf, ShowsTheCommandAPersonTyped) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  // The script is the first argument after the command flag that is not an option itself, so "-l"
  // is passed over. With eval, the text between the first and last single quote is shown: `eval
  // 'a' b 'c` gives `a' b `. Inside it, the shell's '"'"' becomes one plain quote.
  const Case cases[] = {
      {{"bash", "-c", "ls -la"}, "ls -la"},
      {{"pwsh", "-Command", "Get-Date"}, "Get-Date"},
      {{"cmd.exe", "/C", "dir"}, "dir"},
      {{"node", "server.js"}, "node server.js"},
      {{}, ""},
      {{"/bin/zsh", "-c", "-l", "source ~/.zshrc; eval 'npm run dev' < /dev/null"}, "npm run dev"},
      {{"sh", "-c", "eval 'echo '\"'\"'hi'\"'\"''"}, "echo 'hi'"},
      {{"sh", "-c", "eval 'a' b 'c"}, "a' b "},
      {{"sh", "-c", "eval 'unclosed"}, "unclosed"},
  };
  for (const Case& c : cases) EXPECT_EQ(command_of(c.args), c.expected) << ::testing::PrintToString(c.args);
}

// Keeps the order of the tasks, which finish sorts by pid, so a case with two commands names the
// earlier started one first.
std::vector<std::string> commands(const std::vector<BackgroundTask>& tasks) {
  std::vector<std::string> shown;
  for (const BackgroundTask& task : tasks) shown.push_back(task.command);
  return shown;
}

TEST(Watch, ListsWhatTheTurnLeftRunning) {
  struct Case {
    const char* name;
    const char* before;  // run before the turn begins
    const char* turn;
    std::vector<std::string> left;
    bool runs_command;  // while the turn runs, after the script
  };
  // The agent sources a script in its own shell, so a bare `sleep 600 &` is its direct child and
  // no command. A live shell below the agent stands for what it runs; once it has ended, the child
  // it left is listed in its place.
  const Case cases[] = {
      {"a shell that put sleep in the background and exited", "", "sh -c 'sleep 600 &'", {"sleep 600"}, true},
      {"a live shell is listed, not the command it runs", "", "sh -c 'sleep 600; true' &", {"sleep 600; true"}, true},
      {"a server the agent started itself is not a command", "", "sleep 600 &", {}, false},
      {"a command that ended during the turn", "", "sh -c 'sleep 0.3'", {}, false},
      {"a shell that ends during the sample, its child left", "", "sh -c 'sleep 600 & sleep 0.6' &", {"sleep 600"},
       true},
      {"a command that moved to a session of its own", "", "sh -c 'setsid sleep 600 &'", {"sleep 600"}, true},
      {"two shells with a child each", "", "sh -c 'sleep 600 &'; sh -c 'sleep 601 &'", {"sleep 600", "sleep 601"},
       true},
      {"work left by an earlier turn is not this turn's", "sh -c 'sleep 600 &'", "", {}, false},
      {"a command started below earlier work is not this turn's",
       "sh -c 'sh -c \"while :; do sleep 0.2; done\" &'", "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = qv_model::StreamId::new_().to_string();
    {
      FakeAgent agent(stream);
      if (*c.before) {
        agent.run(c.before);
        // The earlier work has to be running before the watch starts, or it would look like this
        // turn's.
        std::this_thread::sleep_for(300ms);
      }
      auto watch = Watch::start(agent.pid(), stream, {});
      if (*c.turn) agent.run(c.turn);
      // A sample while the turn's shells still live, then one after the short ones ended.
      std::this_thread::sleep_for(300ms);
      (void)watch.runs_command();
      // The shell around `sleep 0.6` lives at the 300 ms look and is gone by this one at about
      // 1200 ms, which covers the change from the shell to its child.
      std::this_thread::sleep_for(900ms);
      EXPECT_EQ(watch.runs_command(), c.runs_command);
      auto left = Watch::finish(std::move(watch), 77, "turn-1");
      EXPECT_EQ(commands(left), c.left);
      for (const BackgroundTask& task : left) {
        EXPECT_EQ(task.since_ms, 77u);
        EXPECT_EQ(task.turn, "turn-1");
        // The agent carries the stream's marker as well, so it must be left out on purpose.
        EXPECT_NE(task.pid, agent.pid());
        EXPECT_TRUE(still_runs(task));
      }
      EXPECT_TRUE(std::ranges::is_sorted(left, {}, &BackgroundTask::pid));
      // The agent's destructor kills its own process group, which `setsid sleep 600` has left, so
      // that one must be ended here.
      end_leftovers(stream, left);
    }
    // No stored tasks are passed, so this searches by the marker alone.
    EXPECT_TRUE(eventually([&] { return leftovers(stream, {}).empty(); }));
  }
}

TEST(Watch, WorkKeptFromAnEarlierTurnIsNotListedAgain) {
  std::string stream = qv_model::StreamId::new_().to_string();
  FakeAgent agent(stream);
  agent.run("sh -c 'sleep 600; true' &");
  std::vector<std::uint32_t> shells;
  ASSERT_TRUE(eventually([&] {
    shells = children(agent.pid());
    return shells.size() == 1;
  }));
  // The third argument names pids already kept from earlier turns: the shell runs on, yet counts
  // neither as a running command nor as left over.
  auto watch = Watch::start(agent.pid(), stream, shells);
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(watch.runs_command());
  EXPECT_TRUE(Watch::finish(std::move(watch), 1, "t").empty());
  end_leftovers(stream, {});
}

// The first watch ends with its scope and without finish; a second one on the same agent must
// still start and finish normally.
TEST(Watch, DroppedWithoutFinishingItStopsSampling) {
  std::string stream = qv_model::StreamId::new_().to_string();
  FakeAgent agent(stream);
  { auto watch = Watch::start(agent.pid(), stream, {}); }
  auto again = Watch::start(agent.pid(), stream, {});
  EXPECT_TRUE(Watch::finish(std::move(again), 1, "t").empty());
}

}  // namespace
}  // namespace qv_client_core::background
