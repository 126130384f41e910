// Which files a C or C++ include names over a plain list of the tree's paths,
// which header pairs with a source file, and which names are test code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "code/list_files.hpp"
#include "qv_arch/code/c/includes.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_arch::code::c {
namespace {

using testing::ListFiles;
using Paths = std::vector<std::string>;

// One lookup and its answer. The table rows fill the members by position, so a row that needs
// header folders but no include folders writes {} for include_dirs first, and a row that needs
// neither leaves both out.
struct IncludeCase {
  const char* what;
  Paths tree;
  const char* importer;
  const char* specifier;
  Paths expected;
  Paths include_dirs = {};
  Paths header_dirs = {};
};

// Builds a new ListFiles for the row, so folders set for one row cannot reach the next. The whole
// vector is compared: order and number of paths count, and a spec that names nothing must give an
// empty vector.
void check_include(const IncludeCase& each) {
  SCOPED_TRACE(each.what);
  ListFiles files(each.tree);
  files.includes(each.include_dirs).headers(each.header_dirs);
  EXPECT_EQ(imports(each.importer, each.specifier, files), each.expected);
}

// Many rows plant a second file that another step or another order would pick, so the answer shows
// which one won. "../x.h" from main.cpp climbs above the top, so x.h there is passed over, and
// from the include folder inc/sub the same climb gives inc/x.h. In the lookup by ending,
// src/b/config.h shares two leading folders with src/b/sub/x.cpp and lib/a/config.h shares none;
// two paths that share none with src/main.cpp tie, and both come back.
TEST(CIncludes, EachStepInItsOrder) {
  const IncludeCase cases[] = {
      {"beside the importer before any include folder", {"src/net/socket.h", "include/socket.h"}, "src/net/conn.cpp",
       "socket.h", {"src/net/socket.h"}, {"include"}},
      {"a climb from the importer's folder", {"src/util/log.h"}, "src/net/conn.cpp", "../util/log.h",
       {"src/util/log.h"}},
      {"a climb above the top skips the step beside the importer", {"x.h", "inc/x.h"}, "main.cpp", "../x.h",
       {"inc/x.h"}, {"inc/sub"}},
      {"backslashes are slashes", {"src/sub/dir/a.h"}, "src/main.c", "sub\\dir\\a.h", {"src/sub/dir/a.h"}},
      {"white space around the spec", {"src/a.h"}, "src/main.c", "  a.h\t", {"src/a.h"}},
      {"a system header the tree does not hold", {"src/a.h"}, "src/main.cpp", "vector", {}},
      {"include folders in their order", {"one/a.h", "two/a.h"}, "src/main.c", "a.h", {"two/a.h"},
       {"none", "two", "one"}},
      {"the empty include folder is the top", {"a.h", "one/a.h"}, "src/main.c", "a.h", {"a.h"}, {"", "one"}},
      {"include folders before header folders", {"inc/a.h", "hdr/a.h"}, "src/main.c", "a.h", {"inc/a.h"},
       {"inc"}, {"hdr"}},
      {"the first header folder that holds it", {"h1/a.h", "h2/a.h"}, "src/main.c", "a.h", {"h2/a.h"}, {},
       {"h0", "h2", "h1"}},
      {"a header folder climbed out of is passed over", {"a.h", "h/a.h"}, "src/x/main.c", "../a.h", {"h/a.h"}, {},
       {"", "h/x"}},
      {"found nowhere before: looked up by its ending", {"lib/common/a.h"}, "src/x/main.c", "../../common/a.h",
       {"lib/common/a.h"}},
      {"the ending that shares the most leading folders", {"lib/a/config.h", "src/b/config.h"}, "src/b/sub/x.cpp",
       "config.h", {"src/b/config.h"}},
      {"a tie gives every tied path in their order", {"a/x/config.h", "b/y/config.h"}, "src/main.cpp", "config.h",
       {"a/x/config.h", "b/y/config.h"}},
      {"an ending is a whole file name", {"src/myconfig.h"}, "main.c", "config.h", {}},
  };
  for (const auto& each : cases) check_include(each);
}

// A tree whose importer reaches only the files under "dep/".
class Reaching : public ListFiles {
 public:
  using ListFiles::ListFiles;
  // Narrows the candidates but cannot empty them: when nothing lies under "dep/", the full list
  // goes back, so an importer with no known reach still gets its answers.
  Paths reachable(std::string_view, Paths candidates) const override {
    Paths kept;
    for (auto& candidate : candidates) {
      if (candidate.starts_with("dep/")) kept.push_back(candidate);
    }
    return kept.empty() ? candidates : kept;
  }
};

// By shared folders alone src/lib/config.h would win, as it has two in common with
// src/lib/x/main.c and dep/config.h has none. The answer is dep/config.h, so reach is weighed
// before nearness.
TEST(CIncludes, EndingsTheImporterReachesOnly) {
  const Reaching files({"src/lib/config.h", "dep/config.h"});
  EXPECT_EQ(imports("src/lib/x/main.c", "config.h", files), Paths{"dep/config.h"});
}

// Specs that say nothing or climb out name no file, whatever the tree holds,
// and a spec of many parts is answered as any other.
TEST(CIncludes, SpecsNamingNothing) {
  // The long spec is 10,000 times "p/" and then "a.h". The tree holds a.h and p/a.h, but both are
  // shorter than the spec, so neither may be taken for a file that ends with it.
  std::string many;
  for (int at = 0; at < 10'000; ++at) many += "p/";
  many += "a.h";
  std::string climbs;
  for (int at = 0; at < 10'000; ++at) climbs += "../";
  const Paths tree{"a.h", "src/a.h", "etc/passwd", "src/etc/passwd", "p/a.h"};
  // The rows keep bare pointers from c_str(), so many and climbs must outlive the table and stay
  // unchanged once it is built.
  const IncludeCase cases[] = {
      {"empty", tree, "src/main.c", "", {}},
      {"only blanks", tree, "src/main.c", "  ", {}},
      {"only a slash", tree, "src/main.c", "/", {}},
      {"only a climb", tree, "src/main.c", "..", {}},
      {"only climbs", tree, "src/main.c", climbs.c_str(), {}},
      {"ten thousand parts", tree, "src/main.c", many.c_str(), {}},
  };
  for (const auto& each : cases) check_include(each);
}

// The tree's view is all a spec is looked up in: a climb out of the tree and
// an absolute path name only the tree's own files with that ending, never the
// disk, even where the disk holds the file they name.
TEST(CIncludes, NeverOutsideTheTree) {
  const qv_testing::TempDir temp;
  const auto& top = temp.path();
  std::filesystem::create_directories(top / "tree/src");
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before any lookup runs.
  std::ofstream(top / "planted.h") << "int planted;\n";
  // Kept in a named string because a row below points into it through c_str().
  const auto planted = (top / "planted.h").string();
  // The tree lists src/main.c alone and is not told of the temporary folder. From top/tree/src the
  // spec "../../planted.h" would reach the planted file on disk, so an answer other than an empty
  // one would mean the lookup had left the list.
  const Paths tree{"src/main.c"};
  const IncludeCase cases[] = {
      {"a climb to the system's files", tree, "src/main.c", "../../../../etc/passwd", {}},
      {"an absolute path", tree, "src/main.c", "/etc/passwd", {}},
      {"a climb to a real file beside the tree", tree, "src/main.c", "../../planted.h", {}},
      {"the real file by its absolute path", tree, "src/main.c", planted.c_str(), {}},
      {"the climb names the tree's own file by its ending", {"src/main.c", "lib/etc/passwd"}, "src/main.c",
       "../../../../etc/passwd", {"lib/etc/passwd"}},
  };
  for (const auto& each : cases) check_include(each);
}

// An empty result and no result differ: "a/.." ends at the top and gives "", while "a/../.." takes
// one more step up with nothing left to drop and gives nullopt. A leading slash is dropped.
// Backslashes pass through as plain characters here, so a caller that wants them read as
// separators has to turn them into slashes first.
TEST(CIncludes, Normalize) {
  const struct {
    const char* path;
    std::optional<std::string> expected;
  } cases[] = {
      {"a/./b//c", "a/b/c"}, {"/a/b", "a/b"},  {"a/../b", "b"},     {"a/..", ""},       {"", ""},
      {"..", std::nullopt},  {"a/../..", std::nullopt}, {"a\\..\\b", "a\\..\\b"}, {"./../a", std::nullopt},
  };
  for (const auto& each : cases) EXPECT_EQ(normalize(each.path), each.expected) << each.path;
}

// The tree in the first row lists a.hpp before a.h and still a.h is chosen, so preference follows
// the order of extensions and not that of the tree; .inl comes before .txx in the same way. The
// stem is what precedes the last dot, which makes src/a.b.h the header of a.b and not of a.
TEST(CIncludes, HeaderOfASourceFile) {
  const struct {
    const char* what;
    Paths tree;
    const char* path;
    std::optional<std::string> expected;
  } cases[] = {
      {"h before hpp", {"src/a.hpp", "src/a.h", "src/a.cpp"}, "src/a.cpp", "src/a.h"},
      {"the first extension present", {"src/a.txx", "src/a.inl"}, "src/a.cc", "src/a.inl"},
      {"a header has none", {"src/a.h", "src/a.hpp"}, "src/a.h", std::nullopt},
      {"nor an inline file", {"src/a.h"}, "src/a.inl", std::nullopt},
      {"no extension", {"Makefile.h"}, "Makefile", std::nullopt},
      {"only the same folder", {"include/a.h"}, "src/a.cpp", std::nullopt},
      {"only the same stem", {"src/a.b.h"}, "src/a.cpp", std::nullopt},
      {"a .c and a .cpp beside one header: the C file", {"src/a.h", "src/a.c", "src/a.cpp"}, "src/a.c", "src/a.h"},
      {"a .c and a .cpp beside one header: the C++ file", {"src/a.h", "src/a.c", "src/a.cpp"}, "src/a.cpp",
       "src/a.h"},
  };
  for (const auto& each : cases) {
    const ListFiles files(each.tree);
    EXPECT_EQ(header_of(each.path, files), each.expected) << each.what;
  }
}

// The file name alone decides, so a folder called tests or test_ does not count. Case marks where
// a word starts: NetTest.cpp is test code and nettest.cpp is not, Test.cpp is and test.cpp and
// TEST.cpp are not. An underscore marks it too, and tst_.c passes with nothing after its prefix.
TEST(CIncludes, TestNames) {
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"net_test.cc", true},     {"test_net.c", true},      {"TST_Net.cpp", true},  {"NetTest.cpp", true},
      {"NetTests.cpp", true},    {"net_tests.cc", true},    {"net_unittest.cc", true}, {"Test.cpp", true},
      {"src/tst_.c", true},      {"TST_.c", true},          {"a/b/net_test", true},
      {"nettest.cpp", false},    {"test.cpp", false},       {"testing.cpp", false}, {"tests/net.cpp", false},
      {"test/main.c", false},    {"tst.c", false},          {".c", false},          {"", false},
      {"test_/x.c", false},      {"Tests.cpp", true},      {"TEST.cpp", false},
  };
  for (const auto& each : cases) EXPECT_EQ(test(each.path), each.expected) << each.path;
}

}  // namespace
}  // namespace qv_arch::code::c
