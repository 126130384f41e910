/*
 * Checks how Rust paths are turned into import records and then into files of a tree. The first
 * tests read use declarations and compare the records as texts; the next ones call the path
 * helpers directly, and the search tests ask imports for candidates in a ListFiles tree. The last
 * one takes the same route through the language table. Most tests loop over a table and print the
 * row's input on a failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/list_files.hpp"
#include "code/rust/facts_text.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/rust/read.hpp"

namespace qv_arch::code::rust {
namespace {

using namespace qv_arch::code::testing;
using ::testing::ElementsAre;

// An expected text is the dotted path, then the name it brings and its alias. A nested list is
// flattened in source order, with the prefix repeated for each entry.
TEST(RustUses, UseDeclarationsGiveOneImportPerPath) {
  struct Case {
    std::string source;
    std::vector<std::string> imports;
  };
  // In the first row, self brings the last segment before it, so a::{self} gives the path a.self
  // with the name a, while a glob has "*" as both name and alias. A leading :: stays as a leading
  // dot. In the row with nested cfg_if calls, the two calls still give a single import.
  const Case cases[] = {
      {"use a::{self, b as c, d::*};", {"a.self a as a", "a.b b as c", "a.d.* * as *"}},
      {"pub(crate) use x::Y;", {"x.Y Y as Y exported"}},
      {"pub use self::inner::Z;", {"self.inner.Z Z as Z exported"}},
      {"use a::{b, c::{d, e}};", {"a.b b as b", "a.c.d d as d", "a.c.e e as e"}},
      {"use std :: fmt::Debug;", {"std.fmt.Debug Debug as Debug"}},
      {"use ::std::io;", {".std.io io as io"}},
      {"use super::super::m;", {"super.super.m m as m"}},
      {"use crate::*;", {"crate.* * as *"}},
      {"use serde;", {"serde serde as serde"}},
      {"use a::b::self as bee;", {"a.b.self b as bee"}},
      {"use a::{\n    b, // the first\n    /* kept */ c,\n};", {"a.b b as b", "a.c c as c"}},
      // A macro called by its crate's path as an item, nested as in blake3's platform.rs.
      {"use crate::Foo;\n"
       "cfg_if::cfg_if! {\n"
       "    if #[cfg(feature = \"prefer_intrinsics\")] {\n"
       "        cfg_if::cfg_if! {\n"
       "            if #[cfg(target_arch = \"x86_64\")] { pub const MAX_SIMD_DEGREE: usize = 16; }\n"
       "        }\n"
       "    } else {\n"
       "        pub const MAX_SIMD_DEGREE: usize = 1;\n"
       "    }\n"
       "}\n",
       {"crate.Foo Foo as Foo", "cfg_if cfg_if as cfg_if"}},
      {"mod inner { cfg_if::cfg_if! { if #[cfg(unix)] { fn f() {} } } }", {"cfg_if cfg_if as cfg_if"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(import_texts(read("src/lib.rs", c.source)), c.imports);
  }
}

TEST(RustUses, AnImportCarriesItsDeclarationsLine) {
  const Facts facts = read("src/lib.rs", "\n\n\n\nuse a::B;\n");
  // ASSERT ends the test here when the list is empty, before its first element is read.
  ASSERT_EQ(facts.imports.size(), 1u);
  EXPECT_EQ(facts.imports[0].line, 5u);
}

TEST(RustPaths, DottedAndBrought) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Spaces are dropped and each :: becomes one dot, also at the ends: "a::b::" keeps its trailing
  // dot.
  const Case dotted_cases[] = {
      {"Vec", "Vec"}, {"::std::io", ".std.io"}, {"a::b::", "a.b."}, {"std :: fmt::Debug", "std.fmt.Debug"}, {"", ""},
  };
  for (const auto& c : dotted_cases) EXPECT_EQ(dotted(c.in), c.out) << c.in;
  // The last segment is the name brought in, except that self hands over to the segment before it;
  // a lone self has none and gives an empty name.
  const Case brought_cases[] = {{"a.b.C", "C"}, {"a.b.self", "b"}, {"self", ""}, {"x", "x"}};
  for (const auto& c : brought_cases) EXPECT_EQ(brought(c.in), c.out) << c.in;
}

TEST(RustPaths, ModuleFolders) {
  struct Case {
    std::string_view path;
    std::string_view folder;
  };
  // lib.rs, main.rs and mod.rs stand for the folder they are in, other files for a folder of their
  // own name. my_lib.rs counts as a root too, because it is the crate folder's name my-lib with
  // the dash turned into an underscore.
  const Case cases[] = {
      {"src/a/b.rs", "src/a/b"},
      {"src/a/mod.rs", "src/a"},
      {"src/lib.rs", "src"},
      {"src/main.rs", "src"},
      {"main.rs", ""},
      {"crates/my-lib/src/my_lib.rs", "crates/my-lib/src"},
      {"crates/my-lib/src/other.rs", "crates/my-lib/src/other"},
      {"top.rs", "top"},
  };
  for (const auto& c : cases) EXPECT_EQ(module_dir(c.path), c.folder) << c.path;
  // The reverse direction: a src folder gives the root file named after its parent. Without a
  // parent name, or with another last folder, there is no answer.
  EXPECT_EQ(named_root("crates/my-lib/src"), "crates/my-lib/src/my_lib.rs");
  EXPECT_EQ(named_root("src"), std::nullopt);
  EXPECT_EQ(named_root("/src"), std::nullopt);
  EXPECT_EQ(named_root("crates/x/lib"), std::nullopt);
}

TEST(RustPaths, ImportCandidates) {
  // Both src/e.rs and src/a/e.rs exist, so that super.e shows where it starts: from src/a/b.rs it
  // finds src/a/e.rs, from src/a/mod.rs it finds src/e.rs.
  ListFiles files({
      "src/lib.rs",
      "src/x.rs",
      "src/e.rs",
      "src/a/mod.rs",
      "src/a/e.rs",
      "src/a/b.rs",
      "src/a/b/c.rs",
      "src/a/b/g/mod.rs",
      "src/sub.rs",
      "crates/util/src/lib.rs",
      "crates/util/src/io.rs",
      "crates/only/src/only.rs",
      "loose/main.rs",
      "loose/helper.rs",
  });
  files.module("util", "crates/util").module("only", "crates/only").module("top", "");
  struct Case {
    std::string_view from;
    std::string_view specifier;
    std::vector<std::string> candidates;
  };
  // Trailing segments that fit no file are taken as items. util.net.Socket has no net file in its
  // crate, so the answer falls back to crates/util/src/lib.rs. The std path and the empty
  // specifier fit nothing and give no candidates.
  const Case cases[] = {
      {"src/a/b.rs", "self.c.D", {"src/a/b/c.rs"}},
      {"src/a/b.rs", "self.g", {"src/a/b/g/mod.rs"}},
      {"src/a/b.rs", "super.e", {"src/a/e.rs"}},
      {"src/a/b.rs", "super.super.e.F", {"src/e.rs"}},
      {"src/a/b.rs", "crate.x.Y", {"src/x.rs"}},
      {"src/a/b.rs", "crate.Root", {"src/lib.rs"}},
      {"src/a/mod.rs", "super.e", {"src/e.rs"}},
      {"src/lib.rs", "sub.Thing", {"src/sub.rs"}},
      {"src/lib.rs", "util.io.Reader", {"crates/util/src/io.rs"}},
      {"src/lib.rs", "util.net.Socket", {"crates/util/src/lib.rs"}},
      {"src/lib.rs", "only.Thing", {"crates/only/src/only.rs"}},
      {"src/lib.rs", "std.collections.HashMap", {}},
      {"src/lib.rs", "", {}},
      {"loose/main.rs", "crate.helper.f", {"loose/helper.rs"}},
      {"loose/main.rs", "crate", {"loose/main.rs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + std::string(c.specifier));
    EXPECT_EQ(imports(c.from, c.specifier, files), c.candidates);
  }
}

// A tree that has only the file named last in the search order answers it:
// every earlier candidate was asked for first.
TEST(RustPaths, ACratesCandidatesComeInTheirOrder) {
  // The longest path comes first, x.rs before x/mod.rs at each length, and then the crate's roots:
  // lib.rs, main.rs and the file named after the crate.
  const std::vector<std::string> order{
      "crates/util/src/io/Reader.rs", "crates/util/src/io/Reader/mod.rs",
      "crates/util/src/io.rs",        "crates/util/src/io/mod.rs",
      "crates/util/src.rs",           "crates/util/src/mod.rs",
      "crates/util/src/lib.rs",       "crates/util/src/main.rs",
      "crates/util/src/util.rs",
  };
  for (std::size_t last = 0; last < order.size(); ++last) {
    SCOPED_TRACE(order[last]);
    // Each round drops the candidates before last and keeps the later ones. With last = 2 both
    // Reader files are gone, and src/io.rs must win over the six that follow it.
    std::vector<std::string> present(order.begin() + static_cast<std::ptrdiff_t>(last), order.end());
    present.push_back("src/lib.rs");
    ListFiles files(present);
    files.module("util", "crates/util");
    // ElementsAre with one element also requires that the lower candidates, which are present, are
    // not returned as well.
    EXPECT_THAT(imports("src/lib.rs", "util.io.Reader", files), ElementsAre(order[last]));
  }
}

TEST(RustPaths, TestCode) {
  struct Case {
    std::string_view path;
    bool test;
  };
  // A folder named exactly tests, benches or examples marks the path, at the top or deeper. A file
  // called tests.rs or a folder called testsuite does not.
  const Case cases[] = {
      {"tests/it.rs", true}, {"crates/x/benches/b.rs", true}, {"examples/demo/main.rs", true}, {"src/tests.rs", false},
      {"tests.rs", false},   {"src/testsuite/a.rs", false},   {"src/lib.rs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(test(c.path), c.test) << c.path;
}

TEST(RustPaths, TheLanguageTableReachesTheReader) {
  // The Rust row is taken by position, so moving it in the table breaks this test.
  const auto& row = CODE_LANGUAGES[0];
  EXPECT_TRUE(row.test("tests/a.rs"));
  ListFiles files({"src/lib.rs", "src/x.rs"});
  EXPECT_THAT(row.imports("src/lib.rs", "crate.x", files), ElementsAre("src/x.rs"));
  EXPECT_EQ(row.read("src/lib.rs", "struct S;").types.size(), 1u);
}

}  // namespace
}  // namespace qv_arch::code::rust
