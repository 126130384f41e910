/*
 * Holds aside_dir to a table of folder paths, each paired with the kind it should give, or nullopt
 * where no part of the path tells one.
 */
#include "qv_arch/readers/aside_dir.hpp"

#include <gtest/gtest.h>

namespace qv_arch::readers {
namespace {

using graph::Kind;

TEST(AsideDir, TheInnermostTellingFolderDecides) {
  struct Case {
    const char* folder;
    std::optional<Kind> kind;
  };
  // A telling word counts after a separator, as in "db_tests", but not inside a longer word such
  // as "contest", nor before another word as in "tests-old".
  const Case cases[] = {
      {"crates/engine/tests/data", Kind::test},
      {"examples/basic", Kind::example},
      {"benches", Kind::example},
      {"api-tests", Kind::test},
      {"-tests", Kind::test},
      {"db_tests", Kind::test},
      {"tests-old", std::nullopt},
      {"", std::nullopt},
      {"Tests", Kind::test},  // case aside
      {"src/__tests__", Kind::test},
      {"tests/examples", Kind::example},  // the innermost part wins
      {"examples/tests", Kind::test},
      {"demo/fixtures/x", Kind::test},
      {"src/contest", std::nullopt},
      {"a//showcase", Kind::example},
  };
  for (const auto& c : cases) EXPECT_EQ(aside_dir(c.folder), c.kind) << c.folder;
}

}  // namespace
}  // namespace qv_arch::readers
