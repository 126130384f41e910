/*
 * Checks how a name written in a link command becomes a module id of the form cmake:folder#name.
 * Names is built from a list of targets, an alias table and a set of namespaces, and resolve then
 * looks a name up as seen from one folder. The remaining tests cover the steps around it: taking
 * names out of link items, telling which commands make a target, and telling keywords from values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_arch/readers/cmake/reading.hpp"

namespace qv_arch::readers::cmake {
namespace {

using Strings = std::vector<std::string>;

struct Case {
  const char* name;
  const char* from;
  // None when no target fits or when several fit equally well.
  std::optional<std::string> expected;
};

void expect_resolved(const std::vector<Target>& targets, const TextMap<std::string>& aliases,
                     const TextSet& namespaces, std::span<const Case> cases) {
  const Names names(targets, aliases, namespaces);
  for (const auto& c : cases) EXPECT_EQ(names.resolve(c.name, c.from), c.expected) << c.name << " from " << c.from;
}

// From lib/a/test the core in lib/a is nearer than the one in lib/b; from the top neither is, so
// there is no answer. Both entries of twice give the same id and therefore do not compete. For x,
// the target from its folder's own CMakeLists.txt beats the one that cmake/x.cmake places in a.
TEST(CMakeNames, NearestFolderWins) {
  const std::vector<Target> targets{{"core", "lib/a", "lib/a/CMakeLists.txt"},
                                    {"core", "lib/b", "lib/b/CMakeLists.txt"},
                                    {"twice", "lib", "lib/CMakeLists.txt"},
                                    {"twice", "lib", "lib/CMakeLists.txt"},
                                    {"x", "a", "cmake/x.cmake"},
                                    {"x", "b", "b/CMakeLists.txt"}};
  const Case cases[] = {
      {"core", "lib/a/test", "cmake:lib/a#core"},
      {"core", "", std::nullopt},
      {"twice", "", "cmake:lib#twice"},
      {"x", "", "cmake:b#x"},
      {"none", "", std::nullopt},
  };
  expect_resolved(targets, {}, {}, cases);
}

TEST(CMakeNames, AliasesAndNamespaces) {
  const std::vector<Target> targets{{"core", "", "CMakeLists.txt"}};
  // The top folder is empty in a target but written as a dot in its id.
  const Case aliased[] = {{"Acme::core", "", "cmake:.#core"}, {"Acme::lost", "", std::nullopt}};
  expect_resolved(targets, {{"Acme::core", "core"}, {"Acme::lost", "gone"}}, {}, aliased);
  // Without an alias, the part before :: must be a known namespace before core is tried on its
  // own.
  const Case spaced[] = {{"Acme::core", "", "cmake:.#core"}, {"Other::core", "", std::nullopt}};
  expect_resolved(targets, {}, {"Acme"}, spaced);
  // An alias to no target still leaves the namespace to try.
  const Case both[] = {{"Acme::core", "", "cmake:.#core"}};
  expect_resolved(targets, {{"Acme::core", "gone"}}, {"Acme"}, both);
}

// The first word in LINK_LIBRARY and LINK_GROUP is a feature, not a library, so without a comma
// nothing is left. Empty items, flags, scope words and conditional expressions give no name, and a
// space does not split an item.
TEST(CMakeNames, LinkedNames) {
  struct LinkCase {
    const char* text;
    Strings expected;
  };
  const LinkCase cases[] = {
      {"$<LINK_LIBRARY:WHOLE_ARCHIVE,a,,b>", {"a", "b"}},
      {"$<LINK_GROUP:RESCAN,x,y>", {"x", "y"}},
      {"$<LINK_LIBRARY:WHOLE_ARCHIVE>", {}},
      {"$<BUILD_INTERFACE:fmt>", {"fmt"}},
      {"-lm", {}},
      {"PUBLIC", {}},
      {"$<$<CONFIG:Debug>:x>", {}},
      {"a b", {"a b"}},
  };
  for (const auto& c : cases) {
    Strings items;
    for (auto item : linked(c.text)) items.emplace_back(item);
    EXPECT_EQ(items, c.expected) << c.text;
  }
}

TEST(CMakeNames, KindsAndCallKeywords) {
  EXPECT_EQ(made_kind("qt6_add_executable"), graph::Kind::app);
  EXPECT_EQ(made_kind("qt_add_plugin"), graph::Kind::library);
  EXPECT_EQ(made_kind("add_custom_target"), std::nullopt);
  const std::vector<Target> targets{{"FOO_LIB", "", "CMakeLists.txt"}};
  const TextMap<std::string> aliases;
  const TextSet namespaces;
  const Names names(targets, aliases, namespaces);
  // The word lower counts only because this call lists it as a keyword. SOURCES counts by its
  // shape, but FOO_LIB has the same shape and is refused because a target carries that name.
  Call call{.target = "t", .folder = "", .file = "", .args = {}, .lines = {}, .keywords = {"lower"}};
  EXPECT_TRUE(names.is_call_keyword(call, "SOURCES"));
  EXPECT_TRUE(names.is_call_keyword(call, "lower"));
  EXPECT_FALSE(names.is_call_keyword(call, "FOO_LIB"));
  EXPECT_FALSE(names.is_call_keyword(call, "X"));
  EXPECT_FALSE(names.is_call_keyword(call, "src/main.cpp"));
}

}  // namespace
}  // namespace qv_arch::readers::cmake
