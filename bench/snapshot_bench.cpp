// Snapshotting a large working tree, beside git doing the same job plainly:
// `GIT_INDEX_FILE=<tmp> git add -A && git write-tree && git commit-tree` on a
// new temporary index, on a copy of the user's index (the least any snapshot
// through a temporary index costs), and on a copy of the snapshot index cache
// (the least a snapshot that starts from the cache costs).
//
// The tree has 18,000 tracked files and 2,000 untracked ones; 200 tracked files
// are changed. The repository is packed and never repacks itself, as a real
// clone. The variants run interleaved, each round in another order, and the
// figures are medians over the rounds: of the times, and of each round's ratios.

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
#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace fs = std::filesystem;
using namespace qv_git;

using qv_bench::content;
using qv_bench::cpu_ms;
using qv_bench::file_path;
using qv_bench::git;
using qv_bench::median;
using qv_bench::must;
using qv_bench::time_ms;
using qv_bench::write;

namespace {

constexpr int kTracked = 18000;
constexpr int kUntracked = 2000;
constexpr int kChanged = 200;
constexpr int kRounds = 9;

struct Variant {
  const char* name;
  std::function<void()> run;
  std::vector<double> times;
  std::vector<double> cpu;
};

}  // namespace

int main() {
  fs::path root = qv_bench::temp_folder();
  qv_bench::tree_repo(root, kTracked, kUntracked);
  for (int file = 0; file < kTracked; file += kTracked / kChanged) write(file_path(root, file), content(file, 1));
  git(root, {"update-index", "-q", "--refresh"});  // fresh stat data, as a live checkout has

  auto repo = Repo::open(root);
  must(repo.has_value(), "open");
  fs::path index = root / ".git/index";
  fs::path cache = root / ".git/quorvell-snapshot-index";
  fs::path scratch = root / ".git/bench-index";

  auto plain_git = [&](const fs::path* seed) {
    if (seed) {
      must(!snapshot::copy_index(*seed, scratch), "copy");
    } else {
      fs::remove(scratch);
    }
    std::vector<std::pair<std::string, std::string>> env = {{"GIT_INDEX_FILE", scratch.string()}};
    git(root, {"add", "-A"}, env);
    std::string tree = git(root, {"write-tree"}, env);
    git(root, {"commit-tree", "-m", "bench", tree});
  };
  snapshot::SnapshotOptions without_cache;
  without_cache.seed_min_bytes = UINT64_MAX;
  snapshot::SnapshotOptions with_cache;  // the untracked files add up to well over the seed threshold
  auto take = [&](const snapshot::SnapshotOptions& options) {
    must(repo->snapshot(options, std::nullopt, "bench").has_value(), "snapshot");
  };

  enum { kPlain, kPlainCopied, kPlainCache, kOurs, kCached };
  std::vector<Variant> variants = {
      {"plain git, new temporary index", [&] { plain_git(nullptr); }, {}, {}},
      {"plain git, copy of the user's index", [&] { plain_git(&index); }, {}, {}},
      {"plain git, copy of the cache index", [&] { plain_git(&cache); }, {}, {}},
      {"snapshot without the index cache", [&] { take(without_cache); }, {}, {}},
      {"snapshot with the index cache", [&] { take(with_cache); }, {}, {}},
  };
  // A first round, not counted, writes the objects and the cache.
  for (auto variant = variants.rbegin(); variant != variants.rend(); ++variant) variant->run();
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t step = 0; step < variants.size(); ++step) {
      // Each round starts at another variant and goes the other way every second round.
      std::size_t at = (round % 2 == 0 ? round + step : round + variants.size() - step) % variants.size();
      double cpu_before = cpu_ms();
      variants[at].times.push_back(time_ms(variants[at].run));
      variants[at].cpu.push_back(cpu_ms() - cpu_before);
    }
  }

  auto ratio = [&](int of, int to, std::vector<double> Variant::*figure = &Variant::times) {
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      ratios.push_back((variants[of].*figure)[round] / (variants[to].*figure)[round]);
    }
    return median(ratios);
  };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("tree: %d tracked files, %d untracked, %d changed; medians of %d interleaved rounds\n", kTracked,
              kUntracked, kChanged, kRounds);
  for (const Variant& variant : variants) {
    std::printf("%-38s %8.1f ms, CPU %8.1f ms\n", variant.name, median(variant.times), median(variant.cpu));
  }
  std::printf("snapshot without the cache: %.2f of the copied-index run (target at most 1.1); %.2f of the new index\n",
              ratio(kOurs, kPlainCopied), ratio(kOurs, kPlain));
  std::printf("snapshot with the cache:    %.2f of the copied-index run (target at most 0.7); %.2f of the new index; "
              "%.2f of plain git on the cache index\n",
              ratio(kCached, kPlainCopied), ratio(kCached, kPlain), ratio(kCached, kPlainCache));
  std::printf("CPU time of the copied-index run: %.2f without the cache, %.2f with it\n",
              ratio(kOurs, kPlainCopied, &Variant::cpu), ratio(kCached, kPlainCopied, &Variant::cpu));
  std::printf("peak memory: this process %ld KiB, largest git child %ld KiB\n", self.ru_maxrss, children.ru_maxrss);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
