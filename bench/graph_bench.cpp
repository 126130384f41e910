// The module graph of Rust workspaces.
// - The assembly of a large one, beside git listing the same tree: 2,000
//   crates of 50 files each (100,000 paths) in one commit, and `git ls-tree -r
//   --name-only` of it as the floor. The crates' findings are handed to the
//   assembly as the Cargo reader gives them (modules, edges and their places),
//   so that the figure is the assembly's own work: ownership of every file,
//   build roots, loose code and the listings.
// - The whole graph of a commit of real crates (rayon and crossbeam), read from
//   git in a fresh process as the service reads it, beside Debian's cargo
//   reading the same workspace's metadata.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_arch/graph/assemble.hpp"
#include "qv_client_core/architecture/graphs.hpp"
#include "qv_testing/cargo_workspace.hpp"

namespace fs = std::filesystem;
using qv_bench::child;
using qv_bench::git;
using qv_bench::must;

namespace {

constexpr int kCrates = 2000;
constexpr int kFilesPerCrate = 50;
constexpr double kTarget = 3.0;
constexpr double kCargoTarget = 1.0;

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

// The graph at the tree of the repository, as a fresh process of the service
// reads it; prints the number of modules.
int graph_at_run(const fs::path& root, const std::string& tree) {
  auto repo = qv_git::Repo::open(root);
  must(repo.has_value(), "open");
  auto read = qv_client_core::architecture::graph_at(*repo, tree);
  must(read.has_value(), "graph_at");
  std::printf("%zu\n", read->graph.modules.size());
  return 0;
}

void assembly() {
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

void cargo_workspace() {
  const fs::path folder = qv_bench::temp_folder();
  const fs::path root = folder / "repo";
  const fs::path home = folder / "cargo-home";
  fs::create_directories(root);
  fs::create_directories(home);
  qv_bench::init_repo(root);
  qv_testing::cargo_workspace::make(root);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "Workspace"});
  const std::string tree = git(root, {"rev-parse", "HEAD^{tree}"});

  qv_git::process::Command cargo{.program = "/usr/bin/cargo"};
  cargo.args = {"metadata", "--no-deps", "--offline", "--format-version", "1"};
  cargo.cwd = root.string();
  cargo.set_env("CARGO_HOME", home.string());
  std::string modules;
  qv_bench::compare(
      "module graph of a commit of 6 real crates, fresh process",
      [&] { modules = child({"graph-at", root.string(), tree}); },
      {{"cargo metadata --no-deps --offline",
        [&] {
          auto ran = qv_git::process::run(cargo);
          must(ran && ran->status.success(), "cargo metadata");
        }}},
      kCargoTarget);
  must(std::stoul(modules) >= qv_testing::cargo_workspace::crate_names().size(), "a module per crate");
  fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "graph-at") return graph_at_run(args[1], args[2]);
  assembly();
  cargo_workspace();
}
