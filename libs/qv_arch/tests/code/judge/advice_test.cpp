/*
 * Checks what found reports for one user type of app and the types of lib it touches, and how
 * advice_findings compares two such results. The tables start each case from a scene built anew,
 * make one small change to it, pass the code through finish and then judge it, so a differing
 * result comes from that change. The changes reach types, edges and bindings by position, which
 * makes the order in which a scene fills its vectors part of what the cases rely on. After each
 * table's outcome, the exact message, fix and place of a finding are checked too.
 */
#include "qv_arch/code/judge/advice.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace qv_arch::code::judge {
namespace {

using namespace testing;

Member method(std::string name, std::uint64_t line = 2, bool abstract_ = false,
              Visibility visibility = Visibility::public_) {
  return {.name = std::move(name),
          .kind = MemberKind::method,
          .visibility = visibility,
          .line = line,
          .abstract_ = abstract_};
}

// Starts from type, so the node gets the same id that type_of(in, name) gives and edges can point
// at it.
TypeNode abstract_type(std::string_view in, std::string name, TypeKind kind, std::vector<Member> members) {
  TypeNode node = type(in, std::move(name));
  // The node from type is a plain struct, so both the kind and the abstract flag have to be set
  // for it to count as an abstraction.
  node.kind = kind;
  node.abstract_ = true;
  node.members = std::move(members);
  return node;
}

// The path is fixed to app's file, so this fits only values held by a type of app. The way of
// holding is a field unless a case changes it afterwards.
resolve::Bound kept(std::string name, std::string type_id, std::uint64_t line = 3) {
  return {.place = {.path = "app/src/lib.rs", .line = line, .text = std::nullopt},
          .type_id = std::move(type_id),
          .name = std::move(name),
          .how = UseKind::field};
}

// The app's Painter keeps a Circle of lib in its field "shape" and calls
// area() on it; Circle implements lib's interface Shape, which has area().
struct Scene {
  graph::Graph graph = modules({module("app", graph::Kind::app), module("lib")}, {"app>lib"});
  CodeGraph code;

  // Positions matter to the cases: types[0] is Painter, types[1] Circle, types[2] Shape, edges[0]
  // the use, and the first binding of Painter is "shape". Append new entries after these. The code
  // is left unfinished so that a case can still change it.
  Scene() {
    TypeNode circle = type("lib", "Circle");
    // Shape declares area but not radius, which gives the cases a member that lies beyond the
    // abstract type.
    circle.members = {method("area"), method("radius")};
    TypeNode painter = type("app", "Painter");
    painter.members = {method("paint", 2)};
    code.types = {painter, circle, abstract_type("lib", "Shape", TypeKind::interface, {method("area", 2, true)})};
    code.edges = {use(type_of("app", "Painter"), type_of("lib", "Circle"), 3, EdgeKind::uses, {UseKind::field}),
                  use(type_of("lib", "Circle"), type_of("lib", "Shape"), 1, EdgeKind::implements)};
    code.bindings = {{type_of("app", "Painter"), {kept("shape", type_of("lib", "Circle"))}}};
    // A call names a value and a member, and the value's type comes from the binding of the same
    // name: "shape" is bound to Circle, so this reads as a use of Circle's area.
    code.calls = {{type_of("app", "Painter"), {{"shape", "area"}}}};
  }

  // Another concrete type of lib below Shape, held and used the same way.
  Scene& also_holds(std::string name) {
    // Appending keeps the positions that the cases index unchanged.
    code.types.push_back(type("lib", name));
    code.types.back().members = {method("area")};
    code.edges.push_back(use(type_of("app", "Painter"), type_of("lib", name), 4, EdgeKind::uses, {UseKind::field}));
    code.edges.push_back(use(type_of("lib", name), type_of("lib", "Shape"), 1, EdgeKind::implements));
    // Each added type needs a field name of its own, such as "fSquare", or its call would be read
    // against another type's binding.
    std::string field = "f" + name;
    code.bindings[type_of("app", "Painter")].push_back(kept(field, type_of("lib", name), 4));
    code.calls[type_of("app", "Painter")].emplace(field, "area");
    // Returning the scene lets calls be chained: adding Square and Triangle to Circle makes three
    // concrete types below Shape.
    return *this;
  }
};

// Shortens each finding to one comparable string in the order of the map's keys. The used type
// comes from the key's third part and the suggested one from the third node, if there is one:
// "type:lib/src/lib.rs#Circle" becomes "Circle", giving "concrete-dependency Circle -> Shape". An
// id without '#' stays whole, since npos + 1 wraps round to 0.
std::vector<std::string> keys(const std::map<AdviceKey, Finding>& found) {
  std::vector<std::string> result;
  for (const auto& [key, finding] : found) {
    result.push_back(
        std::string(graph::name(std::get<0>(key))) + " " + std::get<2>(key).substr(std::get<2>(key).find('#') + 1) +
        (finding.nodes.size() > 2 ? " -> " + finding.nodes[2].substr(finding.nodes[2].find('#') + 1) : ""));
  }
  return result;
}

// The first case leaves the scene alone and gets the advice. Most others take away one condition
// for it and expect an empty list, while the rest check which abstract type is named or that the
// advice survives a harmless change.
TEST(Advice, ConcreteDependency) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases{
      {"an abstract type above has all that is used", [](Scene&) {}, {"concrete-dependency Circle -> Shape"}},
      {"a member used that the abstract type lacks",
       [](Scene& s) { s.code.calls[type_of("app", "Painter")].emplace("shape", "radius"); },
       {}},
      {"the user constructs it", [](Scene& s) { s.code.edges[0].uses.insert(UseKind::construct); }, {}},
      {"the user tests for it", [](Scene& s) { s.code.edges[0].uses.insert(UseKind::test); }, {}},
      {"the used type is abstract", [](Scene& s) { s.code.types[1].abstract_ = true; }, {}},
      {"the used type is a value type", [](Scene& s) { s.code.types[1].in_values = true; }, {}},
      {"only common methods are used",
       [](Scene& s) {
         // The assignment replaces the call to area, leaving clone as the sole member used. Shape
         // does not declare clone.
         s.code.calls[type_of("app", "Painter")] = {{"shape", "clone"}};
       },
       {}},
      {"a used member's name holds the type's name",
       [](Scene& s) {
         // Both Circle and Shape get this member, so Shape lacks nothing that is used. What
         // silences the advice is the name, which holds "circle" once letter case is ignored.
         s.code.types[1].members.push_back(method("toCIRCLE"));
         s.code.types[2].members.push_back(method("toCIRCLE", 3, true));
         s.code.calls[type_of("app", "Painter")].emplace("shape", "toCIRCLE");
       },
       {}},
      {"held only in a public field of the user",
       [](Scene& s) {
         // The field is tied to the binding by its name "shape". Scene lists just the method paint
         // among Painter's members, so without this entry there is no public field.
         s.code.types[0].members.push_back({.name = "shape",
                                            .kind = MemberKind::field,
                                            .visibility = Visibility::public_,
                                            .line = 2,
                                            .abstract_ = false});
       },
       {}},
      {"another value of it used within the abstract type",
       [](Scene& s) {
         s.code.bindings[type_of("app", "Painter")].push_back(
             {.place = {}, .type_id = type_of("lib", "Circle"), .name = "spare"});
         // Shape covers area, so the second value changes nothing, and two values of one type
         // still give a single finding.
         s.code.calls[type_of("app", "Painter")].emplace("spare", "area");
       },
       {"concrete-dependency Circle -> Shape"}},
      {"another value of it used beyond the abstract type",
       [](Scene& s) {
         s.code.bindings[type_of("app", "Painter")].push_back(
             {.place = {}, .type_id = type_of("lib", "Circle"), .name = "spare"});
         // Uses are pooled over the values of a type: shape needs area and spare needs radius, and
         // Shape cannot stand in for both.
         s.code.calls[type_of("app", "Painter")].emplace("spare", "radius");
       },
       {}},
      {"a nested scope uses it beyond the abstract type",
       [](Scene& s) {
         // A scope inside a type is keyed by the type's id plus a suffix, here
         // "type:app/src/lib.rs#Painter.paint". What happens there counts against Painter as well.
         const std::string inner = type_of("app", "Painter") + ".paint";
         s.code.bindings[inner] = {{.place = {}, .type_id = type_of("lib", "Circle"), .name = "c"}};
         s.code.calls[inner] = {{"c", "radius"}};
       },
       {}},
      {"taken only by a method that a supertype of the user declares",
       [](Scene& s) {
         auto& held = s.code.bindings[type_of("app", "Painter")][0];
         held.how = UseKind::signature;
         held.place.line = 3;  // inside paint, from line 2
         // Drawer declares paint too, so the parameter's type is not Painter's own choice. The
         // interface and the implements edge are both needed for this, as the next case shows by
         // keeping the signature without them.
         s.code.types.push_back(abstract_type("app", "Drawer", TypeKind::interface, {method("paint", 1, true)}));
         s.code.edges.push_back(use(type_of("app", "Painter"), type_of("app", "Drawer"), 1, EdgeKind::implements));
       },
       {}},
      {"taken by a method of its own",
       [](Scene& s) { s.code.bindings[type_of("app", "Painter")][0].how = UseKind::signature; },
       {"concrete-dependency Circle -> Shape"}},
      {"a test user", [](Scene& s) { s.code.types[0].test = true; }, {}},
      {"a user of a test module",
       [](Scene& s) {
         // Painter's own test flag stays false here, so the kind of its module alone must exclude
         // it.
         s.graph = modules({module("app", graph::Kind::test), module("lib")}, {"app>lib"});
       },
       {}},
      {"an interface wins over an abstract class with the same members",
       [](Scene& s) {
         // Base and Shape both offer just area, so the number of members cannot decide between
         // them and the kind does.
         s.code.types.push_back(abstract_type("lib", "Base", TypeKind::class_, {method("area", 2, true)}));
         s.code.edges.push_back(use(type_of("lib", "Circle"), type_of("lib", "Base"), 1, EdgeKind::inherits));
       },
       {"concrete-dependency Circle -> Shape"}},
      {"of two interfaces, the one with fewer members",
       [](Scene& s) {
         // Shape now has two members and Sized one. Both cover area, so the smaller interface is
         // suggested.
         s.code.types[2].members.push_back(method("perimeter"));
         s.code.types.push_back(abstract_type("lib", "Sized", TypeKind::interface, {method("area", 2, true)}));
         s.code.edges.push_back(use(type_of("lib", "Circle"), type_of("lib", "Sized"), 1, EdgeKind::implements));
       },
       {"concrete-dependency Circle -> Sized"}},
      {"two concrete types below one abstract type: both stay",
       [](Scene& s) { s.also_holds("Square"); },
       {"concrete-dependency Circle -> Shape", "concrete-dependency Square -> Shape"}},
      {"three concrete types below one abstract type: none",
       [](Scene& s) { s.also_holds("Square").also_holds("Triangle"); },
       {}},
  };
  for (const auto& c : cases) {
    Scene scene;
    c.change(scene);
    // finish runs after the change, because the cases edit the graph as Scene filled it.
    scene.code = finish(std::move(scene.code));
    EXPECT_EQ(keys(found(scene.graph, scene.code)), c.found) << c.name;
  }

  Scene scene;
  scene.code = finish(std::move(scene.code));
  const auto result = found(scene.graph, scene.code);
  // Stops the test here if the map is empty, since the next line dereferences its first entry.
  ASSERT_EQ(result.size(), 1U);
  const Finding& finding = result.begin()->second;
  EXPECT_EQ(finding.message,
            "Painter uses Circle, a concrete type of lib; Shape, above Circle, has what Painter uses of it (area)");
  EXPECT_EQ(finding.fix, "depend on Shape instead of Circle");
  EXPECT_EQ(finding.modules, (std::vector<std::string>{id("app"), id("lib")}));
  EXPECT_EQ(finding.at->line, 3U);  // where the value is held
}

// lib keeps its type Inner to itself; app's Painter uses it.
TEST(Advice, ReachesInside) {
  struct Case {
    const char* name;
    // The graph is passed as well as the code, because what a module offers to others is recorded
    // in the graph.
    std::function<void(graph::Graph&, CodeGraph&)> change;
    bool finding;
  };
  const std::vector<Case> cases{
      {"a hidden type", [](graph::Graph&, CodeGraph&) {}, true},
      {"a private or internal type is never advised on",
       [](graph::Graph&, CodeGraph& code) { code.types[0].visibility = Visibility::internal; }, false},
      {"its file is offered to others",
       [](graph::Graph& graph, CodeGraph&) {
         // The entry is written relative to lib's folder, so "src/lib.rs" matches Inner's file
         // "lib/src/lib.rs".
         graph.entries = {{{"lib", "."}, {"src/lib.rs"}}};
       },
       false},
      {"a type of the user's own module", [](graph::Graph&, CodeGraph& code) { code.types[0].module = id("app"); },
       false},
      {"a file node used",
       [](graph::Graph&, CodeGraph& code) {
         // Inner stays hidden, but the edge now ends at a file node, so no type is reached.
         code.files = {file("lib", "inner.rs")};
         code.edges[0].to = code.files[0].id;
       },
       false},
      {"the user inherits what encloses it",
       [](graph::Graph&, CodeGraph& code) {
         // The id is left as it was, so the use edge still finds Inner. The qualified name is what
         // places it inside Outer.
         code.types[0].qualified = "Outer.Inner";
         code.types.push_back(type("lib", "Outer"));
         code.edges.push_back(use(type_of("app", "Painter"), type_of("lib", "Outer"), 1, EdgeKind::inherits));
       },
       false},
  };
  for (const auto& c : cases) {
    auto graph = modules({module("app", graph::Kind::app), module("lib")}, {"app>lib"});
    CodeGraph code;
    code.types = {type("lib", "Inner"), type("app", "Painter")};
    code.types[0].visibility = Visibility::hidden;
    code.edges = {use(type_of("app", "Painter"), type_of("lib", "Inner"), 5)};
    c.change(graph, code);
    code = finish(std::move(code));
    const auto result = found(graph, code);
    ASSERT_EQ(result.size(), c.finding ? 1U : 0U) << c.name;
    // The cases that expect silence have no first entry to look at.
    if (!c.finding) continue;
    const Finding& finding = result.begin()->second;
    EXPECT_EQ(finding.kind, FindingKind::reaches_inside);
    EXPECT_EQ(finding.message, "Painter uses Inner, which lib keeps to itself");
    EXPECT_EQ(finding.fix, "use what lib offers others, or make Inner part of it");
    EXPECT_EQ(finding.nodes, (std::vector<std::string>{type_of("app", "Painter"), type_of("lib", "Inner")}));
    EXPECT_EQ(finding.at->line, 5U);
  }
}

// Matching goes by the key, not the text: "stays" and "stays now" share a key, so that finding is
// kept and shows the later message. Findings of the later end come first in key order, "w" before
// "x", and those that exist only in the earlier end follow as resolved.
TEST(Advice, EndsMatchByKindAndNodes) {
  std::map<AdviceKey, Finding> before{{{FindingKind::reaches_inside, "x", "y"}, Finding{.message = "gone"}},
                                      {{FindingKind::concrete_dependency, "x", "z"}, Finding{.message = "stays"}}};
  std::map<AdviceKey, Finding> after{{{FindingKind::concrete_dependency, "x", "z"}, Finding{.message = "stays now"}},
                                     {{FindingKind::concrete_dependency, "w", "z"}, Finding{.message = "comes"}}};
  const auto findings = advice_findings(before, after);
  ASSERT_EQ(findings.size(), 3U);
  EXPECT_EQ(findings[0].message, "comes");
  EXPECT_EQ(findings[0].status, Status::new_);
  EXPECT_EQ(findings[1].message, "stays now");
  EXPECT_EQ(findings[1].status, Status::kept);
  EXPECT_EQ(findings[2].message, "gone");
  EXPECT_EQ(findings[2].status, Status::resolved);
}

}  // namespace
}  // namespace qv_arch::code::judge
