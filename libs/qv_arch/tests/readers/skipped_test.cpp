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
      // Java and Kotlin package folders below a source folder.
      {"spring-aop/src/main/java/org/example/aop/target/SingletonTargetSource.java", false},
      {"m/src/main/kotlin/org/x/vendor/V.kt", false},
      {"m/src/test/java/org/x/obj/O.java", false},
      {"m/src/main/java/org/x/out/O.java", false},
      {"m/src/main/java/org/x/build/B.java", false},
      {"m/src/main/kotlin/org/x/third_party/T.kts", false},
      {"konan/utils/src/org/jetbrains/kotlin/konan/target/Target.kt", false},
      {"m/src/main/java/org/x/node_modules/N.java", true},
      {"m/src/main/java/org/.x/H.java", true},
      {"m/target/generated-sources/src/main/java/G.java", true},  // the output folder stands above the sources
      {"vendor/lib/src/main/java/V.java", true},
      // Other languages' folders named so are left out as before.
      {"crate/src/target/mod.rs", true},
      {"src/App/obj/Debug/a.cs", true},
      {"m/src/main/java/org/x/target/notes.txt", true},
  };
  for (const auto& c : cases) EXPECT_EQ(skipped(c.path), c.left_out) << c.path;
}

}  // namespace
}  // namespace qv_arch::readers
