#include "qv_arch/readers/skipped.hpp"

#include <gtest/gtest.h>

namespace qv_arch::readers {
namespace {

TEST(Skipped, LeavesOutTheReadersFolders) {
  struct Case {
    const char* path;
    bool left_out;
  };
  const Case cases[] = {
      {"main.rs", false},
      {"vendor", false},  // a file name is never tested
      {"vendor/lib.go", true},
      {"a/third_party/x.c", true},
      {"crates/x/target/debug/a.rs", true},
      {"web/node_modules/p/index.js", true},
      {"dist/app.js", true},
      {"web/dist/app.js", false},  // only at the top
      {"build/gen.c", true},
      {"src/build/gen.c", false},
      {"lib/site-packages/m.py", true},
      {"app/obj/x.cs", true},
      {".yarn/cache/x.js", true},
      {"Vendor/x.go", false},  // case-sensitive
      {"src/vendored/x.go", false},
      {"target", false},
      {"a/node_modules/b.js", true},
      {"pkg/obj/Debug/a.cs", true},
      {"src/build/a.py", false},
      {".pc/fix-build.patch/CMakeLists.txt", true},
      {"lib/.github/workflows/x.py", true},
      {".hidden", false},  // a file name is never tested
      {"src/.x.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(skipped(c.path), c.left_out) << c.path;
}

}  // namespace
}  // namespace qv_arch::readers
