#include "qv_arch/graph/path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv_arch::path {
namespace {

TEST(Path, ParentAndFileName) {
  struct Case {
    const char* path;
    const char* parent;
    const char* file_name;
  };
  const Case cases[] = {
      {"a", "", "a"},
      {"a/b/c.txt", "a/b", "c.txt"},
      {"c.txt", "", "c.txt"},
      {"/x", "", "x"},
      {"a/", "a", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path), c.file_name) << c.path;
  }
}

// Manifests come from any branch: nothing they name may lead outside the project.
TEST(Path, JoinKeepsReferencesInsideTheProject) {
  struct Case {
    const char* folder;
    const char* reference;
    std::optional<std::string> joined;
  };
  const Case cases[] = {
      {"a/b", "../c", "a/c"},
      {"a", "..\\..\\x", std::nullopt},
      {"a", "C:\\x", std::nullopt},
      {"a", "c:/x", std::nullopt},
      {"a", "/etc", std::nullopt},
      {"a", "\\etc", std::nullopt},
      {"", "./x//y", "x/y"},
      {"a/b", "", "a/b"},
      {"a", "..", ""},
      {"", "..", std::nullopt},
      {"", "../*", std::nullopt},
      {"crates/a", "../../..", std::nullopt},
      {"crates/a", "x/../../../../y", std::nullopt},  // a climb in the middle counts too
      {"crates/a", "x/../../../y", "y"},
      {"crates/a", "../b", "crates/b"},
      {"crates//a/", "./src/./lib", "crates/a/src/lib"},
      {"a", "b\\c", "a/b/c"},
      {"a", "ab:c", "a/ab:c"},  // only a second character ":" marks a drive
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.folder, c.reference), c.joined) << c.folder << " + " << c.reference;
}

TEST(Path, GlobMatchesByParts) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"src/**/*.rs", "src/main.rs", true},
      {"src/**/*.rs", "src/a/b/c.rs", true},
      {"src/**/*.rs", "src/main.rsx", false},
      {"**", "a/b/c", true},
      {"**", "", true},
      {"a/*", "a/b/c", false},
      {"a/*", "a/b", true},
      {"./a//b", "a/b", true},
      {"", "", true},
      {"", "a", false},
      {"crates/*", "crates", false},
      {"a/**", "a", true},  // "**" may take no part
      {"a/**/b/**", "a/x/b/y/z", true},
      {"a/?", "a/bc", false},
      {"a/?c", "a/bc", true},
      {"a**", "abc", true},  // inside a part "**" is one "*"
      {"a**", "a/b", false},
      {"*.[ch]", "x.c", false},  // no character classes
      {"*x*y", "axbxcy", true},
      {"a*", "a", true},
      {"*a", "ba/", true},  // the path's empty last part is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(glob(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

// A workspace glob is written by the project's author; a long one must not
// exhaust the stack.
TEST(Path, GlobTakesPatternsOfManyParts) {
  std::string pattern;
  for (int i = 0; i < 200'000; ++i) pattern += "**/";
  EXPECT_TRUE(glob(pattern + "x", "a/b/x"));
  EXPECT_FALSE(glob(pattern + "y", "a/b/x"));
}

}  // namespace
}  // namespace qv_arch::path
