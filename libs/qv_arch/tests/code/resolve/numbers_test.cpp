// The numbers of files, folders and modules, and the key of a text and a number.

#include "qv_arch/code/resolve/numbers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "code/resolve/owned_tree.hpp"
#include "qv_model/siphash.hpp"

namespace qv_arch::code::resolve {
namespace {

using testing::module;
using testing::Tree;

TEST(Numbers, PlacesOfFilesFoldersAndModules) {
  Tree tree({module("b", "b", "b"), module("a", "a", "")}, {{"b", "a"}},
            {{"top.py", "a"}, {"b/x.py", "b"}, {"b/y.py", "b"}, {"c/z.py", "a"}});
  const auto reached = reach(tree.graph);
  const auto numbers = Numbers::new_(tree.owners, tree.graph, reached);
  EXPECT_EQ(numbers.files, (std::vector<std::string_view>{"b/x.py", "b/y.py", "c/z.py", "top.py"}));
  using Place = Numbers::Place;
  struct Case {
    const char* path;
    const char* module;
    Place expected;
  };
  const Case cases[] = {
      {"b/x.py", "b", {0, 0, 1}},
      {"b/y.py", "b", {1, 0, 1}},
      {"c/z.py", "a", {2, 1, 0}},
      {"top.py", "a", {3, 2, 0}},  // the empty folder
      {"b/new.py", "none", {-1, 0, -1}},
      {"d/new.py", "a", {-1, -1, 0}},
  };
  for (const auto& each : cases) EXPECT_EQ(Numbers::place(numbers, each.path, each.module), each.expected) << each.path;
  // Each module's place in the reach, and what it reaches there: a itself, b itself and a.
  ASSERT_EQ(numbers.reach_places, (std::vector<std::optional<std::uint32_t>>{0, 1}));
  const std::pair<std::uint32_t, std::uint32_t> reaching[] = {{0, 0}, {1, 0}, {1, 1}};
  for (std::uint32_t from = 0; from < 2; ++from)
    for (std::uint32_t to = 0; to < 2; ++to)
      EXPECT_EQ(reached.reaches(from, to), std::ranges::find(reaching, std::pair{from, to}) != std::end(reaching))
          << from << " " << to;
}

TEST(TextAndNumberKey, TextSeparatorAndLittleEndianNumber) {
  // Laid out by hand: the text's bytes, 0xFF, then the number's lowest byte first.
  const std::array<std::uint8_t, 11> bytes{'a', 'b', 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  qv_model::siphash::SipHasher13 hasher;
  hasher.write(bytes);
  EXPECT_EQ(of_part("ab", 0x0102030405060708u), hasher.finish());
}

}  // namespace
}  // namespace qv_arch::code::resolve
