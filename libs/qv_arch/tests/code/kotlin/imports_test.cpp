// Which files a Kotlin import names, over a list of the tree's paths and the
// packages its files declare, and which paths are test code.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "code/list_files.hpp"
#include "qv_arch/code/kotlin/read.hpp"

namespace qv_arch::code::kotlin {
namespace {

using Paths = std::vector<std::string>;

// The tree's paths with the packages some of them declare.
class PackageFiles : public testing::ListFiles {
 public:
  PackageFiles(Paths paths, std::map<std::string, Paths> packages)
      : ListFiles(std::move(paths)), packages_(std::move(packages)) {}
  std::vector<std::string> declaring(std::string_view scope) const override {
    const auto found = packages_.find(std::string(scope));
    return found == packages_.end() ? Paths{} : found->second;
  }

 private:
  std::map<std::string, Paths> packages_;
};

TEST(KotlinImports, CandidatesOfASpec) {
  struct Case {
    const char* what;
    Paths tree;
    std::map<std::string, Paths> packages;
    const char* spec;
    Paths expected;
  };
  const Case cases[] = {
      {"the folder path of the class", {"a/b/C.kt", "x/C.kt"}, {}, "a.b.C", {"a/b/C.kt"}},
      {"under a source root", {"src/main/kotlin/a/b/C.kt"}, {}, "a.b.C", {"src/main/kotlin/a/b/C.kt"}},
      {"whole folders only", {"xa/b/C.kt"}, {}, "a.b.C", {}},
      {"a Java class after the Kotlin one",
       {"j/a/b/C.java", "k/a/b/C.kt"},
       {},
       "a.b.C",
       {"k/a/b/C.kt", "j/a/b/C.java"}},
      {"the package's files", {"x/Util.kt"}, {{"a.b", {"x/Util.kt"}}}, "a.b.C", {"x/Util.kt"}},
      {"the package's file named after the class",
       {"x/C.kt", "x/D.kt"},
       {{"a.b", {"x/C.kt", "x/D.kt"}}},
       "a.b.C",
       {"x/C.kt"}},
      {"only sources of the JVM languages",
       {"x/C.kt", "x/c.txt"},
       {{"a.b", {"x/c.txt", "x/D.kts"}}},
       "a.b.C",
       {"x/D.kts"}},
      {"a star import: the package's files",
       {"x/A.kt", "y/B.java"},
       {{"a.b", {"x/A.kt", "y/B.java", "z/n.md"}}},
       "a.b.*",
       {"x/A.kt", "y/B.java"}},
      {"a star import of a class", {"a/b.kt"}, {}, "a.b.*", {"a/b.kt"}},
      {"a star import of a class found by its package",
       {"x/b.kt", "x/c.kt"},
       {{"a", {"x/b.kt", "x/c.kt"}}},
       "a.b.*",
       {"x/b.kt"}},
      {"a member through the shorter prefix", {"a/b/C.kt"}, {}, "a.b.C.inner", {"a/b/C.kt"}},
      {"the default package", {"C.kt"}, {{"", {"C.kt"}}}, "C", {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const PackageFiles files(each.tree, each.packages);
    EXPECT_EQ(imports("app/Main.kt", each.spec, files), each.expected);
  }
}

TEST(KotlinImports, SpecsOfNothingAndSpecsThatClimbNameNothing) {
  const PackageFiles files({"etc/passwd", "a/b.kt", "b.kt", "..kt", "etc/passwd.kt"}, {{"", {"b.kt"}}});
  std::string long_spec;
  for (int part = 0; part < 10'000; ++part) long_spec += part == 0 ? "a" : ".a";
  const std::string specs[]{"", "/", "..", ".", "*", ".*", "../../../../etc/passwd", "/etc/passwd", long_spec};
  for (const auto& spec : specs) {
    SCOPED_TRACE(spec.substr(0, 40));
    EXPECT_EQ(imports("a/Main.kt", spec, files), Paths{});
  }
}

TEST(KotlinImports, AFileBesideTheTreeIsNeverNamed) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path() / ("kotlin-imports-" + std::to_string(::getpid()));
  fs::create_directories(top / "tree/app");
  fs::create_directories(top / "outside");
  std::ofstream(top / "outside/Secret.kt") << "package outside\nclass Secret\n";
  const PackageFiles files({"app/Main.kt"}, {});
  for (const auto spec : {"outside.Secret", "outside.*", "tree.outside.Secret", "..outside.Secret"}) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(imports("app/Main.kt", spec, files), Paths{});
  }
  fs::remove_all(top);
}

TEST(KotlinImports, FileStems) {
  EXPECT_EQ(file_stem("a/b/Foo.kt"), "Foo");
  EXPECT_EQ(file_stem("a/b.c/Foo"), "Foo");
  EXPECT_EQ(file_stem("a/Foo.test.kt"), "Foo.test");
  EXPECT_EQ(file_stem("Foo.kt"), "Foo");
}

TEST(KotlinTest, TestFoldersAndNames) {
  struct Case {
    const char* path;
    bool test;
  };
  const Case cases[] = {
      {"src/test/kotlin/a/FooSpec.kt", true},
      {"src/testFixtures/a/Foo.kt", true},
      {"src/jvmTest/a/Foo.kt", true},
      {"app/tests/Foo.kt", true},
      {"x/integrationTest/Foo.kt", true},
      {"a/FooTest.kt", true},
      {"a/FooTests.kt", true},
      {"src/main/kotlin/a/Foo.kt", false},
      {"src/main/test/Foo.kt", false},
      {"main/test/Foo.kt", true},
      {"a/Test/Foo.kt", false},
      {"a/Test.kt", true},
      {"src/main/kotlin/a/FooTest.kt", true},
      {"Foo.kt", false},
      {"src/Foo.kt", false},
      {"test.kt", false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.path);
    EXPECT_EQ(test(each.path), each.test);
  }
}

}  // namespace
}  // namespace qv_arch::code::kotlin
