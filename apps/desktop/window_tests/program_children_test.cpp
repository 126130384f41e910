// What the real program's children hold and how they end with it, under Xvfb:
// an agent of the user's own, the scripted agent run as a child process, holds
// nothing of the program's but its three standard streams; and a commit whose
// hook still runs when the program is killed is never made, while the next
// start removes the message it left.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "program_window.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;
using qv_testing::write_file;

// Until `done` holds; throws saying `what` when it never does, since then
// what was to make it hold has stopped.
template <class Done>
void wait_until(const std::string& what, Done&& done) {
  for (auto until = std::chrono::steady_clock::now() + 60s; !done();) {
    if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("never: " + what);
    std::this_thread::sleep_for(20ms);
  }
}

// The parent of `pid`, as /proc says; none once it is gone.
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold spaces, so read after its last ")".
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

class ProgramChildren : public testing::ProgramWindow {
 protected:
  void before_start() override {
    // The agent comes from the catalog; the summarizer would start a real agent.
    ::unsetenv("QUORVELL_AGENT");
    ::setenv("QUORVELL_SUMMARIES", "off", 1);
    auto added = qv_agent::AgentCatalog{data_}.add_own({.name = "Scripted", .program = qv_testing::build::fake_agent});
    ASSERT_TRUE(added) << added.error().text();
    agent_ = added->id;
    // The program's temporary folders, where the test can see them.
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    ::unsetenv("QUORVELL_SUMMARIES");
    ::unsetenv("TMPDIR");
  }

  // The id of the stream titled `title`.
  std::string stream_titled(const std::string& title) {
    json streams = page().call("list_streams")["ok"];
    for (const json& stream : streams) {
      if (stream["title"] == title) return stream["id"];
    }
    throw std::runtime_error("no stream " + title);
  }

  // The program, the driver's one child.
  pid_t program() {
    auto children = testing::children_of(driver_->pid());
    if (children.size() != 1) throw std::runtime_error("the driver has " + std::to_string(children.size()) + " children");
    return children.front();
  }

  // The folders of the temporary folder whose names begin with `prefix`.
  std::vector<fs::path> temporary(const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
  }

  std::string agent_;
  fs::path tmp_ = world_.home.path() / "tmp";
};

TEST_F(ProgramChildren, AnAgentHoldsOnlyItsStandardStreams) {
  open_checkout_and_start("Descriptors");
  const json chosen = page().call("set_agent", {{"stream", stream_titled("Descriptors")}, {"agent", agent_}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
  ask("descriptors", 1);
  const std::string answer = find(".entry.answer", "descriptors:", "has");
  const std::string shown = session_->script("return arguments[0].textContent.trim();",
                                             json::array({json{{"element-6066-11e4-a52e-4f735466cecf", answer}}}));
  EXPECT_EQ(shown.substr(shown.find("descriptors:")), "descriptors: 0 pipe, 1 pipe, 2 pipe");
}

TEST_F(ProgramChildren, ACommitWhoseHookRunsWhenTheProgramIsKilledIsNeverMade) {
  open_checkout_and_start("Commit cut short");
  // The hook says who it and its git are, then holds the commit until the test lets it go.
  const fs::path marks = world_.home.path() / "marks";
  fs::create_directories(marks);
  const fs::path hook = world_.repo / ".git" / "hooks" / "pre-commit";
  write_file(hook, "#!/bin/sh\necho $$ $PPID > '" + marks.string() + "/hook.part' && mv '" + marks.string() +
                       "/hook.part' '" + marks.string() + "/hook'\nwhile [ ! -e '" + marks.string() +
                       "/release' ]; do sleep 0.02; done\n");
  fs::permissions(hook, fs::perms::owner_all);
  write_file(world_.repo / "cut.txt", "never committed\n");
  const std::string head = git(world_.repo, {"rev-parse", "HEAD"});

  // The page's call waits on git, so it is sent and not waited for.
  session_->script("window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify("
                   "{command: 'git_commit', args: {workspace: arguments[0], message: 'cut short'}}));",
                   json::array({world_.repo.string()}));
  wait_until("the hook ran", [&] { return fs::exists(marks / "hook"); });
  pid_t hook_pid = 0, git_pid = 0;
  std::ifstream(marks / "hook") >> hook_pid >> git_pid;
  const pid_t killed = program();
  const std::vector<fs::path> message = temporary("quorvell-" + std::to_string(killed) + "-");
  ASSERT_EQ(message.size(), 1u) << "the commit's message folder";

  // What the killed program leaves without a parent becomes the test's, to be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ::kill(killed, SIGKILL);
  // The program has ended once git is no longer its child: the thread that started git may end after the rest.
  wait_until("the program ended", [&] { return parent_of(git_pid) != killed; });
  write_file(marks / "release", "");
  for (pid_t orphan : {git_pid, hook_pid}) {
    while (::waitpid(orphan, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(git(world_.repo, {"rev-parse", "HEAD"}), head);
  EXPECT_FALSE(fs::exists(world_.repo / ".git" / "index.lock"));

  // Started again, the program has removed what the killed one left.
  session_.reset();
  open_window();
  find("button.stream-item", "Commit cut short", "has");
  EXPECT_FALSE(fs::exists(message.front())) << message.front();
}

}  // namespace
}  // namespace quorvell
