/*
 * Checks when a new public type is reported as wider than its use needs. ends() builds a before
 * and an after code graph that differ by one type, New, and lets a case alter them or the module
 * graph. wider_than_used then compares the two and gives either one finding about New or none.
 */
#include "qv_arch/code/judge/wider.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace qv_arch::code::judge {
namespace {

using namespace testing;

// App a declares library b; b's type New is new and public, used by nobody
// outside b; b's type Old was there before.
struct Ends {
  graph::Graph graph = modules({module("a", graph::Kind::app), module("b")}, {"a>b"});
  CodeGraph before;
  CodeGraph after;
};

Ends ends(std::uint32_t language = 0, std::function<void(Ends&)> change = {}) {
  Ends e;
  e.before.types = {type("a", "Main", language), type("b", "Old", language)};
  // Copying the before types makes Main and Old count as already there, which leaves New as the
  // one type that can be reported.
  e.after.types = e.before.types;
  // New has to be last, because the cases reach it through types.back().
  e.after.types.push_back(type("b", "New", language));
  // An empty function tests false, so plain cases skip this. The change runs before finish, so the
  // edges and files it sets are finished along with the rest.
  if (change) change(e);
  e.before = finish(std::move(e.before));
  e.after = finish(std::move(e.after));
  return e;
}

TEST(WiderThanUsed, OnlyNewPublicTypesOfADependedOnLibrary) {
  struct Case {
    const char* name;
    Ends ends;
    bool finding;
  };
  // The first ten cases differ only in the language number given to the types: 0, 7 and 8 give a
  // finding, 1 to 6 and 9 do not.
  const std::vector<Case> cases{
      {"Rust", ends(0), true},
      {"Kotlin", ends(7), true},
      {"C#", ends(8), true},
      {"C", ends(1), false},
      {"C++", ends(2), false},
      {"JavaScript", ends(3), false},
      {"TypeScript", ends(4), false},
      {"Python", ends(5), false},
      {"Java", ends(6), false},
      {"Go", ends(9), false},
      {"hidden", ends(0, [](Ends& e) { e.after.types.back().visibility = Visibility::hidden; }), false},
      {"test code", ends(0, [](Ends& e) { e.after.types.back().test = true; }), false},
      {"used from another module",
       ends(0, [](Ends& e) { e.after.edges = {use(type_of("a", "Main"), type_of("b", "New"))}; }), false},
      {"used from code without a module",
       ends(0,
            [](Ends& e) {
              // An empty module is still outside b, so a use from this file is enough to keep New
              // public.
              e.after.files = {{.id = "file:x.rs", .path = "x.rs", .module = "", .digest = 0, .test = false}};
              e.after.edges = {use("file:x.rs", type_of("b", "New"))};
            }),
       false},
      {"implements a type of another module",
       ends(0,
            [](Ends& e) { e.after.edges = {use(type_of("b", "New"), type_of("a", "Main"), 1, EdgeKind::implements)}; }),
       false},
      {"named in a signature of a public type of its module",
       ends(0,
            [](Ends& e) {
              // Old is public and shows New in its signature, so New cannot be hidden from those
              // who use Old. In the next case Old names New only in its code, and the finding
              // stands.
              e.after.edges = {use(type_of("b", "Old"), type_of("b", "New"), 1, EdgeKind::uses, {UseKind::signature})};
            }),
       false},
      {"named in code of a public type of its module",
       ends(0,
            [](Ends& e) {
              e.after.edges = {use(type_of("b", "Old"), type_of("b", "New"), 1, EdgeKind::uses, {UseKind::code})};
            }),
       true},
      {"of an app",
       ends(0,
            [](Ends& e) {
              e.graph = modules({module("a", graph::Kind::app), module("b", graph::Kind::app)}, {"a>b"});
            }),
       false},
      {"of a library nobody declares",
       ends(0,
            [](Ends& e) {
              e.graph = modules({module("a", graph::Kind::app), module("b")}, {});
            }),
       false},
      {"of a library only a test declares",
       ends(0,
            [](Ends& e) {
              // The edge to b is there, but a test module does not count as a dependent.
              e.graph = modules({module("a", graph::Kind::test), module("b")}, {"a>b"});
            }),
       false},
  };
  for (const auto& c : cases) {
    const auto findings = wider_than_used(c.ends.before, c.ends.after, c.ends.graph);
    // Stops the test on a wrong count, so findings[0] below is read only when it exists.
    ASSERT_EQ(findings.size(), c.finding ? 1U : 0U) << c.name;
    if (!c.finding) continue;
    EXPECT_EQ(findings[0].message, "New is public, and nothing outside b uses it") << c.name;
    EXPECT_EQ(findings[0].fix, "keep New to b");
    EXPECT_EQ(findings[0].nodes, std::vector<std::string>{type_of("b", "New")});
    EXPECT_EQ(findings[0].at, (graph::Place{.path = "b/src/lib.rs", .line = 1, .text = std::nullopt}));
  }
}

}  // namespace
}  // namespace qv_arch::code::judge
