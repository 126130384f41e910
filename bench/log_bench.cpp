// The log of 20,000 commits parsed into records, beside git writing the same
// log in the same format to /dev/null (the figure the target is set against:
// at most 1.5 times git's time). The streamed log, which hands each commit to a
// reader as it comes, is measured the same way.
//
// The history is made with fast-import, packed, with gc.auto=0 so that no
// background gc runs meanwhile. Runs alternate between the sides; the figure is
// the median of the per-round ratios.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_git/log.hpp"
#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"

namespace fs = std::filesystem;
using namespace qv_git;
using qv_bench::git;
using qv_bench::git_command;
using qv_bench::median;
using qv_bench::must;

namespace {

constexpr int kCommits = 20000;
constexpr int kRounds = 11;

// CPU time of this process (not of git), in milliseconds.
double own_cpu_ms() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(self.ru_utime) + ms(self.ru_stime);
}

double elapsed_ms(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident size since the last reset, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
  fs::path root = qv_bench::temp_folder();
  qv_bench::history_repo(root, kCommits);

  auto repo = Repo::open(root);
  must(repo.has_value(), "open");
  const std::string limit = "-n" + std::to_string(kCommits);
  auto plain_git = git_command(root, {"log", "--no-color", std::string(ops::kLogFormat), limit, "HEAD", "--"});
  plain_git.stdout_ = process::Stdio::null;

  std::size_t read = 0, streamed = 0;
  auto log_into_records = [&] {
    auto commits = repo->log("HEAD", kCommits);
    must(commits.has_value(), "log");
    read = commits->size();
  };
  auto streamed_log = [&] {
    streamed = 0;
    auto done = repo->log_each("HEAD", {}, [&](ops::CommitInfo, std::string) {
      ++streamed;
      return true;
    });
    must(done.has_value(), "log_each");
  };

  // Memory first, before the timing rounds leave freed memory in the process: the smaller first.
  reset_peak();
  long resting = peak_kib();
  streamed_log();
  long stream_peak = peak_kib();
  reset_peak();
  log_into_records();
  long log_peak = peak_kib();

  auto captured_git = plain_git;
  captured_git.stdout_ = process::Stdio::pipe;
  captured_git.set_env("GIT_FLUSH", "0");
  std::vector<double> git_ms, log_ms, each_ms, log_ratio, each_ratio, capture_ratio, log_cpu, each_cpu;
  for (int round = 0; round < kRounds; ++round) {
    double g = elapsed_ms([&] {
      auto run = process::run(plain_git);
      must(run && run->status.success(), "git log");
    });
    double c = elapsed_ms([&] {
      auto run = process::run(captured_git);
      must(run && run->status.success(), "git log");
    });
    capture_ratio.push_back(c / g);
    double cpu = own_cpu_ms();
    double l = elapsed_ms(log_into_records);
    log_cpu.push_back(own_cpu_ms() - cpu);
    cpu = own_cpu_ms();
    double e = elapsed_ms(streamed_log);
    each_cpu.push_back(own_cpu_ms() - cpu);
    git_ms.push_back(g);
    log_ms.push_back(l);
    each_ms.push_back(e);
    log_ratio.push_back(l / g);
    each_ratio.push_back(e / g);
  }
  must(read == kCommits && streamed == kCommits, "every commit read");

  std::printf("history: %d commits, packed\n", kCommits);
  std::printf("git log --format=... > /dev/null:  %8.1f ms (median of %d)\n", median(git_ms), kRounds);
  std::printf("git's output only read whole:     ratio %.2f\n", median(capture_ratio));
  std::printf("log into records:                %8.1f ms  ratio %.2f (target at most 1.5); this process's CPU %.1f ms\n",
              median(log_ms), median(log_ratio), median(log_cpu));
  std::printf("streamed log, one at a time:      %8.1f ms  ratio %.2f; this process's CPU %.1f ms\n", median(each_ms),
              median(each_ratio), median(each_cpu));
  std::printf("peak memory of this process: %ld KiB at rest; log into records %ld KiB (+%ld), streamed log %ld KiB (+%ld)\n",
              resting, log_peak, log_peak - resting, stream_peak, stream_peak - resting);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
