// The Maven reader held to Debian's Maven: over builds written for the test
// and over Maven's own sources, `mvn -o -B validate` sorts the reactor, and
// every module the reader finds is in it, built after every module it
// depends on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/readers/maven/read.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/fetched_tree.hpp"
#include "qv_testing/go_list.hpp"
#include "qv_testing/temp_dir.hpp"
#include "readers/written.hpp"

namespace qv_arch::readers::maven::yardstick {
namespace {

namespace fs = std::filesystem;

std::string pom(std::string_view artifact, std::string_view inside) {
  return "<project><modelVersion>4.0.0</modelVersion>"
         "<parent><groupId>g</groupId><artifactId>top</artifactId><version>1.0</version></parent>"
         "<artifactId>" + std::string(artifact) + "</artifactId>" + std::string(inside) + "</project>\n";
}

std::string dependency(std::string_view artifact, std::string_view more = "") {
  return "<dependency><groupId>${project.groupId}</groupId><artifactId>" + std::string(artifact) +
         "</artifactId><version>${project.version}</version>" + std::string(more) + "</dependency>";
}

std::string top(std::string_view modules, std::string_view profiles = "") {
  return "<project><modelVersion>4.0.0</modelVersion><groupId>g</groupId><artifactId>top</artifactId>"
         "<version>1.0</version><packaging>pom</packaging><modules>" + std::string(modules) + "</modules>" +
         std::string(profiles) + "</project>\n";
}

struct Reactor {
  std::vector<std::string> order;  // artifactIds in build order
  std::map<std::string, std::string> packaging;
  std::string output;  // Maven's words, ending with its exit status
};

// The reactor Maven sorts, in build order, from the build plan that -X
// prints by coordinates before any plugin runs. `repository` is the local
// repository the parents outside the tree resolve from.
Reactor reactor(const fs::path& folder, const fs::path& scratch, const fs::path& repository) {
  Reactor result;
  result.output = qv_testing::go_list::run(
      "cd '" + folder.string() + "' && HOME='" + scratch.string() + "' '" + qv_testing::build::debian_mvn +
      "' -o -B -X validate -Dmaven.repo.local='" + repository.string() + "' 2>&1; echo \"exit $?\"");
  bool listing = false;
  for (const auto& line : qv_testing::go_list::split(result.output, '\n')) {
    if (line.find("=== REACTOR BUILD PLAN") != std::string::npos) listing = true;
    constexpr std::string_view project = "[DEBUG] Project: ";
    if (!listing || !line.starts_with(project)) continue;
    // groupId:artifactId:packaging:version
    const auto parts = qv_testing::go_list::split(line.substr(project.size()), ':');
    if (parts.size() < 3) continue;
    result.order.push_back(parts[1]);
    result.packaging[parts[1]] = parts[2];
  }
  EXPECT_FALSE(result.order.empty()) << result.output;
  return result;
}

// Every edge a>b, test edges too, has b before a in Maven's order; and each
// module is a project of the reactor. Gives the artifact of every module.
std::map<std::string, std::string> expect_in_order(const char* name, const Found& found,
                                                   const std::vector<std::string>& order) {
  std::map<std::string, std::string> names;  // module id to artifact
  for (const auto& m : found.modules) {
    names.emplace(m.id, m.name);
    EXPECT_TRUE(std::ranges::find(order, m.name) != order.end()) << name << ": " << m.name;
  }
  auto edges = found.edges;
  edges.insert(edges.end(), found.test_edges.begin(), found.test_edges.end());
  EXPECT_FALSE(edges.empty()) << name;
  for (const auto& edge : edges) {
    if (!names.contains(edge.from) || !names.contains(edge.to)) {
      ADD_FAILURE() << name << ": an edge of no module: " << edge.from << " > " << edge.to;
      continue;
    }
    const auto from = std::ranges::find(order, names.at(edge.from));
    const auto to = std::ranges::find(order, names.at(edge.to));
    EXPECT_LT(to, from) << name << ": " << edge.from << " > " << edge.to;
  }
  return names;
}

TEST(MavenReaderYardstick, ReactorOrderOfMvn) {
  struct Case {
    const char* name;
    Files files;
  };
  const Case cases[] = {
      {"a chain listed backwards",
       {{"pom.xml", top("<module>c</module><module>b</module><module>a</module>")},
        {"a/pom.xml", pom("a", "")},
        {"b/pom.xml", pom("b", "<dependencies>" + dependency("a") + "</dependencies>")},
        {"c/pom.xml", pom("c", "<dependencies>" + dependency("b") + dependency("a", "<scope>test</scope>") +
                                   "</dependencies>")}}},
      {"modules and dependencies of profiles, inherited from the parent",
       {{"pom.xml", top("<module>app</module>",
                        "<dependencies>" + dependency("base") + "</dependencies>"
                        "<profiles><profile><id>more</id><activation><activeByDefault>true</activeByDefault>"
                        "</activation><modules><module>base</module><module>lib/util</module></modules>"
                        "</profile></profiles>")},
        {"app/pom.xml", pom("app", "<packaging>war</packaging><dependencies>" + dependency("util") + "</dependencies>")},
        {"base/pom.xml", "<project><modelVersion>4.0.0</modelVersion><groupId>g</groupId><artifactId>base</artifactId>"
                         "<version>1.0</version></project>\n"},
        {"lib/util/pom.xml",
         "<project><modelVersion>4.0.0</modelVersion><parent><groupId>g</groupId><artifactId>top</artifactId>"
         "<version>1.0</version><relativePath>../../pom.xml</relativePath></parent><artifactId>util</artifactId>"
         "</project>\n"}}},
  };
  for (const auto& c : cases) {
    qv_testing::TempDir tree;
    qv_testing::TempDir scratch;
    for (const auto& [path, text] : c.files) {
      fs::create_directories((tree.path() / path).parent_path());
      std::ofstream(tree.path() / path) << text;
    }
    const auto built = reactor(tree.path(), scratch.path(), scratch.path() / "repository");
    EXPECT_TRUE(built.output.ends_with("exit 0\n")) << built.output;
    expect_in_order(c.name, read(project_of(c.files)), built.order);
  }
}

// Maven's own sources, from Debian's source package that
// testing/arch/cmake_corpora.sh fetches. Their parent, maven-parent, lies
// outside the tree: it resolves offline from a copy of Debian's maven-repo.
// The plugins the tree's build names (apache-rat-plugin among them) are not
// there, so Maven stops when it plans the first project's plugins: after it
// has read every POM and sorted the reactor, which is what is compared.
TEST(MavenReaderYardstick, MavenSourcesInReactorOrder) {
  const auto source = qv_testing::fetched_tree(qv_testing::build::maven_corpora, "maven");
  if (source.empty()) GTEST_SKIP() << "maven is not fetched: run testing/arch/cmake_corpora.sh";
  qv_testing::TempDir scratch;
  // A copy, so that Maven's notes on what it resolved never land in the machine's.
  fs::copy("/usr/share/maven-repo", scratch.path() / "repository",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto built = reactor(source, scratch.path(), scratch.path() / "repository");
  EXPECT_TRUE(built.output.ends_with("exit 0\n") ||
              built.output.find("Error resolving version for plugin") != std::string::npos)
      << built.output;

  const auto found = read(project_on_disk(source, needs));
  const auto names = expect_in_order("maven", found, built.order);
  std::printf("maven: the reactor: %zu projects; the reader: %zu modules, %zu edges, %zu test edges\n",
              built.order.size(), found.modules.size(), found.edges.size(), found.test_edges.size());
  std::vector<std::string> modules;
  for (const auto& [id, artifact] : names) modules.push_back(artifact);
  for (const auto& artifact : built.order) {
    if (std::ranges::find(modules, artifact) != modules.end()) continue;
    // The tree's aggregator is also every module's parent: a POM-packaged
    // parent makes no module, its dependencies are inherited by its children.
    EXPECT_EQ(built.packaging.at(artifact), "pom") << artifact;
    std::printf("  differs by rule: a POM-packaged parent of the build, which makes no module: %s\n", artifact.c_str());
  }
}

}  // namespace
}  // namespace qv_arch::readers::maven::yardstick
