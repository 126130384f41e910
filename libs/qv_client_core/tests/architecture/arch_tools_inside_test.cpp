/*
 * Checks inside_report, which turns a view of one module's types, their uses and its findings into
 * the JSON answer on what a change did there. Small builders make nodes, edges and findings by
 * hand, and each test hands such a view to inside_report together with the filters as JSON. Edges
 * and findings refer to nodes by id, so the ids within a view have to agree for names to be
 * resolved. Every test builds its own view, so no state passes between them.
 */
#include "qv_client_core/architecture/arch_tools_inside.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_client_core::architecture::tools {
namespace {

using qv_arch::Change;
using qv_arch::EdgeView;
using qv_arch::Finding;
using qv_arch::FindingKind;
using qv_arch::Status;
using qv_arch::code::MemberKind;
using qv_arch::code::Visibility;
using qv_arch::code::inside::MemberView;
using qv_arch::code::inside::NodeCode;
using qv_arch::code::resolve::EdgeKind;
using qv_arch::graph::Kind;
using qv_arch::graph::Place;

ModuleView type(std::string id, std::string name, Change change, std::vector<MemberView> members = {},
                Kind kind = Kind::library) {
  ModuleView node;
  node.id = std::move(id);
  node.name = std::move(name);
  node.change = change;
  node.kind = kind;
  NodeCode code;
  code.word = "class";
  code.file = "src/" + node.name + ".rs";
  code.line = 3;
  code.members = std::move(members);
  node.code = std::move(code);
  return node;
}

// A node without code. Its change stays at the default, so a test that wants it listed must set
// it.
ModuleView outside(std::string id, std::string name) {
  ModuleView node;
  node.id = std::move(id);
  node.name = std::move(name);
  return node;
}

EdgeView edge_view(std::string from, std::string to, Change change, std::optional<Place> at = {}) {
  EdgeView e;
  e.from = std::move(from);
  e.to = std::move(to);
  e.change = change;
  e.kind = EdgeKind::uses;
  e.at = std::move(at);
  return e;
}

Finding finding(Status status, std::vector<std::string> nodes, std::string message = "m") {
  Finding f;
  f.kind = FindingKind::wider_than_used;
  f.status = status;
  f.message = std::move(message);
  f.nodes = std::move(nodes);
  return f;
}

// A module with a changed type, an added one, a same one, a test type and a
// use of another module.
View module_inside() {
  View view;
  view.modules = {
      type("type:a", "Anchor", Change::changed,
           {{"moor", MemberKind::method, Visibility::public_, false, Change::added},
            {"slip", MemberKind::method, Visibility::private_, false, Change::removed},
            {"keep", MemberKind::field, Visibility::public_, false, Change::same}}),
      type("type:b", "Buoy", Change::added),
      type("type:c", "Chart", Change::same),
      type("type:t", "AnchorTest", Change::added, {}, Kind::test),
      outside("module:cargo:tide", "tide"),
  };
  view.edges = {
      edge_view("type:a", "module:cargo:tide", Change::added, Place{"src/Anchor.rs", 7, {}}),
      edge_view("type:b", "type:c", Change::same),
      edge_view("type:t", "type:a", Change::added, Place{"tests/a.rs", {}, {}}),
  };
  return view;
}

TEST(InsideReport, ListsWhatTheChangeDoesWithItsMembersAndUses) {
  // keep is left out of Anchor's members because it is the same. slip was removed but is private,
  // so publicRemoved stays empty. Chart is unchanged and AnchorTest is a test, so neither is
  // listed, nor are the edges that are unchanged or start at the test. The remaining edge shows
  // names in place of ids.
  const Json answer = inside_report(module_inside(), Json::object());
  const Json expected_nodes = Json::parse(R"([
    {"change":"changed","file":"src/Anchor.rs","id":"type:a","line":3,"name":"Anchor",
     "members":[{"change":"added","kind":"method","name":"moor","visibility":"public"},
                {"change":"removed","kind":"method","name":"slip","visibility":"private"}],
     "publicAdded":["moor"],"publicRemoved":[],"what":"class"},
    {"change":"added","file":"src/Buoy.rs","id":"type:b","line":3,"name":"Buoy","members":[],
     "publicAdded":[],"publicRemoved":[],"what":"class"}])");
  EXPECT_EQ(answer["nodes"], expected_nodes);
  EXPECT_EQ(answer["edges"], Json::parse(R"([{"at":"src/Anchor.rs:7","change":"added","from":"Anchor",
    "kind":"uses","to":"tide"}])"));
  EXPECT_EQ(answer["unchanged"], false);
  // Pins the length of the note, so an edit that changes its size has to change this number.
  EXPECT_EQ(answer["note"].get<std::string>().size(), 599U);
  // Position 1 is just behind the opening brace, so edges is the first key in the written answer.
  EXPECT_EQ(answer.dump().find("\"edges\""), 1U);
}

TEST(InsideReport, ReadsItsFiltersAsTheyAreGiven) {
  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> nodes;  // ids listed
    std::size_t edges;
  };
  // A number does not count as tests being true, and change is compared with its case. With offset
  // 1 the skip is applied to each list by itself: Anchor goes from the nodes and Buoy stays, while
  // the single edge goes and leaves none.
  const std::vector<Case> cases{
      {"tests keeps test nodes and their edges", {{"tests", true}}, {"type:a", "type:b", "type:t"}, 2},
      {"a number as tests reads false", {{"tests", 1}}, {"type:a", "type:b"}, 1},
      {"change keeps that change only", {{"change", "added"}}, {"type:b"}, 1},
      {"a change naming nothing keeps none", {{"change", "Added"}}, {}, 0},
      {"same keeps no edge and no unnamed node", {{"change", "same"}}, {}, 0},
      {"offset skips nodes and edges apart", {{"offset", 1}}, {"type:b"}, 0},
      {"a negative offset reads 0", {{"offset", -1}}, {"type:a", "type:b"}, 1},
  };
  for (const auto& c : cases) {
    const Json answer = inside_report(module_inside(), c.args);
    std::vector<std::string> ids;
    for (const auto& node : answer["nodes"]) ids.push_back(node["id"]);
    EXPECT_EQ(ids, c.nodes) << c.name;
    EXPECT_EQ(answer["edges"].size(), c.edges) << c.name;
  }
}

TEST(InsideReport, ListsASameTypeOnlyForFindingsMadeOrEnded) {
  struct Case {
    Status status;
    bool listed;
  };
  // A finding made or ended by the change brings its unchanged type into the list and makes
  // unchanged false. One that was kept is only counted under thereBefore.
  for (const auto& c : {Case{Status::new_, true}, Case{Status::resolved, true}, Case{Status::kept, false}}) {
    View view;
    view.modules = {type("type:c", "Chart", Change::same)};
    view.findings = {finding(c.status, {"type:c"})};
    const Json answer = inside_report(view, Json::object());
    EXPECT_EQ(answer["nodes"].size(), c.listed ? 1U : 0U);
    EXPECT_EQ(answer["unchanged"], !c.listed);
    EXPECT_EQ(answer["findings"]["madeOrEnded"].size(), c.listed ? 1U : 0U);
    EXPECT_EQ(answer["findings"]["thereBefore"]["count"], c.listed ? 0 : 1);
  }
  View view;
  view.modules = {type("type:c", "Chart", Change::same)};
  view.findings = {finding(Status::new_, {"type:c"})};
  // Asking for the change same gives Chart here because a new finding names it; without such a
  // finding that filter lists no node.
  EXPECT_EQ(inside_report(view, {{"change", "same"}})["nodes"].size(), 1U);
}

TEST(InsideReport, AnUntouchedModuleIsUnchangedButShowsItsFindings) {
  View view;
  view.modules = {type("type:c", "Chart", Change::same)};
  view.edges = {edge_view("type:c", "type:c", Change::same)};
  view.findings = {finding(Status::kept, {}, "old")};
  view.findings[0].at = Place{"src/Chart.rs", 2, {}};
  const Json answer = inside_report(view, Json::object());
  EXPECT_EQ(answer["nodes"], Json::array());
  EXPECT_EQ(answer["edges"], Json::array());
  EXPECT_TRUE(answer["unchanged"]);
  EXPECT_EQ(answer["findings"]["thereBefore"],
            Json::parse(R"({"count":1,"list":[{"at":{"line":2,"path":"src/Chart.rs"},"kind":"wider-than-used",
              "message":"old"}]})"));
  // An empty page after a skip does not prove that nothing changed, so with an offset unchanged is
  // false even for this untouched view.
  EXPECT_FALSE(inside_report(view, {{"offset", 5}})["unchanged"]);
}

TEST(InsideReport, MarksAChangedTypeWhoseMembersStayedAsItsCodeOnly) {
  View view;
  view.modules = {type("type:a", "Anchor", Change::changed,
                       {{"keep", MemberKind::field, Visibility::public_, false, Change::same}}),
                  type("type:b", "Buoy", Change::changed,
                       {{"drop", MemberKind::field, Visibility::internal, false, Change::removed}}),
                  type("type:n", "Net", Change::added)};
  // The key only is set where the type is changed but its members are all the same. Buoy lost a
  // member, so the key is absent, and as drop is internal it does not show in publicRemoved. Net
  // has no members to compare but was added, so the key is absent there too.
  const Json nodes = inside_report(view, Json::object())["nodes"];
  EXPECT_EQ(nodes[0]["only"], "the code inside it: its members' names, kinds and visibility are as they were");
  EXPECT_EQ(nodes[0]["members"], Json::array());
  EXPECT_FALSE(nodes[1].contains("only"));
  EXPECT_EQ(nodes[1]["publicRemoved"], Json::array());
  EXPECT_FALSE(nodes[2].contains("only"));
}

TEST(InsideReport, NodesWithoutCodeAndEdgesWithoutLinesOrPlaces) {
  View view;
  view.modules = {outside("module:cargo:tide", "tide")};
  view.modules[0].change = Change::added;
  view.edges = {edge_view("type:x", "module:cargo:tide", Change::removed, Place{"src/x.rs", {}, {}}),
                edge_view("type:x", "type:y", Change::added)};
  view.edges[1].kind.reset();
  const Json answer = inside_report(view, Json::object());
  EXPECT_EQ(answer["nodes"], Json::parse(R"([{"change":"added","file":null,"id":"module:cargo:tide","line":null,
    "members":[],"name":"tide","publicAdded":[],"publicRemoved":[],"what":null}])"));
  EXPECT_EQ(answer["edges"][0]["at"], "src/x.rs:1");
  EXPECT_EQ(answer["edges"][0]["from"], "type:x");
  EXPECT_EQ(answer["edges"][1]["at"], nullptr);
  EXPECT_EQ(answer["edges"][1]["kind"], nullptr);
}

TEST(InsideReport, CutsLongListsAfterTheSkip) {
  View view;
  for (int i = 0; i < 5; ++i) view.modules.push_back(type("type:" + std::to_string(i), "T", Change::added));
  for (int i = 0; i < 22; ++i) view.findings.push_back(finding(Status::kept, {}));
  // The skip comes before the count: five types less one give a total of 4, of which the limit
  // shows 3. A limit of 4 fits them all and brings back the plain array. The findings follow
  // neither offset nor limit; their list is cut at 20 of 22.
  const Json answer = inside_report(view, {{"offset", 1}, {"limit", 3}});
  EXPECT_EQ(answer["nodes"]["total"], 4);
  EXPECT_EQ(answer["nodes"]["first"].size(), 3U);
  EXPECT_EQ(answer["nodes"]["first"][0]["id"], "type:1");
  EXPECT_EQ(inside_report(view, {{"offset", 1}, {"limit", 4}})["nodes"].size(), 4U);
  const Json before = answer["findings"]["thereBefore"];
  EXPECT_EQ(before["count"], 22);
  EXPECT_EQ(before["list"]["total"], 22);
  EXPECT_EQ(before["list"]["first"].size(), 20U);
}

}  // namespace
}  // namespace qv_client_core::architecture::tools
