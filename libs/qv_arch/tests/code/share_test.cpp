/*
 * Checks what share() does to a Facts record and what weight() counts for it. share() makes equal
 * owner texts in uses, reached, calls, bindings and through point at one object, and drops later
 * repeats from uses, reached, calls and through. It alters the record in place, so the tests take
 * pointers or build the expected record beforehand. One test sends a shared record through to_cbor
 * and from_cbor and shares it again, since the single copies have to be made anew after reading.
 * The weight tests spell out each sum by hand, starting from 472 for the record itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qv_arch/code/facts.hpp"

namespace qv_arch::code {
namespace {

TEST(FactsShare, LeavesOneCopyOfEachOwnerName) {
  Facts facts;
  facts.uses = {Use{.name = "Shape", .by = shared_text("run")}};
  facts.reached = {Reach{shared_text("run"), "x"}, Reach{shared_text("walk"), "x"}};
  facts.calls = {Call{shared_text("run"), "s", "area"}};
  facts.bindings = {Binding{shared_text("walk"), "s", "Shape"}, Binding{shared_text("run"), "t", "Shape"}};
  facts.through = {Through{shared_text("run"), 0, "Shape", 1}, Through{nullptr, 0, "Point", 1}};
  // Raw pointers are taken so that they add nothing to the use count checked below. They stay
  // valid only if share() keeps these very objects: the "run" of uses, and the "walk" of reached
  // rather than the later one in bindings.
  const std::string* first_run = facts.uses[0].by.get();
  const std::string* first_walk = facts.reached[1].by.get();

  facts.share();

  // Pointer identity is the point here; comparing the texts would succeed even without share().
  for (const SharedText* by : {&facts.reached[0].by, &facts.calls[0].by, &facts.bindings[1].by, &facts.through[0].by}) {
    EXPECT_EQ(by->get(), first_run);
  }
  EXPECT_EQ(facts.bindings[0].by.get(), first_walk);
  // The five holders are uses[0], reached[0], calls[0], bindings[1] and through[0]. A higher count
  // would mean that share() left a reference of its own behind, for example in a lookup table.
  EXPECT_EQ(facts.uses[0].by.use_count(), 5) << "four elements and the test's own reference are all that hold it";
  EXPECT_EQ(facts.through[1].by, nullptr);
}

// A record whose only content is `items` in `list`.
template <class T>
Facts holding(std::vector<T> Facts::*list, std::vector<T> items) {
  // T is deduced from the member pointer alone, which is why the rows below can pass a bare braced
  // list for `items`.
  Facts facts;
  facts.*list = std::move(items);
  return facts;
}

TEST(FactsShare, DropsRepeatsKeepingTheFirst) {
  // `run` and `run_again` hold equal text in two objects, so a repeat has to be found by what the
  // owner's text says and not by its address.
  SharedText run = shared_text("run");
  SharedText run_again = shared_text("run");
  SharedText empty = shared_text("");
  struct Case {
    const char* name;
    Facts before;
    Facts after;
  };
  // Serves as both input and expected result: share() may merge the owner texts in bindings, but
  // no element of these five lists may go.
  Facts kept_as_they_are;
  kept_as_they_are.bindings = {Binding{run, "s", "Shape"}, Binding{run, "s", "Shape"}};
  kept_as_they_are.imports = {Import::new_("geo", 1), Import::new_("geo", 1)};
  kept_as_they_are.arities = {Arity{"S", "m", 1}, Arity{"S", "m", 1}};
  kept_as_they_are.functions = {functions::FunctionFact{"f", 1, 2}, functions::FunctionFact{"f", 1, 2}};
  kept_as_they_are.loose_names = {"x", "x"};

  // Thousands of uses, each name and owner many times over, the owners in
  // texts of their own: far more repeats than a table has room for in one place.
  Facts many_before;
  Facts many_after;
  for (std::uint64_t line = 0; line < 6000; ++line) {
    many_before.uses.push_back(Use{"T" + std::to_string(line % 700), shared_text("o" + std::to_string(line % 7)), line});
    if (line < 700) many_after.uses.push_back(many_before.uses.back());
  }

  std::vector<Case> cases = {
      {"many uses keep the first of each, in order", many_before, many_after},
      {"uses of one name by one owner in one way keep the first line",
       holding(&Facts::uses,
               {{"Shape", run, 3, UseKind::code}, {"Point", run, 4, UseKind::code}, {"Shape", run, 9, UseKind::code}}),
       holding(&Facts::uses, {{"Shape", run, 3, UseKind::code}, {"Point", run, 4, UseKind::code}})},
      {"an owner's second object, handed to several uses in a row, counts as the first",
       holding(&Facts::uses, {{"Shape", run, 1},
                              {"Point", shared_text("walk"), 2},
                              {"Shape", run_again, 3},
                              {"Point", run_again, 4},
                              {"Point", run, 5}}),
       holding(&Facts::uses, {{"Shape", run, 1}, {"Point", shared_text("walk"), 2}, {"Point", run, 4}})},
      {"uses in other ways all stay",
       holding(&Facts::uses, {{"Shape", run, 3, UseKind::code}, {"Shape", run, 3, UseKind::signature}}),
       holding(&Facts::uses, {{"Shape", run, 3, UseKind::code}, {"Shape", run, 3, UseKind::signature}})},
      {"an absent owner differs from an empty one and from another",
       holding(&Facts::uses, {{"Shape", nullptr, 3}, {"Shape", empty, 4}, {"Shape", run, 5}, {"Shape", nullptr, 6}}),
       holding(&Facts::uses, {{"Shape", nullptr, 3}, {"Shape", empty, 4}, {"Shape", run, 5}})},
      {"reaches of one member by one owner",
       holding(&Facts::reached, {{run, "x"}, {nullptr, "x"}, {shared_text("run"), "x"}, {run, "y"}}),
       holding(&Facts::reached, {{run, "x"}, {nullptr, "x"}, {run, "y"}})},
      {"calls alike",
       holding(&Facts::calls, {{run, "s", "area"}, {run, "t", "area"}, {run, "s", "area"}, {run, "s", "scale"}}),
       holding(&Facts::calls, {{run, "s", "area"}, {run, "t", "area"}, {run, "s", "scale"}})},
      {"the receiver and the member are not run together", holding(&Facts::calls, {{run, "ab", "c"}, {run, "a", "bc"}}),
       holding(&Facts::calls, {{run, "ab", "c"}, {run, "a", "bc"}})},
      {"throughs of one import keep the first line; no import differs from the first import",
       holding(&Facts::through,
               {{run, 0, "Shape", 2}, {run, 0, "Shape", 7}, {run, std::nullopt, "Shape", 8}, {run, 1, "Shape", 9}}),
       holding(&Facts::through, {{run, 0, "Shape", 2}, {run, std::nullopt, "Shape", 8}, {run, 1, "Shape", 9}})},
      {"bindings, imports, arities, functions and names keep their repeats", kept_as_they_are, kept_as_they_are},
  };
  // Taken by non-const reference because share() changes `before` itself.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before.share();
    EXPECT_EQ(c.before, c.after);
  }
}

TEST(FactsShare, GivesTheSameFactsBackFromTheStore) {
  Facts facts;
  facts.uses = {Use{"Shape", shared_text("run"), 3}, Use{"Shape", shared_text("run"), 4}};
  facts.calls = {Call{shared_text("run"), "s", "area"}};
  facts.share();

  auto back = Facts::from_cbor(facts.to_cbor());
  // Has to stop the test on failure, as the lines below dereference `back`.
  ASSERT_TRUE(back) << back.error().text();
  back->share();
  EXPECT_EQ(*back, facts);
  EXPECT_EQ(back->uses[0].by.get(), back->calls[0].by.get());
}

TEST(FactsWeight, CountsTheFixedConstants) {
  SharedText run = shared_text("run");
  struct Case {
    const char* name;
    Facts facts;
    std::uint64_t weight;
  };
  // Lets a row fill a fresh record inside a single expression.
  auto made = [](auto change) {
    Facts facts;
    change(facts);
    return facts;
  };
  // Each list or text that holds something costs its content plus 16; empty ones and a null owner
  // cost nothing. An owner's text is the exception: its length is added for each element holding
  // it, without the 16. One use named "Foo" by "run" thus gives 472 + (56 + 16) + (3 + 16) + 3 =
  // 566. The sizes per element are fixed numbers, so changing one changes the expected sums here.
  std::vector<Case> cases = {
      {"the empty record", Facts{}, 472},
      {"one use", made([&](Facts& f) { f.uses = {Use{.name = "Foo", .by = run}}; }), 472 + (56 + 16) + (3 + 16) + 3},
      {"one owner counts in every element that holds it", made([&](Facts& f) {
         f.uses = {Use{.name = "Foo", .by = run}, Use{.name = "Bar", .by = run}};
       }),
       472 + (112 + 16) + 2 * ((3 + 16) + 3)},
      {"values of two entries", made([](Facts& f) {
         f.values = {"A", "B"};
       }),
       472 + (2 * 36 + 16) + 2 * (1 + 16)},
      {"one exporter", made([](Facts& f) {
         f.exporters = {{"K", "V"}};
       }),
       472 + (72 + 16) + 2 * (1 + 16)},
      {"a longer text", made([](Facts& f) { f.package = std::string(40, 'p'); }), 472 + (40 + 16)},
      {"a type with a super", made([](Facts& f) {
         f.types = {TypeFact{.name = "S", .supers = {Super{"B", 1}}}};
       }),
       472 + (152 + 16) + (1 + 16) + (40 + 16) + (1 + 16)},
      {"an addition with a member",
       made([](Facts& f) { f.additions = {Addition{.to = "S", .members = {Member{.name = "m"}}}}; }),
       472 + (104 + 16) + (1 + 16) + (40 + 16) + (1 + 16)},
      {"an import with a name", made([](Facts& f) {
         f.imports = {Import::of("m", 1, {Named{"a", "b"}})};
       }),
       472 + (64 + 16) + (1 + 16) + (48 + 16) + 2 * (1 + 16)},
      {"a reach", made([&](Facts& f) {
         f.reached = {Reach{run, "x"}};
       }),
       472 + (40 + 16) + (1 + 16) + 3},
      {"a binding", made([&](Facts& f) {
         f.bindings = {Binding{run, "n", "T"}};
       }),
       472 + (80 + 16) + 2 * (1 + 16) + 3},
      {"a call without owner", made([](Facts& f) {
         f.calls = {Call{nullptr, "s", "m"}};
       }),
       472 + (64 + 16) + 2 * (1 + 16)},
      {"an arity with types", made([](Facts& f) {
         f.arities = {Arity{"A", "m", 1, "(int)"}};
       }),
       472 + (80 + 16) + 2 * (1 + 16) + (5 + 16)},
      {"a function", made([](Facts& f) {
         f.functions = {functions::FunctionFact{"f", 1, 2}};
       }),
       472 + (56 + 16) + (1 + 16)},
      {"a through", made([&](Facts& f) {
         f.through = {Through{run, 0, "n", 1}};
       }),
       472 + (64 + 16) + (1 + 16) + 3},
      {"every list of texts", made([](Facts& f) {
         f.test_files = {"ab"};
         f.export_macros = {"ab"};
         f.paths = {"ab"};
         f.loose_names = {"ab"};
         f.looked_in = {"ab"};
       }),
       472 + 5 * ((24 + 16) + (2 + 16))},
      {"loose and outside lie inside the record", made([](Facts& f) {
         f.loose = true;
         f.outside = 5;
       }),
       472},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.facts.weight(), c.weight);
    // heap() is the same sum without the 472 of the record itself.
    EXPECT_EQ(c.facts.heap(), c.weight - 472);
  }
}

TEST(FactsWeight, CountsWhatAListReservedNotItsLength) {
  Facts facts;  // built in place: copying a list would give it a capacity of its own
  facts.digests.reserve(4);
  // One digest is stored but room for four is paid for: 4 * 8 + 16 = 48, which makes 520 in all.
  facts.digests.push_back(1);
  EXPECT_EQ(facts.weight(), 472u + (4 * 8 + 16));
}

}  // namespace
}  // namespace qv_arch::code
