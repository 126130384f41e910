// The reader's modules of an npm workspace held to npm's own answer
// (`npm query .workspace`), on a workspace made of two real published
// packages and three small ones of our own that depend on them.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_arch/readers/npm/read.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/npm_workspace.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_arch::readers::npm {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file of the tree, as the architecture service hands it: the paths,
// and the texts of the files the reader asks for. Links are not followed.
project::Project npm_tree(const fs::path& top) {
  project::Project project;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    auto path = fs::relative(it->path(), top).generic_string();
    project.files.insert(path);
    if (needs(path)) project.texts.emplace(path, slurp(it->path()));
  }
  return project;
}

// The workspaces npm lists: folder to name.
std::map<std::string, std::string> npm_workspaces(const fs::path& top, const fs::path& cache) {
  // Offline with a cache of its own: the query reads only the tree.
  std::string command = "cd '" + top.string() + "' && npm query .workspace --offline --no-update-notifier --cache '" +
                        cache.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) ADD_FAILURE() << "cannot run npm";
  std::string output;
  char buffer[4096];
  while (pipe) {
    auto read = std::fread(buffer, 1, sizeof buffer, pipe);
    if (read == 0) break;
    output.append(buffer, read);
  }
  int status = pipe ? ::pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << "npm query failed (scripts/setup installs npm): " << output;
  std::map<std::string, std::string> workspaces;
  auto listed = nlohmann::json::parse(output, nullptr, false);
  EXPECT_TRUE(listed.is_array()) << output;
  if (!listed.is_array()) return workspaces;
  for (const auto& node : listed) {
    workspaces.emplace(node.value("location", std::string("?")), node.value("name", std::string("?")));
  }
  return workspaces;
}

TEST(NpmWorkspace, ModulesAreTheWorkspacesNpmLists) {
  struct Case {
    const char* name;
    std::string root_manifest;
    bool root_counts;  // npm never lists the root; the reader takes it when it is an entry of its own
  };
  const Case cases[] = {
      {"root without an entry", R"({"name": "scenes", "private": true, "workspaces": ["packages/*"]})", false},
      {"root with main", R"({"name": "scenes", "main": "./index.js", "workspaces": ["packages/*"]})", true},
  };
  for (const auto& c : cases) {
    qv_testing::TempDir top;
    qv_testing::TempDir cache;
    qv_testing::npm_workspace::make(top.path(), qv_testing::build::corpora, c.root_manifest);

    auto listed = npm_workspaces(top.path(), cache.path());
    if (c.root_counts) listed.emplace("", "scenes");
    auto found = read(npm_tree(top.path()));

    std::map<std::string, std::string> modules;
    for (const auto& m : found.modules) modules.emplace(m.dir, m.name);
    EXPECT_EQ(found.modules.size(), listed.size()) << c.name;
    EXPECT_EQ(modules, listed) << c.name;

    // The dependencies, the devDependency and the peer of our own packages.
    EXPECT_EQ(found.edges, (std::vector<graph::Edge>{{"npm:packages/scene-core", "npm:packages/scene-kit"},
                                                     {"npm:packages/scene-plugin", "npm:packages/stream"},
                                                     {"npm:packages/scene-plugin", "npm:packages/three"},
                                                     {"npm:packages/stream", "npm:packages/rxjs"}}))
        << c.name;
    EXPECT_EQ(found.optional_edges, (std::vector<graph::Edge>{{"npm:packages/scene-plugin", "npm:packages/stream"},
                                                              {"npm:packages/scene-plugin", "npm:packages/three"}}))
        << c.name;
    EXPECT_EQ(found.test_edges, (std::vector<graph::Edge>{{"npm:packages/scene-tests", "npm:packages/three"}}))
        << c.name;
  }
}

}  // namespace
}  // namespace qv_arch::readers::npm
