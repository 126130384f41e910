#pragma once
// Real processes for the watch's tests: started here, ended here.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qv_client_core/background/watch.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::background::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits up to 5 s for `done`.
inline bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

inline qv_git::process::Child start(const std::string& program, std::vector<std::string> args,
                                    std::vector<std::pair<std::string, std::string>> env = {},
                                    bool new_group = false) {
  qv_git::process::Command command{.program = program, .args = std::move(args)};
  for (auto& [name, value] : env) command.set_env(name, value);
  command.new_process_group = new_group;
  command.stdout_ = qv_git::process::Stdio::null;
  command.stderr_ = qv_git::process::Stdio::null;
  auto child = qv_git::process::spawn(command);
  if (!child) throw std::runtime_error("cannot start " + program);
  // Until it has run `program`, the child reads as this test program.
  auto pid = static_cast<std::uint32_t>(child->pid());
  std::string name = fs::path(program).filename().string();
  eventually([&] {
    auto table = os::processes();
    auto entry = table.find(pid);
    return entry == table.end() || !os::alive(pid) || entry->second.name == name;
  });
  return std::move(*child);
}

inline std::vector<std::uint32_t> children(std::uint32_t parent) {
  std::vector<std::uint32_t> found;
  for (const auto& [pid, entry] : os::processes()) {
    if (entry.ppid == parent) found.push_back(pid);
  }
  return found;
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A stand-in agent: a script whose process name is not a shell's. It leads
// its own process group and carries the stream's marker; each `run` gives it
// a script to source, as an agent runs a command for the author.
class FakeAgent {
 public:
  explicit FakeAgent(const std::string& stream) {
    fs::path script = folder_.path() / "fake-agent";
    write_file(script,
               "#!/bin/sh\n"
               "while :; do\n"
               // Reopened while the last writer still holds it, the pipe reads empty; sourcing
               // nothing would end the shell and orphan what the step started.
               "  read -r step < \"$0.go\" || continue\n"
               "  [ -n \"$step\" ] && . \"$0.$step\"\n"
               "done\n");
    fs::permissions(script, fs::perms::owner_all);
    ::mkfifo((script.string() + ".go").c_str(), 0600);
    child_.emplace(start(script.string(), {}, {{"QUORVELL_AGENT_STREAM", stream}}, true));
    pid_ = static_cast<std::uint32_t>(child_->pid());
  }
  ~FakeAgent() {
    ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    (void)child_->wait();
  }

  std::uint32_t pid() const { return pid_; }
  // Has the agent source `script`; returns once it has read the step.
  void run(const std::string& script) {
    ++steps_;
    std::string name = "step" + std::to_string(steps_);
    write_file(folder_.path() / ("fake-agent." + name), script + "\n");
    std::ofstream(folder_.path() / "fake-agent.go") << name << "\n";
  }

 private:
  qv_testing::TempDir folder_;
  std::optional<qv_git::process::Child> child_;
  std::uint32_t pid_ = 0;
  int steps_ = 0;
};

}  // namespace qv_client_core::background::testing
