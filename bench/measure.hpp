#pragma once
// What every benchmark program measures with: medians, CPU time, and rounds of
// our work interleaved with other programs doing the same job.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qv_bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// CPU time, user and system, in milliseconds: by default of this process and of
// the children it waited for.
inline double cpu_ms(std::initializer_list<int> whose = {RUSAGE_SELF, RUSAGE_CHILDREN}) {
  double total = 0;
  for (int who : whose) {
    rusage usage{};
    ::getrusage(who, &usage);
    for (const timeval& part : {usage.ru_utime, usage.ru_stime}) total += part.tv_sec * 1e3 + part.tv_usec / 1e3;
  }
  return total;
}

struct Timing {
  double wall_ms, cpu_ms, own_cpu_ms;
};

inline Timing timed(const std::function<void()>& run) {
  double cpu = cpu_ms();
  double own = cpu_ms({RUSAGE_SELF});
  auto start = std::chrono::steady_clock::now();
  run();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), cpu_ms() - cpu,
          cpu_ms({RUSAGE_SELF}) - own};
}

inline long peak_kib(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_maxrss;
}

// `rounds` rounds of `ours` and each of `theirs`, interleaved; prints medians and
// the median of each round's ratio against the first of theirs, since other work
// on the machine moves both sides together. A target of 0 is a figure only printed.
// `before`, when given, runs untimed ahead of every run of either side, so that
// work that changes what it works on starts each time from the same state.
inline void compare(const char* what, const std::function<void()>& ours,
                    const std::vector<std::pair<const char*, std::function<void()>>>& theirs, double target,
                    int rounds = 9, const std::function<void()>& before = {}) {
  auto prepared = [&before](const std::function<void()>& run) {
    if (before) before();
    return run;
  };
  std::vector<double> our_times, our_cpu, our_own;
  std::vector<std::vector<double>> their_times(theirs.size()), their_cpu(theirs.size()), ratios(theirs.size());
  prepared(ours)();  // warm the caches of both sides alike
  for (auto& [name, run] : theirs) prepared(run)();
  for (int round = 0; round < rounds; ++round) {
    Timing mine = timed(prepared(ours));
    our_times.push_back(mine.wall_ms);
    our_cpu.push_back(mine.cpu_ms);
    our_own.push_back(mine.own_cpu_ms);
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      Timing other = timed(prepared(theirs[i].second));
      their_times[i].push_back(other.wall_ms);
      their_cpu[i].push_back(other.cpu_ms);
      ratios[i].push_back(mine.wall_ms / other.wall_ms);
    }
  }
  std::printf("%s\n  %-38s %8.1f ms, cpu %8.1f ms (%.1f ms of it in this process)\n", what, "ours:",
              median(our_times), median(our_cpu), median(our_own));
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    // Three significant digits, so that a ratio far below 1 still shows.
    char limit[48] = "";
    if (i == 0 && target > 0) std::snprintf(limit, sizeof limit, " (target at most %g)", target);
    std::printf("  %-38s %8.1f ms, cpu %8.1f ms  ratio %.3g%s\n", theirs[i].first, median(their_times[i]),
                median(their_cpu[i]), median(ratios[i]), limit);
  }
  // A spawned child counts the parent's size until it runs git, so only this process's peak is telling.
  std::printf("  peak memory so far: this process %ld KiB\n", peak_kib(RUSAGE_SELF));
}

inline double time_ms(const std::function<void()>& run) { return timed(run).wall_ms; }

}  // namespace qv_bench
