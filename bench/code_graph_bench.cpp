// The code graph of a tree:
// - cold: three's and rxjs's "src", each at the top of a repository of its
//   own, read whole in a fresh process with an empty readings store (the
//   facts of every source file, the module graph and the code graph), beside
//   dependency-cruiser over the same folder; the target holds against its
//   plain run, the run with TypeScript's type-only imports is printed too;
// - resolution: the linking alone of the largest tree, every corpus in one
//   commit (as the facts benchmark reads it), on facts already read, on one thread and on all, with the peak memory of
//   the process before and after it.
// Every figure is of a fresh process of this program (or of node).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "corpora.hpp"
#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/resolve/resolve.hpp"
#include "qv_client_core/architecture/code.hpp"
#include "qv_client_core/architecture/graphs.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"

namespace fs = std::filesystem;
using qv_bench::child;
using qv_bench::remove_store;
using qv_bench::git;
using qv_bench::must;

namespace {

constexpr double kColdTarget = 0.5;
constexpr int kColdRounds = 5;
constexpr int kResolveRounds = 3;

const fs::path kCorpora = fs::path(QV_SOURCE_DIR) / "testing/corpora";


// A repository whose one commit holds `from` as `to`.
std::string repository_of(const fs::path& root, const fs::path& from, const std::string& to) {
  must(fs::is_directory(from), from.string() + " is missing: run scripts/setup");
  fs::create_directories(root);
  qv_bench::init_repo(root);
  fs::copy(from, root / to, fs::copy_options::recursive);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "tree"});
  git(root, {"repack", "-adq"});
  return git(root, {"rev-parse", "HEAD^{tree}"});
}

// The module graph, the facts and the code graph of the tree, with the store given.
int cold_run(const std::string& root, const std::string& tree, const std::string& store) {
  must(qv_client_core::architecture::keep_readings_in(store).has_value(), "readings store");
  auto repo = qv_git::Repo::open(root);
  must(repo.has_value(), "open");
  auto modules = qv_client_core::architecture::graph_at(*repo, tree);
  must(modules.has_value(), "graph_at");
  auto code = qv_client_core::architecture::code_at(*repo, tree, modules->graph);
  must(code.has_value(), "code_at");
  std::printf("%zu %zu\n", (*code)->modules.size(), (*code)->file_edges.size());
  return 0;
}

// The resolution alone, on facts read from a filled store, on `threads`
// threads: milliseconds, and the peak memory before and after, in KiB.
int resolve_run(const std::string& root, const std::string& tree, const std::string& store, std::size_t threads) {
  must(qv_client_core::architecture::keep_readings_in(store).has_value(), "readings store");
  auto repo = qv_git::Repo::open(root);
  must(repo.has_value(), "open");
  auto modules = qv_client_core::architecture::graph_at(*repo, tree);
  must(modules.has_value(), "graph_at");
  auto facts = qv_client_core::architecture::facts_at(*repo, tree, modules->graph);
  must(facts.has_value(), "facts_at");
  const long before = qv_bench::peak_kib(RUSAGE_SELF);
  // When the linking workers first and last report, which splits the time
  // into what comes before linking (index, imports, nodes), the linking, and
  // the merges and assembly after it.
  using Clock = std::chrono::steady_clock;
  std::mutex told;
  std::optional<Clock::time_point> first, last;
  const auto watcher = [&](std::uint64_t, std::uint64_t) {
    std::lock_guard lock(told);
    const auto now = Clock::now();
    if (!first) first = now;
    last = now;
  };
  // The graph is freed after the clock stops: the program keeps it.
  qv_arch::code::resolve::CodeGraph graph;
  const auto start = Clock::now();
  graph = qv_arch::code::resolve::resolve_watched(modules->graph, *facts, {}, watcher, threads);
  const auto end = Clock::now();
  const auto ms = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  const std::size_t nodes = graph.types.size() + graph.files.size();
  const std::size_t taking_part = graph.modules.size();
  std::printf("%.1f %ld %ld %zu %zu %zu %.1f %.1f %.1f\n", ms(start, end), before, qv_bench::peak_kib(RUSAGE_SELF),
              facts->size(), nodes, taking_part, ms(start, first.value_or(start)),
              ms(first.value_or(start), last.value_or(start)), ms(last.value_or(start), end));
  return 0;
}

void run_depcruise(const fs::path& root, bool type_only_imports) {
  qv_git::process::Command command{.program = "node"};
  command.args = {(kCorpora / "node_modules/.bin/depcruise").string(), "--no-config", "--do-not-follow",
                  "node_modules", "--output-type", "json"};
  if (type_only_imports) command.args.push_back("--ts-pre-compilation-deps");
  command.args.push_back("src");
  command.cwd = root.string();
  auto ran = qv_git::process::run(command);
  must(ran && ran->status.success() && ran->out.size() > 100, "dependency-cruiser");
}

void cold(const fs::path& folder, const char* name) {
  const fs::path root = folder / name;
  const std::string tree = repository_of(root, kCorpora / "node_modules" / name / "src", "src");
  const fs::path store = folder / (std::string(name) + ".sqlite");
  std::string shown;
  const auto ours = [&] { shown = child({"cold", root.string(), tree, store.string()}); };
  const std::string what = std::string("ArchCodeGraphCold/") + name + ": " + name +
                           "'s src, facts, module graph and code graph, fresh process, empty store, " +
                           std::to_string(kColdRounds) + " rounds";
  qv_bench::compare(what.c_str(), ours,
                    {{"dependency-cruiser:", [&] { run_depcruise(root, false); }},
                     {"dependency-cruiser, type-only imports:", [&] { run_depcruise(root, true); }}},
                    kColdTarget, kColdRounds, [&] { remove_store(store); });
  std::printf("  files taking part and file dependencies: %s\n", shown.c_str());
}

// Every corpus in one commit, the largest tree the benchmarks have.
std::string corpora_repository(const fs::path& root) {
  fs::create_directories(root);
  qv_bench::make_corpora(root);
  return git(root, {"rev-parse", "HEAD^{tree}"});
}

void resolution(const fs::path& folder) {
  const fs::path root = folder / "corpora";
  const std::string tree = corpora_repository(root);
  const fs::path store = folder / "corpora.sqlite";
  child({"cold", root.string(), tree, store.string()});
  const std::size_t all = qv_arch::code::resolve::hardware_threads();
  std::printf("ArchCodeResolve: every corpus in one commit (python3.11 stdlib, crates, linux and libstdc++ headers, "
              "Go src, OpenJDK src.zip, rxjs and three src, own files), the resolution alone on facts read from the "
              "store, fresh processes, %d rounds\n",
              kResolveRounds);
  for (const std::size_t threads : {std::size_t{1}, all}) {
    std::vector<double> times, before_linking, linking, after_linking;
    std::string last;
    for (int round = 0; round < kResolveRounds; ++round) {
      last = child({"resolve", root.string(), tree, store.string(), std::to_string(threads)});
      double ms = 0, parts[3]{};
      long peaks[2]{};
      std::size_t counts[3]{};
      std::sscanf(last.c_str(), "%lf %ld %ld %zu %zu %zu %lf %lf %lf", &ms, &peaks[0], &peaks[1], &counts[0],
                  &counts[1], &counts[2], &parts[0], &parts[1], &parts[2]);
      times.push_back(ms);
      before_linking.push_back(parts[0]);
      linking.push_back(parts[1]);
      after_linking.push_back(parts[2]);
    }
    double ms = 0;
    long before = 0, after = 0;
    std::size_t files = 0, nodes = 0, taking_part = 0;
    std::sscanf(last.c_str(), "%lf %ld %ld %zu %zu %zu", &ms, &before, &after, &files, &nodes, &taking_part);
    std::printf("  %2zu thread%s: %8.1f ms (median; before linking %.1f, linking %.1f, merges and assembly %.1f); "
                "%zu files read, %zu taking part, %zu nodes; peak memory %ld KiB with the facts, %ld KiB after "
                "resolving\n",
                threads, threads == 1 ? " " : "s", qv_bench::median(times), qv_bench::median(before_linking),
                qv_bench::median(linking), qv_bench::median(after_linking), files, taking_part, nodes, before, after);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "cold") return cold_run(args[1], args[2], args[3]);
  if (args.size() == 5 && args[0] == "resolve") return resolve_run(args[1], args[2], args[3], std::stoul(args[4]));
  const fs::path folder = qv_bench::temp_folder();
  cold(folder, "three");
  cold(folder, "rxjs");
  resolution(folder);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
