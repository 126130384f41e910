// Reads of a change set and of many blobs, beside git doing the same job in one
// plain run, in interleaved rounds on the same packed repository:
// - the patches of 2,000 changed files between two commits, against one
//   `git diff -M50%` of the same commits (its output read through a pipe, as a
//   caller reads it; the run to /dev/null is printed too);
// - the texts of 5,000 blobs in a batch, against `git cat-file --batch` fed
//   the same ids (and with "--buffer", as ours runs it, since it hands over
//   every id at once).
// Each figure is the median of the rounds and each ratio the median of the
// rounds' ratios, since other work on the machine moves both sides together.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_git/patch.hpp"
#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/tree.hpp"

namespace fs = std::filesystem;
using namespace qv_git;
using qv_bench::cpu_ms;
using qv_bench::git;
using qv_bench::git_command;
using qv_bench::median;
using qv_bench::must;

namespace {

constexpr int kFiles = 6000;
constexpr int kChanged = 2000;
constexpr int kBlobs = 5000;
constexpr int kRounds = 9;

std::string content(int file, int version) {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    text += "file " + std::to_string(file) + " line " + std::to_string(line) +
            (line % 10 == 3 ? " version " + std::to_string(version) : std::string()) + " padding padding\n";
  }
  return text;
}

fs::path file_path(const fs::path& root, int file) {
  return root / ("dir" + std::to_string(file / 100)) / ("file " + std::to_string(file) + ".txt");
}

struct Timing {
  double wall_ms, cpu_ms, own_cpu_ms;
};

Timing timed(const std::function<void()>& run) {
  double cpu = cpu_ms();
  double own = cpu_ms({RUSAGE_SELF});
  auto start = std::chrono::steady_clock::now();
  run();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), cpu_ms() - cpu,
          cpu_ms({RUSAGE_SELF}) - own};
}

long peak_kib(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_maxrss;
}

// Rounds of `ours` and each of `theirs`, interleaved; prints medians and ratios against the first of theirs.
void compare(const char* what, const std::function<void()>& ours,
             const std::vector<std::pair<const char*, std::function<void()>>>& theirs, double target) {
  std::vector<double> our_times, our_cpu, our_own;
  std::vector<std::vector<double>> their_times(theirs.size()), their_cpu(theirs.size()), ratios(theirs.size());
  ours();  // warm the caches of both sides alike
  for (auto& [name, run] : theirs) run();
  for (int round = 0; round < kRounds; ++round) {
    Timing mine = timed(ours);
    our_times.push_back(mine.wall_ms);
    our_cpu.push_back(mine.cpu_ms);
    our_own.push_back(mine.own_cpu_ms);
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      Timing other = timed(theirs[i].second);
      their_times[i].push_back(other.wall_ms);
      their_cpu[i].push_back(other.cpu_ms);
      ratios[i].push_back(mine.wall_ms / other.wall_ms);
    }
  }
  std::printf("%s\n  %-38s %8.1f ms, cpu %8.1f ms (%.1f ms of it in this process)\n", what, "ours:",
              median(our_times), median(our_cpu), median(our_own));
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    std::printf("  %-38s %8.1f ms, cpu %8.1f ms  ratio %.2f%s\n", theirs[i].first, median(their_times[i]),
                median(their_cpu[i]), median(ratios[i]),
                i == 0 ? (" (target at most " + std::to_string(target).substr(0, 3) + ")").c_str() : "");
  }
  // A spawned child counts the parent's size until it runs git, so only this process's peak is telling.
  std::printf("  peak memory so far: this process %ld KiB\n", peak_kib(RUSAGE_SELF));
}

}  // namespace

int main() {
  fs::path root = qv_bench::temp_folder();
  qv_bench::init_repo(root);
  for (int file = 0; file < kFiles; ++file) {
    fs::create_directories(file_path(root, file).parent_path());
    std::ofstream(file_path(root, file), std::ios::binary) << content(file, 0);
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "before"});
  for (int file = 0; file < kFiles; file += kFiles / kChanged) {
    std::ofstream(file_path(root, file), std::ios::binary) << content(file, 1);
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "after"});
  git(root, {"repack", "-a", "-d", "-q"});
  git(root, {"prune-packed"});

  auto repo = Repo::open(root);
  must(repo.has_value(), "open");
  const std::string before = git(root, {"rev-parse", "HEAD~1"});
  const std::string after = git(root, {"rev-parse", "HEAD"});
  std::printf("repository: %d files, %d changed between two commits, packed\n", kFiles, kChanged);

  std::size_t patched = 0;
  auto diff = [&](process::Stdio out) {
    process::Command command = git_command(root, {"diff", "-M50%", before, after});
    command.stdout_ = out;
    auto ran = process::run(command);
    must(ran && ran->status.success(), "git diff");
  };
  compare(
      "patches of 2,000 changed files",
      [&] {
        auto patches = repo->patches(before, after, patch::kViewBudget);
        must(patches.has_value(), "patches");
        patched = patches->size();
      },
      {{"git diff -M50%, read through a pipe", [&] { diff(process::Stdio::pipe); }},
       {"git diff -M50% to /dev/null", [&] { diff(process::Stdio::null); }}},
      1.0);
  must(patched == kChanged, "every changed file has its patch");

  auto listed = repo->tree_entries(after);
  must(listed.has_value(), "tree");
  std::vector<Oid> ids;
  std::string input;
  for (int i = 0; i < kBlobs; ++i) {
    ids.push_back(listed->first[static_cast<std::size_t>(i)].blob);
    input += ids.back().text() + "\n";
  }
  auto cat_file = [&](std::vector<std::string> args) {
    process::Command command = git_command(root, std::move(args));
    command.stdin_ = process::Stdio::pipe;
    auto ran = process::run(command, ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    must(ran && ran->status.success(), "git cat-file");
  };
  std::size_t read = 0;
  compare(
      "texts of 5,000 blobs",
      [&] {
        auto texts = repo->blob_texts(ids, 1 << 20);
        must(texts.has_value(), "blob texts");
        read = texts->size();
      },
      {{"git cat-file --batch, same ids", [&] { cat_file({"cat-file", "--batch"}); }},
       {"git cat-file --batch --buffer", [&] { cat_file({"cat-file", "--batch", "--buffer"}); }}},
      1.2);
  must(read == kBlobs, "every blob has its text");

  std::error_code ignored;
  fs::remove_all(root, ignored);
}
