/*
 * Checks how Gradle scripts are read from their text alone, on short scripts written inline. The
 * first tests cover the small steps: blanking comments, cutting out a balanced block, naming the
 * blocks around an offset and taking the words before a reference. The later ones run whole
 * scripts through dependencies, plugins and applied, which yield project references, plugin ids
 * and the references that convention scripts bring in. Most tests walk a table whose rows share no
 * state, and a failure prints the row's text or name.
 */
#include "qv_arch/readers/gradle/scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "readers/written.hpp"

namespace qv_arch::readers::gradle {
namespace {

TEST(GradleScan, BlanksCommentsOnly) {
  // A comment is overwritten with one space per byte and keeps its line breaks, so `// b` becomes
  // four spaces. Quotes shield what looks like a comment, and an escaped quote does not end the
  // string. An unclosed quote ends with its line, so the comment below 'open is still blanked. The
  // byte FF makes a text invalid UTF-8, and the whole result is then empty.
  const std::pair<std::string, std::string> cases[] = {
      {"a // b\nc", "a     \nc"},
      {"a /* b\nc */ d", "a     \n     d"},
      {"a /* b", "a     "},
      {"x 'http://h' y", "x 'http://h' y"},
      {"\"a\\\"//b\" c", "\"a\\\"//b\" c"},
      {"'a\"//b' c", "'a\"//b' c"},
      {"'open\n// c", "'open\n    "},
      {"bad \xFF // x", ""},
  };
  for (const auto& [text, blanked] : cases) {
    EXPECT_EQ(code(text), blanked) << text;
    // Equal length lets an offset found in the blanked text be used on the original. The rejected
    // text, whose expected result is empty, is exempt.
    if (!blanked.empty()) EXPECT_EQ(code(text).size(), text.size());
  }
}

TEST(GradleScan, BlocksLabelsAndConfigurations) {
  // Nested pairs are counted, so the block ends at the brace that balances the first one and the
  // trailing `d}` stays out. When nothing balances it, as in the next line, the block runs to the
  // end of the text.
  EXPECT_EQ(block("{a{b}c}d}", '{', '}'), "{a{b}c}");
  EXPECT_EQ(block("(a(b)", '(', ')'), "(a(b)");

  const std::string nested = "sourceSets { test { dependencies { x } } } y";
  // Labels come innermost first. The y stands behind the last closing brace and has none, while a
  // brace with nothing before it still counts as a block, with an empty label.
  EXPECT_EQ(enclosing(nested, nested.find('x')), (std::vector<std::string>{"dependencies", "test", "sourceSets"}));
  EXPECT_TRUE(enclosing(nested, nested.find('y')).empty());
  EXPECT_EQ(enclosing("{x", 1), (std::vector<std::string>{""}));

  struct Case {
    std::string text;
    std::string before;  // the reference starts at its first occurrence
    std::string configuration;
  };
  // The expected text is the part of the statement before the reference, blanks included. It
  // begins after a line break, brace or semicolon, but a line break inside open parentheses does
  // not cut it: the call split over two lines still gives `implementation(`.
  const Case cases[] = {
      {"project(':a')", "project", ""},
      {"  implementation project(':a')", "project", "  implementation "},
      {"dependencies { api(project(':a')) }", "project", " api("},
      {"implementation(\n    project(':a'))", "project", "implementation("},
      {"x; testImplementation(platform(project(':a')))", "project", " testImplementation(platform("},
  };
  for (const auto& c : cases) EXPECT_EQ(configuration(c.text, c.text.find(c.before)), c.configuration) << c.text;
}

TEST(GradleScan, AccessorsAndPlaces) {
  // Colons between segments become dots, each segment starts in lower case, and dashes and
  // underscores vanish while the letter after them is raised. A run of dashes acts as one, and a
  // digit has no capital, so 9x-1y gives 9x1y.
  const std::pair<const char*, const char*> cases[] = {
      {":Lib-Core:my_util", "libCore.myUtil"}, {":a--b", "aB"}, {":", ""}, {"", ""}, {":lib:9x-1y", "lib.9x1y"},
  };
  for (const auto& [path, wanted] : cases) EXPECT_EQ(accessor(path), wanted) << path;

  // Three lines, with a CRLF ending, surrounding blanks and 200 characters: the text of a place is
  // trimmed and cut to 160. A line past the end gives empty text but keeps the number asked for.
  const std::string text = "one\r\n  two  \n" + std::string(200, 'x');
  EXPECT_EQ(place("b.gradle", text, 2).text, "two");
  EXPECT_EQ(place("b.gradle", text, 3).text, std::string(160, 'x'));
  EXPECT_EQ(place("b.gradle", text, 9).text, "");
  EXPECT_EQ(place("b.gradle", text, 9).line, 9u);
}

std::vector<std::string> shown(const std::vector<Dependency>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) {
    auto text = d.target + "@" + std::to_string(d.line);
    if (d.test) text += " test";
    if (d.optional) text += " optional";
    if (d.api) text += " api";
    out.push_back(text);
  }
  return out;
}

TEST(GradleScan, FindsProjectReferences) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> found;
  };
  // Lines count from 1 and are those of the reference, not of the call around it; results keep the
  // order of the text, so :b may precede :a. A reference is a test one through its configuration
  // or through a block around it. Constraints, projects that a block merely picks, and paths or
  // tasks read outside a dependencies block give nothing.
  const Case cases[] = {
      {"path forms",
       "implementation project(':a')\nimplementation(project(path: ':a'))\nimplementation(project(path = \":a\"))",
       {":a@1", ":a@2", ":a@3"}},
      {"an unquoted name is no reference", "implementation(project(someName))", {}},
      {"accessors", "implementation(projects.core.api)\nimplementation(projects.9x)\nimplementation(projects.)",
       {"projects.core.api@1"}},
      {"commented out", "// implementation project(':a')\n/* api project(':b') */", {}},
      {"two on one line", "api project(':b'); implementation project(':a')", {":b@1 api", ":a@1"}},
      {"constraints", "dependencies {\n constraints { implementation(project(':a')) }\n implementation(project(':a'))\n}",
       {":a@3"}},
      {"test configuration and blocks",
       "testImplementation(project(':a'))\nsourceSets { integrationTest { dependencies { implementation(project(':b')) } } }\n"
       "testing { suites { test { dependencies { implementation(project(':c')) } } } }",
       {":a@1 test", ":b@2 test", ":c@3 test"}},
      {"classpath or not",
       "annotationProcessor(project(':a'))\ncompileOnly(project(':b'))\noptionalImplementation(project(':c'))\n"
       "implementation(platform(project(':d')))\nruntimeOnly(project(':e'))",
       {":a@1 optional", ":b@2", ":c@3 optional", ":d@4", ":e@5"}},
      {"the classpath configurations of Gradle before 7",
       "compile project(':a')\nruntime project(':b')\ntestCompile project(':c')\ntestRuntime project(':d')",
       {":a@1", ":b@2", ":c@3 test", ":d@4 test"}},
      {"call across lines", "dependencies {\n  implementation(\n    project(':a'))\n}", {":a@3"}},
      {"a project read from outside a dependencies block",
       "task t {\n  from project(':a').buildDir\n  dependsOn project(':b').tasks.getByPath(':b:jar')\n}\n"
       "evaluationDependsOn(project(':c').path)\ndef d = project(':d')?.projectDir\n"
       "dependencies { implementation project(':e').sourceSets.main.output }",
       {":e@7"}},
      {"the projects blocks pick",
       "project(':a') { dependencies { implementation project(':b') } }\n"
       "configure([project(':c')] + subprojects.findAll { it != project(':d') }) {}\n"
       "project(':e').dependencies { api project(':f') }",
       {":b@1", ":f@3 api"}},
      {"a test block inside a picking block",
       "subprojects {\n  sourceSets { integrationTest { dependencies { implementation project(':a') } } }\n}",
       {":a@2 test"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(dependencies(c.script)), c.found) << c.name;
}

TEST(GradleScan, PicksOfBlocks) {
  struct Case {
    std::string script;
    std::vector<Pick> picked;
  };
  // Each script holds one dependency, on :y, and the row states which projects the blocks around
  // it configure. Entries build on each other: `subprojects - [project(':a')]` gives the children,
  // then :a marked as removed. An expression that is not understood gives unknown, not an empty
  // list, because empty stands for the script's own project.
  const Case cases[] = {
      {"project(':x') { dependencies { implementation project(':y') } }", {{.kind = Pick::Kind::path, .path = ":x"}}},
      {"subprojects { dependencies { implementation project(':y') } }", {{.kind = Pick::Kind::children}}},
      {"allprojects { dependencies { implementation project(':y') } }", {{.kind = Pick::Kind::all}}},
      {"configure(rootProject) { dependencies { implementation project(':y') } }", {{.kind = Pick::Kind::root}}},
      {"configure(subprojects - [project(':a')]) {\n dependencies { implementation project(':y') }\n}",
       {{.kind = Pick::Kind::children}, {.kind = Pick::Kind::path, .path = ":a", .removed = true}}},
      {"configure(subprojects.findAll { p -> p.name != 'b' }) { dependencies { implementation project(':y') } }",
       {{.kind = Pick::Kind::children, .condition = "p.name != 'b'", .parameter = "p"}}},
      {"configure(someProjects) { dependencies { implementation project(':y') } }", {{.kind = Pick::Kind::unknown}}},
      {"rootProject.dependencies { implementation project(':y') }", {{.kind = Pick::Kind::root}}},
      {"[project(':a')].each { it.dependencies { implementation project(':y') } }",
       {{.kind = Pick::Kind::path, .path = ":a"}}},
      // In a loop the bare dependencies block is the script's own project's.
      {"subprojects.each { p ->\n  dependencies { implementation project(':y') }\n}", {}},
  };
  for (const auto& c : cases) {
    const auto found = dependencies(c.script);
    // An assertion, not an expectation, because found[0] is read next; a failure here ends the
    // whole test, the conditions below included.
    ASSERT_EQ(found.size(), 1u) << c.script;
    EXPECT_EQ(found[0].picked, c.picked) << c.script;
  }

  struct Condition {
    const char* text;
    const char* name;
    // Empty when name and path alone cannot decide, as with a regular expression, a plugin query
    // or an interpolated string.
    std::optional<bool> picks;
  };
  const Condition conditions[] = {
      {"it.name.startsWith('lib')", "lib-a", true},
      {"it.name.endsWith(\"-test\")", "lib-a", false},
      {"it.name == 'a' || it.name == 'b'", "b", true},
      {"!(it.name in ['a', 'b'])", "b", false},
      {"it.name !in listOf(\"a\")", "b", true},
      {"!['a'].contains(it.name) && it.path != ':c'", "c", false},
      {"it != project(':x')", "x", false},
      {"return it.name.contains('x')", "axe", true},
      {"it.name =~ /x/", "x", std::nullopt},
      {"it.plugins.hasPlugin('java')", "x", std::nullopt},
      {"name == 'x'", "x", std::nullopt},  // the script's project's name, not the one picked
      {"it.name == \"$prefix-x\"", "x", std::nullopt},
      {"it.name", "x", std::nullopt},
  };
  // The path is the name behind a colon. For c, the list test holds but `it.path != ':c'` fails,
  // so the answer is false.
  for (const auto& c : conditions)
    EXPECT_EQ(picks(c.text, "it", c.name, std::string(":") + c.name), c.picks) << c.text;
}

TEST(GradleScan, FindsAppliedPlugins) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> plugins;
    bool app;
  };
  // The two answers can differ: `apply plugin: 'application'` lists no id yet makes an
  // application, while `conventions` is listed without deciding anything. An id with `apply false`
  // counts for neither.
  const Case cases[] = {
      {"ids and application", "plugins {\n  id 'java-library'\n  application\n}", {"java-library", "application"}, true},
      {"kotlin forms", "plugins {\n  id(\"conventions\")\n  `application`\n}", {"conventions", "application"}, true},
      {"apply false", "plugins {\n  id(\"org.springframework.boot\") version \"3.0\" apply false\n}", {}, false},
      {"nested blocks are ignored", "subprojects {\nplugins {\n id 'application'\n}\n}", {}, false},
      {"a brace in a string hides the block", "def x = '{'\nplugins {\n id 'application'\n}", {}, false},
      {"apply plugin", "apply plugin: 'application'", {}, true},
      {"spring boot", "plugins { id 'org.springframework.boot' version '3.0' }", {"org.springframework.boot"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugins(code(c.script)), c.plugins) << c.name;
    EXPECT_EQ(applies_app(code(c.script)), c.app) << c.name;
  }
}

TEST(GradleScan, ConventionScriptsOnceEach) {
  // Scripts a and b apply each other, and two files both provide the id foo, one in each script
  // language.
  const auto project = project_of({
      {"build-logic/src/main/kotlin/a.gradle.kts", "plugins { id(\"b\") }\ndependencies { implementation(project(\":x\")) }"},
      {"build-logic/src/main/kotlin/b.gradle.kts", "plugins { id(\"a\") }\ndependencies { implementation(project(\":y\")) }"},
      {"logic-one/src/main/groovy/foo.gradle", "implementation project(':one')"},
      {"logic-two/src/main/kotlin/foo.gradle.kts", "implementation(project(\":two\"))"},
  });
  const auto table = conventions(project);
  EXPECT_EQ(table.at("foo").path, "logic-two/src/main/kotlin/foo.gradle.kts");
  // Starts empty and is handed to applied, whose result must hold each script once although a and
  // b form a cycle.
  std::set<std::string> taken;
  std::vector<std::string> found;
  for (const auto& each : applied("plugins { id(\"a\"); id(\"foo\") }", table, taken))
    found.push_back(each.dependency.target + " in " + each.script->path);
  // The order follows the plugins block, with b right after a, which applies it, and before foo.
  EXPECT_EQ(found, (std::vector<std::string>{":x in build-logic/src/main/kotlin/a.gradle.kts",
                                             ":y in build-logic/src/main/kotlin/b.gradle.kts",
                                             ":two in logic-two/src/main/kotlin/foo.gradle.kts"}));
}

}  // namespace
}  // namespace qv_arch::readers::gradle
