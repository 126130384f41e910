// The Maven reader over Maven's own sources from Debian's source package,
// which testing/arch/cmake_corpora.sh fetches, beside `mvn -o -q validate`
// over the same tree. The reader is handed the texts as the architecture
// service would hand them over; Maven reads the POMs itself.
//
// Maven resolves the tree's parent offline from a copy of Debian's
// maven-repo, reads every POM and sorts the reactor; the plugins the build
// names are not in that repository, so it stops there, when it plans the
// first project's plugins. What it has done by then is the reader's job.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "build_files.hpp"
#include "measure.hpp"
#include "qv_arch/readers/maven/read.hpp"
#include "qv_testing/fetched_tree.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kTarget = 0.05;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main() {
  const auto sources = qv_testing::fetched_tree(QV_MAVEN_CORPORA, "maven");
  if (sources.empty()) {
    std::fprintf(stderr, "Maven's sources are not fetched: run testing/arch/cmake_corpora.sh\n");
    return 1;
  }
  std::string made = (fs::temp_directory_path() / "maven-bench-XXXXXX").string();
  if (!::mkdtemp(made.data())) return 1;
  const fs::path scratch(made);
  // A copy, so that Maven's notes on what it resolved never land in the machine's.
  fs::copy("/usr/share/maven-repo", scratch / "repository", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto in_tree = "cd " + quoted(sources) + " && HOME=" + quoted(scratch) +
                       " mvn -o -Dmaven.repo.local=" + quoted(scratch / "repository");
  // Untimed: Maven gets as far as the reactor's order.
  if (std::system((in_tree + " -B validate 2>&1 | grep -q 'Reactor Build Order'").c_str()) != 0) {
    std::fprintf(stderr, "mvn does not sort the reactor of %s\n", sources.c_str());
    fs::remove_all(scratch);
    return 1;
  }
  // The service hands the reader the texts of one commit, which it has read
  // from git; walking the tree on disk for them is this program's work, so it
  // is done once, ahead of the rounds, and its time printed apart.
  qv_arch::project::Project project;
  const double loading = qv_bench::time_ms(
      [&] { project = qv_bench::read_trees({{sources, ""}}, qv_arch::readers::maven::needs); });
  std::size_t modules = 0;
  qv_bench::compare(
      "the Maven reader over Maven's own sources (Debian's source package)",
      [&] { modules = qv_arch::readers::maven::read(project).modules.size(); },
      // Its exit status tells only that the plugins are missing.
      {{"mvn -o -q validate:", [&] { (void)std::system((in_tree + " -q validate > /dev/null 2>&1").c_str()); }}}, kTarget);
  std::printf("  %zu of the tree's %zu files read, %zu modules; reading them from disk took %.1f ms once\n",
              project.texts.size(), project.files.size(), modules, loading);
  fs::remove_all(scratch);
  return 0;
}
