// The agents of a killed run: recorded while they run, ended at the next
// start while they are the same processes, and nothing of anyone else's.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "process_fixture.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_testing/build_paths.hpp"

namespace qv_client_core::background {
namespace {

using namespace testing;

// The file is opened anew on each try, because the child may not have created or filled it yet. If
// no number ever arrives the result stays 0, which is why the caller asserts a positive pid.
pid_t pid_in(const fs::path& file) {
  pid_t pid = 0;
  eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

// Whether a program left a file of agent groups in `folder`.
bool kept_groups(const fs::path& folder) {
  // The folder must exist, since this iterator throws on a missing one. The match is on the prefix
  // because the rest of the name varies with the program's pid.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("agent-groups-")) return true;
  }
  return false;
}

// A program that starts the stub agent, which keeps running and leaves a child
// in its group, and is then killed: the agent's pid and its child's.
std::pair<pid_t, pid_t> killed_run(const fs::path& record, const fs::path& folder) {
  const fs::path child_file = folder / "child.pid";
  // A pid left by an earlier run in the same folder would otherwise be taken for this run's child.
  fs::remove(child_file);
  ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);
  qv_git::process::Command command{.program = qv_testing::build::agent_until_killed,
                                   .args = {record.string(), qv_testing::build::stub_agent, "STUB_IGNORE_EOF=1",
                                            "STUB_CHILD_PID=" + child_file.string()}};
  command.stderr_ = qv_git::process::Stdio::inherit;
  auto program = qv_git::process::spawn(command);
  if (!program) throw std::runtime_error("cannot start the program");
  std::string seen;
  char buffer[256];
  // A pipe may deliver the line in pieces, so reading goes on until a newline is seen. End of
  // output or a read error throws instead of waiting forever.
  while (seen.find('\n') == std::string::npos) {
    ssize_t got = ::read(program->stdout_fd(), buffer, sizeof buffer);
    if (got <= 0) throw std::runtime_error("the program ended before its agent started");
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  // The pid follows the first space: a line ending in " 4321" gives 4321, as stoi stops at the
  // newline.
  pid_t agent = std::stoi(seen.substr(seen.find(' ') + 1));
  // Waiting for the child's pid before the kill makes sure the child is running by then. SIGKILL
  // cannot be caught, so the program has no chance to end its agent or tidy up its record.
  pid_t child = pid_in(child_file);
  ::kill(program->pid(), SIGKILL);
  (void)program->wait();
  return {agent, child};
}

TEST(AgentGroups, AKilledRunsAgentsAreEndedAtTheNextStart) {
  struct Case {
    const char* name;
    bool leader_gone;
  };
  const Case cases[] = {{"the agent and what it left in its group", false},
                        {"what the agent left after it ended", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::TempDir folder;
    const fs::path record = folder.path() / "data";
    fs::create_directories(record);
    auto [agent, child] = killed_run(record, folder.path());
    // These checks establish the starting point: a record on disk and both processes alive without
    // their program. Otherwise the test could pass with nothing left to end.
    ASSERT_TRUE(kept_groups(record));
    ASSERT_GT(child, 0);
    ASSERT_TRUE(os::alive(agent)) << "the agent outlived its program";
    ASSERT_TRUE(os::alive(child));
    if (c.leader_gone) {
      ::kill(agent, SIGKILL);
      // The agent must be gone before the cleanup runs, or it would still be reported among the
      // ended processes.
      ASSERT_TRUE(eventually([&] { return !os::alive(agent); }));
    }

    auto ended = end_recorded_groups(record);

    // With agent 500 and child 501, the first case expects both and the second only 501. Sorting
    // is needed because pids wrap around, so a child can have the lower number.
    std::vector<std::uint32_t> expected;
    if (!c.leader_gone) expected.push_back(static_cast<std::uint32_t>(agent));
    expected.push_back(static_cast<std::uint32_t>(child));
    std::ranges::sort(expected);
    EXPECT_EQ(ended, expected);
    EXPECT_TRUE(eventually([&] { return !os::alive(agent) && !os::alive(child); }));
    EXPECT_FALSE(kept_groups(record));
  }
}

TEST(AgentGroups, WhatIsNoLongerTheRecordedGroupOrStillAnotherProgramsIsLeftAlone) {
  qv_testing::TempDir folder;
  auto other = start("sleep", {"600"}, {}, true);
  const auto pid = static_cast<std::uint32_t>(other.pid());
  const std::string stamp = *os::start_stamp(pid);
  const auto self = static_cast<std::uint32_t>(::getpid());
  const std::string self_stamp = *os::start_stamp(self);
  // Keeps the part of this process's stamp before the colon and replaces the rest with 1, so
  // "a:98765" becomes "a:1". The pid in the file's name is alive, yet the recorded owner no longer
  // matches it.
  const std::string gone_owner = self_stamp.substr(0, self_stamp.find(':')) + ":1";
  struct Case {
    const char* name;
    std::string owner, started, command;
    bool file_kept;
  };
  // The first two cases each get one fact about the group wrong, the start stamp or the command
  // line. In the third the group matches fully, and only the running owner protects it.
  const Case cases[] = {
      {"a group number now another's, started at another time", gone_owner,
       stamp.substr(0, stamp.find(':')) + ":1", "sleep 600", false},
      {"a group number now another's, with another command line", gone_owner, stamp, "sleep 601", false},
      {"the group of a program on the folder that still runs", self_stamp, stamp, "sleep 600", true},
  };
  const fs::path file = folder.path() / ("agent-groups-" + std::to_string(self) + ".json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json group = {{"group", pid}, {"started", c.started}, {"command", c.command},
                            {"marker", "QUORVELL_AGENT_RUN=1-2-3"}};
    // Written anew for each case, since the cases with a gone owner expect the file to be deleted.
    write_file(file, nlohmann::json{{"owner", c.owner}, {"groups", {group}}}.dump());
    EXPECT_EQ(end_recorded_groups(folder.path()), std::vector<std::uint32_t>{});
    EXPECT_TRUE(os::alive(pid));
    // A gone owner's record is dropped even when nothing was ended, while a running owner's record
    // stays.
    EXPECT_EQ(fs::exists(file), c.file_kept);
  }
  ::kill(other.pid(), SIGKILL);
}

}  // namespace
}  // namespace qv_client_core::background
