// The CMake reader over CMake trees, beside universal-ctags tagging the same
// files with its CMake parser: the machine's (Debian's cmake modules and its
// googletest tree), and cmake's own sources from Debian's source package,
// which testing/arch/cmake_corpora.sh fetches. Both read every file each
// round; the reader is handed the texts as the architecture service would
// hand them over.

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
  std::size_t files = 0;
  std::string command = "ctags -R --languages=CMake -f /dev/null";
  for (const auto& tree : trees) command += " '" + tree.folder.string() + "'";
  qv_bench::compare(
      what,
      [&] {
        const auto project = qv_bench::read_trees(trees, qv_arch::readers::cmake::needs);
        files = project.texts.size();
        modules = qv_arch::readers::cmake::read(project).modules.size();
      },
      {{"ctags -R --languages=CMake:", [&] {
          if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ctags failed\n");
        }}},
      kTarget);
  std::printf("  %zu build files, %zu modules\n", files, modules);
}

}  // namespace

int main() {
  compare_with_ctags("the CMake reader over Debian's cmake modules and googletest tree",
                     {{"/usr/share/cmake-3.25", "cmake-3.25"}, {"/usr/src/googletest", "googletest"}});
  const auto sources = qv_testing::fetched_tree(QV_CMAKE_CORPORA, "cmake");
  if (sources.empty()) {
    std::fprintf(stderr, "cmake's sources are not fetched: run testing/arch/cmake_corpora.sh\n");
    return 1;
  }
  compare_with_ctags("the CMake reader over cmake's own sources (Debian's source package)", {{sources, ""}});
  return 0;
}
