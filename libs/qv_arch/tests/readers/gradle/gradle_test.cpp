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
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qv_arch/readers/gradle/read.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/go_list.hpp"
#include "qv_testing/temp_dir.hpp"
#include "readers/written.hpp"

namespace qv_arch::readers::gradle::yardstick {
namespace {

namespace fs = std::filesystem;

// What gradle prints for a task over the tree, offline, as Debian's build of
// the package runs it (Spring's build stamps its jars with the build's date).
std::string gradle_run(const fs::path& tree, const fs::path& home, const std::string& task,
                       const std::string& package = "groovy") {
  fs::create_directories(home / "gradle/init.d");
  fs::copy_file("/usr/share/gradle-debian-helper/init.gradle", home / "gradle/init.d/init.gradle",
                fs::copy_options::overwrite_existing);
  const std::string hook = "/usr/share/java/gradle-helper-hook.jar:/usr/share/java/maven-repo-helper.jar";
  // No daemon: one would outlive the test by hours.
  return qv_testing::go_list::run(
      "cd '" + tree.string() + "' && SOURCE_DATE_EPOCH=1700000000 HOME='" + home.string() +
      "' JAVA_OPTS=\"-Xbootclasspath/a:" + hook + " -Dorg.gradle.jvmargs='-Xbootclasspath/a:" + hook + "'\" '" +
      qv_testing::build::debian_gradle + "' -q --offline --no-daemon --gradle-user-home '" +
      (home / "gradle").string() + "' -Duser.home='" + home.string() + "' -Ddebian.package=" + package + " " + task +
      " 2>&1");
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

// An init script that prints, once every project is configured, each
// project's folder and every project dependency its configurations declare.
constexpr const char* DEPENDENCIES_INIT = R"(
gradle.projectsEvaluated { g ->
  def top = g.rootProject.projectDir.toPath()
  def dir = { p -> top.relativize(p.projectDir.toPath()).toString().replace('\\', '/') }
  g.rootProject.allprojects { p ->
    println "qv-project|${dir(p)}"
    p.configurations.each { c ->
      c.dependencies.withType(ProjectDependency).each { d ->
        println "qv-dependency|${dir(p)}|${c.name}|${dir(d.dependencyProject)}"
      }
    }
  }
}
)";

std::string gradle_id(const std::string& dir) { return "gradle:" + (dir.empty() ? std::string(".") : dir); }

// Every dependency gradle's configurations declare between two projects is an
// edge of the reader, a test edge when its configuration is a test one, and
// the reader's modules are gradle's projects: over groovy, whose subprojects
// declare their own dependencies, and Spring's framework, whose root script
// declares them for all its subprojects in project(...) and configure(...)
// blocks and keeps quilt's copies of its patched build scripts.
TEST(GradleReaderYardstick, ProjectDependenciesAsGradlesConfigurationsDeclareThem) {
  // A dependency is (from, to, test); a rule explains those on one side.
  using Dependency = std::tuple<std::string, std::string, bool>;
  struct Rule {
    const char* text;
    bool reader_side;
    // Whether it explains the dependency, declared in those configurations.
    std::function<bool(const Dependency&, const std::set<std::string>&)> covers;
  };
  struct Tree {
    const char* package;
    std::string options;
    std::vector<Rule> rules;
  };
  const auto to_root = [](const Dependency& d, const auto&) { return std::get<1>(d) == "gradle:."; };
  const Tree trees[] = {
      {"groovy",
       "-PstressTests",
       {{"a dependency on the root project through rootProject, which the reader reads as no reference", false,
         to_root},
        {"another project's output files (project(':x').sourceSets.test.runtimeClasspath), which gradle lists as "
         "files, not as the project",
         true,
         [](const Dependency& d, const auto&) {
           return d == Dependency{"gradle:subprojects/groovy-console", "gradle:subprojects/groovy-swing", true};
         }}},
      },
      {"libspring-java",
       "",
       {{"a dependency of the root project, which is no module while the settings file includes projects", false,
         [](const Dependency& d, const auto&) { return std::get<0>(d) == "gradle:."; }},
        {"a dependency the build's own merge plugin adds for merge.into = project(...), which no script declares",
         false,
         [](const Dependency&, const std::set<std::string>& configurations) {
           return std::ranges::all_of(configurations,
                                      [](const std::string& name) { return name == "merging" || name == "runtimeMerge"; });
         }}}},
  };
  bool any = false;
  for (const auto& tree : trees) {
    const auto source = fetched(qv_testing::build::gradle_corpora, tree.package);
    if (source.empty()) continue;
    any = true;
    const auto found = read(project_on_disk(source, needs));
    qv_testing::TempDir scratch;
    const auto copy = scratch.path() / tree.package;
    fs::copy(source, copy, fs::copy_options::recursive);
    const auto home = scratch.path() / "home";
    fs::create_directories(home / "gradle/init.d");
    std::ofstream(home / "gradle/init.d/zz-dependencies.gradle") << DEPENDENCIES_INIT;
    const auto output = gradle_run(copy, home, "help " + tree.options, tree.package);

    std::set<std::string> projects;
    std::map<Dependency, std::set<std::string>> listed;  // with the configurations that declare it
    for (const auto& line : qv_testing::go_list::split(output, '\n')) {
      // The root's folder is the empty field.
      std::vector<std::string> parts;
      for (std::size_t start = 0;;) {
        const auto bar = line.find('|', start);
        parts.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      if (parts.size() == 2 && parts[0] == "qv-project") projects.insert(gradle_id(parts[1]));
      if (parts.size() != 4 || parts[0] != "qv-dependency") continue;
      const bool test = parts[2].starts_with("test") || parts[2].find("Test") != std::string::npos;
      if (parts[1] != parts[3]) listed[{gradle_id(parts[1]), gradle_id(parts[3]), test}].insert(parts[2]);
    }
    ASSERT_GT(listed.size(), 10U) << output;
    std::set<Dependency> ours;
    for (const auto& edge : found.edges) ours.emplace(edge.from, edge.to, false);
    for (const auto& edge : found.test_edges) ours.emplace(edge.from, edge.to, true);

    std::set<std::string> modules;
    for (const auto& module : found.modules) modules.insert(module.id);
    // The root project is a module only when the settings file includes no project.
    if (!modules.contains("gradle:.")) projects.erase("gradle:.");
    std::printf("%s: gradle lists %zu projects and %zu dependencies between them, the reader finds %zu modules and "
                "%zu\n",
                tree.package, projects.size(), listed.size(), modules.size(), ours.size());
    for (const auto& id : projects)
      if (!modules.contains(id)) ADD_FAILURE() << tree.package << ": project the reader misses: " << id;
    for (const auto& id : modules)
      if (!projects.contains(id)) ADD_FAILURE() << tree.package << ": module gradle does not list: " << id;

    const auto show = [](const Dependency& d) {
      return std::get<0>(d) + " > " + std::get<1>(d) + (std::get<2>(d) ? " (test)" : "");
    };
    std::vector<std::size_t> counts(tree.rules.size());
    const auto explained = [&](const Dependency& d, bool reader_side) {
      static const std::set<std::string> none;
      const auto configurations = listed.find(d);
      for (std::size_t at = 0; at < tree.rules.size(); ++at) {
        if (tree.rules[at].reader_side == reader_side &&
            tree.rules[at].covers(d, configurations == listed.end() ? none : configurations->second)) {
          ++counts[at];
          return true;
        }
      }
      return false;
    };
    for (const auto& [d, configurations] : listed)
      if (!ours.contains(d) && !explained(d, false)) ADD_FAILURE() << tree.package << ": the reader misses " << show(d);
    for (const auto& d : ours)
      if (!listed.contains(d) && !explained(d, true)) ADD_FAILURE() << tree.package << ": gradle does not list " << show(d);
    for (std::size_t at = 0; at < tree.rules.size(); ++at)
      std::printf("  %zu differ by rule: %s\n", counts[at], tree.rules[at].text);
  }
  if (!any) GTEST_SKIP() << "no Gradle tree is fetched: run testing/arch/cmake_corpora.sh";
}

}  // namespace
}  // namespace qv_arch::readers::gradle::yardstick
