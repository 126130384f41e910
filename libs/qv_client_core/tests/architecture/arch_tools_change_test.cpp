// The change report of the agents' "architecture" tool: the touched modules
// most changed first, with what the change does to their types and coupling;
// the uses and dependencies between modules it adds or removes; the findings
// it makes or ends, heaviest first; and the findings form that pages them all.

#include "qv_client_core/architecture/arch_tools_change.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv_client_core::architecture::tools {
namespace {

using qv_arch::code::resolve::CodeEdge;
using qv_arch::code::resolve::FileNode;
using qv_arch::code::resolve::TypeNode;
using qv_arch::graph::Change;
using qv_arch::graph::EdgeView;
using qv_arch::graph::Kind;
using qv_arch::graph::Metrics;
using qv_arch::graph::Module;
using qv_arch::graph::Place;
using qv_arch::graph::Status;

// The id joins the file and the name, as in type:a/src/lib.rs#A1, and edges and findings refer to
// a type by that exact string. A type that moves to another file therefore gets a new id. The
// digest stands for the content: the same id with another digest at the two ends counts as
// changed.
TypeNode type(const std::string& module, const std::string& file, const std::string& name, std::uint64_t digest,
              bool test = false) {
  TypeNode node;
  node.id = "type:" + file + "#" + name;
  node.name = name;
  node.qualified = name;
  node.module = module;
  node.file = file;
  node.digest = digest;
  node.test = test;
  return node;
}

// The braces fill FileNode by position: id, path, module, digest, test. A new order of its members
// would have to be followed here.
FileNode change_file(const std::string& module, const std::string& path, std::uint64_t digest, bool test = false) {
  return {"file:" + path, path, module, digest, test};
}

// The line defaults to 1; pass std::nullopt for a place that knows its file but no line.
CodeEdge placed_edge(const std::string& from, const std::string& to, const std::string& path,
              std::optional<std::uint64_t> line = 1) {
  CodeEdge one;
  one.from = from;
  one.to = to;
  one.place = Place{path, line, std::nullopt};
  return one;
}

// Builds a code graph the way the tests need it: nodes in id order, edges by their ends, and the
// two lookups filled in. Tests may thus list types in any order, and the results follow the ids.
CodeGraph code(std::vector<TypeNode> types, std::vector<FileNode> files = {}, std::vector<CodeEdge> edges = {}) {
  CodeGraph graph;
  std::ranges::sort(types, {}, &TypeNode::id);
  std::ranges::sort(files, {}, &FileNode::id);
  // The place takes no part in the comparison and the sort is not stable, so two edges with the
  // same ends could come out in either order.
  std::ranges::sort(edges, [](const CodeEdge& a, const CodeEdge& b) { return std::tie(a.from, a.to) < std::tie(b.from, b.to); });
  // This maps file paths, not node ids, to modules. Both loops must run before the moves below,
  // which leave types and files without their content.
  for (const auto& node : types) graph.modules[node.file] = node.module;
  for (const auto& one : files) graph.modules[one.path] = one.module;
  graph.types = std::move(types);
  graph.files = std::move(files);
  graph.edges = std::move(edges);
  // The index is built from graph.edges because the local edges has been moved from by now.
  graph.by_target = qv_arch::code::resolve::target_index(graph.edges);
  return graph;
}

Module module(const std::string& id, const std::string& dir, Kind kind = Kind::library) {
  Module one;
  one.id = id;
  // For a dir without a slash rfind gives npos, and npos + 1 wraps to 0, so "a" stays whole, while
  // "lib/core" would give "core".
  one.name = dir.substr(dir.rfind('/') + 1);
  one.dir = dir;
  one.build_file = dir + "/Cargo.toml";
  one.kind = kind;
  return one;
}

// Both metrics default to empty ones, meaning the module is there at both ends. For an added
// module pass std::nullopt as before, which the report shows as a null end.
ModuleView changed_module_view(const std::string& id, const std::string& dir, Change change,
                       std::optional<Metrics> before = Metrics{}, std::optional<Metrics> after = Metrics{},
                       Kind kind = Kind::library) {
  ModuleView one;
  one.id = id;
  one.name = dir.substr(dir.rfind('/') + 1);
  one.dir = dir;
  one.kind = kind;
  one.change = change;
  one.before = before;
  one.after = after;
  return one;
}

// The message is fixed, as no test here looks at it, and the list after it stays empty; a test
// that needs nodes sets them on the result. Without a place or a fix of its own, a finding shows
// what finding_entry can supply for it.
Finding finding(FindingKind kind, Status status, std::vector<std::string> modules, std::optional<Place> at = {},
                std::optional<std::string> fix = {}) {
  return {kind, status, std::move(modules), "message", {}, std::move(at), std::move(fix)};
}

// The two ends of a change: a and b exist at both, and the dependency of a on b is there only
// after. Both code graphs and the touched paths start empty, so a test sets just the part it is
// about.
struct ChangeWorld {
  Graph before = Graph::new_({module("cargo:a", "a"), module("cargo:b", "b")}, {});
  Graph after = Graph::new_({module("cargo:a", "a"), module("cargo:b", "b")}, {{"cargo:a", "cargo:b"}});
  CodeGraph before_code;
  CodeGraph after_code;
  std::vector<std::string> paths;
  // Call this after the fields are set, and again after changing them, as the tests do between
  // their checks.
  Ends ends() const { return {before, before_code, after, after_code, paths}; }
};

const std::string kA = "cargo:a";
const std::string kB = "cargo:b";

// a is abstracts over types, and d is the distance |a + instability - 1|. For 1 of 4 at 0.2 that
// is |0.25 + 0.2 - 1| = 0.55, in the zone of pain; for 3 of 4 at 0.9 it is 0.65, at the other end.
// A d of 0.5 is still in no zone. 1 of 3 shows a rounded to 0.33. Without an instability d is
// null, and with no types a is null too, so nothing is divided by zero.
TEST(Sequence, GivesTheDistanceFromTheMainSequenceAndItsZone) {
  struct Case {
    std::uint64_t abstracts;
    std::uint64_t types;
    std::optional<double> instability;
    Json expected;
  };
  const std::vector<Case> cases{
      {1, 4, 0.2, {{"a", 0.25}, {"abstract", 1}, {"d", 0.55}, {"nonEnumTypes", 4}, {"zone", "pain"}}},
      {3, 4, 0.9, {{"a", 0.75}, {"abstract", 3}, {"d", 0.65}, {"nonEnumTypes", 4}, {"zone", "uselessness"}}},
      {1, 2, 0.0, {{"a", 0.5}, {"abstract", 1}, {"d", 0.5}, {"nonEnumTypes", 2}, {"zone", nullptr}}},
      {1, 3, std::nullopt, {{"a", 0.33}, {"abstract", 1}, {"d", nullptr}, {"nonEnumTypes", 3}, {"zone", nullptr}}},
      {0, 0, 0.7, {{"a", nullptr}, {"abstract", 0}, {"d", nullptr}, {"nonEnumTypes", 0}, {"zone", nullptr}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sequence(c.abstracts, c.types, c.instability), c.expected) << c.abstracts << " of " << c.types;
  }
}

TEST(TypesChanged, ListsAddedAndChangedInTheAfterOrderThenRemoved) {
  std::vector<TypeNode> many;
  // Thirteen names, T10 to T22, one more than the list holds. Two digits throughout make the text
  // order of the ids the same as the order of the numbers, so T10 comes first.
  for (int i = 10; i < 23; ++i) many.push_back(type(kA, "a/src/lib.rs", "T" + std::to_string(i), 1));
  // Compares the tables of module a alone, so a type of b, such as Other below, must not be
  // counted.
  auto own = [](const CodeGraph& before, const CodeGraph& after) {
    return types_changed(tables_of(before, kA).own, tables_of(after, kA).own);
  };
  auto thirteen = own(code({}), code(many));
  // The count covers all 13 although the list is cut at 12.
  EXPECT_EQ(thirteen["added"], 13);
  EXPECT_EQ(thirteen["first"].size(), 12u);
  EXPECT_EQ(thirteen["first"][0], "T10 (added)");

  // Moved to another file: a new id and an old one.
  auto moved = own(code({type(kA, "a/src/old.rs", "Port", 1), type(kA, "a/src/x.rs", "Keep", 5)}),
                   code({type(kA, "a/src/new.rs", "Port", 1), type(kA, "a/src/x.rs", "Keep", 6),
                         type(kA, "a/src/a.rs", "Fresh", 2), type(kB, "b/src/lib.rs", "Other", 1)}));
  // The after ids run a.rs, new.rs, x.rs, which gives Fresh, Port, Keep; the old Port follows as
  // removed. Port counts once as added and once as removed although its digest is the same, since
  // its file is part of its id. The parentheses round the Json keep the commas in its braces from
  // splitting the macro's arguments.
  EXPECT_EQ(moved, (Json{{"added", 2},
                         {"changed", 1},
                         {"removed", 1},
                         {"first", {"Fresh (added)", "Port (added)", "Keep (changed)", "Port (removed)"}}}));

  // Code outside types is compared by file: the same path with digest 1 and then 2 is a change,
  // and the entry shows the file name without its directories.
  auto outside = types_changed(tables_of(code({}, {change_file(kA, "a/src/main.rs", 1)}), kA).outside,
                               tables_of(code({}, {change_file(kA, "a/src/main.rs", 2)}), kA).outside);
  EXPECT_EQ(outside["first"], (Json{"main.rs (changed)"}));
}

// The types block is there in every case, even when no type changed. The other blocks appear only
// when they have something to show, and onlyTestsChanged only when test types changed and the
// module's own types did not.
TEST(CodeChanged, AddsTheBlocksThatShowChanges) {
  struct Case {
    const char* name;
    std::vector<TypeNode> before;
    std::vector<TypeNode> after;
    std::vector<FileNode> after_files;
    // In alphabetical order, because a Json object hands out its keys sorted, not as they were
    // added.
    std::vector<std::string> keys;
    // Whether the types block carries the note. Changed code outside types is enough to leave the
    // note out, even with no type changed.
    bool note;
  };
  const std::vector<Case> cases{
      {"own types", {}, {type(kA, "a/src/lib.rs", "T", 1)}, {}, {"types"}, false},
      {"only tests",
       {},
       {type(kA, "a/tests/t.rs", "T", 1, true)},
       {},
       {"onlyTestsChanged", "testTypes", "types"},
       false},
      {"own and tests",
       {},
       {type(kA, "a/src/lib.rs", "U", 1), type(kA, "a/tests/t.rs", "T", 1, true)},
       {},
       {"testTypes", "types"},
       false},
      {"code outside types", {}, {}, {change_file(kA, "a/src/main.rs", 1)}, {"codeOutsideTypes", "types"}, false},
      {"no code", {}, {}, {}, {"types"}, true},
  };
  for (const auto& c : cases) {
    ChangeWorld world;
    world.before_code = code(c.before);
    world.after_code = code(c.after, c.after_files);
    Json entry = Json::object();
    // The blocks are added to the entry passed in, so each case starts from a fresh empty object.
    code_changed(world.ends(), kA, entry);
    std::vector<std::string> keys;
    for (const auto& [key, _] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(entry["types"].contains("note"), c.note) << c.name;
  }
  // With both code graphs empty no code can differ, which is the case that brings the note; its
  // wording is checked in full.
  ChangeWorld world;
  Json entry = Json::object();
  code_changed(world.ends(), kA, entry);
  EXPECT_EQ(entry["types"]["note"],
            "none: the change is in its files that hold no code Quorvell reads (otherFilesChanged: build files, "
            "resources, others)");
}

TEST(OtherFilesChanged, ListsTheModulesTouchedFilesWithoutCode) {
  ChangeWorld world;
  world.after_code = code({type(kA, "a/src/lib.rs", "T", 1)});
  world.paths = {"a/Cargo.toml", "a/src/lib.rs", "b/README.md"};
  // The paths that hold code at the ends. They are what keeps a/src/lib.rs out of the answer
  // below, while b/README.md drops out because it lies in another module.
  auto paths = code_paths(world.ends());
  EXPECT_EQ(other_files_changed(world.ends(), kA, paths), (Json{"a/Cargo.toml"}));
  // A module that neither graph knows gives no value at all, which is different from an empty
  // list.
  EXPECT_EQ(other_files_changed(world.ends(), "cargo:none", paths), std::nullopt);

  world.paths.clear();
  // Thirteen files, one over the limit. A short list is a plain array, as above; a longer one
  // becomes an object with the full total and the first 12.
  for (int i = 10; i < 23; ++i) world.paths.push_back("a/res/" + std::to_string(i) + ".png");
  auto cut = other_files_changed(world.ends(), kA, paths);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["total"], 13);
  EXPECT_EQ((*cut)["first"].size(), 12u);

  // A file of a module that exists at the before end only still counts for it.
  ChangeWorld gone;
  gone.before = Graph::new_({module("cargo:a", "a"), module("cargo:old", "old")}, {});
  gone.paths = {"old/Cargo.toml"};
  EXPECT_EQ(other_files_changed(gone.ends(), "cargo:old", {}), (Json{"old/Cargo.toml"}));
}

// The key is a tuple compared from left to right: code touched, coupling moved, test types
// present. A later part decides only when those before it are equal.
TEST(MostChangedFirst, OrdersByCodeTouchedThenCouplingThenTests) {
  // Builds just the fields the key reads. An absent block differs from an empty one: testTypes
  // counts by being there, whatever it holds.
  auto entry = [](Json types, Json outside, bool moved, bool tests) {
    Json one = {{"types", std::move(types)}, {"coupling", {{"moved", moved}}}};
    if (!outside.is_null()) one["codeOutsideTypes"] = std::move(outside);
    if (tests) one["testTypes"] = Json::object();
    return one;
  };
  struct Case {
    const char* name;
    Json first;
    Json second;
  };
  // In the first case 3 types and 2 files outside types make 5, which beats 4 even though the
  // other entry has moved coupling and test types. In the last, -1, 2.5 and the text "3" each
  // count as 0, so a total of 1 wins.
  const std::vector<Case> cases{
      {"the larger total, whatever the coupling",
       entry({{"added", 3}}, {{"changed", 2}}, false, false),
       entry({{"added", 4}}, nullptr, true, true)},
      {"equal totals: coupling moved", entry({{"removed", 1}}, nullptr, true, false),
       entry({{"added", 1}}, nullptr, false, true)},
      {"equal totals and coupling: test types", entry({{"added", 1}}, nullptr, false, true),
       entry({{"changed", 1}}, nullptr, false, false)},
      {"counts that are not whole count 0", entry({{"added", 1}}, nullptr, false, false),
       entry({{"added", -1}, {"changed", 2.5}, {"removed", "3"}}, nullptr, false, false)},
  };
  for (const auto& c : cases) {
    EXPECT_GT(most_changed_first(c.first), most_changed_first(c.second)) << c.name;
  }
  // An entry with no blocks gets the lowest key instead of failing. Entries of added modules rely
  // on this, as they have no types block.
  EXPECT_EQ(most_changed_first(Json::object()), std::make_tuple(std::uint64_t{0}, false, false));
}

TEST(ModuleEntry, MovesCouplingOnlyWithItsCounts) {
  ChangeWorld world;
  const CodeView none;
  // Only the instability differs, 0.6 against 0.5, while ca stays 2 and ce stays 3. That is not a
  // move: the two counts decide.
  auto same_counts = module_entry(
      changed_module_view(kA, "a", Change::changed, Metrics{2, 3, 0.6}, Metrics{2, 3, 0.5}), none, world.ends(), {});
  EXPECT_EQ(same_counts["coupling"]["moved"], false);
  EXPECT_EQ(same_counts["coupling"]["before"], (Json{{"ca", 2}, {"ce", 3}, {"instability", 0.6}}));
  EXPECT_FALSE(same_counts.contains("abstractness"));
  // With no metrics before, the before end is null and the coupling counts as moved.
  auto added = module_entry(changed_module_view(kA, "a", Change::added, std::nullopt, Metrics{0, 1, 1.0}), none,
                            world.ends(), {});
  EXPECT_EQ(added["coupling"]["moved"], true);
  EXPECT_EQ(added["coupling"]["before"], nullptr);
  EXPECT_FALSE(added.contains("types")) << "only a changed module lists its code";

  CodeView held;
  // The code view knows the module's abstractness at the after end only. The zone needs both
  // views: the abstractness from here and the instability, 0.2, from the module's after metrics.
  held.modules.push_back({kA, std::nullopt, qv_arch::code::judge::Abstractness{4, 1, 5}, std::nullopt});
  auto abstract = module_entry(changed_module_view(kA, "a", Change::added, std::nullopt, Metrics{0, 1, 0.2}), held,
                               world.ends(), {});
  EXPECT_EQ(abstract["abstractness"]["before"], nullptr);
  EXPECT_EQ(abstract["abstractness"]["after"]["zone"], "pain");
  EXPECT_EQ(abstract["abstractness"]["moved"], true);
}

TEST(FindingEntry, WeighsPlacesAndAdvises) {
  ChangeWorld world;
  View view;
  view.modules = {changed_module_view(kA, "a", Change::same), changed_module_view(kB, "b", Change::same)};
  // The two flags are cycle and then unstable. The edge runs from a to b, so it can lend its place
  // to a finding that names a before b, and not to one that names b before a.
  view.edges = {EdgeView{kA, kB, Change::added, true, false, Place{"a/Cargo.toml", 7, std::nullopt}, std::nullopt}};
  struct Case {
    const char* name;
    Finding finding;
    Json at;
    Json fix;
    std::string weight;
  };
  const std::vector<Case> cases{
      {"a cycle takes the place of its declared dependency", finding(FindingKind::cycle, Status::new_, {kA, kB}),
       "a/Cargo.toml:7",
       "break the cycle at its weakest dependency: an interface one side owns, which the other implements; or move "
       "what they share into a module of its own below them",
       "high"},
      {"no declared dependency that way", finding(FindingKind::cycle, Status::new_, {kB, kA}), nullptr,
       "break the cycle at its weakest dependency: an interface one side owns, which the other implements; or move "
       "what they share into a module of its own below them",
       "high"},
      {"a place without a line",
       finding(FindingKind::unstable_dependency, Status::new_, {kA}, Place{"a/src/lib.rs", std::nullopt, {}}),
       "a/src/lib.rs:1",
       "depend on an interface the more stable module owns, which the less stable one implements; or move what both "
       "need into a module below them",
       "medium"},
      {"its own fix", finding(FindingKind::against_layers, Status::kept, {kA}, {}, "do this"), nullptr, "do this",
       "high"},
      {"an unused dependency has no advice", finding(FindingKind::unused_dependency, Status::kept, {kA}), nullptr,
       nullptr, "medium"},
      {"wider than used", finding(FindingKind::wider_than_used, Status::resolved, {kA}), nullptr, nullptr, "low"},
  };
  for (const auto& c : cases) {
    auto entry = finding_entry(c.finding, view, world.ends());
    // Reading a missing key of a Json that is not const yields null, so an expected null fits a
    // key that is absent as well as one that holds null.
    EXPECT_EQ(entry["at"], c.at) << c.name;
    EXPECT_EQ(entry["fix"], c.fix) << c.name;
    EXPECT_EQ(entry["weight"], c.weight) << c.name;
  }
  Finding typed = finding(FindingKind::wider_than_used, Status::new_, {kA, "cargo:gone"});
  world.before_code = code({type(kA, "a/src/lib.rs", "Old", 1)});
  // Old exists in the before code only and is still shown by its name, so both ends are searched.
  // An id found at neither end is shown as it is, and so is the unknown module cargo:gone.
  typed.nodes = {"type:a/src/lib.rs#Old", "type:nowhere#X"};
  auto entry = finding_entry(typed, view, world.ends());
  EXPECT_EQ(entry["types"], (Json{"Old", "type:nowhere#X"}));
  EXPECT_EQ(entry["modules"], (Json{"a", "cargo:gone"}));
  EXPECT_EQ(entry["status"], "new");
  EXPECT_EQ(entry["kind"], "wider-than-used");
}

// Two crates where b uses a's types: four new plain uses, one of them without
// a line, and a test's uses of a apart.
struct Uses : ChangeWorld {
  View view;
  // The before code has A1 and B0 but no edges, so each edge of the after code is new. A2, B1 and
  // the test type T are new as well, which gives both modules something changed.
  Uses() {
    view.modules = {changed_module_view(kA, "a", Change::changed), changed_module_view(kB, "b", Change::changed)};
    before_code = code({type(kA, "a/src/lib.rs", "A1", 1), type(kB, "b/src/lib.rs", "B0", 1)});
    std::vector<TypeNode> types{type(kA, "a/src/lib.rs", "A1", 1), type(kA, "a/src/lib.rs", "A2", 1),
                                type(kB, "b/src/lib.rs", "B0", 1), type(kB, "b/src/lib.rs", "B1", 1),
                                type(kB, "b/tests/t.rs", "T", 1, true)};
    // The last edge joins two types of b, so it crosses no module boundary and must not show up
    // among the uses between modules.
    after_code = code(types, {},
                      {placed_edge("type:b/src/lib.rs#B0", "type:a/src/lib.rs#A1", "b/src/lib.rs", 3),
                       placed_edge("type:b/src/lib.rs#B0", "type:a/src/lib.rs#A2", "b/src/lib.rs", std::nullopt),
                       placed_edge("type:b/src/lib.rs#B1", "type:a/src/lib.rs#A1", "b/src/lib.rs", 9),
                       placed_edge("type:b/src/lib.rs#B1", "type:a/src/lib.rs#A2", "b/src/lib.rs", 10),
                       placed_edge("type:b/tests/t.rs#T", "type:a/src/lib.rs#A1", "b/tests/t.rs", 2),
                       placed_edge("type:b/tests/t.rs#T", "type:b/src/lib.rs#B0", "b/tests/t.rs", 2)});
  }
};

TEST(ChangeReport, CountsUsesBetweenModulesWithTestsApart) {
  Uses world;
  auto report = change_report(world.view, CodeView{}, world.ends(), Json::object());
  // A reference into report, so report has to stay alive while uses is read.
  const auto& uses = report["usesBetweenModules"];
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0]["from"], "b");
  EXPECT_EQ(uses[0]["to"], "a");
  // The four uses from B0 and B1; the one from T is counted under byTests instead.
  EXPECT_EQ(uses[0]["added"], 4);
  EXPECT_EQ(uses[0]["removed"], 0);
  EXPECT_EQ(uses[0]["byTests"], (Json{{"added", 1}, {"removed", 0}}));
  EXPECT_EQ(uses[0]["usedBefore"], false);
  // The graph declares only the dependency of a on b. The uses run the other way, so they count as
  // undeclared.
  EXPECT_EQ(uses[0]["declared"], false);
  EXPECT_EQ(uses[0]["test"], false);
  EXPECT_EQ(uses[0]["first"], (Json{{{"from", "B0"}, {"to", "A1"}, {"change", "added"}, {"at", "b/src/lib.rs:3"}},
                                    {{"from", "B0"}, {"to", "A2"}, {"change", "added"}, {"at", "b/src/lib.rs:1"}},
                                    {{"from", "B1"}, {"to", "A1"}, {"change", "added"}, {"at", "b/src/lib.rs:9"}}}));
}

TEST(ChangeReport, SortsPairsOfTestUsesAfterPlainOnes) {
  ChangeWorld world;
  // Adds a module of kind test and leaves out the dependencies, at both ends alike, so the code
  // alone makes the difference. Its id cargo:at sorts before cargo:b, so an order by id alone
  // would put its pair first in the second half.
  world.before = Graph::new_({module(kA, "a"), module(kB, "b"), module("cargo:at", "t", Kind::test)}, {});
  world.after = world.before;
  View view;
  view.modules = {changed_module_view(kA, "a", Change::changed), changed_module_view(kB, "b", Change::changed),
                  changed_module_view("cargo:at", "t", Change::changed, Metrics{}, Metrics{}, Kind::test)};
  world.after_code = code({type(kA, "a/src/lib.rs", "A", 1), type(kB, "b/src/lib.rs", "B", 1),
                           type("cargo:at", "t/src/lib.rs", "T", 1, true)},
                          {},
                          {placed_edge("type:t/src/lib.rs#T", "type:a/src/lib.rs#A", "t/src/lib.rs", 1),
                           placed_edge("type:b/src/lib.rs#B", "type:a/src/lib.rs#A", "b/src/lib.rs", 1)});
  world.before_code = code({type(kA, "a/src/lib.rs", "A", 1), type(kB, "b/src/lib.rs", "B", 1)}, {},
                           {placed_edge("type:b/src/lib.rs#B", "type:a/src/lib.rs#A", "b/src/lib.rs", 1)});
  // b's use is there at both ends: only t's is added.
  auto report = change_report(view, CodeView{}, world.ends(), Json::object());
  const auto& uses = report["usesBetweenModules"];
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0]["from"], "t");
  // The use by the test type goes to byTests alone, so the plain count stays 0 and the list of
  // plain uses is empty, yet the pair is still reported.
  EXPECT_EQ(uses[0]["added"], 0);
  EXPECT_EQ(uses[0]["byTests"]["added"], 1);
  EXPECT_EQ(uses[0]["first"], Json::array());
  EXPECT_EQ(uses[0]["test"], true);

  // A removed plain use of b's sorts before the test module's pair.
  world.after_code = code({type(kA, "a/src/lib.rs", "A", 1), type(kB, "b/src/lib.rs", "B", 1),
                           type("cargo:at", "t/src/lib.rs", "T", 1, true)},
                          {}, {placed_edge("type:t/src/lib.rs#T", "type:a/src/lib.rs#A", "t/src/lib.rs", 1)});
  // Takes a copy, since the report is a temporary that is gone after this statement; a reference
  // to its element would dangle.
  auto both = change_report(view, CodeView{}, world.ends(), Json::object())["usesBetweenModules"];
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["from"], "b");
  EXPECT_EQ(both[0]["removed"], 1);
  // Taken from the before code, where b still used a.
  EXPECT_EQ(both[0]["usedBefore"], true);
  EXPECT_EQ(both[0]["first"][0]["change"], "removed");
  EXPECT_EQ(both[1]["from"], "t");
}

// With no module touched the lists by module are empty, but the counts still take in each finding.
TEST(ChangeReport, WithNothingTouchedListsNoModuleButCountsEveryFinding) {
  ChangeWorld world;
  View view;
  view.modules = {changed_module_view(kA, "a", Change::same), changed_module_view(kB, "b", Change::same)};
  view.findings = {finding(FindingKind::cycle, Status::kept, {kA, kB})};
  view.summary.new_findings = 2;
  CodeView judged;
  judged.findings = {finding(FindingKind::unused_dependency, Status::kept, {kA}, Place{"a/src/lib.rs", 2, {}})};
  judged.new_findings = 3;
  auto report = change_report(view, judged, world.ends(), Json::object());
  EXPECT_EQ(report["modules"], Json::array());
  EXPECT_EQ(report["betweenModules"]["thereBeforeOfTheModulesTouched"], Json::array());
  // The kept cycle is counted here although the list of touched modules' findings above leaves it
  // out.
  EXPECT_EQ(report["betweenModules"]["allByKind"], (Json{{"cycle", 1}}));
  EXPECT_EQ(report["inTheCode"]["thereBefore"],
            (Json{{"byKind", {{"unused-dependency", 1}}},
                  {"count", 1},
                  {"inCodeTheChangeTouches", 0},
                  {"ofTheModulesTouched", Json::array()}}));
  // 2 from the module view and 3 from the code view. These are the views' own counters, not a
  // count of the findings listed, which are both kept.
  EXPECT_EQ(report["summary"]["newFindings"], 5);
  // Pins the length of the whole note, so any edit to its text that changes the length must change
  // this number too.
  EXPECT_EQ(report["note"].get<std::string>().size(), 1874u);
  std::vector<std::string> keys;
  for (const auto& [key, _] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"betweenModules", "dependencies", "inTheCode", "modules", "note",
                                            "summary", "usesBetweenModules"}));
}

// b and a each have one type added, B1 and A2, and equal coupling; b comes first because of its
// new test type. The added c has no types block and so comes last, and d, which is the same at
// both ends, is neither listed nor part of the total.
TEST(ChangeReport, ListsTouchedModulesMostChangedFirstAndPagesThem) {
  Uses world;
  world.view.modules.push_back(changed_module_view("cargo:c", "c", Change::added, std::nullopt, Metrics{}));
  world.view.modules.push_back(changed_module_view("cargo:d", "d", Change::same));
  struct Case {
    Json args;
    Json expected;  // the module names, or the page
  };
  // A usable offset or limit turns the plain list into a page object, and a limit of 0 is usable
  // and gives an empty page. An offset of -1 or a limit of 1.5 is ignored, which leaves the plain
  // list. "All" is not "all", so it does not select the findings form.
  const std::vector<Case> cases{
      {Json::object(), {"b", "a", "c"}},
      {{{"limit", 1}}, {{"offset", 0}, {"shown", {"b"}}, {"total", 3}}},
      {{{"limit", 0}}, {{"offset", 0}, {"shown", Json::array()}, {"total", 3}}},
      {{{"offset", 2}, {"limit", 5}}, {{"offset", 2}, {"shown", {"c"}}, {"total", 3}}},
      {{{"offset", -1}, {"limit", 1.5}}, {"b", "a", "c"}},
      {{{"findings", "All"}}, {"b", "a", "c"}},
  };
  for (const auto& c : cases) {
    auto modules = change_report(world.view, CodeView{}, world.ends(), c.args)["modules"];
    auto names = [](const Json& list) {
      Json out = Json::array();
      for (const auto& one : list) out.push_back(one["name"]);
      return out;
    };
    // A page holds its modules under shown and a plain answer is the list itself; both are cut
    // down to names so that one comparison serves.
    if (modules.is_object()) modules["shown"] = names(modules["shown"]);
    else modules = names(modules);
    EXPECT_EQ(modules, c.expected) << c.args.dump();
  }
}

TEST(ChangeReport, ListsMadeOrEndedFindingsHeaviestFirst) {
  Uses world;
  // Given lightest first: the resolved cycle weighs high and must overtake the new unstable
  // dependency, which is medium. The kept cycle was there before, so it belongs in the other list.
  world.view.findings = {finding(FindingKind::unstable_dependency, Status::new_, {kB, kA}),
                         finding(FindingKind::cycle, Status::kept, {kA, kB}),
                         finding(FindingKind::cycle, Status::resolved, {kA, kB})};
  // The finding from b to a has no place of its own and takes this one, b/Cargo.toml:4.
  world.view.edges = {EdgeView{kB, kA, Change::added, false, true, Place{"b/Cargo.toml", 4, {}}, std::nullopt}};
  CodeView judged;
  // The new finding goes to madeOrEnded; the two kept ones differ only in module and file, one in
  // a file with changed code and one in a file without.
  judged.findings = {finding(FindingKind::wider_than_used, Status::new_, {kA}),
                     finding(FindingKind::unused_dependency, Status::kept, {kB}, Place{"b/src/lib.rs", 5, {}}),
                     finding(FindingKind::unused_dependency, Status::kept, {kA}, Place{"a/src/other.rs", 5, {}})};
  auto report = change_report(world.view, judged, world.ends(), Json::object());
  const auto& made = report["betweenModules"]["madeOrEnded"];
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]["status"], "resolved");
  EXPECT_EQ(made[1]["kind"], "unstable-dependency");
  EXPECT_EQ(made[1]["at"], "b/Cargo.toml:4");
  EXPECT_EQ(report["betweenModules"]["thereBeforeOfTheModulesTouched"].size(), 1u);
  EXPECT_EQ(report["inTheCode"]["madeOrEnded"].size(), 1u);
  const auto& before = report["inTheCode"]["thereBefore"];
  ASSERT_EQ(before["ofTheModulesTouched"].size(), 2u);
  // The change touched b's file, not a's other one.
  EXPECT_EQ(before["ofTheModulesTouched"][0]["inChangedCode"], true);
  // The list of touched paths is empty in this world, so the two code graphs alone decide this:
  // b/src/lib.rs gained B1, while a/src/other.rs appears in neither.
  EXPECT_EQ(before["ofTheModulesTouched"][1]["inChangedCode"], false);
  EXPECT_EQ(before["inCodeTheChangeTouches"], 1);
  // A dependency gives its place as an object with path and line, where a finding gives it as one
  // text.
  EXPECT_EQ(report["dependencies"], (Json{{{"from", "b"},
                                           {"to", "a"},
                                           {"change", "added"},
                                           {"cycle", false},
                                           {"unstable", true},
                                           {"at", {{"path", "b/Cargo.toml"}, {"line", 4}}}}}));
}

TEST(ChangeReport, FindingsFormSelectsByKindAndPlace) {
  ChangeWorld world;
  View view;
  // The second module lies below the first, while lib/corex merely starts with the same letters.
  view.modules = {changed_module_view("cargo:lib/core", "lib/core", Change::same),
                  changed_module_view("cargo:lib/core/inner", "lib/core/inner", Change::same),
                  changed_module_view("cargo:lib/corex", "lib/corex", Change::same)};
  // The last finding names no module, so it appears in the unfiltered list and in the one by kind,
  // but no place can select it.
  view.findings = {finding(FindingKind::unstable_dependency, Status::kept, {"cargo:lib/core/inner"}),
                   finding(FindingKind::cycle, Status::new_, {"cargo:lib/corex"}),
                   finding(FindingKind::cycle, Status::kept, {})};
  CodeView judged;
  judged.findings = {finding(FindingKind::wider_than_used, Status::new_, {"cargo:lib/core"}),
                     finding(FindingKind::cycle_through_code, Status::resolved, {"cargo:lib/core"})};
  struct Case {
    Json args;
    std::size_t total;
    std::vector<std::string> kinds;
  };
  // Findings of both views and of any status are merged, heaviest first, then filtered, then
  // paged. "/lib/core/" loses its outer slashes and takes in lib/core and lib/core/inner but not
  // lib/corex, giving 3. "core" is a module name and gives that module's 2. An unknown kind gives
  // an empty page, not an error. Offset 1 with limit 2 skips the first cycle, and the total stays
  // 5 because it is counted before paging.
  const std::vector<Case> cases{
      {{{"findings", "all"}}, 5, {"cycle", "cycle", "cycle-through-code", "unstable-dependency", "wider-than-used"}},
      {{{"findings", "all"}, {"kind", "cycle"}}, 2, {"cycle", "cycle"}},
      {{{"findings", "all"}, {"kind", "nothing"}}, 0, {}},
      {{{"findings", "all"}, {"at", "/lib/core/"}}, 3, {"cycle-through-code", "unstable-dependency", "wider-than-used"}},
      {{{"findings", "all"}, {"at", "core"}}, 2, {"cycle-through-code", "wider-than-used"}},
      {{{"findings", "all"}, {"offset", 1}, {"limit", 2}}, 5, {"cycle", "cycle-through-code"}},
  };
  for (const auto& c : cases) {
    auto report = change_report(view, judged, world.ends(), c.args);
    EXPECT_EQ(report["findings"]["total"], c.total) << c.args.dump();
    std::vector<std::string> kinds;
    for (const auto& one : report["findings"]["page"]) kinds.push_back(one["kind"]);
    EXPECT_EQ(kinds, c.kinds) << c.args.dump();
    // The findings form has this short note, in place of the long one of the full report,
    // whichever filter is set.
    EXPECT_EQ(report["note"],
              "kind: cycle, cycle-through-code, unstable-dependency, concrete-dependency, reaches-inside, "
              "wider-than-used, separate-part, against-layers; offset and limit page it.");
  }
}

}  // namespace
}  // namespace qv_client_core::architecture::tools
