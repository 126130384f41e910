// The Maven reader held to Debian's Maven: over builds written for the test,
// `mvn -o -B validate` lists the reactor, and every module the reader finds is
// in it, built after every module it depends on.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qv_arch/readers/maven/read.hpp"
#include "qv_testing/build_paths.hpp"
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

// The artifacts of the reactor in build order, from the names Maven prints.
std::vector<std::string> reactor(const fs::path& folder, const fs::path& scratch) {
  const auto output = qv_testing::go_list::run(
      "cd '" + folder.string() + "' && HOME='" + scratch.string() + "' '" + qv_testing::build::debian_mvn +
      "' -o -B validate -Dmaven.repo.local='" + (scratch / "repository").string() + "' 2>&1");
  std::vector<std::string> order;
  bool listing = false;
  for (const auto& line : qv_testing::go_list::split(output, '\n')) {
    if (line.find("Reactor Build Order:") != std::string::npos) {
      listing = true;
      continue;
    }
    if (!listing) continue;
    const auto text = line.substr(std::min(line.size(), line.find(']') + 1));
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
      if (!order.empty()) break;
      continue;
    }
    order.push_back(text.substr(first, text.find(' ', first) - first));
  }
  EXPECT_FALSE(order.empty()) << output;
  return order;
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
    const auto order = reactor(tree.path(), scratch.path());
    const auto found = read(project_of(c.files));
    std::map<std::string, std::string> names;  // module id to artifact
    for (const auto& m : found.modules) {
      names.emplace(m.id, m.name);
      EXPECT_TRUE(std::ranges::find(order, m.name) != order.end()) << c.name << ": " << m.name;
    }
    auto edges = found.edges;
    edges.insert(edges.end(), found.test_edges.begin(), found.test_edges.end());
    EXPECT_FALSE(edges.empty()) << c.name;
    for (const auto& edge : edges) {
      const auto from = std::ranges::find(order, names.at(edge.from));
      const auto to = std::ranges::find(order, names.at(edge.to));
      EXPECT_LT(to, from) << c.name << ": " << edge.from << " > " << edge.to;
    }
  }
}

}  // namespace
}  // namespace qv_arch::readers::maven::yardstick
