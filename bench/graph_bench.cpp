// The module graph's assembly of a large Rust workspace, beside git listing the
// same tree: 2,000 crates of 50 files each (100,000 paths) in one commit, and
// `git ls-tree -r --name-only` of it as the floor. The crates' findings are
// handed to the assembly as the Cargo reader gives them (modules, edges and
// their places), so that the figure is the assembly's own work: ownership of
// every file, build roots, loose code and the listings.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_arch/graph/assemble.hpp"

namespace fs = std::filesystem;
using qv_bench::git;
using qv_bench::must;

namespace {

constexpr int kCrates = 2000;
constexpr int kFilesPerCrate = 50;
constexpr double kTarget = 3.0;

std::string crate_dir(int crate) {
  char name[32];
  std::snprintf(name, sizeof name, "crates/c%04d", crate);
  return name;
}

std::vector<std::string> crate_files(int crate) {
  auto dir = crate_dir(crate);
  std::vector<std::string> files{dir + "/Cargo.toml", dir + "/README.md", dir + "/src/lib.rs", dir + "/tests/a.rs",
                                 dir + "/tests/b.rs"};
  for (int module = 0; files.size() < kFilesPerCrate; ++module)
    files.push_back(dir + "/src/m" + std::to_string(module) + ".rs");
  return files;
}

// One commit of every path, all of one small blob, written by fast-import.
void make_tree(const fs::path& root) {
  qv_bench::init_repo(root);
  std::string stream = "blob\nmark :1\ndata 12\nfn main() {}\n";
  stream +=
      "commit refs/heads/main\ncommitter Bench <bench@localhost> "
      "1700000000 +0000\ndata 5\ntree\n";
  for (int crate = 0; crate < kCrates; ++crate)
    for (const auto& file : crate_files(crate)) stream += "M 100644 :1 " + file + "\n";
  stream += "M 100644 :1 Cargo.toml\n";
  git(root, {"fast-import", "--quiet"}, {}, stream);
}

qv_arch::readers::Found cargo_findings() {
  qv_arch::readers::Found found;
  found.modules.push_back({.id = "cargo:.",
                           .name = "workspace",
                           .dir = "",
                           .build_file = "Cargo.toml",
                           .kind = qv_arch::Kind::library,
                           .ecosystem = qv_arch::Ecosystem::cargo});
  for (int crate = 0; crate < kCrates; ++crate) {
    auto dir = crate_dir(crate);
    found.modules.push_back({.id = "cargo:" + dir,
                             .name = dir.substr(7),
                             .dir = dir,
                             .build_file = dir + "/Cargo.toml",
                             .kind = qv_arch::Kind::library,
                             .ecosystem = qv_arch::Ecosystem::cargo});
    for (int back : {1, 7, 31}) {
      if (crate < back) continue;
      auto to = "cargo:" + crate_dir(crate - back);
      found.edges.push_back({"cargo:" + dir, to});
      found.places["cargo:" + dir + ">" + to] = {dir + "/Cargo.toml", 8, crate_dir(crate - back).substr(7) + " = {}"};
    }
    found.test_edges.push_back({"cargo:" + dir, "cargo:" + crate_dir(0)});
  }
  return found;
}

}  // namespace

int main() {
  const fs::path folder = qv_bench::temp_folder();
  const fs::path root = folder / "repo";
  fs::create_directories(root);
  make_tree(root);
  auto listing = git(root, {"ls-tree", "-r", "--name-only", "HEAD"});
  qv_arch::project::Project project;
  for (std::size_t start = 0; start <= listing.size();) {
    auto end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    project.files.emplace(listing.substr(start, end - start));
    start = end + 1;
  }
  must(project.files.size() == kCrates * kFilesPerCrate + 1, "every path listed");

  const auto found = cargo_findings();
  const std::vector<qv_arch::readers::Read> readers{[&found](const auto&) { return found; }};
  std::size_t modules = 0;
  qv_bench::compare(
      "graph assembly of 2,000 crates, 100,000 files",
      [&] { modules = qv_arch::readers::graph(project, readers).modules.size(); },
      {{"git ls-tree -r --name-only",
        [&] {
          git(root, {"ls-tree", "-r", "--name-only", "HEAD"});
        }}},
      kTarget);
  must(modules == kCrates + 1, "every crate a module");
  fs::remove_all(folder);
}
