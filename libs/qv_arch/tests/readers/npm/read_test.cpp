/*
 * Checks how package.json and pnpm-workspace.yaml files become packages, edges between them and
 * published entry files. Some tests call single steps: needs picks the files, pnpm_globs reads the
 * patterns, workspaces drops nested folders, and module names and classifies a package. The others
 * run the full read over small projects written inline. Order is part of what they check: packages
 * follow the sort order of their manifest paths, and edges follow the packages first, however the
 * files are listed.
 */
#include "qv_arch/readers/npm/read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "readers/written.hpp"

namespace qv_arch::readers::npm {
namespace {

using graph::Edge;
using graph::Kind;

// A package of that name with the given further members, written on one line.
std::string named(std::string_view name, std::string_view rest = "") {
  std::string text = "{\"name\": \"" + std::string(name) + "\"";
  // `rest` holds bare JSON members without outer braces. The comma is written only when something
  // follows, since JSON allows no trailing one.
  if (!rest.empty()) text += ", " + std::string(rest);
  return text + "}";
}

// The whole last part of the path must match: apackage.json ends in package.json and still does
// not count, nor does a file below a folder called package.json.
TEST(NpmReader, NeedsManifestsAndPnpmWorkspacesByExactName) {
  const std::pair<const char*, bool> cases[] = {
      {"package.json", true},          {"apps/web/package.json", true},   {"pnpm-workspace.yaml", true},
      {"a/pnpm-workspace.yaml", true}, {"Package.json", false},           {"apackage.json", false},
      {"package.json.bak", false},     {"pnpm-workspace.yml", false},     {"package.json/readme", false},
  };
  for (const auto& [path, wanted] : cases) EXPECT_EQ(needs(path), wanted) << path;
}

// The reading covers just a part of YAML, so an inline list that runs over two lines gives only
// the items of its first.
TEST(NpmReader, PnpmWorkspaceIsReadByLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> globs;
  };
  // A missing packages line and one without items differ: the first stands for everything, "**",
  // the second for nothing. The line counts only at the left margin and uncommented. The next key
  // at the margin, such as catalog, ends the list, while an indented key is passed over. Quotes,
  // comments behind an item and carriage returns are removed, and empty items are skipped.
  const Case cases[] = {
      {"block list with quotes, a blank and a comment line",
       "packages:\n  - 'apps/*'\n  - \"libs/**\"\n\n  # more below\n  - '!**/test/**'\ncatalog:\n  - 'not/this'\n",
       {"apps/*", "libs/**", "!**/test/**"}},
      {"inline list", "packages: [apps/*, 'libs/*']\n", {"apps/*", "libs/*"}},
      {"inline list read from its first line only", "packages: [apps/*,\n  libs/*]\n", {"apps/*"}},
      {"no packages line: everything", "catalog:\n  react: ^18\n", {"**"}},
      {"empty text: everything", "", {"**"}},
      {"packages line without items", "packages:\nother: 1\n", {}},
      {"indented packages line does not count", "  packages:\n  - a/*\n", {"**"}},
      {"commented packages line does not count", "# packages:\n", {"**"}},
      {"comment after an item, CRLF lines", "packages:\r\n  - apps/* # the apps\r\n  -\r\n  - ''\r\n", {"apps/*"}},
      {"indented key passed over", "packages:\n  - a/*\n  nested: x\n  - b/*\n", {"a/*", "b/*"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pnpm_globs(c.text), c.globs) << c.name;
}

TEST(NpmReader, NestedAndRepeatedWorkspacesAreDropped) {
  struct Case {
    const char* name;
    std::vector<Workspace> declared;
    std::vector<std::string> kept;  // folders
  };
  // A workspace inside another one is dropped wherever it stands in the list, and those kept stay
  // in their order. The empty folder is the top and contains all others. Whole folder names count:
  // a/c lies in a, but ab does not.
  const Case cases[] = {
      {"root removes every nested one", {{"a", {}}, {"", {}}, {"a/b", {}}}, {""}},
      {"first of one folder wins", {{"x", {"p/*"}}, {"x", {"q/*"}}}, {"x"}},
      {"siblings and a prefix that is no folder", {{"ab", {}}, {"a", {}}, {"a/c", {}}}, {"ab", "a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& w : workspaces(c.declared)) kept.push_back(w.dir);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
  auto first = workspaces({{"x", {"p/*"}}, {"x", {"q/*"}}});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].globs, std::vector<std::string>{"p/*"});
}

TEST(NpmReader, WhichManifestsArePackages) {
  struct Case {
    const char* name;
    Files files;
    std::vector<std::string> modules;
  };
  // Outside a workspace a package needs a name, so a nested manifest with this text can be
  // admitted only by a workspace pattern.
  const std::string no_name = R"({"version": "1.0.0"})";
  const Case cases[] = {
      // The root workspace holds the whole tree, so a named manifest its globs miss is no package (as npm lists it).
      {"root workspace without an entry is no module; only its globs admit",
       {{"package.json", R"({"name": "root", "workspaces": ["packages/*"]})"},
        {"packages/a/package.json", named("a")},
        {"packages/b/package.json", no_name},
        {"packages/b/sub/package.json", named("sub")},
        {"tools/x/package.json", named("x")},
        {"tools/y/package.json", no_name}},
       {"npm:packages/a", "npm:packages/b"}},
      {"outside every workspace, a name makes a package",
       {{"web/package.json", R"({"workspaces": ["packages/*"]})"},
        {"web/packages/a/package.json", no_name},
        {"tools/x/package.json", named("x")},
        {"tools/y/package.json", no_name}},
       {"npm:tools/x", "npm:web/packages/a"}},
      {"root with main is a module",
       {{"package.json", R"({"main": "index.js", "workspaces": ["packages/*"]})"},
        {"packages/a/package.json", no_name}},
       {"npm:.", "npm:packages/a"}},
      {"workspaces object takes its packages only",
       {{"package.json", R"({"workspaces": {"packages": ["apps/*"], "nohoist": ["**"]}})"},
        {"apps/web/package.json", no_name},
        {"libs/ui/package.json", named("ui")}},
       {"npm:apps/web"}},
      {"workspaces string admits nothing nested",
       {{"package.json", R"({"workspaces": "packages/*", "bin": "cli.js"})"},
        {"packages/a/package.json", named("a")}},
       {"npm:."}},
      {"pnpm block list with an exclusion",
       {{"pnpm-workspace.yaml", "packages:\n  - 'apps/*'\n  - \"libs/**\"\n  - '!**/test/**'\n"},
        {"apps/web/package.json", no_name},
        {"libs/a/b/package.json", no_name},
        {"libs/test/t/package.json", no_name},
        {"other/package.json", named("other")}},
       {"npm:apps/web", "npm:libs/a/b"}},
      {"pnpm without a packages line admits everything below",
       {{"pnpm-workspace.yaml", "# nothing\n"}, {"a/b/package.json", no_name}, {"package.json", no_name}},
       {"npm:a/b"}},
      {"pnpm packages line without items admits none; the root rule still holds",
       {{"pnpm-workspace.yaml", "packages:\n"},
        {"a/package.json", named("a")},
        {"package.json", R"({"exports": "./x.js"})"}},
       {"npm:."}},
      {"pnpm wins over the root manifest's workspaces",
       {{"pnpm-workspace.yaml", "packages: [apps/*]\n"},
        {"package.json", R"({"workspaces": ["libs/*"]})"},
        {"apps/a/package.json", no_name},
        {"libs/b/package.json", no_name}},
       {"npm:apps/a"}},
      {"a nested workspace is dropped",
       {{"package.json", R"({"workspaces": ["packages/*"]})"},
        {"packages/x/package.json", R"({"workspaces": ["sub/*"]})"},
        {"packages/x/sub/y/package.json", no_name}},
       {"npm:packages/x"}},
      {"nested pnpm files count as nested workspaces",
       {{"package.json", R"({"workspaces": ["packages/*"]})"},
        {"packages/x/pnpm-workspace.yaml", "packages: ['*']\n"},
        {"packages/x/a/package.json", no_name}},
       {}},
      {"left-out folders are never read",
       {{"node_modules/left/package.json", named("left")},
        {"vendor/pnpm-workspace.yaml", "packages: ['**']\n"},
        {"vendor/x/package.json", no_name},
        {"kept/package.json", named("kept")}},
       {"npm:kept"}},
      {"not JSON, an array, a string at the top",
       {{"a/package.json", "{\"name\": \"a\","},
        {"b/package.json", R"([{"name": "b"}])"},
        {"c/package.json", R"("c")"},
        {"d/package.json", named("d")}},
       {"npm:d"}},
      {"a folder named by an absolute or climbing pattern admits nothing",
       {{"package.json", R"({"workspaces": ["/packages/*", "../*", "C:/x/*", "..\\*"]})"},
        {"packages/a/package.json", no_name},
        {"x/y/package.json", no_name}},
       {}},
      {"an absolute exclusion still leaves its package out",
       {{"package.json", R"({"workspaces": ["packages/*", "!/packages/b"]})"},
        {"packages/a/package.json", no_name},
        {"packages/b/package.json", no_name}},
       {"npm:packages/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(read(project_of(c.files))), c.modules) << c.name;

  // A listed manifest whose text was not read is no package.
  EXPECT_TRUE(read(project_of({}, {"a/package.json"})).modules.empty());
}

TEST(NpmReader, ManifestsPastTheDepthLimitAreDroppedWhole) {
  // Both manifests are well-formed JSON, so only the depth can make the difference. 300 nested
  // arrays are too many and 100 are accepted; no exact limit is fixed here. The module disappears
  // completely, although its name stands before the nesting.
  std::string deep = named("deep", "\"config\": " + std::string(300, '[') + std::string(300, ']'));
  std::string fine = named("fine", "\"config\": " + std::string(100, '[') + std::string(100, ']'));
  auto found = read(project_of({{"deep/package.json", deep}, {"fine/package.json", fine}}));
  EXPECT_EQ(ids(found), std::vector<std::string>{"npm:fine"});
}

TEST(NpmReader, ModuleNameAndKind) {
  struct Case {
    const char* path;
    std::string manifest;
    std::string name;
    Kind kind;
  };
  // The name falls back to the last folder when it is missing or not a string, and to "." at the
  // top. For the kind, a folder such as e2e or tests decides before the contents do. Otherwise
  // apps or app in the path gives an app, and so does bin when neither main nor module is there.
  // Whole folder names count, so testing is no test folder.
  const Case cases[] = {
      {"packages/cli/package.json", R"({"name": "@s/cli", "bin": "x.js", "main": "i.js"})", "@s/cli", Kind::library},
      {"packages/cli/package.json", R"({"bin": {"x": "x.js"}})", "cli", Kind::app},
      {"packages/cli/package.json", R"({"bin": "x.js", "module": "m.js"})", "cli", Kind::library},
      {"apps/web/package.json", R"({"name": 7})", "web", Kind::app},
      {"tools/app/x/package.json", "{}", "x", Kind::app},
      {"e2e/runner/package.json", R"({"bin": "x.js"})", "runner", Kind::test},
      {"packages/tests/package.json", R"({"main": "i.js"})", "tests", Kind::test},
      {"packages/testing/package.json", "{}", "testing", Kind::library},
      {"examples/demo/package.json", "{}", "demo", Kind::library},  // the example kind is the assembly's
      {"package.json", "{}", ".", Kind::library},
  };
  for (const auto& c : cases) {
    auto m = module(c.path, nlohmann::json::parse(c.manifest));
    EXPECT_EQ(m.name, c.name) << c.path;
    EXPECT_EQ(m.kind, c.kind) << c.path << " " << c.manifest;
    EXPECT_EQ(m.ecosystem, graph::Ecosystem::npm);
    EXPECT_EQ(m.build_file, c.path);
  }
  auto top = module("package.json", nlohmann::json::object());
  EXPECT_EQ(top.id, "npm:.");
  // The id writes the top folder as ".", but dir leaves it empty.
  EXPECT_EQ(top.dir, "");
  auto nested = module("a/b/package.json", nlohmann::json::object());
  EXPECT_EQ(nested.id, "npm:a/b");
  EXPECT_EQ(nested.dir, "a/b");
}

TEST(NpmReader, ManifestsTakenAsJsonReadsThem) {
  // A key given twice keeps its last value; placeholder names stay as written
  // (the graph assembly drops such modules with their edges).
  auto found = read(project_of({
      {"a/package.json", R"({"name": "first", "name": "second"})"},
      {"b/package.json", R"({"name": "@NAME@", "dependencies": {"second": "1"}})"},
      {"c/package.json", R"({"name": "%{name}", "dependencies": {"@NAME@": "1"}})"},
  }));
  ASSERT_EQ(found.modules.size(), 3u);
  EXPECT_EQ(found.modules[0].name, "second");
  EXPECT_EQ(found.modules[1].name, "@NAME@");
  EXPECT_EQ(found.modules[2].name, "%{name}");
  // The edge from b reaches a by the name second, the last value of the repeated key. The edge
  // from c shows that a placeholder name is still matched like any other at this stage.
  EXPECT_EQ(found.edges, (std::vector<Edge>{{"npm:b", "npm:a"}, {"npm:c", "npm:b"}}));
}

// devDependencies go to the test pairs alone, where a package may even point to itself. Keys are
// taken in sorted order: a writes c before b, yet its edge to b comes first. The version does not
// matter, and even the number 1 is accepted.
TEST(NpmReader, DependenciesBetweenPackages) {
  struct Case {
    const char* name;
    Files files;
    std::vector<Edge> edges;
    // Pairs in this list are expected in `edges` as well, while those in `tests` are kept apart.
    std::vector<Edge> optional;
    std::vector<Edge> tests;
  };
  const std::string ui = named("ui");
  // A name goes to a workspace member before an outside package, even when the package asking is
  // outside; then to the shallower folder, then to the smaller path. A target named in two
  // sections gets one edge, and dependencies comes before the optional and peer sections, so no
  // optional pair is added. A peer gives an edge and an optional pair, unless its meta has the
  // JSON value true for optional: then it gives neither.
  const Case cases[] = {
      {"a name resolves to the member over a shallower outside package",
       {{"repo/package.json", R"({"workspaces": ["packages/*"]})"},
        {"legacy/ui/package.json", ui},
        {"repo/packages/ui/package.json", ui},
        {"repo/packages/web/package.json", named("web", R"("dependencies": {"ui": "*"})")},
        {"legacy/app/package.json", named("old", R"("dependencies": {"ui": "*"})")}},
       {{"npm:legacy/app", "npm:repo/packages/ui"}, {"npm:repo/packages/web", "npm:repo/packages/ui"}},
       {},
       {}},
      {"among members the shallower folder wins, then the smaller folder",
       {{"package.json", R"({"workspaces": ["**"]})"},
        {"b/ui/package.json", ui},
        {"a/ui/package.json", ui},
        {"ui/package.json", ui},
        {"web/package.json", named("web", R"("dependencies": {"ui": "*"})")}},
       {{"npm:web", "npm:ui"}},
       {},
       {}},
      {"same depth: the smaller folder",
       {{"b/ui/package.json", ui},
        {"a/ui/package.json", ui},
        {"web/package.json", named("web", R"("dependencies": {"ui": "*"})")}},
       {{"npm:web", "npm:a/ui"}},
       {},
       {}},
      {"one edge for a name in two sections, by the first",
       {{"ui/package.json", ui},
        {"web/package.json",
         named("web", R"("peerDependencies": {"ui": "*"}, "dependencies": {"ui": "workspace:*"})")}},
       {{"npm:web", "npm:ui"}},
       {},
       {}},
      {"optional dependency gives an optional pair",
       {{"ui/package.json", ui}, {"web/package.json", named("web", R"("optionalDependencies": {"ui": "file:../ui"})")}},
       {{"npm:web", "npm:ui"}},
       {{"npm:web", "npm:ui"}},
       {}},
      {"optional peer gives no edge",
       {{"ui/package.json", ui},
        {"web/package.json",
         named("web", R"("peerDependencies": {"ui": "*"}, "peerDependenciesMeta": {"ui": {"optional": true}})")}},
       {},
       {},
       {}},
      {"peer marked optional false or \"true\" gives an edge and an optional pair",
       {{"ui/package.json", ui},
        {"kit/package.json", named("kit")},
        {"web/package.json", named("web", R"("peerDependencies": {"ui": "*", "kit": "*"},
           "peerDependenciesMeta": {"ui": {"optional": false}, "kit": {"optional": "true"}})")}},
       {{"npm:web", "npm:kit"}, {"npm:web", "npm:ui"}},
       {{"npm:web", "npm:kit"}, {"npm:web", "npm:ui"}},
       {}},
      {"no self edge, but a self test pair",
       {{"ui/package.json", named("ui", R"("dependencies": {"ui": "*"}, "devDependencies": {"ui": "*"})")}},
       {},
       {},
       {{"npm:ui", "npm:ui"}}},
      {"registry packages and sections of another type give nothing",
       {{"ui/package.json", ui},
        {"web/package.json", named("web", R"("dependencies": {"react": "18", "ui": 1}, "devDependencies": ["ui"])")},
        {"doc/package.json", named("doc", R"("dependencies": ["ui"], "devDependencies": {"ui": "*", "jest": "1"})")}},
       {{"npm:web", "npm:ui"}},
       {},
       {{"npm:doc", "npm:ui"}}},
      {"edges in package order, then section order, then key order",
       {{"a/package.json", named("a", R"("optionalDependencies": {"b": "*"}, "dependencies": {"c": "*", "b": "*"})")},
        {"b/package.json", named("b")},
        {"c/package.json", named("c", R"("dependencies": {"a": "*"})")}},
       {{"npm:a", "npm:b"}, {"npm:a", "npm:c"}, {"npm:c", "npm:a"}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto found = read(project_of(c.files));
    EXPECT_EQ(found.edges, c.edges) << c.name;
    EXPECT_EQ(found.optional_edges, c.optional) << c.name;
    EXPECT_EQ(found.test_edges, c.tests) << c.name;
  }
}

TEST(NpmReader, PlacesAreTheLinesOfTheDeclarations) {
  std::string accents;
  for (int count = 0; count < 12; ++count) accents += "\u00e9";  // two bytes each
  // After trimming, 7 characters up to the value and 150 v's make 157, which leaves room for three
  // accents within 160 characters. A cut counted in bytes would fall in the middle of the second
  // accent.
  const std::string long_line = "    \"ui\": \"" + std::string(150, 'v') + accents + "\",";
  struct Case {
    const char* name;
    std::string manifest;
    std::optional<graph::Place> place;
  };
  const Case cases[] = {
      {"the line of the key, trimmed, comma kept",
       "{\n  \"name\": \"web\",\n  \"description\": \"ui\",\n  \"devDependencies\": {\n    \"ui\": \"1\"\n  },\n"
       "  \"config\": {\"dependencies\": {\n    \"ui\": \"1\"}},\n\n\n\n"
       "  \"dependencies\": {\n    \"ui\": \"workspace:*\",\n"
       "    \"zz\": \"1\"\n  }\n}\n",
       graph::Place{"web/package.json", 13, "\"ui\": \"workspace:*\","}},
      {"cut to 160 characters, not bytes",
       "{\"name\": \"web\",\n\"dependencies\": {\n" + long_line + "\n\"x\": 1}}",
       graph::Place{"web/package.json", 3, "\"ui\": \"" + std::string(150, 'v') + "\u00e9\u00e9\u00e9"}},
      {"a key written with an escape gives an edge without a place",
       R"({"name": "web", "dependencies": {"\u0075i": "1"}})", std::nullopt},
      {"a repeated key is placed at its first line",
       "{\"name\": \"web\",\n\"dependencies\": {\n\"ui\": \"1\",\n\"ui\": \"2\"}}",
       graph::Place{"web/package.json", 3, "\"ui\": \"1\","}},
      {"a string holding quotes and braces before the key",
       "{\"name\": \"web\", \"description\": \"a \\\"{\\\" here\",\n\"dependencies\": {\n\"ui\": \"1\"}}",
       graph::Place{"web/package.json", 3, "\"ui\": \"1\"}}"}},
  };
  for (const auto& c : cases) {
    auto found = read(project_of({{"ui/package.json", named("ui")}, {"web/package.json", c.manifest}}));
    // The edge is required first; without it, a missing place would prove nothing.
    ASSERT_EQ(found.edges, (std::vector<Edge>{{"npm:web", "npm:ui"}})) << c.name;
    auto place = found.places.find("npm:web>npm:ui");
    if (!c.place) {
      // An edge without a place has no entry in the map at all, rather than an empty one.
      EXPECT_EQ(place, found.places.end()) << c.name;
      continue;
    }
    ASSERT_NE(place, found.places.end()) << c.name;
    EXPECT_EQ(place->second, *c.place) << c.name;
  }
}

TEST(NpmReader, EntriesThatPackagesPublish) {
  using Entries = std::vector<std::pair<std::string, std::string>>;  // (export name, file)
  struct Case {
    const char* name;
    std::string manifest;
    Entries entries;
  };
  // source, module and main follow in that order, whatever the manifest's own, and a file named by
  // both exports and main appears once. Conditions are followed down to their strings under the
  // same export name, with keys sorted, so browser comes before node. Patterns with a star, the
  // types key beside subpaths, the string "." and numbers are left out, while "./" stays.
  const Case cases[] = {
      {"subpaths, conditions and a pattern",
       R"({"exports": {".": {"import": "./dist/index.mjs", "require": "./dist/index.cjs"},
          "./utils": "./dist/utils.js", "./*": "./dist/*.js", "types": "./t.d.ts"}})",
       {{"", "./dist/index.mjs"}, {"", "./dist/index.cjs"}, {"utils", "./dist/utils.js"}}},
      {"exports string", R"({"exports": "./index.js"})", {{"", "./index.js"}}},
      {"exports string without ./", R"({"exports": "index.js", "main": "index.js"})", {{"", "index.js"}}},
      {"source, module, main in that order, as written",
       R"({"main": "./m.js", "module": "esm/x.js", "source": "src/i.ts", "exports": null})",
       {{"", "src/i.ts"}, {"", "esm/x.js"}, {"", "./m.js"}}},
      {"conditions only, arrays and short strings",
       R"({"exports": {"node": ["./n.js", {"default": "./d.js"}, "./", ".", 5], "browser": "./b.js"}})",
       {{"", "./b.js"}, {"", "./n.js"}, {"", "./d.js"}, {"", "./"}}},
      {"leading dots and slashes dropped from the export name",
       R"({"exports": {"..//deep/x": "./x.js", "./a": ["./a.js"]}})",
       {{"deep/x", "./x.js"}, {"a", "./a.js"}}},
      {"entries of other types give nothing", R"({"main": ["./x.js"], "module": 1})", {}},
  };
  for (const auto& c : cases) {
    // Cuts off the outer braces so that the members can stand beside the name in one object. The
    // manifests above therefore have to begin and end with their brace.
    auto found = read(project_of({{"pkg/package.json", named("pkg", c.manifest.substr(1, c.manifest.size() - 2))}}));
    Entries entries;
    for (const auto& e : found.entries) {
      EXPECT_EQ(e.folder, "pkg") << c.name;
      entries.emplace_back(e.export_name, e.file);
    }
    EXPECT_EQ(entries, c.entries) << c.name;
  }
}

TEST(NpmReader, LeavesWalkAnyDepthWithoutRecursing) {
  // Deeper than a recursive walk's stack holds under the sanitizers.
  constexpr int depth = 200'000;
  nlohmann::json value = "./deep.js";
  // Wraps the value from the inside out, with an object on even levels and an array on odd ones,
  // so the walk meets each sort 100,000 times.
  for (int level = 0; level < depth; ++level) {
    nlohmann::json outer = level % 2 ? nlohmann::json::array() : nlohmann::json::object();
    if (level % 2) {
      outer.push_back(std::move(value));
    } else {
      outer["k"] = std::move(value);
    }
    // Moved, since a copy on each level would go through the whole nest again, and recursively.
    value = std::move(outer);
  }
  // The strings before and after the nest show that the walk keeps document order: the last one
  // has to wait until the deep one has been found.
  auto outermost = nlohmann::json::array();
  outermost.push_back("./first.js");
  outermost.push_back(std::move(value));
  outermost.push_back("./last.js");
  std::vector<Leaf> out;
  leaves(outermost, "n", out);
  EXPECT_EQ(out, (std::vector<Leaf>{{"n", "./first.js"}, {"n", "./deep.js"}, {"n", "./last.js"}}));
}

TEST(NpmReader, OutputKeepsPackageOrder) {
  // The patterns name z before a, and the root lies between the two by path, so neither the
  // pattern order nor the depth gives the expected result. The root is a module because of its
  // `module` entry.
  auto found = read(project_of({
      {"package.json", R"({"name": "top", "workspaces": ["z/*", "a/*"], "module": "./m.js"})"},
      {"a/x/package.json", named("x", R"("main": "./x.js", "devDependencies": {"top": "*"})")},
      {"z/y/package.json", named("y", R"("main": "./y.js", "dependencies": {"x": "*", "top": "*"})")},
  }));
  // Package order is path order: a/x/package.json sorts before package.json.
  EXPECT_EQ(ids(found), (std::vector<std::string>{"npm:a/x", "npm:.", "npm:z/y"}));
  // y writes x before top, but top sorts first, so the edge to the root leads.
  EXPECT_EQ(found.edges, (std::vector<Edge>{{"npm:z/y", "npm:."}, {"npm:z/y", "npm:a/x"}}));
  EXPECT_EQ(found.test_edges, (std::vector<Edge>{{"npm:a/x", "npm:."}}));
  std::vector<std::string> folders;
  for (const auto& e : found.entries) folders.push_back(e.folder + ":" + e.file);
  EXPECT_EQ(folders, (std::vector<std::string>{"a/x:./x.js", ":./m.js", "z/y:./y.js"}));
  // These parts of the common result stay empty for such a project.
  EXPECT_TRUE(found.owners.empty() && found.names.empty() && found.include_dirs.empty());
}

}  // namespace
}  // namespace qv_arch::readers::npm
