// Comparing two snapshots and folding a dirty submodule into one, beside git.
//
// The tree is snapshot_bench's: 18,000 tracked files and 2,000 untracked ones,
// 200 of the tracked files changed between the two snapshots compared. The
// changes and the patches between them are timed against `git diff-tree` and
// `git diff` of the same two trees. A snapshot of the tree with one dirty
// submodule beside it is timed against the same tree with the submodule clean
// and without one, and the git processes of each are counted. The variants run
// interleaved, each round in another order; the figures are medians over the
// rounds, of the times and of each round's ratios.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_git/patch.hpp"
#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace fs = std::filesystem;
using namespace qv_git;

using qv_bench::content;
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

std::atomic<int> g_git_runs{0};

struct Variant {
  const char* name;
  std::function<void()> run;
  std::vector<double> times;
  std::vector<double> runs;  // git processes per run
};

// Runs the variants interleaved, each round starting at another one and going
// the other way every second round.
void measure(std::vector<Variant>& variants) {
  for (auto variant = variants.rbegin(); variant != variants.rend(); ++variant) variant->run();
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t step = 0; step < variants.size(); ++step) {
      std::size_t at = (round % 2 == 0 ? round + step : round + variants.size() - step) % variants.size();
      int before = g_git_runs.load();
      variants[at].times.push_back(time_ms(variants[at].run));
      variants[at].runs.push_back(g_git_runs.load() - before);
    }
  }
}

double ratio(const std::vector<Variant>& variants, int of, int to) {
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) ratios.push_back(variants[of].times[round] / variants[to].times[round]);
  return median(ratios);
}

void print(const std::vector<Variant>& variants) {
  for (const Variant& variant : variants) {
    std::printf("%-52s %8.1f ms, %3.0f git processes\n", variant.name, median(variant.times), median(variant.runs));
  }
}

// A tree of snapshot_bench's shape in `root`, packed, with the untracked files beside it.
void make_tree(const fs::path& root) {
  qv_bench::tree_repo(root, kTracked, kUntracked);
  git(root, {"update-index", "-q", "--refresh"});
}

}  // namespace

namespace {
// Counts the git processes the program starts.
void count_git(pid_t, const qv_git::process::Command& command, std::chrono::steady_clock::time_point) {
  if (fs::path(command.program).filename() == "git") ++g_git_runs;
}
}  // namespace

int main() {
  qv_git::process::watch_starts(&count_git);
  fs::path folder = qv_bench::temp_folder();
  fs::path root = folder / "tree";
  make_tree(root);
  auto repo = Repo::open(root);
  must(repo.has_value(), "open");

  // (a) Changes and patches between two snapshots.
  auto first = repo->snapshot({}, std::nullopt, "first");
  must(first.has_value(), "snapshot");
  for (int file = 0; file < kTracked; file += kTracked / kChanged) write(file_path(root, file), content(file, 1));
  auto second = repo->snapshot({}, first->commit, "second");
  must(second.has_value(), "snapshot");
  const std::string a = first->tree.text(), b = second->tree.text();
  std::vector<Variant> compare = {
      {"git diff-tree -r -M50% of the two trees",
       [&] { git(root, {"diff-tree", "-r", "-z", "--raw", "-M50%", "--no-abbrev", a, b}); }},
      {"snapshot_changes", [&] { must(repo->snapshot_changes(first->tree, second->tree).has_value(), "changes"); }},
      {"git diff -M50% of the two trees", [&] { git(root, {"diff", "--no-color", "-M50%", a, b}); }},
      {"snapshot_patches",
       [&] {
         auto patches = repo->snapshot_patches(first->tree, second->tree, patch::kViewBudget);
         must(patches && patches->size() == kChanged, "patches");
       }},
  };
  measure(compare);
  std::printf("two snapshots of %d tracked and %d untracked files, %d changed; medians of %d interleaved rounds\n",
              kTracked, kUntracked, kChanged, kRounds);
  print(compare);
  std::printf("changes: %.2f of git diff-tree (target at most 1.2); patches: %.2f of git diff (target at most 1.2)\n",
              ratio(compare, 1, 0), ratio(compare, 3, 2));

  // (b) A snapshot with one dirty submodule beside the same tree without it.
  fs::path origin = folder / "origin";
  fs::create_directories(origin);
  qv_bench::init_repo(origin);
  for (int file = 0; file < 50; ++file) write(origin / ("src/f" + std::to_string(file) + ".txt"), content(file, 0));
  git(origin, {"add", "-A"});
  git(origin, {"commit", "-q", "-m", "origin"});
  fs::path with_sub = folder / "with-sub";
  make_tree(with_sub);
  git(with_sub, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "sub"});
  git(with_sub, {"commit", "-q", "-m", "sub"});
  for (int file = 0; file < kTracked; file += kTracked / kChanged) write(file_path(with_sub, file), content(file, 1));
  git(with_sub, {"update-index", "-q", "--refresh"});
  auto sub_repo = Repo::open(with_sub);
  must(sub_repo.has_value(), "open");
  auto take = [](const Repo& at) { must(at.snapshot({}, std::nullopt, "bench").has_value(), "snapshot"); };
  auto dirty = [&](bool on) {
    for (int file = 0; file < 3; ++file) {
      write(with_sub / ("sub/src/f" + std::to_string(file) + ".txt"), content(file, on ? 1 : 0));
    }
  };
  std::vector<Variant> fold = {
      {"snapshot without a submodule", [&] { take(*repo); }},
      {"snapshot beside a clean submodule", [&] { dirty(false), take(*sub_repo); }},
      {"snapshot beside a submodule with 3 changed files", [&] { dirty(true), take(*sub_repo); }},
  };
  measure(fold);
  std::printf("\none snapshot of the tree; medians of %d interleaved rounds\n", kRounds);
  print(fold);
  std::printf("the dirty submodule: %.2f of the time without one, %.0f more git processes; a clean one: %.2f, %.0f more\n",
              ratio(fold, 2, 0), median(fold[2].runs) - median(fold[0].runs), ratio(fold, 1, 0),
              median(fold[1].runs) - median(fold[0].runs));

  // What the folding costs a snapshot of a tree without submodules: a read of its index.
  std::vector<Variant> check = {
      {"add_submodule_overlays on an index without submodules",
       [&] { must(repo->add_submodule_overlays(root / ".git/index", {}).has_value(), "overlays"); }},
  };
  measure(check);
  print(check);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
