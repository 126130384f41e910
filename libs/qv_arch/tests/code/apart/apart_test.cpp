/*
 * Checks when parts_apart reports a group of new types as a separate part of their crate, and what
 * the finding says. Each test builds an Ends, which holds the graph and code of an earlier and a
 * later state, changes it, and calls run. Most changes touch only the later state, so a type added
 * there counts as new. The cases sit in pairs on both sides of a limit, such as 19 and 20 types or
 * five and six users, so a shifted limit fails a named case. Expected texts are compared in full,
 * so wording and order are checked too.
 */
#include "qv_arch/code/apart/apart.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../inside/fixture.hpp"

namespace qv_arch::code::apart {
namespace {

using namespace inside::testing;

const std::string big = "cargo:crates/big";
const std::string old_file = "crates/big/src/old.rs";
const std::string new_file = "crates/big/src/new.rs";

// The number is padded to two digits so that ids sort as text in the order of their numbers, N02
// before N10. The tests on node order and on the hub rely on this. Old types stay below ten and
// need no padding.
std::string new_id(char prefix, int i) { return resolve::type_id(new_file, fmt::format("{}{:02}", prefix, i)); }
std::string old_id(int i) { return resolve::type_id(old_file, fmt::format("Old{}", i)); }

// A crate "big" with ten older types at both ends, and two more crates whose
// types it may use.
struct Ends {
  graph::Graph before = graph::Graph::new_({crate("crates/big", "big")}, {});
  // Only the later graph has the other two crates. Their types are there to be used by a case and
  // form no group themselves.
  graph::Graph after = graph::Graph::new_(
      {crate("crates/big", "big"), crate("crates/other", "other"), crate("crates/shared", "shared")}, {});
  CodeGraph before_code;
  CodeGraph after_code;

  Ends() {
    // The same ten types go into both states, so that they are old and the crate is not itself
    // new.
    for (int i = 0; i < 10; ++i) {
      before_code.types.push_back(type(old_file, fmt::format("Old{}", i), big));
      after_code.types.push_back(type(old_file, fmt::format("Old{}", i), big));
    }
    after_code.types.push_back(type("crates/other/src/lib.rs", "Far", "cargo:crates/other"));
    after_code.types.push_back(type("crates/shared/src/lib.rs", "Common", "cargo:crates/shared"));
  }
  // New types P00, P01, ... declared at lines 1, 2, ...
  void add_new(char prefix, int count) {
    for (int i = 0; i < count; ++i) {
      after_code.types.push_back(type(new_file, fmt::format("{}{:02}", prefix, i), big, i + 1));
    }
  }
  void tie(const std::string& from, const std::string& to) { after_code.edges.push_back(edge(from, to)); }
  // Makes count - 1 ties, so 20 types get 19.
  void chain(char prefix, int count) {
    for (int i = 0; i + 1 < count; ++i) tie(new_id(prefix, i), new_id(prefix, i + 1));
  }
  // Closes the chain with one more tie, so 20 types get 20. Needs a count of at least two, since
  // one type would only be tied to itself.
  void ring(char prefix, int count) {
    chain(prefix, count);
    tie(new_id(prefix, count - 1), new_id(prefix, 0));
  }
  // Sealing waits until here, so a case can still edit types and edges after the constructor has
  // run.
  std::vector<graph::Finding> run() { return parts_apart(before, after, sealed(before_code), sealed(after_code)); }
};

// The message when no old type is involved. Cases with users, or with modules of their own, append
// to it.
const std::string ring_of_20 = "20 new types in big use each other (20 uses) and only 0 of its other types";
const std::string plain_fix = "make them a module of their own that depends on big";

TEST(PartsApart, AtNineteenAndTwentyNewTypes) {
  struct Case {
    const char* name;
    std::function<void(Ends&)> make;
    std::optional<std::string> message;  // of the one finding; none for no finding
  };
  const std::vector<Case> cases = {
      {"19 new types in a ring",
       [](Ends& e) {
         e.add_new('N', 19);
         e.ring('N', 19);
       },
       std::nullopt},
      {"20 new types in a ring",
       [](Ends& e) {
         e.add_new('N', 20);
         e.ring('N', 20);
       },
       ring_of_20},
      {"a chain of 20",
       [](Ends& e) {
         e.add_new('N', 20);
         e.chain('N', 20);
       },
       std::nullopt},
      {"a chain of 20 with a tie doubled",
       [](Ends& e) {
         // The chain has 19 ties and the one back from N01 to N00 makes 20, the same number as the
         // ring, which is enough for a finding.
         e.add_new('N', 20);
         e.chain('N', 20);
         e.tie(new_id('N', 1), new_id('N', 0));
       },
       ring_of_20},
      {"self uses are no ties",
       [](Ends& e) {
         // There are 20 edges here too, but one goes from N03 to itself. No finding shows that it
         // is not counted.
         e.add_new('N', 20);
         e.chain('N', 20);
         e.tie(new_id('N', 3), new_id('N', 3));
       },
       std::nullopt},
      {"a renamed type is new",
       [](Ends& e) {
         // Replaces Old0 in the later state by N19, which the earlier state lacks. With N00 to N18
         // that makes 20 new types.
         e.add_new('N', 19);
         e.after_code.types[0] = type(new_file, "N19", big, 20);
         e.ring('N', 20);
       },
       ring_of_20},
      {"a type moved to another file is not new",
       [](Ends& e) {
         // Old0 only changes its file. It is tied to the ring both ways, so counting it as new
         // would give 20 types with 21 uses and a finding.
         e.add_new('N', 19);
         e.after_code.types[0] = type(new_file, "Old0", big, 20);
         e.ring('N', 19);
         e.tie(new_id('N', 0), resolve::type_id(new_file, "Old0"));
         e.tie(resolve::type_id(new_file, "Old0"), new_id('N', 0));
       },
       std::nullopt},
      {"a test type takes no part",
       [](Ends& e) {
         // The last type added is N19, so marking it as a test leaves 19 types that count.
         e.add_new('N', 20);
         e.ring('N', 20);
         e.after_code.types.back().test = true;
       },
       std::nullopt},
      {"a new crate is never looked into",
       [](Ends& e) {
         // With only test types in the earlier state, the crate counts as new, and even 40 types
         // in a ring give no finding.
         for (auto& t : e.before_code.types) t.test = true;
         e.add_new('N', 40);
         e.ring('N', 40);
       },
       std::nullopt},
      {"a test crate is not looked into",
       [](Ends& e) {
         // Replaces the whole later graph, so that the types stay the same and only the kind of
         // their crate differs from the plain ring.
         e.after = graph::Graph::new_({crate("crates/big", "big", graph::Kind::test)}, {});
         e.add_new('N', 20);
         e.ring('N', 20);
       },
       std::nullopt},
      {"an example crate is not looked into",
       [](Ends& e) {
         e.after = graph::Graph::new_({crate("crates/big", "big", graph::Kind::example)}, {});
         e.add_new('N', 20);
         e.ring('N', 20);
       },
       std::nullopt},
      {"a crate the later graph lacks",
       [](Ends& e) {
         e.after = graph::Graph::new_({}, {});
         e.add_new('N', 20);
         e.ring('N', 20);
       },
       std::nullopt},
      {"five of the other types used",
       [](Ends& e) {
         e.add_new('N', 20);
         e.ring('N', 20);
         for (int i = 0; i < 5; ++i) e.tie(new_id('N', i), old_id(i));
       },
       "20 new types in big use each other (20 uses) and only 5 of its other types"},
      {"six of the other types used",
       [](Ends& e) {
         e.add_new('N', 20);
         e.ring('N', 20);
         for (int i = 0; i < 6; ++i) e.tie(new_id('N', i), old_id(i));
       },
       std::nullopt},
      {"five users, one using twice",
       [](Ends& e) {
         // Six ties come from five types, which shows that users are counted and not uses. Old3 is
         // named first because it uses the group twice, and the others follow by id. The loop runs
         // downwards so that the order of the edges cannot produce the expected order by chance.
         e.add_new('N', 20);
         e.ring('N', 20);
         for (int i = 4; i >= 0; --i) e.tie(old_id(i), new_id('N', i));
         e.tie(old_id(3), new_id('N', 9));
       },
       ring_of_20 + "; 5 of its other types use them: Old3, Old0, Old1 and 2 more"},
      {"six users",
       [](Ends& e) {
         e.add_new('N', 20);
         e.ring('N', 20);
         for (int i = 0; i < 6; ++i) e.tie(old_id(i), new_id('N', i));
       },
       std::nullopt},
      {"one user, a nested type",
       [](Ends& e) {
         // The nested type goes into both states, so it is an old one. The message gives its full
         // name, with the outer type.
         for (CodeGraph* code : {&e.before_code, &e.after_code}) {
           code->types.push_back(type(old_file, "Outer", big));
           code->types.push_back(type(old_file, "Outer.Inner", big));
         }
         e.add_new('N', 20);
         e.ring('N', 20);
         e.tie(resolve::type_id(old_file, "Outer.Inner"), new_id('N', 4));
       },
       ring_of_20 + "; 1 of its other types uses them: Outer.Inner"},
      {"modules only the new ones use",
       [](Ends& e) {
         // Old0 uses the shared crate as well, so only the other one is named. Neither use counts
         // towards the old types of big, which stay at 0.
         e.add_new('N', 20);
         e.ring('N', 20);
         e.tie(new_id('N', 0), resolve::type_id("crates/other/src/lib.rs", "Far"));
         e.tie(new_id('N', 1), resolve::type_id("crates/shared/src/lib.rs", "Common"));
         e.tie(old_id(0), resolve::type_id("crates/shared/src/lib.rs", "Common"));
       },
       ring_of_20 + "; only the new ones use cargo:crates/other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends;
    c.make(ends);
    std::vector<graph::Finding> findings = ends.run();
    if (!c.message) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    // Stops the test here when the count is wrong, as the next line would otherwise read a missing
    // element.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].message, *c.message);
  }
}

TEST(PartsApart, TheFindingNamesTheGroupAndItsHub) {
  Ends ends;
  ends.add_new('N', 20);
  ends.ring('N', 20);
  // N05 gains two more ties and becomes the hub.
  ends.tie(new_id('N', 5), new_id('N', 10));
  // N05 now has four ties, two from the ring and two added, while N10 and N15 have three and the
  // rest two. The total rises from 20 to 22 uses.
  ends.tie(new_id('N', 15), new_id('N', 5));
  std::vector<graph::Finding> findings = ends.run();
  ASSERT_EQ(findings.size(), 1u);
  const graph::Finding& finding = findings[0];
  EXPECT_EQ(finding.kind, graph::FindingKind::separate_part);
  EXPECT_EQ(finding.status, graph::Status::new_);
  EXPECT_EQ(finding.modules, std::vector<std::string>{big});
  // The nodes are expected in id order, whichever type is the hub.
  std::vector<std::string> nodes;
  for (int i = 0; i < 20; ++i) nodes.push_back(new_id('N', i));
  EXPECT_EQ(finding.nodes, nodes);
  EXPECT_EQ(finding.at, (graph::Place{.path = new_file, .line = 6, .text = std::nullopt}));
  EXPECT_EQ(finding.message, "20 new types in big use each other (22 uses) and only 0 of its other types");
  EXPECT_EQ(finding.fix, plain_fix);

  // With every member tied alike, the smallest id is the hub.
  Ends even;
  even.add_new('N', 20);
  even.ring('N', 20);
  EXPECT_EQ(even.run()[0].at->line, 1u);
}

TEST(PartsApart, TheFixNamesTheUsers) {
  struct Case {
    int users;
    std::string fix;
  };
  // Each user has one tie, so they are named by id. One user takes "uses" and several take "use",
  // and beyond three names the rest are only counted.
  const std::vector<Case> cases = {
      {1, plain_fix + ", and give big abstract types for what Old0 uses of them"},
      {3, plain_fix + ", and give big abstract types for what Old0, Old1, Old2 use of them"},
      {5, plain_fix + ", and give big abstract types for what Old0, Old1, Old2 and 2 more use of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users);
    Ends ends;
    ends.add_new('N', 20);
    ends.ring('N', 20);
    for (int i = 0; i < c.users; ++i) ends.tie(old_id(i), new_id('N', i));
    std::vector<graph::Finding> findings = ends.run();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].fix, c.fix);
  }
}

TEST(PartsApart, TwoGroupsInOneCrateComeBySmallestTypeId) {
  Ends ends;
  ends.add_new('N', 20);
  ends.ring('N', 20);
  // M is added after N but must come first, so the order comes from the ids and not from the
  // input. Its 21 types tell the two messages apart, and with no tie between the rings they stay
  // two groups.
  ends.add_new('M', 21);
  ends.ring('M', 21);
  std::vector<graph::Finding> findings = ends.run();
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].nodes.front(), new_id('M', 0));
  EXPECT_EQ(findings[0].message, "21 new types in big use each other (21 uses) and only 0 of its other types");
  EXPECT_EQ(findings[1].nodes.front(), new_id('N', 0));
}

TEST(PartsApart, ListedShortensFromFourNames) {
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  struct Case {
    std::size_t count;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, ""}, {1, "a"}, {3, "a, b, c"}, {4, "a, b, c and 1 more"}, {5, "a, b, c and 2 more"}};
  for (const Case& c : cases) {
    // The span and the count agree in each case, from an empty list up to all five names. Four is
    // the first count to be shortened.
    EXPECT_EQ(listed(std::span(five).first(c.count), c.count), c.text) << c.count;
  }
}

}  // namespace
}  // namespace qv_arch::code::apart
