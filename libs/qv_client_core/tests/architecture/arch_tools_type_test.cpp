// The type report: finding the type by id, name or name in any case, where it
// stands, its members, bases, subtypes, uses and users with test code left out
// and counted, the modules calling its members, the change at its end, and
// what reaches it.

#include "qv_client_core/architecture/arch_tools_type.hpp"

#include <gtest/gtest.h>

#include "arch_tools_world.hpp"

namespace qv_client_core::architecture::tools {
namespace {

using namespace testing;

// The ends are asked for on each call, so a test may change the world's code first and then ask
// about the changed state.
Answer ask_type(const World& world, Json args) { return type_report(world.view, world.ends(), args); }

// For cases that must succeed. ASSERT_TRUE needs a function returning void, so this uses
// EXPECT_TRUE and hands back a null value on an error, which lets the test go on to its own
// checks. The error text is read only when the expectation fails.
Json type_answer(const World& world, Json args) {
  auto got = ask_type(world, std::move(args));
  EXPECT_TRUE(got.has_value()) << got.error();
  return got ? *got : Json();
}

TEST(TypeReport, RefusesWithTheTextsOfEachFault) {
  struct Case {
    Json args;
    std::string error;
  };
  auto world = testing::world();
  // The end is read before the type is looked for. A type that is no string counts as not given.
  // Legacy exists only at the before end, so both its name and its id are unknown at after, the
  // default.
  for (const auto& [args, error] : std::vector<Case>{
           {{{"type", "Chart"}, {"end", "After"}}, "no end After; there are after and before"},
           {Json::object(), "give the type's name or id"},
           {{{"type", 7}}, "give the type's name or id"},
           {{{"type", "Nope"}}, "no type Nope; architecture_find finds types by part of their name"},
           {{{"type", "Legacy"}}, "no type Legacy; architecture_find finds types by part of their name"},
           // An id is looked up at the asked end only.
           {{{"type", legacy}}, "no type " + legacy + "; architecture_find finds types by part of their name"},
           {{{"type", "Chart"}, {"module", "zzz"}},
            "no module zzz; architecture_find finds modules, folders, files and types by name"},
       }) {
    auto got = ask_type(world, args);
    // Stops the test here, since reading the error of an answer that succeeded is not allowed.
    ASSERT_FALSE(got.has_value()) << args.dump();
    EXPECT_EQ(got.error(), error) << args.dump();
  }
}

TEST(TypeReport, FindsTheTypeByIdThenExactNameThenNameInAnyCase) {
  struct Case {
    Json args;
    std::string id;  // empty: the several-types answer
  };
  auto world = testing::world();
  // An id settles the question before the module is read, so even the unknown module zzz does no
  // harm, though it is refused together with a name. Plain and qualified names both match. "chart"
  // has an exact match in app; "CHART" has none and matches two types by case alone, so only a
  // module narrows it to one.
  for (const auto& [args, id] : std::vector<Case>{
           // An id is read whatever module is given.
           {{{"type", chart}, {"module", "app"}}, chart},
           {{{"type", chart}, {"module", "zzz"}}, chart},
           {{{"type", "shapes.Chart"}}, chart},
           // The exact name wins over the one differing in case.
           {{{"type", "chart"}}, "type:apps/app/src/plotting.rs#chart"},
           {{{"type", "SHAPES.CHART"}}, chart},
           {{{"type", "Node"}, {"module", "core"}}, "type:crates/core/src/node.rs#Node"},
           {{{"type", "CHART"}, {"module", "core"}}, chart},
           {{{"type", "Node"}}, ""},
           {{{"type", "CHART"}}, ""},
       }) {
    auto got = type_answer(world, args);
    // Several matches are a successful answer and not an error, so these rows check the count and
    // the advice in place of an id.
    if (id.empty()) {
      EXPECT_EQ(got["several"], 2) << args.dump();
      EXPECT_EQ(got["note"], "give one's id as type, or module");
    } else {
      EXPECT_EQ(got["id"], id) << args.dump();
    }
  }
}

TEST(TypeReport, SeveralTypesAreListedForTheAgentToChoose) {
  auto got = type_answer(world(), {{"type", "Node"}});
  // Each entry carries the id to ask with next. Both types match by their plain name, but the
  // qualified name is shown, which is why one reads "graph.Node".
  EXPECT_EQ(got, Json::parse(R"({"note": "give one's id as type, or module", "several": 2, "types": [
    {"file": "apps/app/src/node.rs", "id": "type:apps/app/src/node.rs#Node", "module": "app", "name": "Node"},
    {"file": "crates/core/src/node.rs", "id": "type:crates/core/src/node.rs#Node", "module": "core", "name": "graph.Node"}]})"));
}

TEST(TypeReport, TellsWhereTheTypeIsWhatItIsAndWhoUsesIt) {
  auto got = type_answer(world(), {{"type", "Chart"}});
  auto plot_line = Json::parse(R"({"id": "type:crates/core/src/plot.rs#Plot", "module": "core", "name": "Plot", "what": "struct"})");
  auto expected = Json{
      {"abstract", false},
      {"abstractMembers", {"plot"}},
      {"change", "changed"},
      {"end", "after"},
      {"extendedOrImplementedBy",
       {{{"at", {{"path", "crates/core/src/plot.rs"}, {"line", 3}}}, {"how", "inherits"}, {"type", plot_line}}}},
      {"extendsOrImplements",
       {{{"at", {{"path", "crates/core/src/lib.rs"}, {"line", 7}}},
         {"how", "implements"},
         {"type", {{"id", shape}, {"module", "core"}, {"name", "Shape"}, {"what", "interface"}}}}}},
      {"file", "crates/core/src/lib.rs"},
      {"findings", Json::array()},
      {"id", chart},
      {"line", 7},
      {"members", Json::parse(R"([
        {"abstract": false, "kind": "method", "line": 9, "name": "draw", "visibility": "public"},
        {"abstract": true, "kind": "method", "line": 10, "name": "plot", "visibility": "public"},
        {"abstract": false, "kind": "field", "line": 8, "name": "size", "visibility": "private"}])")},
      {"membersUsedByOtherModules", Json::parse(R"([{"byModule": ["app"], "member": "draw"}])")},
      {"module", "core"},
      {"moduleId", "cargo:core"},
      {"note",
       "Uses and users are those the code says, each with the first line saying it; how: field, signature (parameters "
       "or result), construct (made or called through), code (elsewhere). usedBy lists the other modules' users "
       "first; a test's code only with tests: true (testsLeftOut: how many lines to it). transitive: true adds what "
       "reaches it at any depth."},
      {"testsLeftOut", 1},
      {"type", "Chart"},
      {"usedBy",
       {{{"at", {{"path", "apps/app/src/main.rs"}, {"line", 2}}},
         {"by", {{"file", "apps/app/src/main.rs"}, {"module", "app"}}},
         {"how", {"code"}}},
        {{"at", {{"path", "apps/app/src/window.rs"}, {"line", 4}}},
         {"by", {{"id", window}, {"module", "app"}, {"name", "Window"}, {"what", "class"}}},
         {"how", {"field", "construct"}}}}},
      {"usedByOtherModules", {"app"}},
      {"uses", {{{"at", {{"path", "crates/core/src/lib.rs"}, {"line", 12}}}, {"how", {"field"}}, {"type", plot_line}}}},
      {"visibility", "public"},
      {"what", "struct"}};
  EXPECT_EQ(got, expected) << got.dump(1);
  EXPECT_EQ(got["note"].get<std::string>().size(), 346u);
}

TEST(TypeReport, OtherModulesUsersComeFirstAndAUserWithoutModuleCountsAmongThem) {
  auto world = testing::world();
  auto code = world.after_code;
  code.edges.push_back(edge("type:crates/core/src/lib.rs#Shape", plot, 20));
  // This file is not added to the code's files, so its edge starts at an id the graph does not
  // know.
  code.edges.push_back(edge("file:loose/x.rs", plot, 1));
  // Works on a copy of the code. Shape has to be in it, because erasing at the end position is not
  // allowed.
  code.types.erase(std::ranges::find(code.types, shape, &TypeNode::id));
  // The edges added above are out of order and not indexed yet; finish has to run before the
  // report reads them.
  world.after_code = finish(std::move(code));
  auto got = type_answer(world, {{"type", plot}});
  std::vector<Json> by;
  for (const auto& user : got["usedBy"]) by.push_back(user["by"]);
  // Shape is gone from the code, so its edge's source has no module either.
  ASSERT_EQ(by.size(), 3u) << got.dump(1);
  // The two users without a module come before Chart, which shares Plot's module core. They count
  // as foreign for the order only: usedByOtherModules stays empty, since there is no module to
  // name.
  EXPECT_EQ(by[0], Json::parse(R"({"file": null, "module": null})"));
  EXPECT_EQ(by[2]["id"], chart);
  EXPECT_EQ(got["usedByOtherModules"], Json::array());
}

TEST(TypeReport, TestCodeCountsOnlyWithTestsOrForATestType) {
  auto world = testing::world();
  // With tests asked for, the same edge moves from testsLeftOut into the lists: ChartTest becomes
  // the third user, its module joins the others, and its call of plot appears among the member
  // uses.
  auto with_tests = type_answer(world, {{"type", "Chart"}, {"tests", true}});
  EXPECT_EQ(with_tests["testsLeftOut"], 0);
  EXPECT_EQ(with_tests["usedBy"].size(), 3u);
  EXPECT_EQ(with_tests["usedBy"][2]["by"]["name"], "ChartTest");
  EXPECT_EQ(with_tests["usedByOtherModules"], Json({"app", "tests"}));
  EXPECT_EQ(with_tests["membersUsedByOtherModules"],
            Json::parse(R"([{"byModule": ["app"], "member": "draw"}, {"byModule": ["tests"], "member": "plot"}])"));

  // The type asked about is test code itself, so its test users are shown without tests: true and
  // nothing is left out.
  auto test_type = type_answer(world, {{"type", "ChartTest"}});
  EXPECT_EQ(test_type["testsLeftOut"], 0);
  EXPECT_EQ(test_type["usedBy"].size(), 1u);
  EXPECT_EQ(test_type["usedBy"][0]["by"]["file"], "crates/core/tests/helpers.rs");
  EXPECT_EQ(test_type["uses"][0]["type"]["id"], chart);

  // Left-out edges of both directions are counted.
  auto code = world.after_code;
  // An edge from Chart to the test type, against the direction of the existing one. One line to
  // test code on each side gives 2.
  code.edges.push_back(edge(chart, chart_test, 30));
  world.after_code = finish(std::move(code));
  EXPECT_EQ(type_answer(world, {{"type", "Chart"}})["testsLeftOut"], 2);
}

TEST(TypeReport, TheChangeComparesWithTheOtherEnd) {
  struct Case {
    Json args;
    std::string change;
  };
  auto world = testing::world();
  // The change is told from before to after whichever end is asked: Chart is "changed" from both
  // sides, and Legacy is "removed" when seen from the only end that has it. An end that is no
  // string is read as after.
  for (const auto& [args, change] : std::vector<Case>{
           {{{"type", "Chart"}}, "changed"},
           {{{"type", "Shape"}}, "same"},
           {{{"type", "Window"}}, "added"},
           {{{"type", "Legacy"}, {"end", "before"}}, "removed"},
           {{{"type", legacy}, {"end", "before"}}, "removed"},
           {{{"type", "Chart"}, {"end", "before"}}, "changed"},
           {{{"type", "Shape"}, {"end", 3}}, "same"},
       }) {
    EXPECT_EQ(type_answer(world, args)["change"], change) << args.dump();
  }
  EXPECT_EQ(type_answer(world, {{"type", "Legacy"}, {"end", "before"}})["end"], "before");
}

TEST(TypeReport, ListsTheFindingsAboutTheType) {
  auto world = testing::world();
  // A finding belongs to a type by its nodes, not its modules: all three name cargo:core, but the
  // second has only Shape as a node and is left out. One that is already resolved is still listed,
  // and the given order is kept.
  world.view.findings = {
      {.modules = {"cargo:core"}, .message = "about Chart", .nodes = {shape, chart}},
      {.modules = {"cargo:core"}, .message = "about Shape", .nodes = {shape}},
      {.status = qv_arch::graph::Status::resolved, .modules = {"cargo:core"}, .message = "once", .nodes = {chart}},
  };
  auto findings = type_answer(world, {{"type", "Chart"}})["findings"];
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0], qv_arch::graph::view::to_value(world.view.findings[0]));
  EXPECT_EQ(findings[1]["message"], "once");
}

TEST(TypeReport, BriefAndMembersLeaveOutTheLongParts) {
  auto world = testing::world();
  // brief turns the long lists into counts and drops the members, but extendsOrImplements stays
  // whole. In reach the counts remain and the shown entries go.
  auto brief = type_answer(world, {{"type", "Chart"}, {"brief", true}, {"transitive", true}});
  EXPECT_FALSE(brief.contains("members"));
  EXPECT_EQ(brief["uses"], Json::parse(R"({"count": 1})"));
  EXPECT_EQ(brief["usedBy"], Json::parse(R"({"count": 2})"));
  EXPECT_EQ(brief["extendedOrImplementedBy"], Json::parse(R"({"count": 1})"));
  EXPECT_EQ(brief["extendsOrImplements"].size(), 1u);
  EXPECT_FALSE(brief["reach"]["usesIt"].contains("first"));
  EXPECT_FALSE(brief["reach"]["extendsIt"].contains("first"));
  EXPECT_EQ(brief["reach"]["usesIt"]["count"], 3);

  auto no_members = type_answer(world, {{"type", "Chart"}, {"members", false}});
  EXPECT_FALSE(no_members.contains("members"));
  EXPECT_TRUE(no_members["usedBy"].is_array());
  // Only real booleans count as switches: 0 does not turn the members off and "yes" does not turn
  // brief on.
  EXPECT_TRUE(type_answer(world, {{"type", "Chart"}, {"members", 0}, {"brief", "yes"}}).contains("members"));
  EXPECT_FALSE(type_answer(world, {{"type", "Chart"}}).contains("reach"));

  // A count is the whole number of a cut list, not the 40 it shows.
  auto code = world.after_code;
  // The files are added along with their edges so that each user is a known file of app. With
  // main.rs and Window the users come to 45 + 2 = 47.
  for (int at = 0; at < 45; ++at) code.files.push_back(file_in("app", "apps/app/src/u" + std::to_string(at) + ".rs"));
  for (int at = 0; at < 45; ++at) code.edges.push_back(edge("file:apps/app/src/u" + std::to_string(at) + ".rs", chart, 1));
  world.after_code = finish(std::move(code));
  EXPECT_EQ(type_answer(world, {{"type", "Chart"}})["usedBy"]["total"], 47);
  EXPECT_EQ(type_answer(world, {{"type", "Chart"}})["usedBy"]["first"].size(), 40u);
  EXPECT_EQ(type_answer(world, {{"type", "Chart"}, {"brief", true}})["usedBy"], Json::parse(R"({"count": 47})"));
}

TEST(TypeReport, TransitiveReachWalksAsDeepAsAsked) {
  struct Case {
    Json depth;
    bool tests;
    int uses_it;
  };
  auto world = testing::world();
  // Chart is reached by main.rs and Window, Window by Frame; Plot extends it;
  // ChartTest and, through it, helpers.rs are test code.
  for (const auto& [depth, tests, uses_it] : std::vector<Case>{
           {nullptr, false, 3},
           {0, false, 2},
           {1, false, 2},
           {40, false, 3},
           {-1, false, 3},
           {1.5, false, 3},
           {nullptr, true, 5},
       }) {
    Json args = {{"type", "Chart"}, {"transitive", true}, {"tests", tests}};
    // For a null row the key is left out altogether, so it checks a missing depth and not one
    // given as null.
    if (!depth.is_null()) args["depth"] = depth;
    auto reach = type_answer(world, args)["reach"];
    EXPECT_EQ(reach["usesIt"]["count"], uses_it) << args.dump();
    // The one subtype is a direct one and no test, so neither the depth nor the tests switch
    // changes this count.
    EXPECT_EQ(reach["extendsIt"]["count"], 1) << args.dump();
  }
  // The walk leaves test code out for a test type too.
  auto reach = type_answer(world, {{"type", "ChartTest"}, {"transitive", true}})["reach"];
  // helpers.rs uses ChartTest and is listed in its usedBy, but the walk needs tests: true to count
  // it.
  EXPECT_EQ(reach["usesIt"]["count"], 0);
}

}  // namespace
}  // namespace qv_client_core::architecture::tools
