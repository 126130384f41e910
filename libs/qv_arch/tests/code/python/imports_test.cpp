// Which files a Python import can mean, over a plain list of the tree's paths,
// and which files are test code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/list_files.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/python/read.hpp"

namespace qv_arch::code::python {
namespace {

using testing::ListFiles;
using Paths = std::vector<std::string>;

// One lookup over a list of paths. The results are compared as whole lists, so expected states the
// order of the candidates as well as which ones there are.
struct Candidates {
  const char* what;
  Paths tree;
  const char* importer;
  // Dots in front count folders from the importer's own: from pkg/sub/mod.py, ..m.n starts in pkg,
  // tries pkg/m/n, then pkg/m, then pkg/__init__.py, and stops at the first level with a file.
  // Without leading dots the module path is matched against the tree, longest first.
  const char* specifier;
  Paths expected;
};

TEST(PythonImports, CandidatesOfAbsoluteAndRelativeSpecs) {
  const Candidates cases[] = {
      {"a module path: its file", {"app/main.py", "app/util.py"}, "app/main.py", "util", {"app/util.py"}},
      {"the longest module path first", {"a/b.py", "a/b/c.py"}, "main.py", "a.b.c", {"a/b/c.py"}},
      {"a name defined in the module", {"a/b.py", "a/b/__init__.py"}, "main.py", "a.b.c",
       {"a/b.py", "a/b/__init__.py"}},
      {"a match under a package is no top-level module",
       {"src/a/b.py", "vendor/x/a/b.py", "vendor/x/__init__.py"}, "src/app/main.py", "a.b.c", {"src/a/b.py"}},
      {"more shared leading folders win", {"src/a.py", "lib/a.py"}, "src/app/main.py", "a", {"src/a.py"}},
      {"ties keep all in the order found", {"x/a.py", "y/a.py"}, "main.py", "a", {"x/a.py", "y/a.py"}},
      {"nothing at any level", {"b.py"}, "main.py", "a.b", {}},
      {"only a wildcard", {"__init__.py"}, "main.py", "*", {}},
      {"a wildcard of a module: the module's candidates", {"a.py"}, "main.py", "a.*", {"a.py"}},
      {"relative, the deepest level first",
       {"pkg/m/n.py", "pkg/m/n/__init__.py", "pkg/m.py", "pkg/__init__.py"}, "pkg/sub/mod.py", "..m.n",
       {"pkg/m/n.py", "pkg/m/n/__init__.py"}},
      {"relative, one level up", {"pkg/m.py", "pkg/m/__init__.py", "pkg/__init__.py"}, "pkg/sub/mod.py", "..m.n",
       {"pkg/m.py", "pkg/m/__init__.py"}},
      {"relative, the package file last", {"pkg/__init__.py"}, "pkg/sub/mod.py", "..m.n", {"pkg/__init__.py"}},
      {"relative, nothing", {"other/__init__.py"}, "pkg/sub/mod.py", "..m.n", {}},
      {"relative wildcard: the folder's package file", {"pkg/__init__.py"}, "pkg/mod.py", ".*",
       {"pkg/__init__.py"}},
      {"relative from the top of the tree", {"m.py", "m/__init__.py", "__init__.py"}, "main.py", ".m",
       {"m.py", "m/__init__.py"}},
      {"relative from the top, the top package", {"__init__.py"}, "main.py", ".m", {"__init__.py"}},
      {"a climb above the top of the tree", {"m.py", "__init__.py"}, "main.py", "..m", {}},
      {"a climb to the top is still inside", {"m.py"}, "pkg/main.py", "..m", {"m.py"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const ListFiles files(each.tree);
    EXPECT_EQ(imports(each.importer, each.specifier, files), each.expected);
  }
}

TEST(PythonImports, ModuleAndPackageFiles) {
  // The module file comes first in the pair and the package file second. For the top of the tree
  // just the package file is checked, and it must have no slash in front.
  EXPECT_EQ(modules("a/b"), std::make_pair(std::string("a/b.py"), std::string("a/b/__init__.py")));
  EXPECT_EQ(modules("").second, "__init__.py");
}

// Counting stops at the first segment that differs: src/a/x.py and lib/a/x.py share 0 although
// their last two segments agree. The file name is a segment too, so x.py with itself gives 1.
TEST(PythonImports, SharedLeadingSegments) {
  const struct {
    const char* a;
    const char* b;
    std::size_t expected;
  } cases[] = {
      {"src/a/x.py", "src/a/y.py", 2}, {"src/a/x.py", "lib/a/x.py", 0}, {"x.py", "x.py", 1}, {"a/b", "a", 1}};
  for (const auto& each : cases) EXPECT_EQ(shared(each.a, each.b), each.expected) << each.a << " " << each.b;
}

TEST(PythonImports, TestNamesAndTestFolders) {
  // named depends on the last segment of the path, while test also accepts a folder called test or
  // tests above it. So test/helpers.py is test code without a test name, and pkg/testing/util.py
  // is neither.
  const struct {
    const char* path;
    bool named;
    bool test;
  } cases[] = {
      {"test_x.py", true, true},         {"x_test.py", true, true},
      {"tests.py", true, true},          {"conftest.py", true, true},
      {"test_.py", true, true},          {"_test.py", true, true},
      {"pkg/test_x.py.py", true, true},  {"test.py", false, false},
      {"testing.py", false, false},      {"x_tests.py", false, false},
      {"test/helpers.py", false, true},  {"pkg/tests/util.py", false, true},
      {"pkg/testing/util.py", false, false}, {"tests", true, true},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(test_named(each.path), each.named) << each.path;
    EXPECT_EQ(test(each.path), each.test) << each.path;
  }
}

TEST(PythonImports, ThePythonRowNamesTheseOperations) {
  // The index found for a.py is dereferenced, so a row for Python files has to exist. The calls
  // below then go through that row instead of the functions of this namespace.
  const auto& row = CODE_LANGUAGES[*code_index("a.py")];
  EXPECT_TRUE(row.test_named("test_a.py"));
  EXPECT_TRUE(row.test("tests/a.py"));
  EXPECT_EQ(row.imports("main.py", "a", ListFiles({"a.py"})), Paths{"a.py"});
}

}  // namespace
}  // namespace qv_arch::code::python
