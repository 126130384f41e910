// The module graph of a tree: read from the build files of the tree and its
// submodules, kept per tree once every submodule was read.

#include "qv_client_core/architecture/graphs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_testing/git_world.hpp"

namespace qv_client_core::architecture {
namespace {

using qv_testing::git;
using qv_testing::write_file;

std::vector<std::string> ids(const qv_arch::graph::Graph& graph) {
  std::vector<std::string> out;
  for (const auto& module : graph.modules) out.push_back(module.id);
  return out;
}

// An npm workspace of two packages, b depending on a, with a library of its
// own linked as a submodule.
std::string workspace(qv_testing::GitWorld& world, const std::string& note = "") {
  const auto lib = world.home.path() / "lib";
  qv_testing::one_commit_repo(lib, {{"package.json", R"({"name": "lib", "main": "index.js"})"}});

  write_file(world.repo / "package.json", R"({"name": "root", "private": true, "workspaces": ["packages/*", "vendor-lib"]})");
  write_file(world.repo / "packages/a/package.json", R"({"name": "a", "main": "index.js"})");
  write_file(world.repo / "packages/b/package.json",
             "{\n  \"name\": \"b\",\n  \"main\": \"index.js\",\n  \"dependencies\": {\n    \"a\": \"*\"\n  }\n}\n");
  write_file(world.repo / "packages/a/index.js", "export const a = 1;\n");
  write_file(world.repo / "packages/b/index.js", "import { a } from 'a';\n");
  // Trees of two worlds made in the same second are otherwise the same tree.
  write_file(world.repo / "NOTE", note + "\n");
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "workspace"});
  git(world.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "vendor-lib"});
  git(world.repo, {"commit", "-q", "-m", "lib"});
  return git(world.repo, {"rev-parse", "HEAD^{tree}"});
}

TEST(GraphAt, TheBuildFilesOfTheTreeAndItsSubmodulesGiveTheModules) {
  qv_testing::GitWorld world;
  const std::string tree = workspace(world);
  auto repo = *qv_git::Repo::open(world.repo);
  auto read = graph_at(repo, tree);
  ASSERT_TRUE(read) << read.error().text();
  auto found = ids(read->graph);
  for (const char* id : {"npm:packages/a", "npm:packages/b", "npm:vendor-lib"}) {
    EXPECT_NE(std::ranges::find(found, id), found.end()) << id << " among " << ::testing::PrintToString(found);
  }
  EXPECT_NE(std::ranges::find(read->graph.edges, qv_arch::graph::Edge{"npm:packages/b", "npm:packages/a"}),
            read->graph.edges.end());
  EXPECT_EQ(read->submodules, std::vector<std::string>{"vendor-lib"});
}

TEST(GraphAt, ACompleteReadingIsKeptAndAnIncompleteOneIsReadAgain) {
  {
    qv_testing::GitWorld world;
    const std::string tree = workspace(world, "kept");
    auto repo = *qv_git::Repo::open(world.repo);
    ASSERT_TRUE(graph_at(repo, tree));
    // With the repository gone, only memory can answer.
    std::filesystem::remove_all(world.repo);
    auto again = graph_at(repo, tree);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->submodules, std::vector<std::string>{"vendor-lib"});
  }
  {
    qv_testing::GitWorld world;
    const std::string tree = workspace(world, "incomplete");
    std::filesystem::remove_all(world.repo / "vendor-lib");
    std::filesystem::create_directory(world.repo / "vendor-lib");
    auto repo = *qv_git::Repo::open(world.repo);
    auto read = graph_at(repo, tree);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->submodules.empty());
    std::filesystem::remove_all(world.repo);
    EXPECT_FALSE(graph_at(repo, tree)) << "an incomplete reading was kept";
  }
}

}  // namespace
}  // namespace qv_client_core::architecture
