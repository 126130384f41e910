// The CMake reader over CMake trees, beside universal-ctags tagging the same
// files with its CMake parser: the machine's (Debian's cmake modules and its
// googletest tree), and cmake's own sources and OpenCV's whole tree (its
// modules' own macros and functions, run over thousands of sources) from
// Debian's source packages, which testing/arch/cmake_corpora.sh fetches. Both
// read every file each round; the reader is handed the texts as the
// architecture service would hand them over.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_files.hpp"
#include "measure.hpp"
#include "qv_arch/readers/cmake/read.hpp"
#include "qv_testing/fetched_tree.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kTarget = 3.0;

void compare_with_ctags(const char* what, const std::vector<qv_bench::Tree>& trees) {
  std::size_t modules = 0;
  std::size_t edges = 0;
  std::size_t files = 0;
  std::string command = "ctags -R --languages=CMake -f /dev/null";
  for (const auto& tree : trees) command += " '" + tree.folder.string() + "'";
  qv_bench::compare(
      what,
      [&] {
        const auto project = qv_bench::read_trees(trees, qv_arch::readers::cmake::needs);
        files = project.texts.size();
        const auto found = qv_arch::readers::cmake::read(project);
        modules = found.modules.size();
        edges = found.edges.size();
      },
      {{"ctags -R --languages=CMake:", [&] {
          if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ctags failed\n");
        }}},
      kTarget);
  std::printf("  %zu build files, %zu modules, %zu edges\n", files, modules, edges);
}

// A hostile tree: the time of its reading and the process's peak so far, and
// the modules of the sound file beside it, which the hostile one must not cost.
void hostile(const char* what, const std::string& text) {
  std::string a_includes, b_includes;
  for (int include = 0; include < 60; ++include) {
    a_includes += "include(${CMAKE_CURRENT_LIST_DIR}/b.cmake)\n";
    b_includes += "include(${CMAKE_CURRENT_LIST_DIR}/a.cmake)\n";
  }
  qv_arch::project::Project project;
  for (const auto& [path, held] : {std::pair<std::string, std::string>{"aaa/CMakeLists.txt", text},
                                   {"aaa/a.cmake", a_includes}, {"aaa/b.cmake", b_includes},
                                   {"zzz/CMakeLists.txt", "add_library(last z.c)\n"}}) {
    project.files.insert(path);
    project.texts.emplace(path, held);
  }
  std::size_t modules = 0;
  const auto timing = qv_bench::timed([&] { modules = qv_arch::readers::cmake::read(project).modules.size(); });
  std::printf("%s: %.0f ms, %zu modules, peak %ld MiB\n", what, timing.wall_ms, modules,
              qv_bench::peak_kib(RUSAGE_SELF) / 1024);
}

}  // namespace

int main() {
  // Before the real trees, so that the peak is the hostile readings' own.
  std::string doubled = "set(A \"" + std::string(1000, 'a') + "\")\n";
  for (int twice = 0; twice < 10; ++twice) doubled += "set(A \"${A}${A}\")\n";
  std::string many;
  for (int item = 0; item < 8000; ++item) many += " " + std::to_string(item);
  hostile("the CMake reader over 8,000 variables of a megabyte",
          doubled + "foreach(i" + many + ")\nset(V${i} \"${A}\")\nendforeach()\n");
  hostile("the CMake reader over an include cycle of 60 includes a file",
          "include(${CMAKE_CURRENT_LIST_DIR}/a.cmake)\n");
  compare_with_ctags("the CMake reader over Debian's cmake modules and googletest tree",
                     {{"/usr/share/cmake-3.25", "cmake-3.25"}, {"/usr/src/googletest", "googletest"}});
  const auto sources = qv_testing::fetched_tree(QV_CMAKE_CORPORA, "cmake");
  const auto opencv = qv_testing::fetched_tree(QV_CMAKE_CORPORA, "opencv");
  if (sources.empty() || opencv.empty()) {
    std::fprintf(stderr, "cmake's or OpenCV's sources are not fetched: run testing/arch/cmake_corpora.sh\n");
    return 1;
  }
  compare_with_ctags("the CMake reader over cmake's own sources (Debian's source package)", {{sources, ""}});
  compare_with_ctags("the CMake reader over OpenCV's whole tree with its contrib modules (Debian's source package)",
                     {{opencv, ""}});
  return 0;
}
