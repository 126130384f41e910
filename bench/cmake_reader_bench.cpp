// The CMake reader over the CMake trees of the machine (Debian's cmake
// modules and its googletest tree), beside universal-ctags tagging the same
// files with its CMake parser. Both read every file each round; the reader
// is handed the texts as the architecture service would hand them over.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "measure.hpp"
#include "qv_arch/readers/cmake/read.hpp"
#include "qv_arch/readers/skipped.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kTarget = 3.0;
const fs::path kTrees[] = {"/usr/share/cmake-3.25", "/usr/src/googletest"};

qv_arch::project::Project read_tree() {
  qv_arch::project::Project project;
  for (const auto& top : kTrees) {
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (!entry.is_regular_file()) continue;
      const auto path = (top.filename() / fs::relative(entry.path(), top)).generic_string();
      project.files.insert(path);
      if (qv_arch::readers::skipped(path) || !qv_arch::readers::cmake::needs(path)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      project.texts.emplace(path, std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  return project;
}

}  // namespace

int main() {
  std::size_t modules = 0;
  std::size_t files = 0;
  qv_bench::compare(
      "the CMake reader over Debian's cmake modules and googletest tree",
      [&] {
        // Reading the texts is part of both sides' work.
        const auto project = read_tree();
        files = project.texts.size();
        modules = qv_arch::readers::cmake::read(project).modules.size();
      },
      {{"ctags -R --languages=CMake:", [] {
          std::string command = "ctags -R --languages=CMake -f /dev/null";
          for (const auto& top : kTrees) command += " '" + top.string() + "'";
          if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ctags failed\n");
        }}},
      kTarget);
  std::printf("  %zu build files, %zu modules\n", files, modules);
  return 0;
}
