// What the Java row tells of paths: the files an import means, test code, the
// main source sets (which the Kotlin row shares), and the calls made through a
// field that holds a local.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "code/list_files.hpp"
#include "qv_arch/code/java/read.hpp"
#include "qv_arch/code/java/shared.hpp"

namespace qv_arch::code::java {
namespace {

using Paths = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A tree whose index knows which files declare which packages.
class PackageFiles : public testing::ListFiles {
 public:
  PackageFiles(Paths paths, std::map<std::string, Paths> packages)
      : ListFiles(std::move(paths)), packages_(std::move(packages)) {}
  // A package without an entry gives an empty list, which makes the caller fall back to folders.
  // The view is copied into a string because the map's default comparison looks up by its own key
  // type.
  std::vector<std::string> declaring(std::string_view scope) const override {
    const auto found = packages_.find(std::string(scope));
    return found == packages_.end() ? Paths{} : found->second;
  }

 private:
  std::map<std::string, Paths> packages_;
};

TEST(JavaImports, ClassesAreFoundByTheirPathOrTheirOuterClasssPath) {
  // The paths differ in just the ways a lookup could confuse: the same tail under two roots, a
  // Kotlin file, a folder named like a class, and xa, which ends in the letter a.
  const testing::ListFiles files({"core/src/a/b/C.java", "core/src/a/b/Outer.java", "core/src/a/b/c/D.kt",
                                  "core/src/x/a/b/C.java", "core/src/a/b/Nested/Deep.java", "xa/b/E.java"});
  // A name matches the end of a path at whole folders, so b.E finds xa/b/E.java but a.b.E does
  // not. When no file fits, trailing parts are dropped: a.b.Outer.Inner.Deepest ends at
  // Outer.java. a.b.c.D stays empty because D is a Kotlin file.
  const struct {
    const char* specifier;
    Paths found;
  } cases[] = {
      {"a.b.C", {"core/src/a/b/C.java", "core/src/x/a/b/C.java"}},
      {"a.b.Outer.Inner", {"core/src/a/b/Outer.java"}},
      {"a.b.Outer.Inner.Deepest", {"core/src/a/b/Outer.java"}},
      {"a.b.Nested.Deep", {"core/src/a/b/Nested/Deep.java"}},
      {"a.b.c.D", {}},
      {"a.b.c", {}},
      {"a.b.lower.Inner", {}},
      {"b.E", {"xa/b/E.java"}},
      {"a.b.E", {}},
      {"E", {"xa/b/E.java"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.specifier);
    // All matches are expected here, under whatever root they lie; choosing the nearest one is
    // left to imports, as the check after the loop shows.
    EXPECT_EQ(class_files(c.specifier, files), c.found);
  }
  // A static import of a member names its class; of two, the one nearer the importing file.
  EXPECT_EQ(imports("core/src/a/Main.java", "a.b.C", files), Paths{"core/src/a/b/C.java"});
}

TEST(JavaImports, AnOnDemandImportTakesTheDeclaredPackageFirst) {
  // The index declares a.b in X.java and Z.kt only. Z.kt is dropped as it is no Java file, while
  // Y.java and W.java stay out although their folders end in a/b, since a declared package wins
  // over folders.
  const PackageFiles files({"lib/a/b/X.java", "lib/a/b/Y.java", "lib/a/b/Z.kt", "app/src/a/b/W.java"},
                           {{"a.b", {"lib/a/b/X.java", "lib/a/b/Z.kt"}}});
  EXPECT_EQ(imports("app/src/Main.java", "a.b.*", files), Paths{"lib/a/b/X.java"});
}

TEST(JavaImports, AnUndeclaredPackageIsTheNearestFolderGoingUp) {
  // The search starts at the importer's folder and climbs. From x/src/c it finds a/b under x/src,
  // from x/other under x, and from z only at the root. It stops at the first hit, and y/a/b is
  // never reached because no importer lies below y.
  const testing::ListFiles files({"x/src/a/b/Main.java", "x/src/a/b/Peer.java", "x/a/b/Far.java", "a/b/Top.java",
                                  "y/a/b/Other.java", "x/src/q/Util.java", "x/src/q/Util/Only.kt"});
  const struct {
    const char* importer;
    const char* specifier;
    Paths found;
  } cases[] = {
      {"x/src/c/Main.java", "a.b.*", {"x/src/a/b/Main.java", "x/src/a/b/Peer.java"}},
      {"x/other/Main.java", "a.b.*", {"x/a/b/Far.java"}},
      {"z/Main.java", "a.b.*", {"a/b/Top.java"}},
      {"Main.java", "a.b.*", {"a/b/Top.java"}},
      // No folder holds Java files of q.Util: its nested classes are imported.
      {"x/src/Main.java", "q.Util.*", {"x/src/q/Util.java"}},
      {"x/src/Main.java", "r.*", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.importer) + " " + c.specifier);
    EXPECT_EQ(imports(c.importer, c.specifier, files), c.found);
  }
}

TEST(JavaImports, CandidatesNearestTheImportingFileAreKept) {
  const testing::ListFiles files({"core/src/a/C.java", "other/src/a/C.java", "core/lib/a/C.java", "x/a/D.java",
                                  "y/a/D.java"});
  // The importer shares core/src with the first file, but only core or nothing with the others, so
  // one candidate is left.
  EXPECT_EQ(imports("core/src/X.java", "a.C", files), Paths{"core/src/a/C.java"});
  // From core both files under it are equally near and both are kept. The result has core/lib
  // before core/src, although the files were given the other way round.
  EXPECT_EQ(imports("core/X.java", "a.C", files), (Paths{"core/lib/a/C.java", "core/src/a/C.java"}));
  // No candidate shares a folder with z, so this is a tie as well and neither is dropped.
  EXPECT_EQ(imports("z/X.java", "a.D", files), (Paths{"x/a/D.java", "y/a/D.java"}));
}

TEST(JavaImports, SpecsThatNameNoJavaClassGiveNothing) {
  // The name has 10,000 parts, which puts a bound on the work of dropping trailing parts one at a
  // time.
  std::string long_name = "A";
  for (int part = 1; part < 10'000; ++part) long_name += ".A";
  // The files of the default package are declared by the empty name.
  const PackageFiles files({"Main.java", "B.java", "etc/passwd.java", ".java", "a/.java"},
                           {{"", {"Main.java", "B.java"}}});
  // Several specs have a file waiting for them if they were turned into paths carelessly:
  // etc/passwd.java for /etc/passwd, a/.java for "a/.", and the files of the empty package for
  // ".*".
  const std::string specs[] = {"", "/", "..", ".", ".*", "*", "/etc/passwd", "../../../../etc/passwd",
                               "..etc.passwd", "a/.", long_name, long_name + ".*"};
  for (const auto& spec : specs) {
    // The longest name has 19,999 characters, so the trace shows only its start.
    SCOPED_TRACE(spec.substr(0, 40));
    EXPECT_THAT(imports("src/Main.java", spec, files), IsEmpty());
    EXPECT_THAT(class_files(spec, files), IsEmpty());
  }
}

TEST(JavaImports, TestCodeByItsSourceSetOrItsName) {
  // Either the source set or the name is enough, but only for files ending in .java. Test as a
  // prefix needs a new word after it (TestData, not Testing), and IT as a suffix needs something
  // before it that is no ASCII capital: FooIT and éIT count, FOOIT and IT alone do not. The folder
  // before the set must be src itself, not mysrc.
  const struct {
    const char* path;
    bool test;
  } cases[] = {
      {"app/src/test/java/a/FooTest.java", true},
      {"app/src/test/java/a/Foo.java", true},
      {"app/src/main/java/a/FooTest.java", true},
      {"app/src/main/java/a/FooTests.java", true},
      {"app/src/main/java/a/Testing.java", false},
      {"app/src/main/java/a/TestData.java", true},
      {"lib/src/integrationTest/java/a/Foo.java", true},
      {"lib/src/testFixtures/java/a/Foo.java", true},
      {"lib/src/androidTest/java/a/Foo.java", true},
      {"src/test/Foo.java", true},
      {"app/src/main/java/a/FooIT.java", true},
      {"app/src/main/java/a/FOOIT.java", false},
      {"app/src/main/java/a/\u00e9IT.java", true},
      {"app/src/main/java/a/Test.java", true},
      {"app/src/main/java/a/Tests.java", true},
      {"app/src/main/java/a/IT.java", false},
      {"app/src/main/java/a/T.java", false},
      {"app/src/main/java/a/Contest.java", false},
      {"app/src/main/java/a/Foo.java", false},
      {"app/src/tst/a/Foo.java", false},
      {"app/src/test", false},
      {"app/mysrc/test/a/Foo.java", false},
      {"app/src/test/a/FooTest.kt", false},
      {"app/src/main/java/a/FooTest.java.orig", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(test(c.path), c.test);
  }
}

// Makes one type for each scope, all with the same name, since the tests vary only the scopes. An
// empty list gives facts without types.
Facts in_package(std::vector<std::string> scopes) {
  Facts facts;
  for (auto& scope : scopes) facts.types.push_back(TypeFact{.name = "X", .scope = std::move(scope)});
  return facts;
}

TEST(JavaImports, MainCodeByItsSourceSetOrItsPackageFolder) {
  // The number is an offset into the path. With a source set it is where src starts: 5 in
  // core/src/main/java/a/b/X.java, whatever the types say. Otherwise it is where the package's
  // folders start: 9 in core/src/a/b/X.java for a.b. One matching scope is enough, so the nested
  // type's a.b.X does no harm. An empty package or a partial folder such as xa gives nothing.
  const struct {
    const char* path;
    std::vector<std::string> scopes;  // of the file's types
    std::optional<std::size_t> main;
  } cases[] = {
      {"core/src/main/java/a/b/X.java", {"z"}, 5},
      {"core/src/main/java/a/b/X.java", {}, 5},
      {"app/src/jvmMain/kotlin/a/X.kt", {}, 4},
      {"app/src/commonMain/a/X.kt", {}, 4},
      {"src/main/X.java", {}, 0},
      {"core/src/a/b/X.java", {"a.b"}, 9},
      {"core/src/a/b/X.java", {"a.b.X", "a.b"}, 9},
      {"a/b/X.java", {"a.b"}, 0},
      {"core/a/b/X.java", {"a.c"}, std::nullopt},
      {"core/xa/b/X.java", {"a.b"}, std::nullopt},
      {"X.java", {"a"}, std::nullopt},
      {"core/src/a/b/X.java", {""}, std::nullopt},
      {"core/src/a/b/X.java", {}, std::nullopt},
      {"core/src/Main/X.java", {}, 5},
      {"core/src/main", {}, std::nullopt},
      {"core/mysrc/main/X.java", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(main_code(c.path, in_package(c.scopes)), c.main);
  }
}

TEST(JavaKeptInFields, CallsOnTheFieldAreMadeOnTheLocalToo) {
  const SharedText a = shared_text("A");
  const SharedText b = shared_text("B");
  std::vector<Call> calls{{a, "repo", "find"}, {b, "repo", "save"}, {a, "other", "find"}, {a, "repo", "count"},
                          {nullptr, "repo", "top"}};
  // The first entry holds its own text "A" instead of sharing a, so callers are matched by what
  // they say. The second has no caller and matches only the call without one. The third names a
  // field nobody calls and adds nothing.
  const std::vector<Kept> kept{{shared_text("A"), "repo@40", "repo"}, {nullptr, "r@3", "repo"}, {a, "x@9", "none"}};
  // The calls on the field stay as they are; the copies made on the local are appended behind
  // them, entry by entry.
  kept_in_fields(calls, kept);
  std::vector<std::string> seen;
  // A call without a caller is written as "-", which also keeps the null pointer from being read.
  for (const auto& call : calls) seen.push_back((call.by ? *call.by : "-") + " " + call.on + "." + call.member);
  EXPECT_THAT(seen, ElementsAre("A repo.find", "B repo.save", "A other.find", "A repo.count", "- repo.top",
                                "A repo@40.find", "A repo@40.count", "- r@3.top"));
}

TEST(JavaKeptInFields, NoMoreThanTheLimitOfCallsIsMade) {
  const SharedText a = shared_text("A");
  std::vector<Call> calls(1024, Call{a, "repo", "find"});
  // Each entry matches all 1024 calls, and the division is rounded up by one, so the entries
  // together ask for more copies than the limit allows.
  const std::vector<Kept> kept(KEPT_CALLS_LIMIT / calls.size() + 1, Kept{a, "repo@40", "repo"});
  kept_in_fields(calls, kept);
  // The limit counts the added calls only: the 1024 given ones are kept on top of it, and the
  // adding stops exactly there, even in the middle of an entry.
  EXPECT_EQ(calls.size(), 1024 + KEPT_CALLS_LIMIT);
  EXPECT_EQ(calls.back().on, "repo@40");
}

}  // namespace
}  // namespace qv_arch::code::java
