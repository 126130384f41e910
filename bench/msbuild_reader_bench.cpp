// The MSBuild reader over the project files of Debian's mono sources, beside
// xmllint parsing the same files. Both read every file each round; the reader
// is handed the tree's paths and the texts as the architecture service would
// hand them over. testing/arch/cmake_corpora.sh fetches the sources.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "measure.hpp"
#include "qv_arch/readers/dotnet/read.hpp"
#include "qv_arch/readers/skipped.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kTarget = 3.0;

fs::path mono_tree() {
  const fs::path corpora = QV_MSBUILD_CORPORA;
  if (fs::is_directory(corpora))
    for (const auto& entry : fs::directory_iterator(corpora))
      if (entry.is_directory() && entry.path().filename().string().starts_with("mono-")) return entry.path();
  return {};
}

}  // namespace

int main() {
  const auto top = mono_tree();
  if (top.empty()) {
    std::printf("the MSBuild reader: mono's sources are not fetched: run testing/arch/cmake_corpora.sh\n");
    return 0;
  }
  // The tree's paths are listed once: walking a tree this size is neither side's work.
  qv_arch::project::Project project;
  std::vector<std::string> wanted;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    const auto path = fs::relative(entry.path(), top).generic_string();
    project.files.insert(path);
    if (!qv_arch::readers::skipped(path) && qv_arch::readers::dotnet::needs(path)) wanted.push_back(path);
  }
  const auto list = fs::temp_directory_path() / "msbuild_reader_bench.files";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& path : wanted) out << path << '\0';
  }
  const std::string xmllint =
      "cd '" + top.string() + "' && xargs -0 -a '" + list.string() + "' xmllint --noout 2>/dev/null";

  std::size_t modules = 0;
  std::size_t edges = 0;
  qv_bench::compare(
      "the MSBuild reader over the project files of Debian's mono sources",
      [&] {
        // Reading the texts is part of both sides' work.
        project.texts.clear();
        for (const auto& path : wanted) {
          std::ifstream in(top / path, std::ios::binary);
          project.texts.emplace(path, std::string(std::istreambuf_iterator<char>(in), {}));
        }
        const auto found = qv_arch::readers::dotnet::read(project);
        modules = found.modules.size();
        edges = found.edges.size();
      },
      // xmllint exits non-zero for the few files that are not well-formed; it has still read them.
      {{"xmllint --noout:", [&] { static_cast<void>(std::system(xmllint.c_str())); }}}, kTarget);
  std::printf("  %zu project files, .props and .targets files, %zu modules, %zu edges\n", wanted.size(), modules,
              edges);
  fs::remove(list);
  return 0;
}
