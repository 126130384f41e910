/*
 * Checks the language table and the functions that look a path up in it against literal rows. The
 * numbers that stand for languages are positions in CODE_LANGUAGES, so the tests pin the order of
 * its rows as well as their contents: moving a row changes the expected indices of the first test,
 * the row order of the second and the fixed index 9 of the third.
 */
#include "qv_arch/code/languages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv_arch::code {
namespace {

// The three answers are checked apart because they differ: a path can have a language and still be
// no source. "vendor/x.go" gives 9 for its extension, yet false for source, and "build/gen.h" is
// no header either, although "a/b.h" is one.
TEST(CodeLanguages, ThePathAloneGivesLanguageSourceAndHeader) {
  struct Case {
    std::string_view path;
    std::optional<std::size_t> language;
    bool source;
    bool header;
  };
  // Where two extensions could match, the longer name decides nothing by itself:
  // "types/index.d.ts" is read by its last dot and gives 4, while "a/b.h++" has no row and gives
  // nullopt.
  const Case cases[] = {
      {"src/lib.rs", 0, true, false},
      {"a/b.c", 1, true, false},
      {"a/b.h", 2, true, true},  // ".h" is C++, never C
      {"a/b.hpp", 2, true, true},
      {"a/b.cc", 2, true, false},
      {"a/b.ipp", 2, true, true},
      {"a/b.c++", 2, true, false},
      {"a/b.h++", std::nullopt, false, false},  // a header extension of no language
      {"a/b.tpp", std::nullopt, false, false},
      {"web/app.jsx", 3, true, false},
      {"web/app.cjs", 3, true, false},
      {"web/app.tsx", 4, true, false},
      {"types/index.d.ts", 4, true, false},
      {"tools/run.py", 5, true, false},
      {"src/main/java/A.java", 6, true, false},
      {"Main.kt", 7, true, false},
      {"build.gradle.kts", 7, false, false},  // excluded although its extension is Kotlin's
      {"app/build.gradle.kts", 7, false, false},
      {"scripts/run.kts", 7, true, false},
      {"src/A.cs", 8, true, false},
      {"cmd/main.go", 9, true, false},
      {"vendor/x.go", 9, false, false},  // a left-out folder
      {"build/gen.h", 2, false, false},
      {"src.rs/README", std::nullopt, false, false},  // the last dot lies in a folder name
      {"Makefile", std::nullopt, false, false},
      {"x.RS", std::nullopt, false, false},  // extensions compare case-sensitively
      {"a/b.", std::nullopt, false, false},
      {".rs", 0, true, false},
      {"notes.txt", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_index(c.path), c.language) << c.path;
    EXPECT_EQ(is_source(c.path), c.source) << c.path;
    EXPECT_EQ(is_header(c.path), c.header) << c.path;
  }
}

TEST(CodeLanguages, RowsCarryTheirLabelsAndFlags) {
  struct Case {
    std::string_view ecosystem;
    std::string_view name;
    bool structural;
    bool file_scoped;
    bool includes;
    bool module_wide;
    bool imported_only;
    std::size_t common_methods;
  };
  // Rows stand in table order. The two equal "C and C++" rows are indices 1 and 2, C and C++ kept
  // apart although their labels and flags agree.
  const Case cases[] = {
      {"Rust", "Rust", false, true, false, true, false, 9},
      {"C and C++", "C and C++", false, false, true, false, false, 0},
      {"C and C++", "C and C++", false, false, true, false, false, 0},
      {"JavaScript and TypeScript", "JavaScript", false, true, false, false, false, 3},
      {"JavaScript and TypeScript", "TypeScript", true, true, false, false, false, 3},
      {"Python", "Python", false, true, false, false, true, 5},
      {"Java and Kotlin", "Java", false, false, false, false, false, 4},
      {"Java and Kotlin", "Kotlin", false, false, false, true, false, 3},
      {"C#, F# and Visual Basic", "C#", false, false, false, true, false, 4},
      {"Go", "Go", true, false, false, false, false, 0},
  };
  // Fatal, because the loop reads `cases[index]` for each language and would run past the array if
  // the table had grown.
  ASSERT_EQ(std::size(cases), CODE_LANGUAGES.size());
  for (std::size_t index = 0; index < CODE_LANGUAGES.size(); ++index) {
    const auto& row = CODE_LANGUAGES[index];
    const auto& c = cases[index];
    // Names the row by its index in a failure, since the label "C and C++" alone would fit two
    // rows.
    SCOPED_TRACE(index);
    EXPECT_EQ(row.ecosystem, c.ecosystem);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.structural, c.structural);
    EXPECT_EQ(row.file_scoped, c.file_scoped);
    EXPECT_EQ(row.includes, c.includes);
    EXPECT_EQ(row.module_wide, c.module_wide);
    EXPECT_EQ(row.imported_only, c.imported_only);
    EXPECT_EQ(row.common_methods.size(), c.common_methods);
    // No extension is listed by two rows.
    for (auto extension : row.extensions) EXPECT_EQ(code_index("x." + std::string(extension)), index) << extension;
  }
}

TEST(CodeLanguages, GoTestCodeByNameOrTestdataFolder) {
  struct Case {
    std::string_view path;
    bool test;
  };
  const Case cases[] = {
      {"pkg/x_test.go", true},
      {"x_test.go", true},
      {"pkg/testdata/fixture.go", true},
      {"testdata/a/b.go", true},
      {"pkg/x.go", false},
      {"pkg/test.go", false},
      {"pkg/mytestdata/x.go", false},
      {"pkg/testdata.go", false},  // a file name is no folder
  };
  // Calls the row's own predicate, so only the test-code rule is checked here, not the left-out
  // folders.
  for (const auto& c : cases) EXPECT_EQ(CODE_LANGUAGES[9].test(c.path), c.test) << c.path;
}

}  // namespace
}  // namespace qv_arch::code
