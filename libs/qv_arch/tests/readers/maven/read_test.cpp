/*
 * Checks how Maven POMs turn into modules, dependency edges and the places that declare them.
 * Small builders write POM text, project_of makes a project of it, and the tests go from the
 * reader's parts to the whole: choosing paths, reading one POM, linking parents, resolving
 * placeholders, then the complete read. The builders fix the line layout, and two tests expect
 * line numbers that follow from it, so a newline added to a builder breaks them. The last tests
 * give broken, refused or concurrent input and expect the remaining modules to come out as usual.
 */
#include "qv_arch/readers/maven/read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_arch/readers/maven/pom.hpp"
#include "readers/hostile.hpp"

namespace qv_arch::readers::maven {
namespace {

using graph::Kind;

std::string pom(std::string_view artifact, std::string_view inside = "", std::string_view group = "org.acme") {
  return "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n  <groupId>" + std::string(group) +
         "</groupId>\n  <artifactId>" + std::string(artifact) + "</artifactId>\n" + std::string(inside) +
         "</project>\n";
}

// Takes four lines when `more` is empty, with the artifactId on the third. `more` comes after it
// and so does not move it.
std::string dependency(std::string_view artifact, std::string_view more = "", std::string_view group = "org.acme") {
  return "    <dependency>\n      <groupId>" + std::string(group) + "</groupId>\n      <artifactId>" +
         std::string(artifact) + "</artifactId>\n" + std::string(more) + "    </dependency>\n";
}

std::string dependencies(std::string_view list) { return "  <dependencies>\n" + std::string(list) + "  </dependencies>\n"; }

std::string modules(std::initializer_list<std::string_view> names) {
  std::string text = "  <modules>\n";
  for (auto name : names) text += "    <module>" + std::string(name) + "</module>\n";
  return text + "  </modules>\n";
}

const std::string aggregator = "  <packaging>pom</packaging>\n";

// The file name has to match exactly, upper and lower case included. A pom.xml below node_modules
// is still wanted, but a service file there is not, and neither is one in a resources folder at
// the very top.
TEST(MavenReader, NeedsPomsAndServiceFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"pom.xml", true},
      {"a/b/pom.xml", true},
      {"node_modules/x/pom.xml", true},
      {"a/POM.xml", false},
      {"a/pom.xml.bak", false},
      {"m/src/main/resources/META-INF/services/x.Y", true},
      {"node_modules/m/src/main/resources/META-INF/services/x.Y", false},
      {"resources/META-INF/x", false},
  };
  for (const auto& [path, wanted] : cases) EXPECT_EQ(needs(path), wanted) << path;
}

TEST(MavenReader, PomPathsFromRelativePaths) {
  struct Case {
    const char* folder;
    const char* relative;
    std::optional<std::string> pom;
  };
  // A path ending in .xml is taken as the POM itself; otherwise pom.xml is added, so ../parent
  // from a/b gives a/parent/pom.xml. Climbing above the top, a leading slash and a drive letter
  // give no path. Blanks stay, because pom_at does not trim.
  const Case cases[] = {
      {"a/b", "../pom.xml", "a/pom.xml"},
      {"a/b", "../parent", "a/parent/pom.xml"},
      {"a/b", "../parent/main.xml", "a/parent/main.xml"},
      {"", "../pom.xml", std::nullopt},
      {"a", " sub ", "a/ sub /pom.xml"},
      {"a", ".", "a/pom.xml"},
      {"", ".", "pom.xml"},
      {"a", "/etc/pom.xml", std::nullopt},
      {"a", "C:\\parent", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pom_at(c.folder, c.relative), c.pom) << c.folder << " + " << c.relative;
}

TEST(MavenReader, ReadsOnePom) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> parent_path;  // "-" for a POM that is not read
    std::string group;
    std::optional<std::string> version;
    std::vector<std::string> modules;
    std::vector<std::string> deps;  // "group:artifact" with " test" for test ones
  };
  const auto parent = [](std::string_view inside) {
    return "<project><parent><groupId>org.p</groupId><artifactId>p</artifactId>" + std::string(inside) +
           "</parent><artifactId>x</artifactId></project>";
  };
  // The POM lies at a/b/pom.xml, so a parent without a relativePath is expected at a/pom.xml,
  // while an empty relativePath gives no path. A missing groupId is accepted only beside a parent
  // element, even an empty one. Modules come out trimmed and as POM paths, those of profiles last;
  // "." is the POM's own path. Dependencies with import scope, an empty groupId or no artifactId
  // are left out, and the type test-jar alone does not make a test dependency.
  const Case cases[] = {
      {"default relative path", parent(""), "a/pom.xml", "org.p", std::nullopt, {}, {}},
      {"empty relative path", parent("<relativePath/>"), std::nullopt, "org.p", std::nullopt, {}, {}},
      {"relative folder", parent("<relativePath>../parent</relativePath>"), "a/parent/pom.xml", "org.p",
       std::nullopt, {}, {}},
      {"relative file", parent("<relativePath>../parent/main.xml</relativePath>"), "a/parent/main.xml", "org.p",
       std::nullopt, {}, {}},
      {"group from an empty parent element", "<project><parent/><artifactId>x</artifactId></project>", "a/pom.xml",
       "", std::nullopt, {}, {}},
      {"neither group nor parent", "<project><artifactId>x</artifactId></project>", "-", "", std::nullopt, {}, {}},
      {"no artifactId", "<project><groupId>g</groupId></project>", "-", "", std::nullopt, {}, {}},
      {"comment before the version",
       pom("x", "<version><!-- c -->1.0</version>\n"), std::nullopt, "org.acme", std::nullopt, {}, {}},
      {"prefixed names", "<pom:project xmlns:pom=\"urn:p\"><pom:groupId>g</pom:groupId><pom:artifactId>x</pom:artifactId>"
       "<pom:version>2</pom:version></pom:project>", std::nullopt, "g", "2", {}, {}},
      {"modules and profiles in order",
       pom("x", modules({" sub ", "."}) + dependencies(dependency("one")) +
                    "<profiles><profile><modules><module>late</module></modules>" + dependencies(dependency("two")) +
                    "</profile></profiles>\n"),
       std::nullopt, "org.acme", std::nullopt, {"a/b/sub/pom.xml", "a/b/pom.xml", "a/b/late/pom.xml"},
       {"org.acme:one", "org.acme:two"}},
      {"scopes",
       pom("x", dependencies(dependency("imported", "<scope>import</scope>") +
                             dependency("tested", "<scope> test </scope>") + dependency("jar", "<type>test-jar</type>") +
                             dependency("nogroup", "", "") + "<dependency><groupId>g</groupId></dependency>")),
       std::nullopt, "org.acme", std::nullopt, {}, {"org.acme:tested test", "org.acme:jar"}},
      {"managed dependencies do not count",
       pom("x", "<dependencyManagement>" + dependencies(dependency("managed")) + "</dependencyManagement>"),
       std::nullopt, "org.acme", std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    const auto project = project_of({{"a/b/pom.xml", c.text}});
    const auto read = read_pom(project, "a/b/pom.xml");
    // An empty optional never equals "-", so the cases that expect no parent path still go on to
    // the full check.
    if (c.parent_path == "-") {
      EXPECT_FALSE(read) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name;
    // A POM without a parent and a parent without a path both compare as empty here; only the
    // inherited group tells them apart.
    EXPECT_EQ(read->parent ? read->parent->path : std::nullopt, c.parent_path) << c.name;
    EXPECT_EQ(read->group_id, c.group) << c.name;
    EXPECT_EQ(read->version, c.version) << c.name;
    EXPECT_EQ(read->modules, c.modules) << c.name;
    std::vector<std::string> deps;
    for (const auto& d : read->deps) deps.push_back(d.group_id + ":" + d.artifact_id + (d.test ? " test" : ""));
    EXPECT_EQ(deps, c.deps) << c.name;
  }
}

TEST(MavenReader, PropertiesAndPlaces) {
  // The opening artifactId tag has 12 characters, and with 200 more the line exceeds the 160 that
  // a place keeps, so the expected text ends after 148 of the x's.
  const std::string long_id(200, 'x');
  const auto text = pom("x", "  <properties><empty/><foo>1</foo><foo> 2 </foo></properties>\n" +
                                 dependencies(dependency(long_id)));
  const auto project = project_of({{"pom.xml", text}});
  const auto read = read_pom(project, "pom.xml");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->properties.at("empty"), "");
  // Of two elements with the same name the later one wins, and its blanks are trimmed.
  EXPECT_EQ(read->properties.at("foo"), "2");
  ASSERT_EQ(read->deps.size(), 1u);
  EXPECT_EQ(read->deps[0].place.path, "pom.xml");
  EXPECT_EQ(read->deps[0].place.line, 8u);
  EXPECT_EQ(read->deps[0].place.text, ("<artifactId>" + long_id).substr(0, 160));
}

// Builds a Pom without any XML, so the parent and placeholder tests do not depend on read_pom.
// Version and dependencies stay unset.
Pom coordinates(std::string path, std::string group, std::string artifact, std::optional<Parent> parent = {}) {
  return {.path = std::move(path), .group_id = std::move(group), .artifact_id = std::move(artifact),
          .packaging = "jar", .parent = std::move(parent)};
}

// find_parents gives the index of each POM's parent, and chain follows these from `start`, which
// comes first in the result.
std::vector<std::string> chain_paths(const std::vector<Pom>& poms, std::size_t start) {
  std::vector<std::string> paths;
  for (const auto* p : chain(poms, find_parents(poms), start)) paths.push_back(p->path);
  return paths;
}

TEST(MavenReader, ParentsAndChains) {
  const Parent to_p{.group_id = "g", .artifact_id = "p", .path = "pom.xml"};
  {
    // The relative path names a POM of other coordinates: the coordinates decide.
    const std::vector<Pom> poms{coordinates("a/pom.xml", "g", "p"), coordinates("pom.xml", "g", "other"),
                                coordinates("x/pom.xml", "g", "x", to_p)};
    EXPECT_EQ(find_parents(poms)[2], 0u);
  }
  {
    // The right coordinates at the relative path win over an earlier POM with the same.
    const std::vector<Pom> poms{coordinates("a/pom.xml", "g", "p"), coordinates("pom.xml", "g", "p"),
                                coordinates("x/pom.xml", "g", "x", to_p)};
    EXPECT_EQ(find_parents(poms)[2], 1u);
  }
  {
    // a and b name each other, and c names itself. The chain has to stop before it meets a POM
    // again, or following parents would never end: from a it is a, b, and from c just c.
    const std::vector<Pom> poms{coordinates("a/pom.xml", "g", "a", Parent{.group_id = "g", .artifact_id = "b"}),
                                coordinates("b/pom.xml", "g", "b", Parent{.group_id = "g", .artifact_id = "a"}),
                                coordinates("c/pom.xml", "g", "c", Parent{.group_id = "g", .artifact_id = "c"})};
    EXPECT_EQ(chain_paths(poms, 0), (std::vector<std::string>{"a/pom.xml", "b/pom.xml"}));
    EXPECT_EQ(chain_paths(poms, 1), (std::vector<std::string>{"b/pom.xml", "a/pom.xml"}));
    EXPECT_EQ(chain_paths(poms, 2), (std::vector<std::string>{"c/pom.xml"}));
  }
  {
    std::vector<Pom> poms;
    for (int i = 0; i < 10; ++i) {
      std::optional<Parent> parent;
      if (i > 0) parent = Parent{.group_id = "g", .artifact_id = std::to_string(i - 1)};
      poms.push_back(coordinates(std::to_string(i) + "/pom.xml", "g", std::to_string(i), parent));
    }
    const auto paths = chain_paths(poms, 9);
    // Each POM but the first has the one before it as parent, which makes a line of ten. A chain
    // keeps at most eight, so from 9 it ends at 2, and 1 and 0 are left out.
    ASSERT_EQ(paths.size(), 8u);
    EXPECT_EQ(paths.front(), "9/pom.xml");
    EXPECT_EQ(paths.back(), "2/pom.xml");
  }
}

TEST(MavenReader, ResolvesPlaceholders) {
  Pom grandparent = coordinates("pom.xml", "g", "top");
  // revision exists only here, so finding it takes the walk to the end of the chain. shared is
  // also set in the parent, and there the nearer value has to win.
  grandparent.properties = {{"revision", "3.0"}, {"shared", "top"}};
  Pom parent = coordinates("p/pom.xml", "g", "p");
  // The value of a refers to itself, which must give no answer instead of endless replacement.
  // project.build.finalName checks that names with the project prefix are looked up among the
  // properties too.
  parent.properties = {{"shared", "parent"}, {"a", "${a}"}, {"project.build.finalName", "final"}};
  // Has no version itself; 2.0 stands in its parent element, and project.version falls back to
  // that. The Pom called parent has no version that could supply it.
  Pom own = coordinates("p/c/pom.xml", "g.own", "c", Parent{.group_id = "g", .artifact_id = "p", .version = "2.0"});
  own.properties = {{"a1", "A"}, {"b1", "B"}};
  Pom versioned = own;
  versioned.version = "1.0";
  Pom orphan = coordinates("o/pom.xml", "g", "o");
  // Nearest first, which is the order that resolve gives precedence in. From here on the name
  // hides the function chain.
  const std::vector<const Pom*> chain{&own, &parent, &grandparent};
  struct Case {
    const char* text;
    std::vector<const Pom*> chain;
    std::optional<std::string> resolved;
  };
  // project.version, pom.version and plain version give the same value. Seven placeholders in one
  // text are replaced, but eight give no answer, and so do an unclosed brace and an unknown name.
  // Text without placeholders comes back unchanged, even though no property matches it.
  const Case cases[] = {
      {"${project.version}", {&versioned}, "1.0"},
      {"${project.version}", chain, "2.0"},
      {"${project.version}", {&orphan}, std::nullopt},
      {"${pom.version}", {&versioned}, "1.0"},
      {"${version}", {&versioned}, "1.0"},
      {"${project.parent.version}", chain, "2.0"},
      {"${project.groupId}", chain, "g.own"},
      {"${revision}", chain, "3.0"},
      {"${shared}", chain, "parent"},
      {"${project.build.finalName}", chain, "final"},
      {"lib-${a1}-${b1}", chain, "lib-A-B"},
      {"${a}", chain, std::nullopt},
      {"${a1}${a1}${a1}${a1}${a1}${a1}${a1}", chain, "AAAAAAA"},
      {"${a1}${a1}${a1}${a1}${a1}${a1}${a1}${a1}", chain, std::nullopt},
      {"${broken", chain, std::nullopt},
      {"1.0", chain, "1.0"},
      {"${x}", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.text, c.chain), c.resolved) << c.text;
}

// One project and what the reader should make of it. Lists are compared in order, and modules are
// expected by path, not in the order of `files`: the inherited case writes lib before app and
// expects app first.
struct Build {
  const char* name;
  Files files;
  std::vector<std::pair<std::string, Kind>> modules;
  std::vector<std::string> edges;
  std::vector<std::string> test_edges = {};
};

void expect_build(const Build& c) {
  const auto found = read(project_of(c.files));
  std::vector<std::pair<std::string, Kind>> modules;
  for (const auto& m : found.modules) modules.emplace_back(m.id, m.kind);
  EXPECT_EQ(modules, c.modules) << c.name;
  EXPECT_EQ(edge_texts(found.edges), c.edges) << c.name;
  EXPECT_EQ(edge_texts(found.test_edges), c.test_edges) << c.name;
  for (const auto& m : found.modules) EXPECT_EQ(m.ecosystem, graph::Ecosystem::maven) << c.name;
}

// Which POMs count: an aggregator brings in the modules it lists, and an unlisted c below it is
// left out together with the d that c lists. Separate builds such as x and y can stand side by
// side. A POM below a source folder counts only when a used POM lists it. Two POMs that list each
// other give no module, while one that names itself as parent still does.
TEST(MavenReader, AssemblesTheBuild) {
  const auto top = pom("top", aggregator + modules({"a", "b"}));
  const auto a = pom("a");
  const auto parent_of = [](std::string_view artifact) {
    return "  <parent><groupId>org.acme</groupId><artifactId>" + std::string(artifact) + "</artifactId></parent>\n";
  };
  // A version that differs from the module's, 1.0 against 2.0-SNAPSHOT, gives no edge, but a
  // missing or unresolvable one does. Inherited dependencies count for the child, except one on
  // itself: lib and app both inherit lib, and only app gets an edge. Of two modules with equal
  // coordinates the later path, b, is the target. A mainClass makes a jar an app, but a bundle
  // stays a library.
  const Build cases[] = {
      {"one jar at the top", {{"pom.xml", pom("only")}}, {{"maven:.", Kind::library}}, {}},
      {"an aggregator of two",
       {{"pom.xml", top}, {"a/pom.xml", a}, {"b/pom.xml", pom("b", dependencies(dependency("a")))}},
       {{"maven:a", Kind::library}, {"maven:b", Kind::library}},
       {"maven:b>maven:a"}},
      {"an unlisted POM inside a build",
       {{"pom.xml", top}, {"a/pom.xml", a}, {"b/pom.xml", pom("b")}, {"c/pom.xml", pom("c", modules({"d"}))},
        {"c/d/pom.xml", pom("d")}},
       {{"maven:a", Kind::library}, {"maven:b", Kind::library}},
       {}},
      {"a POM below a source folder",
       {{"tool/pom.xml", pom("tool")}, {"tool/src/test/resources/sample/pom.xml", pom("sample")}},
       {{"maven:tool", Kind::library}},
       {}},
      {"a POM below a source folder that a used POM lists",
       {{"tool/pom.xml", pom("tool", modules({"src/it/sample"}))}, {"tool/src/it/sample/pom.xml", pom("sample")}},
       {{"maven:tool", Kind::library}, {"maven:tool/src/it/sample", Kind::library}},
       {}},
      {"two independent builds",
       {{"x/pom.xml", pom("x")}, {"y/pom.xml", pom("y", dependencies(dependency("x")))}},
       {{"maven:x", Kind::library}, {"maven:y", Kind::library}},
       {"maven:y>maven:x"}},
      {"test scope",
       {{"x/pom.xml", pom("x")}, {"y/pom.xml", pom("y", dependencies(dependency("x", "<scope>test</scope>")))}},
       {{"maven:x", Kind::library}, {"maven:y", Kind::library}},
       {},
       {"maven:y>maven:x"}},
      {"versions",
       {{"x/pom.xml", pom("x", "<version>2.0-SNAPSHOT</version>")},
        {"y/pom.xml", pom("y", dependencies(dependency("x", "<version>1.0</version>")))},
        {"z/pom.xml", pom("z", dependencies(dependency("x", "<version>2.0-SNAPSHOT</version>") + dependency("x") +
                                            dependency("x", "<version>${unknown}</version>")))}},
       {{"maven:x", Kind::library}, {"maven:y", Kind::library}, {"maven:z", Kind::library}},
       {"maven:z>maven:x", "maven:z>maven:x", "maven:z>maven:x"}},
      {"inherited dependency on the child's own group",
       {{"pom.xml", pom("parent", aggregator + modules({"lib", "app"}) +
                                      dependencies(dependency("lib", "", "${project.groupId}")))},
        {"lib/pom.xml", pom("lib", parent_of("parent"))},
        {"app/pom.xml", pom("app", parent_of("parent"))}},
       {{"maven:app", Kind::library}, {"maven:lib", Kind::library}},
       {"maven:app>maven:lib"}},
      {"a dependency on itself", {{"pom.xml", pom("x", dependencies(dependency("x")))}}, {{"maven:.", Kind::library}}, {}},
      {"a pom-packaged POM with dependencies",
       {{"bom/pom.xml", pom("bom", aggregator + dependencies(dependency("x")))}, {"x/pom.xml", pom("x")}},
       {{"maven:bom", Kind::library}, {"maven:x", Kind::library}},
       {"maven:bom>maven:x"}},
      {"a pom-packaged parent with dependencies",
       {{"pom.xml", pom("parent", aggregator + modules({"x", "y"}) + dependencies(dependency("x")))},
        {"x/pom.xml", pom("x")},
        {"y/pom.xml", pom("y", parent_of("parent"))}},
       {{"maven:x", Kind::library}, {"maven:y", Kind::library}},
       {"maven:y>maven:x"}},
      {"equal coordinates", 
       {{"a/pom.xml", pom("same")}, {"b/pom.xml", pom("same")}, {"c/pom.xml", pom("c", dependencies(dependency("same")))}},
       {{"maven:a", Kind::library}, {"maven:b", Kind::library}, {"maven:c", Kind::library}},
       {"maven:c>maven:b"}},
      {"kinds",
       {{"w/pom.xml", pom("w", "<packaging>war</packaging>")},
        {"e/pom.xml", pom("e", "<packaging>ear</packaging>")},
        {"s/pom.xml", pom("s", "<build><plugins><plugin><artifactId> spring-boot-maven-plugin </artifactId>"
                               "</plugin></plugins></build>")},
        {"m/pom.xml", pom("m", "<build><plugins><plugin><configuration><archive><manifest><mainClass/>"
                               "</manifest></archive></configuration></plugin></plugins></build>")},
        {"b/pom.xml", pom("b", "<packaging>bundle</packaging><build><plugins><plugin><mainClass/></plugin>"
                               "</plugins></build>")},
        {"p/pom.xml", pom("p", "<packaging>maven-plugin</packaging>")}},
       {{"maven:b", Kind::library}, {"maven:e", Kind::app}, {"maven:m", Kind::app}, {"maven:p", Kind::library},
        {"maven:s", Kind::app}, {"maven:w", Kind::app}},
       {}},
      {"POMs that list each other",
       {{"a/pom.xml", pom("a", modules({"../b"}))}, {"b/pom.xml", pom("b", modules({"../a"}))}}, {}, {}},
      {"a POM that names itself as parent",
       {{"pom.xml", pom("self", "<parent><groupId>org.acme</groupId><artifactId>self</artifactId></parent>\n")}},
       {{"maven:.", Kind::library}},
       {}},
  };
  for (const auto& c : cases) expect_build(c);
}

TEST(MavenReader, KeepsTheFirstPlaceOfAnEdge) {
  const auto found =
      read(project_of({{"x/pom.xml", pom("x")}, {"y/pom.xml", pom("y", dependencies(dependency("x") + dependency("x")))}}));
  EXPECT_EQ(edge_texts(found.edges), (std::vector<std::string>{"maven:y>maven:x", "maven:y>maven:x"}));
  ASSERT_EQ(found.places.size(), 1u);
  const auto& place = found.places.at("maven:y>maven:x");
  EXPECT_EQ(place.path, "y/pom.xml");
  EXPECT_EQ(place.line, 7u);
  EXPECT_EQ(place.text, "<artifactId>x</artifactId>");
}

TEST(MavenReader, NamesInMarkupStayText) {
  const auto found = read(project_of({{"pom.xml", pom("&lt;img src=x onerror=alert(1)&gt;")}}));
  ASSERT_EQ(found.modules.size(), 1u);
  // The entities are decoded, so the name holds real angle brackets. Code that writes it into
  // markup has to escape it again.
  EXPECT_EQ(found.modules[0].name, "<img src=x onerror=alert(1)>");
}

TEST(MavenReader, ServiceFilesOnlyWithModules) {
  const Files services{
      {"app/src/main/resources/META-INF/services/com.example.spi.Plugin", "com.example.impl.FastPlugin\n"},
      {"app/src/main/resources/META-INF/spring.factories", "key.name.Here=com.x.y.Impl\ncom.example.Outer$Inner\n"
                                                             "org.Foo com.example.foo a.b.C a.b.C\n"},
      {"node_modules/m/resources/META-INF/x", "com.example.Hidden"},
      {"resources/META-INF/x", "com.example.Top"},
  };
  auto with_pom = services;
  with_pom.emplace_back("app/pom.xml", pom("app"));
  const auto found = read(project_of(with_pom));
  const std::string factories = "app/src/main/resources/META-INF/spring.factories";
  // Pairs follow the files and then the order in the text, and repeats stay. org.Foo, with a
  // single dot, and com.example.foo, with a small last part, are passed over, and Outer$Inner
  // becomes Outer.Inner. Files below node_modules or in the top resources folder add nothing.
  EXPECT_EQ(found.named_classes, (std::vector<IdPair>{
                                     {"app/src/main/resources/META-INF/services/com.example.spi.Plugin",
                                      "com.example.impl.FastPlugin"},
                                     {factories, "key.name.Here"},
                                     {factories, "com.x.y.Impl"},
                                     {factories, "com.example.Outer.Inner"},
                                     {factories, "a.b.C"},
                                     {factories, "a.b.C"},
                                 }));
  // The same files without a POM: there are no modules then, and no class names are reported.
  EXPECT_TRUE(read(project_of(services)).named_classes.empty());
}

// A document type has the whole POM refused, even a bare one without entities around an otherwise
// good POM. It must also be noticed behind a byte-order mark, comments and processing
// instructions.
TEST(MavenReader, RefusesDocumentTypes) {
  // Each level repeats the one before it eight times, so lol3 would expand to 8 * 8 = 64 copies of
  // lol, 192 characters. An expansion would thus finish quickly and show up as an extra module.
  const std::string laughs =
      "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>\n"
      "<project><groupId>g</groupId><artifactId>&lol3;</artifactId></project>";
  const std::string external =
      "<!DOCTYPE project [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"
      "<project><groupId>g</groupId><artifactId>&xxe;</artifactId></project>";
  const std::pair<const char*, std::string> cases[] = {
      {"billion laughs", laughs},
      {"external entity", external},
      {"after a byte-order mark", "\xEF\xBB\xBF" + external},
      {"after a declaration, comments and instructions",
       "<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n" + external},
      {"a bare declaration", "<!DOCTYPE project>\n" + pom("x")},
  };
  for (const auto& [name, text] : cases) {
    // The good POM beside the refused one shows that a refusal costs only that file's module.
    const auto found = read(project_of({{"pom.xml", text}, {"ok/pom.xml", pom("ok")}}));
    EXPECT_EQ(ids(found), (std::vector<std::string>{"maven:ok"})) << name;
  }
}

TEST(MavenReader, BadInputGivesAnAnswerInBoundedTime) {
  std::string deep;
  std::string closed;
  for (int i = 0; i < 100000; ++i) {
    deep += "<a>";
    closed += "</a>";
  }
  // Leaves build and plugins open, so that the deep nesting can be tried both cut off in the
  // middle and properly closed.
  const std::string head = "<project><groupId>g</groupId><artifactId>x</artifactId><build><plugins>";
  // Strings with NUL bytes need an explicit length, since building from the bare literal would
  // stop at the first NUL. The ELF literal is split after \x7f because E is a hex digit and would
  // be read into the escape.
  expect_withstands(
      read, "bad/pom.xml",
      {
          {"invalid UTF-8", pom("x\xC3\x28\xFF")},
          {"NUL bytes", std::string("<project>\0<groupId>g</groupId>", 31)},
          {"byte-order mark and CRLF",
           "\xEF\xBB\xBF<project>\r\n<groupId>g</groupId>\r\n<artifactId>x</artifactId>\r\n</project>"},
          {"empty", ""},
          {"16 MiB on one line", pom(std::string(16u << 20, 'x'))},
          {"unbalanced", "<project><groupId>g</groupId><artifactId>x</artifactId>"},
          {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0", 20)},
          {"nested 100,000 deep", head + deep},
          {"nested 100,000 deep in plugins, closed", head + deep + closed + "</plugins></build></project>"},
      },
      {{"ok/pom.xml", pom("ok")}}, "maven:ok");
}

TEST(MavenReader, ReadsOnlyTheProjectsOwnFiles) {
  // Parents and modules written as absolute paths or climbing out name nothing.
  const auto guarded = read_guarded(
      read,
      {
          {"pom.xml", pom("top", aggregator + modules({"../outside", "/etc", "a"}))},
          {"a/pom.xml", pom("a", "<parent><groupId>o</groupId><artifactId>outside</artifactId>"
                                 "<relativePath>../../outside/pom.xml</relativePath></parent>\n")},
      },
      "<project><groupId>o</groupId><artifactId>outside</artifactId></project>");
  // Only a is left: top is an aggregator without dependencies, and ../outside and /etc lead to no
  // POM. That the parent of a cannot be reached does not cost a its module.
  EXPECT_EQ(ids(guarded.found), (std::vector<std::string>{"maven:a"}));
}

TEST(MavenReader, ConcurrentReadingsKeepTheirOwnAnswers) {
  std::vector<project::Project> commits;
  for (int i = 0; i < 8; ++i) {
    // The artifactId of b differs in each project and only odd ones have an edge from b to a, so
    // an answer taken from another reading would not match.
    commits.push_back(project_of({
        {"pom.xml", pom("top", aggregator + modules({"a", "b"}))},
        {"a/pom.xml", pom("a")},
        {"b/pom.xml", pom("b" + std::to_string(i), dependencies(i % 2 ? dependency("a") : ""))},
    }));
  }
  expect_concurrent_answers(read, commits);
}

}  // namespace
}  // namespace qv_arch::readers::maven
