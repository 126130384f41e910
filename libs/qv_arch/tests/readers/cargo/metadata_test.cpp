// The Cargo reader held to Debian's cargo: a workspace of rayon and the
// crossbeam crates from Debian's registry, each member's dependency on another
// member pointed at its folder, read by both.

#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/readers/cargo/read.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/cargo_workspace.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_arch::readers::cargo {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string>& crate_names = qv_testing::cargo_workspace::crate_names();

// A file that cannot be opened gives an empty string, so a missing manifest shows up later as a
// header that is not found.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every failure ends in a value that is no object: null when the command cannot start or exits
// with an error, a discarded value when its output is no JSON. The caller's single is_object check
// therefore covers them all. With --no-deps cargo lists the workspace members alone, and --offline
// keeps it off the network.
nlohmann::json cargo_metadata(const fs::path& top, const fs::path& home) {
  std::string command = "cd '" + top.string() + "' && CARGO_HOME='" + home.string() + "' '" + qv_testing::build::debian_cargo +
                        "' metadata --no-deps --offline --format-version 1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return nullptr;
  std::string output;
  char buffer[4096];
  // The pipe is read to its end before pclose, since cargo could not finish writing a long answer
  // into a pipe that nobody empties.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  int status = ::pclose(pipe);
  // The exit code means something only after a normal exit, so WIFEXITED has to be asked first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return nullptr;
  return nlohmann::json::parse(output, nullptr, false);
}

// The tree as the architecture service hands it over: every path, and the
// texts of the manifests.
project::Project cargo_tree(const fs::path& top) {
  project::Project project;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    // Paths go in relative to the top and with forward slashes, the form in which the module ids
    // and place paths are compared below.
    auto path = fs::relative(entry.path(), top).generic_string();
    project.files.insert(path);
    if (needs(path) && !skipped(path)) project.texts[path] = read_file(entry.path());
  }
  return project;
}

// The root itself comes out as "cargo:.", and a folder crates/a below it as "cargo:crates/a".
std::string id_of(const fs::path& root, const fs::path& folder) {
  auto dir = fs::relative(folder, root).generic_string();
  return "cargo:" + (dir.empty() ? std::string(".") : dir);
}

// Sorting takes the order of discovery out of the comparison. Duplicates are kept, so an edge
// reported twice still fails.
std::vector<std::string> sorted_pairs(const std::vector<graph::Edge>& edges) {
  std::vector<std::string> written;
  for (const auto& edge : edges) written.push_back(edge.from + ">" + edge.to);
  std::ranges::sort(written);
  return written;
}

TEST(CargoYardstick, PackagesAndPathDependenciesAsCargoMetadataHasThem) {
  qv_testing::TempDir work;
  qv_testing::TempDir cargo_home;
  ASSERT_NO_THROW(qv_testing::cargo_workspace::make(work.path(), qv_testing::build::cargo_registry));
  auto metadata = cargo_metadata(work.path(), cargo_home.path());
  ASSERT_TRUE(metadata.is_object()) << "cargo metadata failed in " << work.path();
  // Ids are taken relative to the root as cargo prints it, because the manifest paths come from
  // the same output.
  fs::path root = metadata.at("workspace_root").get<std::string>();

  auto found = read(cargo_tree(work.path()));

  std::map<std::string, std::string> modules;  // id to name
  std::map<std::string, std::string> manifests;  // id to manifest text
  std::vector<std::string> edges, test_edges, optional_edges;
  struct Declared {
    std::string key;  // the entry's key in its table
    std::string table;
  };
  std::map<std::string, Declared> declared;  // edge to its first declaration
  std::set<std::string> libraries, depended_on;
  for (const auto& package : metadata.at("packages")) {
    fs::path manifest = package.at("manifest_path").get<std::string>();
    auto from = id_of(root, manifest.parent_path());
    modules[from] = package.at("name").get<std::string>();
    manifests[from] = read_file(manifest);
    std::set<std::string> featured;
    for (const auto& [feature, items] : package.at("features").items()) {
      for (const auto& item : items) {
        auto named = item.get<std::string>();
        if (named.starts_with("dep:")) named = named.substr(4);
        // Leaves the dependency's key: "dep:b" and "b?/std" both become "b". An item that names
        // another feature stays whole and matters only if a dependency has the same key.
        featured.insert(named.substr(0, named.find_first_of("/?")));
      }
    }
    std::set<std::string> reached;
    for (const auto& dependency : package.at("dependencies")) {
      // A dependency without a path comes from the registry and is no edge between members.
      if (!dependency.contains("path")) continue;
      auto to = id_of(root, dependency.at("path").get<std::string>());
      auto edge = from + ">" + to;
      // A renamed dependency stands in its table under the new name, and features use that name as
      // well.
      auto key = dependency.contains("rename") && dependency.at("rename").is_string()
                     ? dependency.at("rename").get<std::string>()
                     : dependency.at("name").get<std::string>();
      // Dev dependencies leave the loop before the check for repeats, so they never take the place
      // of a normal or build edge to the same folder.
      if (dependency.at("kind") == "dev") {
        test_edges.push_back(edge);
        continue;
      }
      // However many tables name a folder, it gets one edge; the first entry cargo lists settles
      // its table, its key and whether it is optional.
      if (!reached.insert(to).second) continue;
      depended_on.insert(to);
      edges.push_back(edge);
      if (dependency.at("optional").get<bool>() || featured.contains(key)) optional_edges.push_back(edge);
      // Cargo writes null for a normal dependency. Dev entries are gone by now, which leaves
      // build.
      std::string table = dependency.at("kind").is_null() ? "dependencies" : "build-dependencies";
      if (dependency.at("target").is_string()) table = "target." + dependency.at("target").get<std::string>() + "." + table;
      declared[edge] = Declared{key, table};
    }
    for (const auto& target : package.at("targets")) {
      for (const auto& kind : target.at("kind")) {
        if (kind == "lib") libraries.insert(from);
      }
    }
  }
  // Without this count, a workspace that lost some crates could still compare equal on both sides.
  ASSERT_EQ(modules.size(), crate_names.size());

  std::map<std::string, std::string> read_modules;
  for (const auto& module : found.modules) {
    read_modules[module.id] = module.name;
    // None of these crates has a binary, and each has its library.
    EXPECT_TRUE(libraries.contains(module.id)) << module.id;
    EXPECT_EQ(module.kind, graph::Kind::library) << module.id;
  }
  EXPECT_EQ(read_modules, modules);
  EXPECT_EQ(found.modules.size(), modules.size());  // no package read twice
  std::ranges::sort(edges);
  std::ranges::sort(test_edges);
  std::ranges::sort(optional_edges);
  EXPECT_EQ(sorted_pairs(found.edges), edges);
  EXPECT_EQ(sorted_pairs(found.test_edges), test_edges);
  EXPECT_EQ(sorted_pairs(found.optional_edges), optional_edges);
  // Two empty lists would also be equal, so the workspace must really supply edges of both sorts.
  EXPECT_FALSE(edges.empty());
  EXPECT_FALSE(optional_edges.empty());

  // Each edge sits at the header of its dependency's table, found here by its text.
  for (const auto& [edge, declaration] : declared) {
    auto from = edge.substr(0, edge.find('>'));
    auto lines = lines_of(manifests[from]);
    // Zero stands for not found, since lines are counted from 1; the loop stops at the first
    // matching header.
    std::size_t line = 0;
    for (std::size_t at = 0; at < lines.size() && line == 0; ++at) {
      auto header = std::string(qv_model::utf8::trim(lines[at]));
      if (header == "[" + declaration.table + "." + declaration.key + "]") line = at + 1;
    }
    ASSERT_NE(line, 0u) << edge << ": no header for " << declaration.key;
    auto place = found.places.find(edge);
    ASSERT_NE(place, found.places.end()) << edge;
    // Dropping the six characters of "cargo:" turns the id back into the member's folder.
    EXPECT_EQ(place->second.path, from.substr(6) + "/Cargo.toml") << edge;
    EXPECT_EQ(place->second.line, line) << edge;
    EXPECT_EQ(place->second.text,
              std::string(qv_model::utf8::first(qv_model::utf8::trim(lines[line - 1]), 160)))
        << edge;
  }
  // Catches places for anything beyond the declared edges, such as a test edge.
  EXPECT_EQ(found.places.size(), declared.size());
}

}  // namespace
}  // namespace qv_arch::readers::cargo
