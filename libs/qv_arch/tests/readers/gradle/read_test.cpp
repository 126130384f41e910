/*
 * Feeds the Gradle reader small trees, written inline as pairs of path and text, and compares its
 * answer with exact expectations. The path filter needs is tested on paths alone; the other tests
 * go through read, directly or by way of shared helpers, and look at the modules, edges, flags,
 * source places and partial readings that come back. Module ids tie these parts together: edge
 * texts such as gradle:app>gradle:lib, the unsure modules and the PartRead entries all name
 * modules by id, so a change in how a folder becomes an id shows up across the tables. The later
 * tests turn to malformed, oversized, out-of-tree and concurrent input.
 */
#include "qv_arch/readers/gradle/read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "readers/hostile.hpp"

namespace qv_arch::readers::gradle {
namespace {

using graph::Kind;

// The filter decides from the path, before any text is read, so a path it refuses cannot
// contribute to modules or edges later.
TEST(GradleReader, NeedsScriptsAndServiceFiles) {
  // Neighbouring rows isolate one trait each. conventions.gradle is wanted below src/main/groovy
  // while a/other.gradle is not, so the extension alone does not decide. The two service-file rows
  // differ only in the leading build/ folder, and that prefix turns the answer to false.
  const std::pair<const char*, bool> cases[] = {
      {"build.gradle", true},
      {"a/settings.gradle.kts", true},
      {"node_modules/x/build.gradle", true},
      {"build-logic/src/main/kotlin/conventions.gradle.kts", true},
      {"build-logic/src/main/groovy/conventions.gradle", true},
      {"gradle/libs.versions.toml", false},
      {"a/other.gradle", false},
      {"m/src/main/resources/META-INF/services/x.Y", true},
      {"build/m/src/main/resources/META-INF/services/x.Y", false},
  };
  for (const auto& [path, wanted] : cases) EXPECT_EQ(needs(path), wanted) << path;
}

// One tree and the full list of modules it must give. The list is compared as a vector, so order
// and duplicates count as well as content.
struct ModulesCase {
  const char* name;
  Files files;
  std::vector<std::tuple<std::string, std::string, std::string>> modules;  // (id, name, file)
};

// A module's id comes from its folder and its name from the last part of the project path:
// ':lib:core' gives gradle:lib/core, named core. Its file is the folder's build script, or the
// settings file that includes it when the tree holds no such script.
TEST(GradleReader, ProjectsOfSettingsFiles) {
  // Some rows fix several rules at once. In the row on includes across lines, 'e' is absent
  // because a bare include ends with its line, and 'g' because a blank line ends the list even
  // after a comma. Under projectDir the later assignment wins, so x lands in modules/x and not in
  // old; a folder outside the tree is ignored and x keeps its default one. Under build-script
  // folders, the nested settings file's module comes first, buildSrc gives none, and build.gradle
  // is chosen over build.gradle.kts in the same folder.
  const ModulesCase cases[] = {
      {"included projects",
       {{"settings.gradle", "include 'app', ':lib:core'"},
        {"build.gradle", ""},
        {"app/build.gradle", ""},
        {"lib/core/build.gradle.kts", ""}},
       {{"gradle:app", "app", "app/build.gradle"}, {"gradle:lib/core", "core", "lib/core/build.gradle.kts"}}},
      {"the root alone", {{"settings.gradle", "rootProject.name = 'x'"}, {"build.gradle", ""}},
       {{"gradle:.", "(root)", "build.gradle"}}},
      {"a root below the top", {{"tools/build/settings.gradle", ""}, {"tools/build/build.gradle", ""}},
       {{"gradle:tools/build", "build", "tools/build/build.gradle"}}},
      {"include across lines and in parentheses",
       {{"settings.gradle.kts", "include(\n  \"a\",\n  \"b\"\n)\ninclude 'c',\n  'd'\ninclude\n  'e'\ninclude 'f',\n\n  'g'\n"
                                "includeBuild 'h'"}},
       {{"gradle:a", "a", "settings.gradle.kts"},
        {"gradle:b", "b", "settings.gradle.kts"},
        {"gradle:c", "c", "settings.gradle.kts"},
        {"gradle:d", "d", "settings.gradle.kts"},
        {"gradle:f", "f", "settings.gradle.kts"}}},
      {"includeFlat above the top", {{"settings.gradle", "includeFlat 'shared'"}}, {}},
      {"includeFlat beside the root", {{"main/settings.gradle", "includeFlat 'shared'"}},
       {{"gradle:shared", "shared", "main/settings.gradle"}}},
      {"projectDir",
       {{"settings.gradle",
         "include ':x', ':y', ':z'\nproject(':x').projectDir = file('old')\nproject(':x').projectDir = file('modules/x')\n"
         "project(':y').projectDir = file(\"$rootDir/modules/y\")\n"
         "project(\":z\").projectDir = new File(rootDir, 'modules/z')"}},
       {{"gradle:modules/x", "x", "settings.gradle"},
        {"gradle:modules/y", "y", "settings.gradle"},
        {"gradle:modules/z", "z", "settings.gradle"}}},
      {"projectDir outside the tree", {{"settings.gradle", "include ':x'\nproject(':x').projectDir = file('../../x')"}},
       {{"gradle:x", "x", "settings.gradle"}}},
      {"build-script folders",
       {{"settings.gradle", "include 'a'"},
        {"a/build.gradle", ""},
        {"tools/gen/build.gradle.kts", ""},
        {"tools/gen/build.gradle", ""},
        {"buildSrc/build.gradle", ""},
        {"inner/settings.gradle", ""},
        {"inner/x/build.gradle", ""}},
       {{"gradle:inner/x", "x", "inner/x/build.gradle"},
        {"gradle:a", "a", "a/build.gradle"},
        {"gradle:tools/gen", "gen", "tools/gen/build.gradle"}}},
      {"two settings files in one folder",
       {{"settings.gradle", "include 'a'"}, {"settings.gradle.kts", "include(\"b\")"}},
       {{"gradle:a", "a", "settings.gradle"}, {"gradle:b", "b", "settings.gradle.kts"}}},
      {"no settings file", {{"build.gradle", ""}, {"a/build.gradle", ""}}, {}},
      {"climbing includes", {{"settings.gradle", "include '../../x', ':a'"}}, {{"gradle:a", "a", "settings.gradle"}}},
      {"every line a continued include",
       {{"settings.gradle", "include 'a',\ninclude 'b',\ninclude 'c'"}},
       {{"gradle:a", "a", "settings.gradle"}, {"gradle:b", "b", "settings.gradle"}, {"gradle:c", "c", "settings.gradle"}}},
      // Projects a settings helper or a loop includes: the folder their
      // projectDir names is the project, not a project of its own.
      {"a helper called with literals",
       {{"settings.gradle", "def module(String name, path) {\n  include(name)\n  project(name).projectDir = file(path)\n}\n"
                            "module(':web-app', 'web/app')\nmodule ':api', \"services/api\""},
        {"web/app/build.gradle", ""},
        {"services/api/build.gradle", ""}},
       {{"gradle:web/app", "web-app", "web/app/build.gradle"}, {"gradle:services/api", "api", "services/api/build.gradle"}}},
      {"a Kotlin helper",
       {{"settings.gradle.kts", "fun module(name: String, path: String) {\n  include(name)\n"
                                "  project(name).projectDir = file(\"$rootDir/$path\")\n}\nmodule(\":web-app\", \"web/app\")"},
        {"web/app/build.gradle.kts", ""}},
       {{"gradle:web/app", "web-app", "web/app/build.gradle.kts"}}},
      {"includes over literal lists",
       {{"settings.gradle", "['core', 'util'].each { name -> include(\":$name\") }\n"
                            "for (n in ['cli']) {\n  include \":tools:${n}\"\n}"},
        {"settings.gradle.kts", "listOf(\"web\").forEach { include(\":$it\") }"}},
       {{"gradle:core", "core", "settings.gradle"}, {"gradle:util", "util", "settings.gradle"},
        {"gradle:tools/cli", "cli", "settings.gradle"}, {"gradle:web", "web", "settings.gradle.kts"}}},
      {"a value the settings file does not give", {{"settings.gradle", "include(\":$unknown\")\ninclude 'a'"}},
       {{"gradle:a", "a", "settings.gradle"}}},
      {"projectDir of a literal project", {{"settings.gradle", "include(\":x\")\nproject(\":x\").projectDir = file(\"libs/x\")"},
                                           {"libs/x/build.gradle", ""}},
       {{"gradle:libs/x", "x", "libs/x/build.gradle"}}},
      {"quilt's copies of patched files",
       {{"settings.gradle", "include 'app'"},
        {"app/build.gradle", ""},
        {".pc/01-fix.patch/settings.gradle", "include 'app'"},
        {".pc/01-fix.patch/app/build.gradle", ""},
        {".pc/02-more.patch/tools/build.gradle", ""}},
       {{"gradle:app", "app", "app/build.gradle"}}},
  };
  for (const auto& c : cases) {
    const auto found = read(project_of(c.files));
    std::vector<std::tuple<std::string, std::string, std::string>> modules;
    for (const auto& m : found.modules) {
      modules.emplace_back(m.id, m.name, m.build_file);
      // Checked apart from the tuple because it is the same for every module, which keeps the
      // table rows short.
      EXPECT_EQ(m.ecosystem, graph::Ecosystem::gradle);
    }
    EXPECT_EQ(modules, c.modules) << c.name;
  }
}

// An application or Spring Boot plugin makes a module an app, whether it is named in a plugins
// block or by the older apply plugin form. The module off shows the exception: apply false only
// puts the plugin on the classpath, so the module stays a library.
TEST(GradleReader, KindsFromPlugins) {
  const auto found = read(project_of({
      {"settings.gradle", "include 'app', 'lib', 'boot', 'off'"},
      {"app/build.gradle", "plugins { id 'application' }"},
      {"lib/build.gradle", "plugins { id 'java-library' }"},
      {"boot/build.gradle", "apply plugin: 'org.springframework.boot'"},
      {"off/build.gradle", "plugins {\n id 'org.springframework.boot' version '3' apply false\n}"},
  }));
  std::vector<std::pair<std::string, Kind>> kinds;
  for (const auto& m : found.modules) kinds.emplace_back(m.id, m.kind);
  // The expected order is that of the include line: app, lib, boot, off.
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, Kind>>{
                       {"gradle:app", Kind::app}, {"gradle:lib", Kind::library}, {"gradle:boot", Kind::app},
                       {"gradle:off", Kind::library}}));
}

// One tree and the edges it must give, each written as from>to with module ids on both sides.
struct EdgesCase {
  const char* name;
  Files files;
  std::vector<std::string> edges;
  // The two lists from here on default to empty, and they are still compared. A row that leaves
  // them out therefore asserts that the tree gives no test edges and no unsure modules.
  std::vector<std::string> test_edges = {};
  std::vector<std::string> unsure = {};
};

TEST(GradleReader, EdgesBetweenProjects) {
  // Two of these projects, lib/core and x/core, share the folder name core. That makes a reference
  // to ':core' ambiguous, and the row that uses it expects no edge instead of a guess, while
  // ':lib:core' in full still resolves.
  const auto settings = std::pair<std::string, std::string>{"settings.gradle", "include 'app', ':lib:core', 'x:core', 'util'"};
  // A reference resolves by full path first in these rows, then by a folder name only one project
  // has. Accessors are matched in camel case, so projects.uniqueName finds unique-name, and a
  // trailing property as in projects.util.someProperty is dropped. A project's reference to itself
  // gives no edge. What cannot be resolved from the text, project(name) or libs.guava, marks the
  // module unsure, once even when it holds both. A convention script's dependencies belong to the
  // module that applies the plugin, here app, and not to buildSrc.
  const EdgesCase cases[] = {
      {"a path reference",
       {settings, {"app/build.gradle", "dependencies {\n  implementation project(':lib:core')\n}"}},
       {"gradle:app>gradle:lib/core"}},
      {"test only", {settings, {"app/build.gradle", "testImplementation project(':lib:core')"}}, {},
       {"gradle:app>gradle:lib/core"}},
      {"itself", {settings, {"app/build.gradle", "implementation project(':app')"}}, {}},
      {"accessors",
       {settings, {"app/build.gradle", "implementation(projects.lib.core)\nimplementation(projects.util.someProperty)"}},
       {"gradle:app>gradle:lib/core", "gradle:app>gradle:util"}},
      {"a unique folder name as accessor",
       {{"settings.gradle", "include ':libs:unique-name', 'app'"},
        {"app/build.gradle", "implementation(projects.uniqueName)"}},
       {"gradle:app>gradle:libs/unique-name"}},
      {"a path by its folder name, when only one folder has it",
       {{"settings.gradle", "include 'app', ':libs:util'"}, {"app/build.gradle", "implementation project(':util')"}},
       {"gradle:app>gradle:libs/util"}},
      {"a folder name two folders bear", {settings, {"app/build.gradle", "implementation project(':core')"}}, {}},
      {"computed references are unsure",
       {settings, {"app/build.gradle", "implementation project(name)\nimplementation(libs.guava)"}}, {}, {},
       {"gradle:app"}},
      {"catalogs in a nested build are unsure",
       {{"settings.gradle", ""},
        {"inner/settings.gradle", "include 'a', 'b'"},
        {"inner/a/build.gradle", "implementation(libs.guava)"},
        {"inner/b/build.gradle", "implementation(projects.a)"}},
       {"gradle:inner/b>gradle:inner/a"}, {}, {"gradle:inner/a"}},
      {"a convention script's references",
       {{"settings.gradle", "include 'app', 'lib'"},
        {"app/build.gradle.kts", "plugins { id(\"conventions\") }"},
        {"buildSrc/src/main/kotlin/conventions.gradle.kts", "dependencies {\n  implementation(project(\":lib\"))\n}"}},
       {"gradle:app>gradle:lib"}},
  };
  for (const auto& c : cases) {
    const auto found = read(project_of(c.files));
    EXPECT_EQ(edge_texts(found.edges), c.edges) << c.name;
    EXPECT_EQ(edge_texts(found.test_edges), c.test_edges) << c.name;
    EXPECT_EQ(found.unsure_modules, c.unsure) << c.name;
  }
}

// A block in one script can declare dependencies for other projects. Each edge must start at a
// project the block picks, not at the one whose script holds the block.
TEST(GradleReader, BlocksDeclareForTheProjectsTheyPick) {
  // The two lib- names give the prefix conditions something to pick, and the other three something
  // to leave out.
  const auto settings = std::pair<std::string, std::string>{"settings.gradle", "include 'app', 'core', 'util', 'lib-a', 'lib-b'"};
  // Makes a tree whose only build script is the root's, so any edge found must come from its
  // blocks. The second argument switches the same settings to a Kotlin script.
  const auto root = [&](const std::string& script, const char* name = "build.gradle") {
    return Files{settings, {name, script}};
  };
  // Four edges for five projects: a block over all of them also picks util, whose dependency on
  // itself is dropped. The row that subtracts util in the head reaches the same list by not
  // picking it at all.
  const std::vector<std::string> every_but_util{"gradle:app>gradle:util", "gradle:core>gradle:util",
                                                "gradle:lib-a>gradle:util", "gradle:lib-b>gradle:util"};
  const std::vector<std::string> libs{"gradle:lib-a>gradle:core", "gradle:lib-b>gradle:core"};
  // To trace the row with == and !=: app passes on the first comparison, core passes because it is
  // neither util nor prefixed with lib, util fails the inequality, and lib-a and lib-b fail the
  // negated prefix test. That leaves edges from app and core. In the last row,
  // project(':core').buildDir, evaluationDependsOn and a task lookup mention projects without
  // depending on them; only the references inside a dependencies configuration become edges, and
  // the one through sourceSets.test.output is a test edge because testImplementation declares it.
  const EdgesCase cases[] = {
      {"a project's block", root("project(':app') {\n  dependencies {\n    implementation project(':core')\n  }\n}"),
       {"gradle:app>gradle:core"}},
      {"a project's dependencies", root("project(':app').dependencies {\n  implementation project(':core')\n}"),
       {"gradle:app>gradle:core"}},
      {"Kotlin", root("project(\":app\") {\n  dependencies {\n    \"implementation\"(project(\":core\"))\n  }\n}", "build.gradle.kts"),
       {"gradle:app>gradle:core"}},
      {"subprojects", root("subprojects {\n  dependencies { implementation project(':util') }\n}"), every_but_util},
      {"allprojects", root("allprojects { p ->\n  dependencies { implementation project(':util') }\n}"), every_but_util},
      {"configure with startsWith", root("configure(subprojects.findAll { it.name.startsWith('lib-') }) {\n"
                                         "  dependencies { implementation project(':core') }\n}"),
       libs},
      {"configure with a list", root("configure([project(':app'), project(':util')]) {\n"
                                     "  dependencies { testImplementation project(':core') }\n}"),
       {}, {"gradle:app>gradle:core", "gradle:util>gradle:core"}},
      {"configure with in", root("configure(subprojects.findAll { p -> p.name in ['app', 'lib-a'] }) {\n"
                                 "  dependencies { implementation project(':core') }\n}"),
       {"gradle:app>gradle:core", "gradle:lib-a>gradle:core"}},
      {"configure with == and !=", root("configure(subprojects.findAll { it.name == 'app' || it.name != 'util' && "
                                        "!it.name.startsWith('lib') }) {\n  dependencies { implementation project(':util') }\n}"),
       {"gradle:app>gradle:util", "gradle:core>gradle:util"}},
      {"configure all but one", root("configure(subprojects - project(':util')) {\n"
                                     "  dependencies { implementation project(':util') }\n}"),
       every_but_util},
      {"Kotlin's filter", root("configure(subprojects.filter { it.name.startsWith(\"lib-\") }) {\n"
                               "  dependencies { \"implementation\"(project(\":core\")) }\n}", "build.gradle.kts"),
       libs},
      {"a loop over picked projects", root("subprojects.findAll { !['app', 'core', 'util'].contains(it.name) }.each { p ->\n"
                                           "  p.dependencies { implementation project(':core') }\n}"),
       libs},
      {"an undecidable condition picks none",
       root("configure(subprojects.findAll { it.hasProperty('x') }) {\n  dependencies { implementation project(':core') }\n}\n"
            "configure(moduleProjects) {\n  dependencies { implementation project(':core') }\n}"),
       {}},
      {"a subproject's own subprojects",
       {{"settings.gradle", "include 'lib', 'lib:a', 'app'"},
        {"lib/build.gradle", "subprojects { dependencies { implementation project(':app') } }"}},
       {"gradle:lib/a>gradle:app"}},
      {"a project read from is no dependency",
       {settings,
        {"app/build.gradle",
         "task copy(type: Copy) {\n  from project(':core').buildDir\n}\nevaluationDependsOn(project(':lib-a').path)\n"
         "def jar = project(':lib-b').tasks.getByPath(':lib-b:jar')\n"
         "dependencies {\n  implementation project(':util')\n  testImplementation project(':core').sourceSets.test.output\n}"}},
       {"gradle:app>gradle:util"}, {"gradle:app>gradle:core"}},
  };
  for (const auto& c : cases) {
    const auto found = read(project_of(c.files));
    EXPECT_EQ(edge_texts(found.edges), c.edges) << c.name;
    EXPECT_EQ(edge_texts(found.test_edges), c.test_edges) << c.name;
    EXPECT_EQ(found.unsure_modules, c.unsure) << c.name;
    // Exactly one row may report a partial reading, and it is recognised by its name, so renaming
    // that row means changing this text too. The string_view makes the comparison one of
    // characters, where two plain pointers would compare addresses.
    EXPECT_EQ(found.read_in_part.empty(), std::string_view(c.name) != "an undecidable condition picks none") << c.name;
  }
  // A regular expression match is a condition the reader does not decide, so the block picks no
  // project.
  const auto undecided = read(project_of(root("configure(subprojects.findAll { it.name =~ /lib/ }) {\n"
                                              "  dependencies { implementation project(':core') }\n}")));
  // The report names all five projects, since any of them might have been picked. This is how a
  // caller can tell a module without edges from one whose edges may be missing.
  EXPECT_EQ(undecided.read_in_part,
            (std::vector<graph::PartRead>{{.file = "build.gradle", .why = graph::Cut::condition,
                                           .modules = {"gradle:app", "gradle:core", "gradle:util", "gradle:lib-a",
                                                       "gradle:lib-b"}}}));
}

// An edge may appear in several lists at once: edges holds them all here, and api_edges and
// optional_edges repeat the ones with that trait.
TEST(GradleReader, PlacesAndEdgeFlags) {
  const auto found = read(project_of({
      {"settings.gradle", "include 'app', 'lib', 'api', 'gen'"},
      {"app/build.gradle.kts", "plugins { id(\"conventions\") }\ndependencies {\n  api(project(\":api\"))\n"
                               "  api(project(\":api\"))\n  annotationProcessor(project(\":gen\"))\n}"},
      {"buildSrc/src/main/kotlin/conventions.gradle.kts", "dependencies {\n  implementation(project(\":lib\"))\n}"},
  }));
  // The doubled api line gives two equal edges, so repeated declarations are kept. Code that
  // counts edges must not assume they are distinct.
  EXPECT_EQ(edge_texts(found.edges), (std::vector<std::string>{"gradle:app>gradle:api", "gradle:app>gradle:api",
                                                          "gradle:app>gradle:gen", "gradle:app>gradle:lib"}));
  EXPECT_EQ(edge_texts(found.api_edges), (std::vector<std::string>{"gradle:app>gradle:api", "gradle:app>gradle:api"}));
  EXPECT_EQ(edge_texts(found.optional_edges), (std::vector<std::string>{"gradle:app>gradle:gen"}));
  const auto& api = found.places.at("gradle:app>gradle:api");
  EXPECT_EQ(api.path, "app/build.gradle.kts");
  EXPECT_EQ(api.line, 3u);
  EXPECT_EQ(api.text, "api(project(\":api\"))");
  // The place of an inherited edge is the convention script that declares it, although the edge
  // itself starts at app.
  const auto& lib = found.places.at("gradle:app>gradle:lib");
  EXPECT_EQ(lib.path, "buildSrc/src/main/kotlin/conventions.gradle.kts");
  EXPECT_EQ(lib.line, 2u);
}

// The same service file is read twice, with and without a settings file. The include alone makes
// app a module; no build script is needed.
TEST(GradleReader, ServiceFilesOnlyWithModules) {
  const Files services{{"app/src/main/resources/META-INF/services/x.y.Z", "com.example.impl.Fast\n"}};
  auto with_build = services;
  with_build.emplace_back("settings.gradle", "include 'app'");
  // The class name is expected without the line break that ends it in the file.
  EXPECT_EQ(read(project_of(with_build)).named_classes,
            (std::vector<IdPair>{{"app/src/main/resources/META-INF/services/x.y.Z", "com.example.impl.Fast"}}));
  // With no settings file there are no modules, and the service file is then left out of the
  // answer.
  EXPECT_TRUE(read(project_of(services)).named_classes.empty());
}

TEST(GradleReader, BadInputGivesAnAnswerInBoundedTime) {
  // 1,048,576 opening braces with no closing one, to expose recursion per brace or a rescan from
  // each brace.
  std::string braces(1u << 20, '{');
  std::string includes;
  // Each line ends in a comma, so the list seems to go on, but the next line starts a new include.
  // The row with three such lines in the settings table checks the answer; 2,000 of them check the
  // cost.
  for (int i = 0; i < 2000; ++i) includes += "include 'p" + std::to_string(i) + "',\n";
  // Two rows build their string with an explicit length because a plain literal would end at its
  // first NUL: 14 characters, the NUL and 14 more make 29. The binary row also splits its literal
  // after \x7f, since the E that follows is a hex digit and would be taken into the escape.
  expect_withstands(read, "bad/build.gradle",
                    {
                        {"invalid UTF-8", "implementation project(':ok') \xC3\x28\xFF"},
                        {"NUL bytes", std::string("implementation\0project(':ok')", 29)},
                        {"byte-order mark and CRLF", "\xEF\xBB\xBFimplementation project(':ok')\r\n"},
                        {"empty", ""},
                        {"16 MiB on one line", "implementation project(':ok') " + std::string(16u << 20, 'x')},
                        {"unbalanced braces", braces + "implementation project(':ok')"},
                        {"unbalanced quotes", "'\"'\"implementation project(':ok"},
                        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0", 20)},
                        {"many plugins blocks", [] { std::string s; for (int i = 0; i < 20000; ++i) s += "plugins { id 'x' }\n"; return s; }()},
                    },
                    {{"settings.gradle", "include 'ok', 'bad'\n" + includes}}, "gradle:ok");
}

// Each script here asks for more work than the reader allows itself. It must stop early and say
// so, instead of running long or returning a shortened answer in silence.
TEST(GradleReader, PickingBlocksAreBounded) {
  std::string includes = "include ";
  // A single include list, p0 to p999, with the comma placed before every name but the first.
  for (int i = 0; i < 1000; ++i) includes += (i ? ", 'p" : "'p") + std::to_string(i) + "'";
  std::string many = "subprojects {\n  dependencies {\n";
  // 120 dependencies for each of 1,000 projects make 120,000 declarations. Without the 120 that
  // point a project at itself, 119,880 edges remain, still above the bound of 100,000 checked
  // below, so this script cannot pass unless the reader cuts it.
  for (int i = 0; i < 120; ++i) many += "    implementation project(':p" + std::to_string(i) + "')\n";
  many += "  }\n}\n";
  // The piece is 18 bytes long, so the loop stops after 112 of them, at 2,016 bytes. It ends in
  // ||, and whoever uses it must append a last operand.
  std::string condition;
  while (condition.size() < 2000) condition += "it.name == 'x' || ";
  std::string slow;
  // Every comparison with 'x' fails, so nothing is decided before the last one. Five blocks over
  // 1,000 projects give the 5,000 readings of the row's name.
  for (int i = 0; i < 5; ++i)
    slow += "configure(subprojects.findAll { " + condition + "it.name == 'p" + std::to_string(i) + "' }) {\n"
            "  dependencies { implementation project(':p2') }\n}\n";
  // The last script repeats the condition three times, about 6,000 bytes in one block head, to
  // pass a limit on length where the second passes one on repeated work.
  const std::pair<const char*, std::string> cases[] = {{"every project given 120 dependencies", many},
                                                       {"conditions of 2,000 bytes read 5,000 times", slow},
                                                       {"a head too long to read",
                                                        "configure(subprojects.findAll { " + condition + condition + condition +
                                                            "true }) { dependencies { implementation project(':p2') } }"}};
  for (const auto& [name, script] : cases) {
    const auto found = read(project_of({{"settings.gradle", includes}, {"build.gradle", script}}));
    // One entry per script is expected, even for the one with five blocks. ASSERT guards the
    // indexing on the next line, and it ends the whole test, so later rows do not run after a
    // failure here.
    ASSERT_EQ(found.read_in_part.size(), 1u) << name;
    EXPECT_EQ(found.read_in_part[0].file, "build.gradle") << name;
    EXPECT_LE(found.edges.size(), 100'000u) << name;
  }
}

// The settings file tries three ways out of the tree: a climbing include, an absolute projectDir
// and an includeFlat, which would place its project beside the root.
TEST(GradleReader, ReadsOnlyTheProjectsOwnFiles) {
  const auto guarded = read_guarded(
      read,
      {{"settings.gradle", "include '../out', 'a'\nproject(':a').projectDir = file('/etc')\nincludeFlat 'flat'"},
       {"a/build.gradle", "implementation project(':out')"}},
      "implementation project(':a')");
  // Only a remains, in its default folder because /etc is refused. A bad projectDir costs the
  // project its custom folder, not its place among the modules.
  EXPECT_EQ(ids(guarded.found), (std::vector<std::string>{"gradle:a"}));
  // The reference to ':out' finds no module, since the include that would have made it was
  // dropped.
  EXPECT_TRUE(guarded.found.edges.empty());
}

// Guards against state shared between calls of read, such as a cache keyed by path alone: all the
// commits use the same three paths.
TEST(GradleReader, ConcurrentReadingsKeepTheirOwnAnswers) {
  std::vector<project::Project> commits;
  for (int i = 0; i < 8; ++i) {
    // Odd commits should give a plain edge from a to b, even ones a test edge from a to c. An
    // answer that leaks from one reading into another would thus change both the target and the
    // list it stands in.
    commits.push_back(project_of({
        {"settings.gradle", "include 'a', 'b', 'c'"},
        {"a/build.gradle", i % 2 ? "implementation project(':b')" : "testImplementation project(':c')"},
        {"b/build.gradle", "plugins { id 'application' }"},
    }));
  }
  expect_concurrent_answers(read, commits);
}

}  // namespace
}  // namespace qv_arch::readers::gradle
