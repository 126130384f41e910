// Snapshotting a large working tree, beside git doing the same job plainly:
// `GIT_INDEX_FILE=<tmp> git add -A && git write-tree` on a new temporary index
// (the figure the targets are set against), and the same after copying the
// user's index first (the least any snapshot through a temporary index costs).
//
// The tree has 18,000 tracked files and 2,000 untracked ones; 200 tracked files
// are changed. Each figure is the median of several runs; the ratios are what
// matter, since both sides run on the same tree in the same run.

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
#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace fs = std::filesystem;
using namespace qv_git;
using qv_bench::git;
using qv_bench::must;

namespace {

constexpr int kTracked = 18000;
constexpr int kUntracked = 2000;
constexpr int kChanged = 200;
constexpr int kRuns = 5;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string content(int file, int version) {
  std::string text;
  for (int line = 0; line < 20; ++line) {
    text += "file " + std::to_string(file) + " line " + std::to_string(line) + " version " + std::to_string(version) +
            " padding padding padding\n";
  }
  return text;
}

fs::path file_path(const fs::path& root, int file) {
  return root / ("dir" + std::to_string(file / 100)) / ("file" + std::to_string(file) + ".txt");
}

double median_ms(const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quorvell-bench-XXXXXX";
  must(::mkdtemp(pattern) != nullptr, "mkdtemp");
  fs::path root = pattern;
  git(root, {"init", "-q"});
  git(root, {"config", "user.name", "Bench"});
  git(root, {"config", "user.email", "bench@localhost"});
  for (int file = 0; file < kTracked; ++file) write(file_path(root, file), content(file, 0));
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "tree"});
  for (int file = kTracked; file < kTracked + kUntracked; ++file) write(file_path(root, file), content(file, 0));
  for (int file = 0; file < kTracked; file += kTracked / kChanged) write(file_path(root, file), content(file, 1));
  git(root, {"update-index", "-q", "--refresh"});  // fresh stat data, as a live checkout has

  auto repo = Repo::open(root);
  must(repo.has_value(), "open");
  fs::path index = root / ".git/index";
  fs::path scratch = root / ".git/bench-index";

  double plain = median_ms([&] {
    fs::remove(scratch);
    git(root, {"add", "-A"}, {{"GIT_INDEX_FILE", scratch.string()}});
    git(root, {"write-tree"}, {{"GIT_INDEX_FILE", scratch.string()}});
  });
  double plain_copied = median_ms([&] {
    must(!snapshot::copy_index(index, scratch), "copy");
    git(root, {"add", "-A"}, {{"GIT_INDEX_FILE", scratch.string()}});
    git(root, {"write-tree"}, {{"GIT_INDEX_FILE", scratch.string()}});
  });

  snapshot::SnapshotOptions without_cache;
  without_cache.seed_min_bytes = UINT64_MAX;
  double ours = median_ms([&] { must(repo->snapshot(without_cache, std::nullopt, "bench").has_value(), "snapshot"); });

  snapshot::SnapshotOptions with_cache;  // the untracked files add up to well over the seed threshold
  must(repo->snapshot(with_cache, std::nullopt, "warm").has_value(), "warm the cache");
  double cached = median_ms([&] { must(repo->snapshot(with_cache, std::nullopt, "bench").has_value(), "snapshot"); });

  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("tree: %d tracked files, %d untracked, %d changed\n", kTracked, kUntracked, kChanged);
  std::printf("plain git, new temporary index:      %8.1f ms\n", plain);
  std::printf("plain git, copy of the user's index: %8.1f ms\n", plain_copied);
  std::printf("snapshot without the index cache:    %8.1f ms  ratio %.2f (target at most 1.0); %.2f of the copied-index run\n",
              ours, ours / plain, ours / plain_copied);
  std::printf("snapshot with the index cache:       %8.1f ms  ratio %.2f (target at most 0.5); %.2f of the copied-index run\n",
              cached, cached / plain, cached / plain_copied);
  std::printf("peak memory: this process %ld KiB, largest git child %ld KiB\n", self.ru_maxrss, children.ru_maxrss);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
