#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../list_files.hpp"
#include "qv_arch/code/javascript/javascript.hpp"

namespace qv_arch::code::javascript {
namespace {

using testing::ListFiles;
using Paths = std::vector<std::string>;

TEST(JavascriptCandidates, TryThePathItsEndingsItsSourcesAndItsIndexFiles) {
  const Paths plain{"lib/util",           "lib/util.ts",          "lib/util.tsx",        "lib/util.js",
                    "lib/util.jsx",       "lib/util.mjs",         "lib/util.cjs",        "lib/util.mts",
                    "lib/util.cts",       "lib/util.d.ts",        "lib/util/index.ts",   "lib/util/index.tsx",
                    "lib/util/index.js",  "lib/util/index.jsx",   "lib/util/index.mjs",  "lib/util/index.cjs",
                    "lib/util/index.mts", "lib/util/index.cts",   "lib/util/index.d.ts"};
  // The order is the contract: the path itself, nine endings, then the same nine as index files,
  // 19 in all. Moving an entry changes which of two existing files an import leads to.
  EXPECT_EQ(candidates("lib/util"), plain);

  const auto compiled = candidates("a.js");
  // 19 plus the three sources a .js file may come from. The count is asserted first because the
  // lines below index into the list.
  ASSERT_EQ(compiled.size(), 22u);
  // Sources follow the path and its nine endings, so they start at index 10 and push the index
  // files back to 13.
  EXPECT_EQ(Paths(compiled.begin() + 10, compiled.begin() + 13), (Paths{"a.ts", "a.tsx", "a.d.ts"}));
  EXPECT_EQ(compiled[13], "a.js/index.ts");

  struct Case {
    const char* path;
    const char* source;
  };
  for (const Case& one : {Case{"b.jsx", "b.tsx"}, Case{"c.mjs", "c.mts"}, Case{"d.cjs", "d.cts"}}) {
    SCOPED_TRACE(one.path);
    const auto found = candidates(one.path);
    // These endings have one source each, so 19 + 1, with the source again at index 10.
    ASSERT_EQ(found.size(), 20u);
    EXPECT_EQ(found[10], one.source);
  }
  EXPECT_EQ(candidates("").at(10), "index.ts");
}

TEST(JavascriptImports, FindTheFirstCandidateThatExists) {
  struct Case {
    const char* from;
    const char* specifier;
    Paths files;
    Paths expected;
  };
  // In the first case util.d.ts wins over util/index.ts because endings come before index files.
  // "." names the folder src/app, which is tried as src/app.ts before its index. A path that
  // climbs above the root finds nothing: a/b/main.ts has two folders to leave and ../../../x asks
  // for three. A query such as ?inline is cut off before the lookup.
  const Case cases[]{
      {"web/src/app/main.ts", "../lib/util", {"web/src/lib/util/index.ts", "web/src/lib/util.d.ts"},
       {"web/src/lib/util.d.ts"}},
      {"web/src/app/main.ts", "../lib/util", {"web/src/lib/util/index.mjs"}, {"web/src/lib/util/index.mjs"}},
      {"web/src/main.ts", "./a.js", {"web/src/a.ts"}, {"web/src/a.ts"}},
      {"web/src/main.ts", "./b.jsx", {"web/src/b.tsx"}, {"web/src/b.tsx"}},
      {"web/src/main.ts", "./c.mjs", {"web/src/c.mts"}, {"web/src/c.mts"}},
      {"web/src/main.ts", "./d.cjs", {"web/src/d.cts"}, {"web/src/d.cts"}},
      {"src/app/main.ts", ".", {"src/app.ts", "src/app/index.ts"}, {"src/app.ts"}},
      {"src/app/main.ts", ".", {"src/app/index.ts"}, {"src/app/index.ts"}},
      {"src/app/main.ts", "..", {"src/index.js"}, {"src/index.js"}},
      {"main.ts", "./x", {"x", "x.ts"}, {"x"}},
      {"main.ts", "../x", {"x.ts", "../x.ts"}, {}},
      {"a/b/main.ts", "../../../x", {"x.ts"}, {}},
      {"a/b/main.ts", ".//./c/../x", {"a/b/x.ts"}, {"a/b/x.ts"}},
      {"src/main.tsx", "./styles.css?inline", {"src/styles.css"}, {"src/styles.css"}},
      {"src/main.ts", "./missing", {"src/other.ts"}, {}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string(one.from) + " " + one.specifier);
    EXPECT_EQ(imports(one.from, one.specifier, ListFiles(one.files)), one.expected);
  }
}

TEST(JavascriptImports, FindBareSpecifiersInTheModulesFolderThenAtItsDeclaredEntries) {
  struct Case {
    const char* specifier;
    const char* module;  // the name the module is asked for
    const char* folder;
    Paths files;
    Paths expected;
  };
  // Inside the module's folder src/ is tried first, then the folder itself, then lib/:
  // src/button/index.ts beats button.tsx, which beats lib/button.js. A bare module name also tries
  // a file named after its last part, as in src/ui.ts. The module is looked up with underscores
  // for hyphens, my_lib, while the file keeps the hyphen.
  const Case cases[]{
      {"@scope/ui/button", "@scope/ui", "packages/ui",
       {"packages/ui/button.tsx", "packages/ui/lib/button.js"}, {"packages/ui/button.tsx"}},
      {"@scope/ui/button", "@scope/ui", "packages/ui",
       {"packages/ui/src/button/index.ts", "packages/ui/button.tsx"}, {"packages/ui/src/button/index.ts"}},
      {"@scope/ui", "@scope/ui", "packages/ui", {"packages/ui/src/ui.ts", "packages/ui/lib/index.js"},
       {"packages/ui/src/ui.ts"}},
      {"my-lib", "my_lib", "libs/my-lib", {"libs/my-lib/src/my-lib.ts"}, {"libs/my-lib/src/my-lib.ts"}},
      {"my-lib", "my_lib", "libs/my-lib", {"libs/my-lib/index.js", "libs/my-lib/lib/index.js"},
       {"libs/my-lib/index.js"}},
      {"tool/run", "tool", "", {"lib/run.js", "run.ts"}, {"run.ts"}},
      {"tool", "elsewhere", "x", {"x/src/index.ts"}, {}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.specifier);
    ListFiles files(one.files);
    files.module(one.module, one.folder);
    EXPECT_EQ(imports("app/main.ts", one.specifier, files), one.expected);
  }

  // Both files lie in dist/, where none of the cases above look, so the declared entries have to
  // lead there.
  ListFiles declared({"packages/ui/dist/index.ts", "packages/ui/dist/button.js"});
  declared.module("@scope/ui", "packages/ui")
      .entry("packages/ui", "", {"./missing.js", "././dist/index.js"})
      .entry("packages/ui", "button", {"./dist/button.js"});
  // The first entry doesn't exist and is passed over; the second loses its extra ./ steps and,
  // being .js, leads to its source index.ts.
  EXPECT_EQ(imports("app/main.ts", "@scope/ui", declared), Paths{"packages/ui/dist/index.ts"});
  EXPECT_EQ(imports("app/main.ts", "@scope/ui/button", declared), Paths{"packages/ui/dist/button.js"});
}

TEST(JavascriptTest, KnowsTestFilesByTheirNameOrTheirFolders) {
  struct Case {
    const char* path;
    bool test;
  };
  // The mark must stand between a name and an extension, so test.ts and testing.spec fail. The
  // double-underscore names count as folders, at any depth, and not as the file's own name.
  const Case cases[]{
      {"button.test.tsx", true},  {"src/api.spec.ts", true},   {"types.test-d.ts", true},
      {"a.b.spec.mjs", true},     {"x.spec-d.ts", true},       {"src/__tests__/util.ts", true},
      {"__mocks__/fs.js", true},  {"a/__tests__/b/c.ts", true}, {"test.ts", false},
      {"tests/util.ts", false},   {"testing.spec", false},     {"src/latest.ts", false},
      {"src/a.tests.ts", false},  {"__tests__", false},
  };
  for (const auto& one : cases) EXPECT_EQ(test(one.path), one.test) << one.path;
}

}  // namespace
}  // namespace qv_arch::code::javascript
