// The qmake reader over the examples Debian's qtbase5-examples installs, beside
// `qmake -r` over a copy of the same tree; the reader should take at most a
// tenth of qmake's time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "qv_arch/readers/qmake/read.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path examples = "/usr/lib/x86_64-linux-gnu/qt5/examples";

// Loads what the reader works on. Each regular file is listed by path, but only those that needs()
// picks have their text read.
qv_arch::project::Project tree() {
  qv_arch::project::Project project;
  for (const auto& entry : fs::recursive_directory_iterator(examples)) {
    if (!entry.is_regular_file()) continue;
    // Keys are relative to the examples folder with forward slashes, so the top project file
    // becomes "examples.pro".
    const auto path = fs::relative(entry.path(), examples).generic_string();
    project.files.insert(path);
    if (!qv_arch::readers::qmake::needs(path)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // A file that cannot be opened gives an empty text here, not an error.
    project.texts.emplace(path, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return project;
}

void BM_QmakeReaderOverExamples(benchmark::State& state) {
  // Loaded before the loop, so the figure holds the reader's work on texts already in memory and
  // no disk reads.
  const auto project = tree();
  for (auto _ : state) benchmark::DoNotOptimize(qv_arch::readers::qmake::read(project));
}
BENCHMARK(BM_QmakeReaderOverExamples)->Unit(benchmark::kMillisecond);

// The fastest of a few runs, in milliseconds.
template <typename Run>
double fastest(int runs, Run run) {
  // Larger than any real time, so the first run replaces it; runs of 12, 10 and 11 ms return 10.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!fs::exists(examples / "examples.pro")) {
    std::printf("qtbase5-examples is not installed (scripts/setup installs it)\n");
    return 1;
  }
  const auto project = tree();
  const double reader = fastest(5, [&] { benchmark::DoNotOptimize(qv_arch::readers::qmake::read(project)); });
  // The process id keeps two benchmarks running at once out of each other's folder.
  const auto scratch = fs::temp_directory_path() / ("qv-qmake-bench-" + std::to_string(::getpid()));
  // A leftover folder with the same id has to go first, since the copy below throws on files that
  // already exist.
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::copy(examples, scratch / "src", fs::copy_options::recursive);
  // The build folder sits beside src, which is what makes ../src resolve. HOME points into the
  // scratch folder, so qmake does not pick up settings from the user's own.
  const std::string command = "cd '" + (scratch / "build").string() + "' && HOME='" + scratch.string() +
                              "' /usr/lib/qt5/bin/qmake -r ../src/examples.pro >/dev/null 2>&1";
  const double qmake = fastest(3, [&] {
    // Clears the Makefiles of the run before, so each run generates them anew; the folder must
    // exist again before the command's cd.
    fs::remove_all(scratch / "build");
    fs::create_directories(scratch / "build");
    if (std::system(command.c_str()) != 0) std::printf("qmake -r failed\n");
  });
  fs::remove_all(scratch);
  // A reader at 20 ms against qmake at 400 ms prints 0.050, within the target. The target is only
  // printed: missing it does not change the exit code.
  std::printf("  %-44s %8.1f ms\n  %-44s %8.1f ms  ratio %.3f (target at most 0.1)\n",
              "qmake reader over qtbase5-examples:", reader, "qmake -r over the same tree:", qmake, reader / qmake);
  return 0;
}
