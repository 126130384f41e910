/*
 * Compares the language table with expected values written out here. One test covers the grouped
 * view, where several ecosystems can share a language, another the way back from an ecosystem to
 * its label, and the last the row order of BUILD_READERS. The tests share no state, so they can
 * run in any order.
 */
#include "qv_arch/readers/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::readers {
namespace {

using graph::Ecosystem;

// Keeps the order of the tools, so the comparison below fails on a reordering too.
std::vector<std::string> tool_names(const Language& language) {
  std::vector<std::string> names;
  for (const auto& tool : language.tools) names.emplace_back(tool.name);
  return names;
}

TEST(Languages, OnePerLabelWithItsReadersToolsAndFolders) {
  struct Case {
    const char* label;
    std::vector<Ecosystem> ecosystems;
    std::vector<std::string> tools;
    std::vector<std::string_view> skipped;
  };
  const Case cases[] = {
      {"Rust", {Ecosystem::cargo}, {"cargo-llvm-cov", "rust-analyzer"}, {"target"}},
      {"JavaScript and TypeScript", {Ecosystem::npm}, {"node"}, {"node_modules", "/dist", ".yarn"}},
      {"C and C++", {Ecosystem::cmake, Ecosystem::qmake}, {"clang", "compile_commands.json", "llvm-cov"},
       {"/build", "/build"}},
      {"Go", {Ecosystem::go}, {"go"}, {"vendor"}},
      {"Python", {Ecosystem::python}, {"pyright", "coverage"}, {"/build", "/dist", "site-packages"}},
      {"Java and Kotlin", {Ecosystem::maven, Ecosystem::gradle}, {"mvn", "gradlew"}, {"target", "/build"}},
      {"C#, F# and Visual Basic", {Ecosystem::dotnet}, {"dotnet"}, {"obj"}},
  };
  auto found = languages();
  // Fatal on a mismatch, because the loop indexes cases by positions in found.
  ASSERT_EQ(found.size(), std::size(cases));
  for (std::size_t at = 0; at < found.size(); ++at) {
    const auto& c = cases[at];
    EXPECT_EQ(found[at].label, c.label);
    EXPECT_EQ(found[at].ecosystems, c.ecosystems) << c.label;
    EXPECT_EQ(tool_names(found[at]), c.tools) << c.label;
    // Repeats count here, unlike among tools: C and C++ expects "/build" twice.
    EXPECT_EQ(found[at].skipped, c.skipped) << c.label;
  }
  // Of two tools of one name the first row's stays, with its hint.
  const auto& c_family = found[2];
  EXPECT_EQ(c_family.tools[1].how, "cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON, or bear -- make");
  EXPECT_TRUE(c_family.tools[1].file);
  EXPECT_FALSE(c_family.tools[0].file);
}

TEST(Languages, LabelsByEcosystem) {
  auto labels = languages_by_ecosystem();
  // Seven languages give nine keys, as C and C++ and Java and Kotlin have two ecosystems each.
  EXPECT_EQ(labels.size(), 9u);
  EXPECT_EQ(labels.at(Ecosystem::qmake), "C and C++");
  EXPECT_EQ(labels.at(Ecosystem::dotnet), "C#, F# and Visual Basic");
  // An ecosystem without a language has no key at all, rather than an empty label.
  EXPECT_FALSE(labels.contains(Ecosystem::folders));
  EXPECT_EQ(label(Ecosystem::gradle), "Java and Kotlin");
  EXPECT_EQ(label(Ecosystem::folders), std::nullopt);
}

TEST(BuildReaders, RowsStandInEcosystemOrder) {
  // Holds each row at the index equal to its ecosystem's enum value, so inserting or moving an
  // enumerator means moving its row as well.
  for (std::size_t at = 0; at < BUILD_READERS.size(); ++at)
    EXPECT_EQ(static_cast<std::size_t>(BUILD_READERS[at].ecosystem), at) << BUILD_READERS[at].label;
}

}  // namespace
}  // namespace qv_arch::readers
