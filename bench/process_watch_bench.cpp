// One sample of the background process watch over 2,000 processes (sleeps in
// four process groups, all carrying a stream's marker), beside ps listing the
// same table with `ps -eo pid,ppid,pgid,sid,comm`: at most 1.5 times ps's time.
// The sample reads every process's stat and environ and each family member's
// command line, where ps reads what it prints.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_git/process.hpp"

using namespace qv_client_core::background;
using qv_bench::must;

namespace {

constexpr int kGroups = 4;
constexpr int kPerGroup = 500;

}  // namespace

int main() {
  const std::string stream = "0190a000-0000-7000-8000-000000000027";
  const std::string mark = marker(stream);
  std::vector<qv_git::process::Child> groups;
  for (int g = 0; g < kGroups; ++g) {
    qv_git::process::Command command{
        .program = "sh",
        .args = {"-c", "i=0; while [ $i -lt " + std::to_string(kPerGroup) + " ]; do sleep 600 & i=$((i+1)); done; wait"},
        .new_process_group = true,
        .stdout_ = qv_git::process::Stdio::null,
        .stderr_ = qv_git::process::Stdio::null};
    command.set_env("QUORVELL_AGENT_STREAM", stream);
    auto child = qv_git::process::spawn(command);
    must(child.has_value(), "start a group of sleeps");
    groups.push_back(std::move(*child));
  }
  auto agent = static_cast<std::uint32_t>(groups.front().pid());
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
    if (os::marked(os::processes(), mark).size() >= kGroups * (kPerGroup + 1)) break;
    must(std::chrono::steady_clock::now() < until, "2,000 sleeps within a minute");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  qv_git::process::Command ps{.program = "ps", .args = {"-eo", "pid,ppid,pgid,sid,comm"},
                              .stdout_ = qv_git::process::Stdio::null};
  Earlier none;
  std::size_t recorded = 0;
  qv_bench::compare(
      "process watch: one sample over 2,000 marked processes",
      [&] {
        qv_model::Locked<SeenMap> seen("seen lock");
        sample(agent, mark, none, seen);
        recorded = seen.lock()->size();
      },
      {{"ps -eo pid,ppid,pgid,sid,comm > /dev/null", [&] {
          auto run = qv_git::process::run(ps);
          must(run && run->status.success(), "ps");
        }}},
      1.5, 15);
  std::printf("  processes recorded by one sample: %zu\n", recorded);
  must(recorded >= kGroups * kPerGroup, "the sample records every sleep");

  for (auto& group : groups) ::kill(-group.pid(), SIGKILL);
  for (auto& group : groups) (void)group.wait();
}
