/*
 * Checks map_report, which answers what a place in the project holds and how its parts use each
 * other, along with the steps it can be split into: place resolves the at text, inside_place
 * describes part of one module, and the path helpers cut and merge folders. Tests build a view of
 * modules and a code graph by hand. A filled graph has to pass through sealed once its types,
 * files and edges are in, since that sorts them and fills the lookups. Project is the larger
 * fixture, whose graphs serve as both ends of the change.
 */
#include "qv_client_core/architecture/arch_tools_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace qv_client_core::architecture::tools {
namespace {

using qv_arch::code::resolve::CodeEdge;
using qv_arch::code::resolve::EdgeKind;
using qv_arch::code::resolve::FileNode;
using qv_arch::code::resolve::TypeNode;
using qv_arch::graph::Kind;

ModuleView module(std::string id, std::string name, std::string dir, Kind kind = Kind::library) {
  ModuleView m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.dir = std::move(dir);
  m.kind = kind;
  return m;
}

// The id is put together first, as file is moved from further down. Edges name a type by this same
// text, for example type:m/a.cpp#A, so a change to the pattern breaks each map_use that spells it
// out.
TypeNode type(std::string file, std::string name, std::string module, bool test = false) {
  TypeNode node;
  node.id = "type:" + file + "#" + name;
  node.name = name;
  node.qualified = name;
  node.module = std::move(module);
  node.file = std::move(file);
  node.word = "struct";
  node.line = 4;
  node.test = test;
  return node;
}

FileNode map_file(std::string path, std::string module, bool test = false) {
  return {.id = "file:" + path, .path = path, .module = std::move(module), .digest = 1, .test = test};
}

CodeEdge map_use(std::string from, std::string to) {
  return {.place = {.path = "at", .line = 1, .text = {}}, .from = std::move(from), .to = std::move(to), .uses = {},
          .kind = EdgeKind::uses};
}

// Puts types and files in order of id and edges in order of from and then to, with equal edges
// keeping their order. modules and by_target are derived from those lists, so anything added after
// this call would be missing from them.
CodeGraph sealed(CodeGraph code) {
  std::ranges::sort(code.types, {}, &TypeNode::id);
  std::ranges::sort(code.files, {}, &FileNode::id);
  std::ranges::stable_sort(
      code.edges, [](const CodeEdge& a, const CodeEdge& b) { return std::tie(a.from, a.to) < std::tie(b.from, b.to); });
  for (const auto& t : code.types) code.modules.emplace(t.file, t.module);
  for (const auto& f : code.files) code.modules.emplace(f.path, f.module);
  code.by_target = qv_arch::code::resolve::target_index(code.edges);
  return code;
}

// harbour in apps/harbour with its code under src/, a module named apps,
// and a module whose id holds slashes.
View harbour_view() {
  View view;
  view.modules = {module("cargo:apps", "apps", "apps"), module("cargo:apps/harbour", "harbour", "apps/harbour"),
                  module("cargo:apps/harbour/charts", "charts", "apps/harbour/charts"),
                  module("cargo:libs/tide", "tide", "libs/tide")};
  return view;
}

CodeGraph harbour_code() {
  CodeGraph code;
  code.types = {type("apps/harbour/src/charts/sea.rs", "Sea", "cargo:apps/harbour"),
                type("apps/harbour/src/charts/land.rs", "Land", "cargo:apps/harbour"),
                type("apps/harbour/src/charts.rs", "Charts", "cargo:apps/harbour"),
                type("apps/harbour/src/ChartView.rs", "ChartView", "cargo:apps/harbour"),
                type("apps/harbour/charts/x.rs", "X", "cargo:apps/harbour/charts")};
  return sealed(std::move(code));
}

// Writes the outcome as one line of text so that a table can compare errors and places alike.
// Folder and module places are tested first; std::get then takes what is left as an inside place
// and would throw for another sort.
std::string described(const std::expected<MapPlace, std::string>& got) {
  if (!got) return "error " + got.error();
  if (const auto* folder = std::get_if<FolderPlace>(&*got)) return "folder " + folder->path;
  if (const auto* m = std::get_if<ModulePlace>(&*got)) return "module " + m->module->id;
  const auto& inside = std::get<InsidePlace>(*got);
  return "inside " + inside.module->id + " " + inside.path;
}

TEST(MapPlaceOf, ResolvesTheTextAtToItsPlace) {
  const View view = harbour_view();
  const CodeGraph code = harbour_code();
  struct Case {
    std::string at;
    std::string place;
  };
  // apps names both a module and a folder: apps and //apps// give the module, apps/ the folder.
  // harbour/ still gives the module, as no such folder stands at the top. Names ignore case, and
  // an id may hold slashes, so the longest fitting id is taken. What follows the module may be a
  // path from the top, from the module's folder or from the common folder of its files:
  // harbour/charts becomes apps/harbour/src/charts.
  const std::vector<Case> cases{
      {"", "folder "},
      {"/", "folder "},
      {" \t\u3000 ", "folder "},
      {"apps/", "folder apps"},
      {"apps", "module cargo:apps"},
      {"//apps//", "module cargo:apps"},
      {"libs", "folder libs"},
      {"libs/", "folder libs"},
      {"harbour", "module cargo:apps/harbour"},
      {" harbour/ ", "module cargo:apps/harbour"},
      {"HARBOUR", "module cargo:apps/harbour"},
      {"harbour/charts", "inside cargo:apps/harbour apps/harbour/src/charts"},
      {"harbour/src/charts.rs", "inside cargo:apps/harbour apps/harbour/src/charts.rs"},
      {"harbour/apps/harbour/src", "inside cargo:apps/harbour apps/harbour/src"},
      {"cargo:apps/harbour/charts/x.rs", "inside cargo:apps/harbour/charts apps/harbour/charts/x.rs"},
      {"harbour/chart.rs",
       "error harbour has no folder or file chart.rs; its files like it: apps/harbour/src/ChartView.rs, "
       "apps/harbour/src/charts.rs; architecture_map at=harbour shows what it holds"},
      {"harbour/quay", "error harbour has no folder or file quay; architecture_map at=harbour shows what it holds"},
      {"nothing/here",
       "error no module or folder nothing/here; architecture_find finds modules, folders, files and types by name"},
  };
  // A path that is not there is answered with files whose own name holds the asked name without
  // its ending, in any case: chart.rs offers ChartView.rs and charts.rs, but not sea.rs in the
  // folder charts. quay is like no file, so that part of the text is left out.
  for (const auto& c : cases) EXPECT_EQ(described(place(view, code, c.at)), c.place) << c.at;
}

TEST(MapPlaceOf, NamesAtMostSixFilesLikeTheMissingOne) {
  View view;
  view.modules = {module("cargo:m", "m", "m")};
  CodeGraph code;
  // Seven files fit View once case and ending are ignored, one more than the text names, so
  // g_view.rs is dropped.
  for (char c = 'a'; c <= 'g'; ++c) code.types.push_back(type(std::string("m/") + c + "_view.rs", "T", "cargo:m"));
  code = sealed(std::move(code));
  EXPECT_EQ(described(place(view, code, "m/View.h")),
            "error m has no folder or file View.h; its files like it: m/a_view.rs, m/b_view.rs, m/c_view.rs, "
            "m/d_view.rs, m/e_view.rs, m/f_view.rs; architecture_map at=m shows what it holds");
  EXPECT_EQ(described(place(view, CodeGraph{}, "m/x")),
            "error m has no folder or file x; architecture_map at=m shows what it holds");
}

TEST(MapPaths, FolderHelpers) {
  const std::vector<ModuleView> modules{module("a", "a", "apps/harbour")};
  EXPECT_FALSE(is_folder(modules, ""));
  // app is only the start of a folder's name, so it is no folder. common_folder compares whole
  // names too: harbour and harbor share five letters, yet only apps is common.
  EXPECT_FALSE(is_folder(modules, "app"));
  EXPECT_TRUE(is_folder(modules, "apps"));
  EXPECT_TRUE(is_folder(modules, "apps/harbour"));
  EXPECT_EQ(folder_of("a/b/c.rs"), "a/b");
  EXPECT_EQ(folder_of("c.rs"), "");
  EXPECT_EQ(common_folder({"apps/harbour/a.rs", "apps/harbor/b.rs"}), "apps");
  EXPECT_EQ(common_folder({"apps/harbour/a.rs", "apps/harbour/x/b.rs"}), "apps/harbour");
  EXPECT_EQ(common_folder({"apps/a.rs", "top.rs"}), "");
  EXPECT_EQ(common_folder({}), "");
}

TEST(MapPaths, PartUnderMergesFoldersThatHoldOneFolder) {
  const std::vector<std::string> src{"apps/harbour/src/lib.rs", "apps/harbour/src/view.rs"};
  auto with_build = src;
  with_build.push_back("apps/harbour/Cargo.toml");
  using Part = std::pair<std::string, bool>;
  // Going down from apps, apps/harbour holds nothing but src, so the two are taken as one step and
  // the part is apps/harbour/src. A Cargo.toml beside src stops the merge at apps/harbour. The
  // second value says whether the part is the file itself.
  EXPECT_EQ(part_under("apps", "apps/harbour/src/lib.rs", src), Part("apps/harbour/src", false));
  EXPECT_EQ(part_under("apps", "apps/harbour/src/lib.rs", with_build), Part("apps/harbour", false));
  EXPECT_EQ(part_under("", "README.md", {"README.md"}), Part("README.md", true));
  EXPECT_EQ(part_under("", "src/main/java/A.java", {"src/main/java/A.java", "src/main/java/B.java"}),
            Part("src/main/java", false));
}

TEST(MapPaths, ModuleFilesStandAtTheirHeadersAndLeaveTestsOut) {
  CodeGraph code;
  code.types = {type("m/a.cpp", "A", "m"), type("m/a_test.cpp", "T", "m", true), type("o/o.cpp", "O", "o")};
  code.files = {map_file("m/main.cpp", "m")};
  code.headers = {{"m/a.cpp", "m/a.hpp"}};
  code = sealed(std::move(code));
  // a.cpp is listed as its header a.hpp, while main.cpp has none and stands as itself. o.cpp
  // belongs to another module and is left out even when tests are asked for.
  EXPECT_EQ(module_files(code, "m", false), (std::vector<std::string>{"m/a.hpp", "m/main.cpp"}));
  EXPECT_EQ(module_files(code, "m", true), (std::vector<std::string>{"m/a.hpp", "m/a_test.cpp", "m/main.cpp"}));
}

using qv_arch::graph::Module;

Module crate(std::string dir, std::string name, Kind kind = Kind::library) {
  // An empty dir is the project's top: the id ends in a single dot and the build file has no
  // folder before it. dir is copied into its field and not moved, as build_file reads it
  // afterwards.
  return {.id = "cargo:" + (dir.empty() ? std::string(".") : dir),
          .name = std::move(name),
          .dir = dir,
          .build_file = dir.empty() ? "Cargo.toml" : dir + "/Cargo.toml",
          .kind = kind,
          .ecosystem = qv_arch::graph::Ecosystem::cargo};
}

ModuleView seen(const Module& m, std::uint64_t level, std::optional<qv_arch::graph::Metrics> after = {}) {
  ModuleView v = module(m.id, m.name, m.dir, m.kind);
  v.level = level;
  v.after = after;
  v.before = after;
  return v;
}

// Two apps in apps/, a library in libs/tide with its tests, and a module at the top.
struct Project {
  // Members are set up in the order they are declared, so modules must stand before graph, and
  // graph and code before ends, which is built from them.
  std::vector<Module> modules{crate("apps/harbour", "harbour", Kind::app), crate("apps/quay", "quay"),
                              crate("libs/tide", "tide"), crate("libs/tide/tests", "tide-tests", Kind::test),
                              crate("", "top")};
  Graph graph = Graph::new_(modules, {{"cargo:apps/harbour", "cargo:apps/quay"},
                                      {"cargo:apps/harbour", "cargo:libs/tide"},
                                      {"cargo:apps/quay", "cargo:libs/tide"},
                                      {"cargo:libs/tide/tests", "cargo:libs/tide"}});
  // The code's uses differ from the declared edges: TideTest uses Berth although its crate
  // declares only tide, and quay declares tide with no type of its own using it.
  CodeGraph code = sealed(CodeGraph{
      .types = {type("apps/harbour/src/main.rs", "Harbour", "cargo:apps/harbour"),
                type("apps/harbour/src/berth.rs", "Berth", "cargo:apps/harbour"),
                type("apps/quay/src/lib.rs", "Quay", "cargo:apps/quay"),
                type("libs/tide/src/lib.rs", "Tide", "cargo:libs/tide"),
                type("libs/tide/tests/t.rs", "TideTest", "cargo:libs/tide/tests", true)},
      .edges = {map_use("type:apps/harbour/src/main.rs#Harbour", "type:apps/harbour/src/berth.rs#Berth"),
                map_use("type:apps/harbour/src/main.rs#Harbour", "type:libs/tide/src/lib.rs#Tide"),
                map_use("type:apps/harbour/src/berth.rs#Berth", "type:libs/tide/src/lib.rs#Tide"),
                map_use("type:apps/harbour/src/berth.rs#Berth", "type:apps/quay/src/lib.rs#Quay"),
                map_use("type:libs/tide/tests/t.rs#TideTest", "type:apps/harbour/src/berth.rs#Berth")}});
  View view;
  Ends ends{graph, code, graph, code, {}};

  Project() {
    // The metrics match the graph: nothing depends on harbour and it depends on two, so its
    // instability is 2 / (0 + 2) = 1, while tide has three users, tests included, and 0 / (3 + 0)
    // = 0. The other three modules have no metrics and show null.
    view.modules = {seen(modules[0], 2, qv_arch::graph::Metrics{0, 2, 1.0}), seen(modules[1], 1),
                    seen(modules[2], 0, qv_arch::graph::Metrics{3, 0, 0.0}), seen(modules[3], 1), seen(modules[4], 0)};
  }
};

TEST(MapReport, FolderAnswersHoldWhatIsOneLevelDown) {
  const Project p;
  const auto top = map_report(p.view, p.ends, Json::object());
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ((*top)["place"], "the project's top");
  EXPECT_EQ((*top)["what"], "folder");
  EXPECT_EQ((*top)["testsLeftOut"], 1);
  // libs holds only tide once the tests are out, so tide itself is shown and not the folder. In
  // between, the 2 counts harbour and quay each depending on tide; harbour's use of quay stays
  // inside apps and shows up only one level down. apps lies on layer 1 because it uses tide on
  // layer 0.
  EXPECT_EQ((*top)["holds"], Json::parse(R"([
    {"at":"apps","changed":0,"layer":1,"modules":2,"name":"apps","what":"folder"},
    {"change":"same","id":"cargo:.","layer":0,"metrics":null,"name":"top","what":"library"},
    {"change":"same","id":"cargo:libs/tide","layer":0,"metrics":{"ca":3,"ce":0,"instability":0.0},"name":"tide",
     "what":"library"}])"));
  EXPECT_EQ((*top)["between"], Json::parse(R"([{"dependencies":2,"from":"apps","to":"tide"}])"));
  EXPECT_EQ((*top)["uses"], Json::array());

  const auto apps = map_report(p.view, p.ends, {{"at", "apps"}});
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_EQ((*apps)["place"], "apps");
  EXPECT_EQ((*apps)["holds"][0]["id"], "cargo:apps/harbour");
  EXPECT_EQ((*apps)["holds"][0]["layer"], 1);
  EXPECT_EQ((*apps)["between"], Json::parse(R"([{"dependencies":1,"from":"harbour","to":"quay"}])"));
  EXPECT_EQ((*apps)["uses"], Json::parse(R"([{"dependencies":2,"dir":"libs/tide","id":"cargo:libs/tide","name":"tide"}])"));
  EXPECT_EQ((*apps)["testsLeftOut"], 0);

  // Without tests, the test crate using tide is left out of "usedBy" and counted once.
  const auto libs = map_report(p.view, p.ends, {{"at", "libs/tide/"}});
  ASSERT_TRUE(libs) << libs.error();
  EXPECT_EQ((*libs)["usedBy"].size(), 2U);
  EXPECT_EQ((*libs)["testsLeftOut"], 1);
  const auto with_tests = map_report(p.view, p.ends, {{"at", "libs/tide/"}, {"tests", true}});
  EXPECT_EQ((*with_tests)["holds"].size(), 2U);
  EXPECT_EQ((*with_tests)["testsLeftOut"], 0);
}

TEST(MapReport, PagesSixtyOneBetweenRows) {
  std::vector<Module> modules;
  for (int i = 0; i < 12; ++i) modules.push_back(crate("m" + std::to_string(10 + i), "m" + std::to_string(10 + i)));
  std::vector<qv_arch::graph::Edge> edges;
  // Each module depends on those before it, which would give 12 * 11 / 2 = 66 pairs and no cycle;
  // the loops stop at 61, one more than a page of 60.
  for (int i = 0; i < 12 && edges.size() < 61; ++i)
    for (int j = 0; j < i && edges.size() < 61; ++j) edges.push_back({modules[i].id, modules[j].id});
  const Graph graph = Graph::new_(modules, edges);
  const CodeGraph code;
  View view;
  for (const auto& m : modules) view.modules.push_back(seen(m, 0));
  const Ends ends{graph, code, graph, code, {}};
  const auto paged = map_report(view, ends, Json::object());
  ASSERT_TRUE(paged) << paged.error();
  EXPECT_EQ((*paged)["between"]["offset"], 0);
  EXPECT_EQ((*paged)["between"]["shown"].size(), 60U);
  EXPECT_EQ((*paged)["between"]["total"], 61);
  // With room for all rows the paging object gives way to a plain array. An offset past the end
  // gives an empty page and no error, here together with a negative limit.
  const auto whole = map_report(view, ends, {{"limit", 100}});
  EXPECT_TRUE((*whole)["between"].is_array());
  EXPECT_EQ((*whole)["between"].size(), 61U);
  const auto past = map_report(view, ends, {{"offset", 70}, {"limit", -1}});
  EXPECT_EQ((*past)["between"]["shown"], Json::array());
}

TEST(MapReport, ModuleAnswerCountsDeclaredAndCodeUses) {
  const Project p;
  const auto answer = map_report(p.view, p.ends, {{"at", "harbour"}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& a = *answer;
  EXPECT_EQ(a["module"], "harbour");
  EXPECT_EQ(a["buildFile"], "apps/harbour/Cargo.toml");
  // declared comes from the module graph, typeUses from the code: Harbour and Berth both use Tide,
  // which makes 2, and Berth alone uses Quay. tide-tests uses Berth but is a test, so usedBy is
  // empty and testsLeftOut is 1. Instability is then 2 / (0 + 2) = 1.
  EXPECT_EQ(a["dependsOn"], Json::parse(R"([
    {"declared":true,"dir":"libs/tide","id":"cargo:libs/tide","kind":"library","name":"tide","typeUses":2},
    {"declared":true,"dir":"apps/quay","id":"cargo:apps/quay","kind":"library","name":"quay","typeUses":1}])"));
  EXPECT_EQ(a["usedBy"], Json::array());
  EXPECT_EQ(a["testsLeftOut"], 1);
  EXPECT_EQ(a["counts"], Json::parse(R"({"dependsOn":2,"dependsOnDeclared":2,"instabilityWithCodeUses":1.0,
    "usedBy":0,"usedByDeclared":0})"));
  EXPECT_EQ(a["types"], 2);
  EXPECT_EQ(a["inside"]["holds"].size(), 2U);
  EXPECT_EQ(a["inside"]["between"], Json::parse(R"([{"from":"main.rs","to":"berth.rs","uses":1}])"));
  EXPECT_FALSE(a.contains("alsoAFolder"));

  const auto only = map_report(p.view, p.ends, {{"at", "harbour"}, {"only", "dependencies"}});
  for (const char* key : {"inside", "abstractOnes", "findings"}) EXPECT_FALSE(only->contains(key)) << key;
  const auto tide = map_report(p.view, p.ends, {{"at", "tide"}, {"tests", true}});
  EXPECT_EQ((*tide)["usedBy"][0]["declared"], true);
  EXPECT_EQ((*tide)["alsoAFolder"],
            Json::parse(R"({"at":"libs/tide/","moreModules":1,"note":"its folder holds other modules: give at ending in /"})"));
}

TEST(MapReport, TypesViewPutsWhatOtherModulesUseFirst) {
  const Project p;
  const auto answer = map_report(p.view, p.ends, {{"at", "harbour"}, {"view", "types"}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& types = (*answer)["types"];
  ASSERT_EQ(types.size(), 2U);
  EXPECT_EQ(types[0]["type"], "Berth");
  // Berth is used by Harbour from its own module and by TideTest from another, so 2 in all and 1
  // from outside. The test module is counted here although tests were not asked for.
  EXPECT_EQ(types[0]["usedBy"], 2);
  EXPECT_EQ(types[0]["fromOtherModules"], 1);
  EXPECT_EQ(types[0]["modules"], Json::parse(R"(["tide-tests"])"));
  EXPECT_EQ(types[1]["usedBy"], 0);
}

TEST(MapReport, APlaceOnlyTheOtherEndHasSaysWhere) {
  Project p;
  const Graph after = Graph::new_({p.modules[1]}, {});
  const CodeGraph none;
  // The end before comes first, then after. The view still has harbour, so the name resolves, but
  // the after graph and code have nothing of it. The path is then looked up at the other end, and
  // the refusal says so when it is found there.
  const Ends ends{p.graph, p.code, after, none, {}};
  const auto gone = map_report(p.view, ends, {{"at", "harbour/src/main.rs"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(),
            "harbour has no folder or file src/main.rs; architecture_map at=harbour shows what it holds; it is there "
            "before the change (end: before)");
  const auto nowhere = map_report(p.view, ends, {{"at", "harbour/src/sea.rs"}});
  EXPECT_EQ(nowhere.error(), "harbour has no folder or file src/sea.rs; architecture_map at=harbour shows what it holds");
  EXPECT_EQ(map_report(p.view, ends, {{"end", "After"}}).error(), "no end After; there are after and before");
  const auto before = map_report(p.view, ends, {{"at", "harbour/src/main.rs"}, {"end", "before"}});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["what"], "file");
  EXPECT_EQ((*before)["place"], "harbour/main.rs");
}

qv_arch::Finding placed(std::string path) {
  qv_arch::Finding f;
  f.message = path;
  f.at = qv_arch::graph::Place{std::move(path), 1, {}};
  return f;
}

TEST(InsidePlace, HoldsWhatThePlaceHoldsOneLevelDown) {
  const ModuleView m = module("cargo:sea", "sea", "sea");
  View view;
  view.modules = {m};
  CodeGraph code;
  code.types = {type("sea/src/main/java/Wave.java", "Wave", "cargo:sea"),
                type("sea/src/main/java/Tide.java", "Tide", "cargo:sea"),
                type("sea/src/main/java/deep/Trench.java", "Trench", "cargo:sea"),
                type("sea/src/main/java/deep/Abyss.java", "Abyss", "cargo:sea"),
                type("sea/src/main/java/Wave.java", "Crest", "cargo:sea")};
  code.types[3].abstract_ = true;
  code.files = {map_file("sea/src/main/java/Wave.java", "cargo:sea")};
  // Wave and Crest share a file and both use Tide, so Wave.java to Tide.java counts 2. Trench
  // using Abyss stays within deep, and the use that starts at the file itself stays within
  // Wave.java; both show only when that place is opened.
  code.edges = {map_use("type:sea/src/main/java/Wave.java#Wave", "type:sea/src/main/java/Tide.java#Tide"),
                map_use("type:sea/src/main/java/Wave.java#Crest", "type:sea/src/main/java/Tide.java#Tide"),
                map_use("type:sea/src/main/java/Tide.java#Tide", "type:sea/src/main/java/deep/Trench.java#Trench"),
                map_use("type:sea/src/main/java/deep/Trench.java#Trench", "type:sea/src/main/java/deep/Abyss.java#Abyss"),
                map_use("file:sea/src/main/java/Wave.java", "type:sea/src/main/java/Wave.java#Wave")};
  code = sealed(std::move(code));
  // Only the first one lies under sea/src/main/java. javax merely starts with the same letters,
  // and the last finding has no place, so the answer holds one.
  view.findings = {placed("sea/src/main/java/deep/Abyss.java"), placed("sea/src/main/javax/A.java"),
                   qv_arch::Finding{}};

  // An empty path asks for the whole module, and the answer starts at the common folder
  // sea/src/main/java. Layers rise from what uses nothing else: deep is 0, Tide.java 1 and
  // Wave.java 2.
  const Json top = inside_place(view, code, m, "", false, "after");
  EXPECT_EQ(top["what"], "module");
  EXPECT_EQ(top["place"], "sea");
  EXPECT_EQ(top["path"], "sea/src/main/java");
  EXPECT_EQ(top["holds"], Json::parse(R"([
    {"abstract":0,"at":"sea/Wave.java","layer":2,"name":"Wave.java","types":2,"what":"file"},
    {"abstract":0,"at":"sea/Tide.java","layer":1,"name":"Tide.java","types":1,"what":"file"},
    {"abstract":1,"at":"sea/deep","layer":0,"name":"deep","types":2,"what":"folder"}])"));
  EXPECT_EQ(top["between"], Json::parse(R"([{"from":"Wave.java","to":"Tide.java","uses":2},
    {"from":"Tide.java","to":"deep","uses":1}])"));
  EXPECT_EQ(top["findings"].size(), 1U);

  const Json wave = inside_place(view, code, m, "sea/src/main/java/Wave.java", false, "after");
  EXPECT_EQ(wave["what"], "file");
  EXPECT_EQ(wave["place"], "sea/Wave.java");
  EXPECT_EQ(wave["holds"].size(), 3U);
  EXPECT_EQ(wave["holds"][0]["name"], "Wave.java");
  EXPECT_EQ(wave["holds"][0]["what"], "code outside types");
  EXPECT_EQ(wave["holds"][0]["layer"], 1);
  // The literal needs the delimiter j, as the text itself holds a closing bracket followed by a
  // quote, which would end a plain raw string. The added words keep the file's own code apart from
  // a type.
  EXPECT_EQ(wave["between"], Json::parse(R"j([{"from":"Wave.java (code outside types)","to":"Wave","uses":1}])j"));
  EXPECT_EQ(wave["uses"], Json::parse(R"([{"at":"sea/Tide.java","of":"sea","part":"Tide.java","uses":2}])"));
  EXPECT_EQ(wave["findings"], Json::array());

  const Json deep = inside_place(view, code, m, "sea/src/main/java/deep", false, "after");
  EXPECT_EQ(deep["what"], "folder");
  EXPECT_EQ(deep["usedBy"], Json::parse(R"([{"at":"sea/Tide.java","of":"sea","part":"Tide.java","uses":1}])"));
  EXPECT_EQ(deep["between"], Json::parse(R"([{"from":"Trench.java","to":"Abyss.java","uses":1}])"));
}

TEST(InsidePlace, CountsOtherModulesUsesAndCutsThemAtForty) {
  const ModuleView m = module("cargo:core", "core", "core");
  View view;
  view.modules = {m};
  CodeGraph code;
  code.types = {type("core/lib.rs", "Core", "cargo:core"), type("core/t.rs", "CoreTest", "cargo:core", true)};
  for (int i = 0; i < 41; ++i) {
    // Three digits keep the text order equal to the count, so u100 comes first. The view does not
    // hold these modules, so their ids are shown where the name would be.
    const std::string name = "u" + std::to_string(100 + i);
    code.types.push_back(type(name + "/lib.rs", "U", "cargo:" + name));
    code.edges.push_back(map_use("type:" + name + "/lib.rs#U", "type:core/lib.rs#Core"));
  }
  code.edges.push_back(map_use("type:core/lib.rs#Core", "type:core/t.rs#CoreTest"));
  code = sealed(std::move(code));
  const Json answer = inside_place(view, code, m, "", false, "after");
  EXPECT_EQ(answer["usedBy"]["total"], 41);
  EXPECT_EQ(answer["usedBy"]["first"].size(), 40U);
  EXPECT_EQ(answer["usedBy"]["first"][0], Json::parse(R"({"id":"cargo:u100","module":"cargo:u100","uses":1})"));
  EXPECT_EQ(answer["uses"], Json::array());
  EXPECT_EQ(inside_place(view, code, m, "", true, "after")["holds"].size(), 2U);
}

TEST(MapReport, ModuleTableFiltersAndSortsByTheMainSequence) {
  const Project p;
  const auto ids = [&](const Json& args) {
    const auto answer = map_report(p.view, p.ends, args);
    std::vector<std::string> found;
    for (const auto& row : (*answer)["modules"]) found.push_back(row["name"]);
    return found;
  };
  using Names = std::vector<std::string>;
  // Rows go by level from the highest down and then by name, which is why tide-tests, on level 1,
  // comes before tide on level 0 once tests are in.
  EXPECT_EQ(ids({{"view", "modules"}}), (Names{"harbour", "quay", "tide", "top"}));
  EXPECT_EQ(ids({{"view", "modules"}, {"zone", "pain"}}), (Names{"tide"}));
  EXPECT_EQ(ids({{"view", "modules"}, {"zone", "uselessness"}}), Names{});
  // Distance is the absolute value of abstractness + instability - 1. tide has no abstract types
  // and instability 0, which gives 1 and puts it in the zone of pain; harbour has 0 + 1 - 1 = 0.
  // quay and top have no metrics and come last.
  EXPECT_EQ(ids({{"view", "modules"}, {"sort", "distance"}}), (Names{"tide", "harbour", "quay", "top"}));
  EXPECT_EQ(ids({{"view", "modules"}, {"tests", true}}), (Names{"harbour", "quay", "tide-tests", "tide", "top"}));
  EXPECT_EQ(ids({{"at", "quay"}, {"view", "modules"}}), (Names{"quay"}));

  const auto table = map_report(p.view, p.ends, {{"at", "libs"}, {"view", "modules"}});
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ((*table)["testsLeftOut"], 1);
  EXPECT_EQ((*table)["place"], "libs");
  const Json& tide = (*table)["modules"][0];
  // here and beyond split the neighbours by whether they lie in the place asked for. The 3 equals
  // the ca set for tide, test crate included, while counts leaves the test out and has 2. Seen
  // from the top, harbour's two dependencies both count as here.
  EXPECT_EQ(tide["usedBy"], Json::parse(R"({"beyond":3,"here":0})"));
  EXPECT_EQ(tide["dependsOn"], Json::parse(R"({"beyond":0,"here":0})"));
  EXPECT_EQ(tide["counts"]["usedBy"], 2);
  EXPECT_EQ(tide["mainSequence"]["zone"], "pain");
  const auto top = map_report(p.view, p.ends, {{"view", "modules"}});
  EXPECT_EQ((*top)["modules"][0]["dependsOn"], Json::parse(R"({"beyond":0,"here":2})"));
  EXPECT_EQ((*top)["modules"][1]["metrics"], nullptr);
}

}  // namespace
}  // namespace qv_client_core::architecture::tools
