// The find tool: ranking a name against a query, the entry of each sort of
// thing found, the order and cut of the answer, the narrowing by kind and
// module, and the look at the other end and at shorter names when nothing
// matches.

#include "qv_client_core/architecture/arch_tools_find.hpp"

#include <gtest/gtest.h>

#include "arch_tools_world.hpp"

namespace qv_client_core::architecture::tools {
namespace {

using namespace testing;

// Compared whole with the answer, so a change to the tool's wording must be made here too. The
// answers below carry it when something was found or when no further look gave anything; those
// with foundThere or closest carry nothingNamed instead.
constexpr std::string_view note =
    "Give a module's or folder's `at` to architecture_map, a file's too; a type's or a member's `type` to "
    "architecture_type. kind (module, folder, file, type, class, interface, ..., member) and module narrow it.";

Answer ask_find(const World& world, Json args) { return find_report(world.view, world.ends(), args); }

// Uses EXPECT and not ASSERT, as ASSERT returns without a value and cannot stand in a function
// that returns Json. The error text is evaluated only when the check fails, which matters because
// an expected that holds a value has no error to read.
Json find_answer(const World& world, Json args) {
  auto got = ask_find(world, std::move(args));
  EXPECT_TRUE(got.has_value()) << got.error();
  return got ? *got : Json();
}

// Each entry found as "what:name".
std::vector<std::string> found(const Json& list) {
  std::vector<std::string> all;
  for (const auto& entry : list) all.push_back(entry["what"].get<std::string>() + ":" + entry["name"].get<std::string>());
  return all;
}

// Rank 0 is the whole name, 1 its start, 2 a place further in, and no rank means no match. Case is
// folded beyond ASCII, so ärger equals ÄRGER, but letters are not expanded, so straße does not
// equal STRASSE. Char is shorter than the query chart and cannot hold it.
TEST(FindSearch, RanksExactThenStartThenAnywhere) {
  struct Case {
    std::string_view query;
    std::string_view name;
    std::optional<std::uint64_t> rank;
  };
  for (const auto& [query, name, rank] : std::vector<Case>{
           {"chart", "Chart", 0},
           {"chart", "charts.rs", 1},
           {"chart", "BarChart", 2},
           {"chart", "Char", std::nullopt},
           {"straße", "STRASSE", std::nullopt},
           {"ärger", "ÄRGER", 0},
       }) {
    EXPECT_EQ(Search::rank(query, name), rank) << query << " " << name;
  }
}

// A hit's rank is the text rank plus an offset for its sort: 0 for modules and types, 1 for
// folders and files, 2 for members. So an exactly named member, 0 + 2, ranks level with a file
// whose name only starts with the query, 1 + 1.
TEST(FindSearch, EachPieceAddsItsOffsetAndBuildsItsEntry) {
  View view;
  view.modules = {module_view("Chart", "libs/chart"), module_view("harbour", "apps/harbour", Kind::app),
                  module_view("top", "")};
  auto module = find_hits::module_hit("chart", view.modules[0]);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->rank, 0u);
  EXPECT_EQ(module->entry, Json::parse(R"({"at": "cargo:Chart", "dir": "libs/chart", "kind": "library",
                                           "name": "Chart", "what": "module"})"));

  // The entry's at is the module's name followed by the path with the module's folder cut off,
  // while name keeps the full path.
  auto file = find_hits::file_hit("chart", view, "libs/chart/src/charts.rs", "cargo:Chart");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->rank, 2u);
  EXPECT_EQ(file->entry, Json::parse(R"({"at": "Chart/src/charts.rs", "module": "Chart",
                                         "name": "libs/chart/src/charts.rs", "what": "file"})"));
  struct Case {
    std::string_view path;
    std::string_view module;
    std::string at;
  };
  // The module's folder is cut only where a whole folder name ends: harbour lives in apps/harbour,
  // so apps/harbourside/main.rs keeps its full path after the name. A module with an empty folder
  // has nothing to cut, and an id the view does not hold stands in for the name.
  for (const auto& [path, id, at] : std::vector<Case>{
           {"apps/harbour/main.rs", "cargo:harbour", "harbour/main.rs"},
           {"apps/harbourside/main.rs", "cargo:harbour", "harbour/apps/harbourside/main.rs"},
           {"src/main.rs", "cargo:top", "top/src/main.rs"},
           {"x/main.rs", "cargo:ghost", "cargo:ghost/x/main.rs"},
       }) {
    auto hit = find_hits::file_hit("main", view, path, id);
    ASSERT_TRUE(hit) << path;
    EXPECT_EQ(hit->entry["at"], at) << path;
  }
  // Only the last piece of the path is matched, so a query that names a folder above the file
  // finds no file.
  EXPECT_FALSE(find_hits::file_hit("apps", view, "apps/harbour/main.rs", "cargo:harbour"));

  auto folder = find_hits::folder_hit("chart", "libs/chart");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->rank, 1u);
  EXPECT_EQ(folder->entry, Json::parse(R"({"at": "libs/chart", "name": "libs/chart", "what": "folder"})"));
  EXPECT_EQ(find_hits::folder_hit("libs", "libs")->rank, 1u);

  auto world = testing::world();
  const auto& chart_type = *world.after_code.node(chart);
  // The type is ranked by its short name: chart equals Chart and gives 0, though the entry shows
  // the qualified shapes.Chart.
  auto type = find_hits::type_hit("chart", world.view, chart_type);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->rank, 0u);
  EXPECT_EQ(type->entry, Json({{"file", "crates/core/src/lib.rs"}, {"line", 7}, {"module", "core"},
                               {"name", "shapes.Chart"}, {"type", chart}, {"what", "struct"}}));
  auto member = find_hits::member_hit("draw", world.view, chart_type, chart_type.members[0]);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->rank, 2u);
  EXPECT_EQ(member->entry, Json({{"file", "crates/core/src/lib.rs"}, {"kind", "method"}, {"line", 9},
                                 {"module", "core"}, {"name", "shapes.Chart.draw"}, {"type", chart}, {"what", "member"}}));
}

TEST(FindReport, RefusesWithTheTextsOfEachFault) {
  struct Case {
    Json args;
    std::string error;
  };
  auto world = testing::world();
  // A name that is absent, not text, empty or only white space gets the same text. The end is
  // compared with its case, so After is refused.
  for (const auto& [args, error] : std::vector<Case>{
           {Json::object(), "give a name, or part of one"},
           {{{"name", 3}}, "give a name, or part of one"},
           {{{"name", ""}}, "give a name, or part of one"},
           {{{"name", " \t\n "}}, "give a name, or part of one"},
           {{{"name", "chart"}, {"end", "After"}}, "no end After; there are after and before"},
           {{{"name", "chart"}, {"module", "nope"}},
            "no module nope; architecture_find finds modules, folders, files and types by name"},
       }) {
    auto got = ask_find(world, args);
    ASSERT_FALSE(got.has_value()) << args.dump();
    EXPECT_EQ(got.error(), error) << args.dump();
  }
}

TEST(FindReport, ListsTheBestMatchesFirstAndNarrowsByKindAndModule) {
  struct Case {
    Json args;
    std::vector<std::string> found;
  };
  auto world = testing::world();
  // kind is read without regard to case, and type takes in classes and structs alike. method finds
  // nothing, because members answer only to the kind member. A kind that is not text, such as 4,
  // narrows nothing.
  for (const auto& [args, expected] : std::vector<Case>{
           // Exact names first; among equal ranks modules, folders, types, files, members.
           {{{"name", "app"}}, {"module:app", "folder:apps/app", "folder:apps"}},
           {{{"name", "Core"}}, {"module:core", "folder:crates/core"}},
           {{{"name", "chart"}},
            {"class:chart", "struct:shapes.Chart", "struct:ChartTest", "file:crates/core/tests/chart.rs"}},
           {{{"name", "node"}}, {"struct:Node", "struct:graph.Node", "file:apps/app/src/node.rs", "file:crates/core/src/node.rs"}},
           {{{"name", "si"}}, {"member:shapes.Chart.size"}},
           {{{"name", "chart"}, {"kind", "Class"}}, {"class:chart"}},
           {{{"name", "chart"}, {"kind", "type"}}, {"class:chart", "struct:shapes.Chart", "struct:ChartTest"}},
           {{{"name", "chart"}, {"kind", "file"}}, {"file:crates/core/tests/chart.rs"}},
           {{{"name", "chart"}, {"kind", "module"}}, {}},
           {{{"name", "core"}, {"kind", "folder"}}, {"folder:crates/core"}},
           {{{"name", "draw"}, {"kind", "member"}}, {"member:shapes.Chart.draw"}},
           {{{"name", "draw"}, {"kind", "method"}}, {}},
           {{{"name", "chart"}, {"kind", 4}}, {"class:chart", "struct:shapes.Chart", "struct:ChartTest",
                                              "file:crates/core/tests/chart.rs"}},
           // With a module, no modules and no folders.
           {{{"name", "node"}, {"module", "core"}}, {"struct:graph.Node", "file:crates/core/src/node.rs"}},
           {{{"name", "core"}, {"module", "core"}}, {}},
           {{{"name", "chart"}, {"module", "tests"}}, {"struct:ChartTest", "file:crates/core/tests/chart.rs"}},
       }) {
    auto got = find_answer(world, args);
    EXPECT_EQ(found(got["found"]), expected) << args.dump();
  }
  auto got = find_answer(world, {{"name", "node"}, {"module", "core"}});
  EXPECT_EQ(got["found"][0]["type"], "type:crates/core/src/node.rs#Node");
  EXPECT_EQ(got["end"], "after");
  EXPECT_EQ(got["note"], note);
}

TEST(FindReport, CutsTheListAtForty) {
  for (int count : {40, 41}) {
    World world;
    for (int at = 0; at < count; ++at) world.view.modules.push_back(module_view("m" + std::to_string(100 + at), ""));
    // A module counts as found at an end only if that end's graph holds it, so the graph is built
    // from the view's own modules.
    world.after = graph_of(world.view.modules);
    auto got = find_answer(world, {{"name", "m"}});
    // Forty entries still fit and come as a plain array. With one more the value turns into an
    // object, total giving the full count of 41 and first the leading 40, so a reader must handle
    // both shapes.
    if (count == 40) {
      EXPECT_TRUE(got["found"].is_array());
      EXPECT_EQ(got["found"].size(), 40u);
    } else {
      EXPECT_EQ(got["found"]["total"], 41);
      EXPECT_EQ(got["found"]["first"].size(), 40u);
    }
  }
}

TEST(FindReport, AModuleOnlyTheOtherEndHoldsIsNotFoundHere) {
  // Only the before graph is filled, so at the default end, after, the module does not count even
  // though the view lists it.
  World world;
  world.view.modules = {module_view("gone", "gone")};
  world.before = graph_of(world.view.modules);
  auto got = find_answer(world, {{"name", "gone"}, {"kind", "module"}});
  EXPECT_EQ(got["found"], Json::array());
  EXPECT_EQ(got["thereAtTheOtherEnd"], "before");
  EXPECT_EQ(found(got["foundThere"]), std::vector<std::string>{"module:gone"});
}

TEST(FindReport, WhenNothingMatchesLooksAtTheOtherEndThenAtShorterNames) {
  struct Case {
    Json args;
    Json answer;
  };
  auto world = testing::world();
  auto legacy_entry = Json({{"file", "crates/core/src/old.rs"}, {"line", 1}, {"module", "core"}, {"name", "Legacy"},
                            {"type", legacy}, {"what", "struct"}});
  // The expected closest lists are taken from the tool's own answer for chart, so these cases
  // check which shorter name is settled on and not the entries again.
  auto chart_found = find_answer(world, {{"name", "chart"}})["found"];
  auto nothing = Json({{"end", "after"}, {"found", Json::array()}, {"note", note}});
  // closest set to false turns off both further looks, which is why legacy then gives nothing
  // although the before end has Legacy; a value that is not a boolean, such as the text no, leaves
  // them on. Chartzzz is shortened until Chart matches, at five characters and above its floor of
  // four. Chartzzzzzzz stops at Chartz, its floor of six, and so never reaches Chart.
  for (const auto& [args, expected] : std::vector<Case>{
           {{{"name", "LEGACY"}},
            {{"end", "after"},
             {"found", Json::array()},
             {"foundThere", {legacy_entry}},
             {"nothingNamed", "LEGACY"},
             {"thereAtTheOtherEnd", "before"}}},
           {{{"name", "Chart"}, {"end", "before"}},
            {{"end", "before"},
             {"found", {{{"file", "crates/core/src/lib.rs"}, {"line", 7}, {"module", "core"}, {"name", "shapes.Chart"},
                         {"type", chart}, {"what", "struct"}}}},
             {"note", note}}},
           {{{"name", "Window"}, {"end", "before"}},
            {{"end", "before"},
             {"found", Json::array()},
             {"foundThere", {{{"file", "apps/app/src/window.rs"}, {"line", 1}, {"module", "app"}, {"name", "Window"},
                              {"type", window}, {"what", "class"}},
                             {{"at", "app/src/window.rs"}, {"module", "app"}, {"name", "apps/app/src/window.rs"},
                              {"what", "file"}}}},
             {"nothingNamed", "Window"},
             {"thereAtTheOtherEnd", "after"}}},
           {{{"name", "legacy"}, {"closest", false}}, nothing},
           // Eight characters try the prefixes down to four, twelve down to six.
           {{{"name", "Chartzzz"}},
            {{"closest", chart_found}, {"end", "after"}, {"found", Json::array()}, {"nothingNamed", "Chartzzz"}}},
           {{{"name", "Chartzzzz"}, {"closest", "no"}},
            {{"closest", chart_found}, {"end", "after"}, {"found", Json::array()}, {"nothingNamed", "Chartzzzz"}}},
           {{{"name", "Chartzzzzzzz"}}, nothing},
           // Below four characters no shorter name is tried.
           {{{"name", "zzz"}}, Json({{"end", "after"}, {"found", Json::array()}, {"note", note}})},
           {{{"name", "dra"}, {"kind", "file"}}, nothing},
           {{{"name", "drawx"}, {"kind", "member"}},
            {{"closest", {find_answer(world, {{"name", "draw"}})["found"][0]}},
             {"end", "after"},
             {"found", Json::array()},
             {"nothingNamed", "drawx"}}},
           // Prefixes of white space name nothing; the search does not fail on them.
           {{{"name", "    q"}}, nothing},
       }) {
    EXPECT_EQ(find_answer(world, args), expected) << args.dump();
  }
}

}  // namespace
}  // namespace qv_client_core::architecture::tools
