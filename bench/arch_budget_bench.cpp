// A reading of a hostile checkout: `checkout_architecture_code` at the head of
// a repository whose sources are made to exhaust the code readers (Python
// files of a million nested parentheses, binary Rust files, a script of
// unclosed brackets, Rust files of a million-deep reference chain) beside a
// few good files. Each reading runs in a fresh child process, whose own peak
// resident size (getrusage) is the figure, with its wall time. Then the include
// hints of a checkout with a large compilation database, asked as often as the
// window polls; and the module graph of a Python checkout of some 300 MB of
// sources, every one a build file of the Python reader, in a fresh process.
// Last, npm workspaces of 1,000, 2,000 and 5,000 members that depend on each
// other in a ring, each read as architecture_sample reads a checkout (the
// module view, the code view, and every module's inside and CRAP answers) in
// a fresh process: the peak grows with the members, not with their pairs.
//
//   arch_budget_bench          all of them
//   arch_budget_bench small    a quarter of the hostile files, the rest alike
//   arch_budget_bench rings    the ring workspaces alone

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "hostile_checkout.hpp"
#include "measure.hpp"
#include "qv_arch/code/judge/judge.hpp"
#include "qv_arch/graph/view.hpp"
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/architecture/graphs.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_client_core/architecture/hints.hpp"
#include "qv_client_core/checks/crap.hpp"

namespace fs = std::filesystem;
using qv_bench::child;
using qv_bench::git;
using qv_bench::Hostile;
using qv_bench::hostile_repository;
using qv_bench::kAll;
using qv_bench::kQuarter;
using qv_bench::must;

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr int kRounds = 3;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// In the child: the reading, then this process's peak and the reading's time.
int read_run(const std::string& root) {
  auto watch = qv_client_core::architecture::start_watching(qv_client_core::architecture::ReadKind::Code, false);
  const auto start = std::chrono::steady_clock::now();
  auto code = qv_client_core::architecture::code_at_head(root);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  must(code.has_value(), "the reading");
  const auto progress = qv_client_core::architecture::reading_progress();
  std::printf("%ld %.2f %llu\n", qv_bench::peak_kib(RUSAGE_SELF), seconds,
              static_cast<unsigned long long>(progress ? progress->skipped_total : 0));
  return 0;
}

void hostile_reading(const fs::path& root, const Hostile& counts) {
  std::vector<double> peaks, times;
  std::string skipped;
  for (int round = 0; round < kRounds; ++round) {
    const std::string shown = child({"read", root.string()});
    long peak = 0;
    double seconds = 0;
    unsigned long long count = 0;
    must(std::sscanf(shown.c_str(), "%ld %lf %llu", &peak, &seconds, &count) == 3, "the child's figures");
    peaks.push_back(static_cast<double>(peak) / 1024.0);
    times.push_back(seconds);
    skipped = std::to_string(count);
  }
  std::printf("ArchHostileReading: checkout_architecture_code of %d Python files of 2 MB of nested parentheses, "
              "%d binary Rust files of 2 MB, one script of 4 MB of '[' and %d Rust files of 2 MB of '&', fresh "
              "process, %d rounds\n  peak memory %8.1f MiB, wall %6.2f s, files skipped %s\n",
              counts.nested_python, counts.binary_rust, counts.reference_rust, kRounds, qv_bench::median(peaks),
              qv_bench::median(times), skipped.c_str());
}

// A compilation database of about 64 MiB, one entry per file.
void hints_checkout(const fs::path& root) {
  std::string database = "[";
  for (int at = 0; database.size() < 64 * kMiB; ++at) {
    if (at > 0) database += ",";
    database += R"({"directory": ")" + root.string() + R"(", "arguments": ["cc", "-Iinclude/)" +
                std::to_string(at % 50) + R"(", "-c", "src/f)" + std::to_string(at) + R"(.c"], "file": "src/f)" +
                std::to_string(at) + R"(.c"})";
  }
  write(root / "compile_commands.json", database + "]");
}

void polled_hints(const fs::path& root) {
  std::size_t folders = 0;
  const double first = qv_bench::time_ms([&] { folders = qv_client_core::architecture::include_hints(root).size(); });
  std::vector<double> polls;
  for (int round = 0; round < 9; ++round) {
    polls.push_back(qv_bench::time_ms([&] { qv_client_core::architecture::include_hints(root); }));
  }
  std::printf("ArchPolledHints: include_hints of a checkout with a 64 MiB compile_commands.json, asked again as the "
              "window polls\n  first %8.1f ms, each poll after %8.1f ms (median of 9), %zu folders\n",
              first, qv_bench::median(polls), folders);
}

// Three thousand packages of one module of about 100 KB each, importing the one before.
void python_repository(const fs::path& root) {
  fs::create_directories(root);
  qv_bench::init_repo(root);
  write(root / "pyproject.toml", "[project]\nname = \"big\"\n");
  for (int at = 0; at < 3000; ++at) {
    // Appended, not "p" + text: GCC 12 takes that form for an overlapping copy.
    std::string name = "p";
    name += std::to_string(at);
    std::string text;
    if (at > 0) {
      text = "import p";
      text += std::to_string(at - 1);
      text += ".m\n";
    }
    for (int line = 0; text.size() < 100'000; ++line) {
      text += "def f" + std::to_string(line) + "_" + name + "(x):\n    return x + " + std::to_string(line) + "\n";
    }
    write(root / name / "__init__.py", "");
    write(root / name / "m.py", text);
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "packages"});
  git(root, {"repack", "-adq"});
}

// In the child: the module graph at the head, then this process's peak and the reading's time.
int graph_run(const std::string& root) {
  auto repo = qv_git::Repo::open(root);
  must(repo.has_value(), "open");
  const std::string tree = git(root, {"rev-parse", "HEAD^{tree}"});
  const auto start = std::chrono::steady_clock::now();
  auto read = qv_client_core::architecture::graph_at(*repo, tree);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  must(read.has_value(), "graph_at");
  std::printf("%ld %.2f %zu\n", qv_bench::peak_kib(RUSAGE_SELF), seconds, read->graph.modules.size());
  return 0;
}

void python_graph(const fs::path& root) {
  std::vector<double> peaks, times;
  std::size_t modules = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string shown = child({"graph", root.string()});
    long peak = 0;
    double seconds = 0;
    must(std::sscanf(shown.c_str(), "%ld %lf %zu", &peak, &seconds, &modules) == 3, "the child's figures");
    peaks.push_back(static_cast<double>(peak) / 1024.0);
    times.push_back(seconds);
  }
  std::printf("ArchPythonGraph: graph_at of 3000 Python packages of 100 KB each (300 MB of build files), fresh "
              "process, %d rounds\n  peak memory %8.1f MiB, wall %6.2f s, %zu modules\n",
              kRounds, qv_bench::median(peaks), qv_bench::median(times), modules);
}

// A workspace whose every member depends on the next, the last on the first,
// in its manifest and its code.
void ring_repository(const fs::path& root, int members) {
  fs::create_directories(root);
  qv_bench::init_repo(root);
  write(root / "package.json", R"({"name":"ring","private":true,"workspaces":["packages/*"]})");
  for (int at = 0; at < members; ++at) {
    const auto next = std::to_string((at + 1) % members);
    const auto own = std::to_string(at);
    write(root / "packages" / ("p" + own) / "package.json",
          R"({"name":"p)" + own + R"(","version":"1.0.0","main":"index.js","dependencies":{"p)" + next + R"(":"*"}})");
    write(root / "packages" / ("p" + own) / "index.js",
          "import { f" + next + " } from \"p" + next + "\";\nexport function f" + own + "(x) {\n  return x > 0 ? f" + next +
              "(x - 1) : 0;\n}\n");
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "ring"});
  git(root, {"repack", "-adq"});
}

// In the child: the answers architecture_sample writes for the checkout at
// its head, then this process's peak and the reading's time.
int ring_run(const std::string& root) {
  namespace architecture = qv_client_core::architecture;
  const std::string head = git(root, {"rev-parse", "HEAD"});
  const auto start = std::chrono::steady_clock::now();
  const auto range = qv_client_core::history::diff::DiffRange::between(root, head, head).settled();
  must(range.has_value(), "the range");
  const auto view = architecture::compute(*range);
  must(view.has_value(), "the module view");
  std::size_t bytes = qv_arch::graph::view::to_text(*view).size();
  const auto code = architecture::code(*range);
  must(code.has_value(), "the code view");
  bytes += qv_arch::code::judge::to_text(*code).size();
  for (const auto& module : view->modules) {
    const auto inside = architecture::inside(*range, module.id);
    must(inside.has_value(), "an inside");
    bytes += qv_arch::graph::view::to_text(*inside).size();
    const auto crap = qv_client_core::checks::crap::crap(*range, module.id, std::nullopt);
    must(crap.has_value(), "a module's CRAP");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld %.2f %zu %zu\n", qv_bench::peak_kib(RUSAGE_SELF), seconds, view->modules.size(), bytes);
  return 0;
}

void ring_insides(const fs::path& folder) {
  constexpr int kSizes[] = {1000, 2000, 5000};
  std::vector<double> peaks;
  for (const int members : kSizes) {
    const auto root = folder / ("ring" + std::to_string(members));
    ring_repository(root, members);
    long peak = 0;
    double seconds = 0;
    std::size_t modules = 0, bytes = 0;
    must(std::sscanf(child({"ring", root.string()}).c_str(), "%ld %lf %zu %zu", &peak, &seconds, &modules, &bytes) == 4,
         "the child's figures");
    peaks.push_back(static_cast<double>(peak) / 1024.0);
    std::printf("ArchRingInsides: %d members in a ring, every module's inside and CRAP as architecture_sample asks, "
                "fresh process\n  peak memory %8.1f MiB (%.1f KiB a member), wall %6.2f s, %zu modules, %.1f MB "
                "of answers\n",
                members, peaks.back(), peaks.back() * 1024.0 / members, seconds, modules,
                static_cast<double>(bytes) / 1e6);
  }
  // What each member added from 2,000 to 5,000 against what each added from
  // 1,000 to 2,000: about 1 when the peak grows with the members, 2.3 when it
  // grows with their pairs.
  const double growth = ((peaks[2] - peaks[1]) / 3000.0) / ((peaks[1] - peaks[0]) / 1000.0);
  std::printf("  each member's share from 2,000 to 5,000 members against from 1,000 to 2,000: %.2f (target 1.5)\n",
              growth);
  must(growth < 1.5, "the peak grows faster than the members");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "read") return read_run(args[1]);
  if (args.size() == 2 && args[0] == "graph") return graph_run(args[1]);
  if (args.size() == 2 && args[0] == "ring") return ring_run(args[1]);
  const Hostile& counts = args.size() == 1 && args[0] == "small" ? kQuarter : kAll;
  const fs::path folder = qv_bench::temp_folder();
  if (args.size() == 1 && args[0] == "rings") {
    ring_insides(folder / "ring");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
  }
  hostile_repository(folder / "hostile", counts);
  hostile_reading(folder / "hostile", counts);
  hints_checkout(folder / "hints");
  polled_hints(folder / "hints");
  python_repository(folder / "python");
  python_graph(folder / "python");
  ring_insides(folder / "ring");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
