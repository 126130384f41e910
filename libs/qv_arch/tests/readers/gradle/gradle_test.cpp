// The Gradle reader held to Debian's gradle over Debian's groovy sources, a
// Groovy-DSL multi-project build: `gradle -q --offline projects` lists the
// build's projects, and the reader's modules are those projects.
//
// gradle runs as Debian's own build of groovy runs it, with the helper that
// points the build at the machine's Java packages and leaves out the build
// plugins Debian does not carry; without it the root project cannot be
// configured offline, and `projects` configures every project.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qv_arch/readers/gradle/read.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/go_list.hpp"
#include "qv_testing/temp_dir.hpp"
#include "readers/written.hpp"

namespace qv_arch::readers::gradle::yardstick {
namespace {

namespace fs = std::filesystem;

// What gradle prints for a task over the tree, offline.
std::string gradle_run(const fs::path& tree, const fs::path& home, const std::string& task) {
  fs::create_directories(home / "gradle/init.d");
  fs::copy_file("/usr/share/gradle-debian-helper/init.gradle", home / "gradle/init.d/init.gradle",
                fs::copy_options::overwrite_existing);
  const std::string hook = "/usr/share/java/gradle-helper-hook.jar:/usr/share/java/maven-repo-helper.jar";
  // No daemon: one would outlive the test by hours.
  return qv_testing::go_list::run(
      "cd '" + tree.string() + "' && HOME='" + home.string() + "' JAVA_OPTS=\"-Xbootclasspath/a:" + hook +
      " -Dorg.gradle.jvmargs='-Xbootclasspath/a:" + hook + "'\" '" + qv_testing::build::debian_gradle +
      "' -q --offline --no-daemon --gradle-user-home '" + (home / "gradle").string() + "' -Duser.home='" +
      home.string() + "' -Ddebian.package=groovy " + task + " 2>&1");
}

// The names of the projects gradle lists, the root project's among them.
std::set<std::string> gradle_projects(const fs::path& tree, const fs::path& home, const std::string& options) {
  const auto output = gradle_run(tree, home, "projects " + options);
  std::set<std::string> names;
  for (const auto& line : qv_testing::go_list::split(output, '\n')) {
    for (const std::string opening : {"Root project '", "Project ':"}) {
      const auto at = line.find(opening);
      if (at == std::string::npos) continue;
      const auto start = at + opening.size();
      const auto name = line.substr(start, line.find('\'', start) - start);
      names.insert(name.substr(name.rfind(':') + 1));
    }
  }
  EXPECT_GT(names.size(), 1U) << output;
  return names;
}

TEST(GradleReaderYardstick, GroovyAgainstGradlesProjectList) {
  const auto source = fetched(qv_testing::build::gradle_corpora, "groovy");
  if (source.empty()) GTEST_SKIP() << "groovy is not fetched: run testing/arch/cmake_corpora.sh";
  const auto found = read(project_on_disk(source, needs));
  std::set<std::string> reader;
  for (const auto& module : found.modules) reader.insert(module.name);

  // gradle writes its caches and buildSrc's classes into the tree.
  qv_testing::TempDir scratch;
  const auto tree = scratch.path() / "groovy";
  fs::copy(source, tree, fs::copy_options::recursive);

  // A difference a rule explains: the rule, and the names on each side it covers.
  struct Rule {
    const char* text;
    std::set<std::string> reader_only;
    std::set<std::string> gradle_only;
  };
  const Rule root{"the root project is named (root): the reader does not evaluate rootProject.name",
                  {"(root)"},
                  {"groovy"}};
  struct Case {
    const char* name;
    std::string options;
    std::vector<Rule> rules;
  };
  const Case cases[] = {
      {"as configured by default",
       "",
       {root,
        {"a folder holding a build script is a project, whatever condition of the settings file includes it "
         "(hasProperty('stressTests'))",
         {"stress"},
         {}}}},
      // The reader takes every branch of the settings file.
      {"with every switch of the settings file on", "-PstressTests", {root}},
  };
  for (const auto& c : cases) {
    auto listed = gradle_projects(tree, scratch.path() / "home", c.options);
    auto ours = reader;
    std::printf("groovy, %s: gradle lists %zu projects, the reader finds %zu modules\n", c.name, listed.size(),
                ours.size());
    for (const auto& rule : c.rules) {
      for (const auto& name : rule.reader_only) EXPECT_EQ(ours.erase(name), 1U) << c.name << ": " << name;
      for (const auto& name : rule.gradle_only) EXPECT_EQ(listed.erase(name), 1U) << c.name << ": " << name;
      std::printf("  %zu differ by rule: %s\n", rule.reader_only.size() + rule.gradle_only.size(), rule.text);
    }
    for (const auto& name : listed)
      if (!ours.contains(name)) std::printf("  project the reader misses: %s\n", name.c_str());
    for (const auto& name : ours)
      if (!listed.contains(name)) std::printf("  module gradle does not list: %s\n", name.c_str());
    EXPECT_EQ(ours, listed) << c.name;
  }
  // Every project folder is the one the settings file's projectDir gives it.
  for (const auto& module : found.modules)
    if (module.name != "(root)") EXPECT_EQ(module.dir, "subprojects/" + module.name);
}

// Gradle before 7 puts compile and runtime dependencies on the classpath:
// every project gradle lists directly in one is a plain edge of the reader,
// not an optional one.
TEST(GradleReaderYardstick, ClasspathDependenciesAsGradleListsThem) {
  const auto source = fetched(qv_testing::build::gradle_corpora, "groovy");
  if (source.empty()) GTEST_SKIP() << "groovy is not fetched: run testing/arch/cmake_corpora.sh";
  const auto found = read(project_on_disk(source, needs));
  qv_testing::TempDir scratch;
  const auto tree = scratch.path() / "groovy";
  fs::copy(source, tree, fs::copy_options::recursive);
  const std::pair<const char*, const char*> cases[] = {{"groovy-console", "compile"}, {"groovy-ant", "runtime"}};
  for (const auto& [project, configuration] : cases) {
    const auto output = gradle_run(tree, scratch.path() / "home",
                                   std::string(":") + project + ":dependencies --configuration " + configuration);
    const auto from = "gradle:subprojects/" + std::string(project);
    std::size_t listed = 0;
    for (const auto& line : qv_testing::go_list::split(output, '\n')) {
      // A direct dependency on another project; the root project, which every
      // subproject's build compiles against through rootProject, is none the reader reads.
      if (!line.starts_with("+--- project :") && !line.starts_with("\\--- project :")) continue;
      const auto name = line.substr(14, line.find(' ', 14) - 14);
      if (name.empty()) continue;
      ++listed;
      const graph::Edge edge{from, "gradle:subprojects/" + name};
      EXPECT_NE(std::ranges::find(found.edges, edge), found.edges.end()) << project << " " << configuration << ": " << name;
      EXPECT_EQ(std::ranges::find(found.optional_edges, edge), found.optional_edges.end())
          << project << " " << configuration << ": " << name;
    }
    std::printf("groovy, %s's %s classpath: gradle lists %zu projects\n", project, configuration, listed);
    EXPECT_GT(listed, 0U) << output;
  }
}

}  // namespace
}  // namespace qv_arch::readers::gradle::yardstick
