#pragma once
// What every benchmark program measures with: medians and CPU time.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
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

inline double time_ms(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qv_bench
