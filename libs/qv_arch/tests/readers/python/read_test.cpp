// The Python package reader: packages as modules, imports as edges, kinds.

#include "qv_arch/readers/python/read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "readers/written.hpp"

namespace qv_arch::readers::python {
namespace {

using graph::Edge;
using graph::Kind;

// Empty files at every path.
project::Project files_at(const std::vector<std::string>& paths) { return project_of({}, paths); }

// `count` empty .py files in the folder.
std::vector<std::string> with_files(std::string_view folder, int count) {
  // The __init__.py counts as one of the files, which is why the loop starts at 1: a count of 3
  // gives __init__.py, m1.py and m2.py.
  std::vector<std::string> paths{std::string(folder) + "/__init__.py"};
  for (int k = 1; k < count; ++k) paths.push_back(std::string(folder) + "/m" + std::to_string(k) + ".py");
  return paths;
}

// Lists are appended in the order given and repeats are kept, so a row can add single paths to a
// generated folder.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> all;
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// An id that is no module gives an empty optional, which equals no kind, so a missing module fails
// the comparison instead of passing with some default.
std::optional<Kind> kind_of(const Found& found, std::string_view id) {
  for (const auto& m : found.modules) {
    if (m.id == id) return m.kind;
  }
  return std::nullopt;
}

TEST(PythonPackageReader, PathRules) {
  struct Case {
    const char* path;
    bool needs, own, test, beside;
  };
  // The answers are independent of each other: a vendored .py file is needed by its ending yet not
  // own, and a.pyi is own yet not needed. Folder names are matched with their case for vendored
  // and test, so Vendored is own and Tests is no test, though it still counts as beside. The
  // folder build is left out at the top only, as src/build shows. In these rows whatever is a test
  // is also beside, but not the other way round, as with docs and scripts.
  const Case cases[] = {
      {"a.py", true, true, false, false},
      {"a.pyi", false, true, false, false},
      {"a.py/readme", false, true, false, false},
      {"pkg/vendored/x.py", true, false, false, false},
      {"pkg/_vendored/x.py", true, false, false, false},
      {"pkg/_vendor/x.py", true, false, false, false},
      {"pkg/vendor/x.py", true, false, false, false},
      {"pkg/site-packages/x.py", true, false, false, false},
      {"build/x.py", true, false, false, false},
      {"src/build/x.py", true, true, false, false},
      {"pkg/Vendored/x.py", true, true, false, false},
      {"tests/a.py", true, true, true, true},
      {"pkg/test/a.py", true, true, true, true},
      {"pkg/test_/a.py", true, true, true, true},
      {"pkg/test_io.py", true, true, true, true},
      {"pkg/io_tests", false, true, true, true},
      {"_tests/a.py", true, true, true, true},
      {"pkg/unit_test/a.py", true, true, false, false},
      {"pkg/foo_test.py", true, true, false, false},
      {"pkg/testing/a.py", true, true, false, true},
      {"pkg/Tests/a.py", true, true, false, true},
      {"Docs/conf.py", true, true, false, true},
      {"scripts/run.py", true, true, false, true},
      {"pkg/benchmarks/a.py", true, true, false, true},
      {"pkg/samples/a.py", true, true, false, false},
      {"pkg/integration-tests/a.py", true, true, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs(c.path), c.needs) << c.path;
    EXPECT_EQ(own(c.path), c.own) << c.path;
    EXPECT_EQ(test(c.path), c.test) << c.path;
    EXPECT_EQ(beside(c.path), c.beside) << c.path;
  }
}

// The line number counts from 1 and the text comes from the file as written, not from its blanked
// form, so comments show up in it. A number past the end gives empty text, while path and line are
// still filled in.
TEST(PythonPackageReader, PlaceIsTheLineAsWritten) {
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t line;
    std::string expected;
  };
  // 12 characters and 200 more make 212, well past the limit of 160.
  const std::string long_line = "import a  # " + std::string(200, 'x');
  const Case cases[] = {
      {"trimmed, comments kept", "x = 1\n    import os  # why\r\n", 2, "import os  # why"},
      {"a line beyond the text", "import os\n", 3, ""},
      {"the last line without a line break", "x\nimport os", 2, "import os"},
      {"cut to 160 characters", long_line, 1, long_line.substr(0, 160)},
      // 162 characters, 166 bytes: the cut keeps two of the four accented letters.
      {"characters, not bytes", "import c  # " + std::string(146, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 1,
       "import c  # " + std::string(146, 'x') + "\xc3\xa9\xc3\xa9"},
      {"no UTF-8 becomes replacement characters", "import d  # \xff\n", 1, "import d  # \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    const auto got = place("p/m.py", c.text, c.line);
    EXPECT_EQ(got.path, "p/m.py") << c.what;
    EXPECT_EQ(got.line, c.line) << c.what;
    EXPECT_EQ(got.text, c.expected) << c.what;
  }
}

TEST(PythonPackageReader, PackagesFound) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> modules;
  };
  // Modules come in order: the top packages by path first, then the sub-packages added by
  // splitting. Counts decide who is split: 6 + 2 files against 3 are not enough for package a, 10
  // + 2 against 3 are. In the app row the 30 files of tests are left out of that comparison, so
  // app is split with just 3. In the last row m/big holds 6 of the 9 files under m, so it is
  // opened too and gives m/big/deep, but m/big/deep/er stays part of that.
  const Case cases[] = {
      {"scripts at the top, no package", {"setup.py", "run.py", "tool/x.py"}, {}},
      {"a src layout: the single shipped package is split",
       {"src/shop/__init__.py", "src/shop/orders/__init__.py", "src/shop/orders/api.py"},
       {"python:src/shop", "python:src/shop/orders"}},
      {"8 and 3 files: neither is split",
       joined({with_files("a", 6), {"a/s/__init__.py", "a/s/x.py"}, with_files("b", 3)}),
       {"python:a", "python:b"}},
      {"12 and 3 files: the sub-packages of the main one are added",
       joined({with_files("a", 10), {"a/s/__init__.py", "a/s/x.py"}, with_files("b", 3)}),
       {"python:a", "python:b", "python:a/s"}},
      {"a tests package does not count against the main package",
       joined({with_files("app", 2), {"app/core/__init__.py"}, with_files("tests", 30)}),
       {"python:app", "python:tests", "python:app/core"}},
      {"a package behind a gap belongs to the package above",
       {"src/shop/__init__.py", "src/shop/x/y/__init__.py", "src/shop/x/y/z.py"}, {"python:src/shop"}},
      {"a root __init__.py: only folders below a gap are top folders",
       {"__init__.py", "a/__init__.py", "a/b/__init__.py", "c/d/__init__.py", "c/d/e.py"}, {"python:c/d"}},
      {"vendored and left-out packages are never modules",
       {"app/__init__.py", "app/_vendor/six/__init__.py", "vendored/x/__init__.py", "site-packages/y/__init__.py",
        "node_modules/z/__init__.py", "build/w/__init__.py"},
       {"python:app"}},
      {"the majority child of the main package is split once more, no deeper",
       joined({with_files("m", 2),
               {"m/big/__init__.py", "m/big/a.py", "m/big/b.py", "m/big/deep/__init__.py",
                "m/big/deep/d.py", "m/big/deep/er/__init__.py", "m/small/__init__.py"}}),
       {"python:m", "python:m/big", "python:m/small", "python:m/big/deep"}},
  };
  // Vectors are compared, so the order of the modules is checked along with the ids.
  for (const auto& c : cases) EXPECT_EQ(ids(read(files_at(c.paths))), c.modules) << c.what;
}

TEST(PythonPackageReader, SplitRules) {
  Tree tree;
  // These are the folders that hold an __init__.py. The name m/bb begins with the text m/b, so a
  // prefix test without the slash would wrongly put it below m/b.
  tree.inits = {"m", "m/a", "m/a/x", "m/b", "m/b/y", "m/bb"};
  const Package top = Package::top("src/m");
  // A top package takes its last folder as its dotted name and keeps the folder above as its root,
  // so the parts before it never enter an import name.
  EXPECT_EQ(top, (Package{"src/m", "m", "src"}));
  const Package m{"m", "m", ""};
  // Without counts nothing is recursed into.
  EXPECT_EQ(tree.split(m, true), (std::vector<Package>{{"m/a", "m.a", ""}, {"m/b", "m.b", ""}, {"m/bb", "m.bb", ""}}));
  // With 6 of 10 files m/b has more than half of m and is opened, which adds m/b/y after all
  // direct children. With 5 of 10 m/a has exactly half and stays closed, so m/a/x does not appear.
  tree.counts = {{"m", 10}, {"m/a", 5}, {"m/b", 6}, {"m/b/y", 6}};
  EXPECT_EQ(tree.split(m, true), (std::vector<Package>{{"m/a", "m.a", ""},
                                                        {"m/b", "m.b", ""},
                                                        {"m/bb", "m.bb", ""},
                                                        {"m/b/y", "m.b.y", ""}}));
  // With false as the second argument the same counts open nothing, and just the three direct
  // children remain.
  EXPECT_EQ(tree.split(m, false).size(), 3U);
}

TEST(PythonPackageReader, Kinds) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    Files texts;
    std::string id;
    Kind kind;
  };
  // Having a __main__.py makes a package an app only as long as no shipped package imports it;
  // imports from tests and docs do not count as use. A folder named test is a test package when it
  // holds test-named files or lies below a tests folder. Otherwise it is judged like any other
  // package, which makes lib/test with its __main__.py an app.
  const Case cases[] = {
      {"__main__.py and no user: an app", {"tool/__init__.py", "tool/__main__.py"}, {}, "python:tool", Kind::app},
      {"__main__.py and a shipped user: a library",
       {"tool/__init__.py", "tool/__main__.py"}, {{"lib/__init__.py", "import tool\n"}}, "python:tool",
       Kind::library},
      {"__main__.py used only from tests: still an app",
       {"tool/__init__.py", "tool/__main__.py"}, {{"tests/__init__.py", "import tool\n"}}, "python:tool", Kind::app},
      {"used only from docs: still an app",
       {"tool/__init__.py", "tool/__main__.py"}, {{"docs/ext/__init__.py", "import tool\n"}}, "python:tool",
       Kind::app},
      {"a tests package", {"tests/__init__.py", "tests/helpers.py"}, {}, "python:tests", Kind::test},
      {"a test package with test-named files",
       {"lib/__init__.py", "x/test/__init__.py", "x/test/test_a.py"}, {}, "python:x/test", Kind::test},
      {"a test package without test-named files is shipped",
       {"lib/__init__.py", "lib/test/__init__.py", "lib/test/__main__.py"}, {}, "python:lib/test", Kind::app},
      {"a test package below a tests folder is a test",
       {"tests/x/test/__init__.py", "tests/x/test/helper.py"}, {}, "python:tests/x/test", Kind::test},
      {"no __main__.py: a library", {"pkg/__init__.py"}, {}, "python:pkg", Kind::library},
  };
  for (const auto& c : cases) {
    // Files with text and empty files at bare paths go into one project, so a row gives text only
    // for the file whose import matters.
    auto project = project_of(c.texts, c.paths);
    EXPECT_EQ(kind_of(read(project), c.id), c.kind) << c.what;
  }
}

TEST(PythonPackageReader, ShippedTestPackages) {
  struct Case {
    const char* dir;
    std::vector<std::string> paths;
    bool shipped;
  };
  // The question is asked of the whole test folder, not just of the package: lib/test/sub is no
  // shipped package because a_test.py lies in its sibling folder other. A conftest.py counts as a
  // sign of tests, but test_data.txt does not, being no Python file. Without any sign the answer
  // is true, even for no files at all. The folder must be called exactly test, with no test folder
  // above it, so lib/tests, tests/test and plain lib all give false.
  const Case cases[] = {
      {"lib/test", {"lib/test/__init__.py", "lib/test/support.py"}, true},
      {"lib/test/sub", {"lib/test/__init__.py", "lib/test/sub/__init__.py"}, true},
      {"lib/test", {"lib/test/__init__.py", "lib/test/test_a.py"}, false},
      {"lib/test/sub", {"lib/test/sub/__init__.py", "lib/test/other/a_test.py"}, false},
      {"lib/test", {"lib/test/conftest.py"}, false},
      {"lib/test", {"lib/test/test_data.txt"}, true},
      {"lib/test", {}, true},
      {"tests/test", {"tests/test/__init__.py"}, false},
      {"test_x/test", {"test_x/test/__init__.py"}, false},
      {"lib/tests", {"lib/tests/__init__.py"}, false},
      {"lib", {"lib/__init__.py"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shipped(files_at(c.paths), c.dir), c.shipped) << c.dir;

  // Only lib/test may be listed as settled: a/test holds test_x.py and is therefore a real test
  // package, and lib is not a test folder to begin with.
  const auto found = read(files_at({"lib/__init__.py", "lib/test/__init__.py", "a/test/__init__.py",
                                    "a/test/test_x.py", "lib/test/__main__.py"}));
  EXPECT_EQ(found.settled_kinds, (std::vector<std::string>{"python:lib/test"}));
}

TEST(PythonPackageReader, Edges) {
  struct Case {
    const char* what;
    Files files;
    std::vector<Edge> edges;
  };
  // In the first row b/__init__.py goes one dot too far up and gives nothing, while the same
  // import in b/s/m.py resolves to b.c.x, which shortens to b itself and makes no edge. In the row
  // with the gap, "from .. import z" in shop.x.y means shop.x.z and shortens to shop, again the
  // importing package. Edges are expected sorted by the importing module, whatever order the files
  // are listed in.
  const Case cases[] = {
      {"absolute and relative imports between packages",
       {{"a/__init__.py", "import b\n"}, {"b/__init__.py", "from ..c import x\n"}, {"b/s/m.py", "from ..c import x\n"},
        {"c/__init__.py", "from .d import y\nfrom b.s import m\n"}},
       {{"python:a", "python:b"}, {"python:c", "python:b"}}},
      {"a name is looked up by ever shorter names",
       {{"a/__init__.py", "from b.sub.mod import Thing\n"}, {"b/__init__.py", ""}}, {{"python:a", "python:b"}}},
      {"a package behind a gap imports as the package above, named by its folders",
       {{"src/shop/__init__.py", ""}, {"src/shop/x/y/__init__.py", "import lib\nfrom .. import z\n"},
        {"lib/__init__.py", "from shop.x.y import q\n"}},
       {{"python:lib", "python:src/shop"}, {"python:src/shop", "python:lib"}}},
      {"the package's own name makes no edge",
       {{"a/__init__.py", "import a\nfrom a.x import y\nfrom . import z\n"}}, {}},
      {"vendored names make no edge",
       {{"a/__init__.py", "from b._vendor import x\nimport b.vendored.y\nfrom b._vendored import z\n"},
        {"b/__init__.py", ""}},
       {}},
      {"imports of names outside the project make no edge", {{"a/__init__.py", "import os\nimport bb\n"}}, {}},
      {"files outside every package are not read",
       {{"a/__init__.py", ""}, {"b/__init__.py", ""}, {"run.py", "import a, b\n"}}, {}},
      {"files of vendored folders are not read",
       {{"a/__init__.py", ""}, {"b/__init__.py", ""}, {"a/_vendor/x.py", "import b\n"}}, {}},
      {"a relative import with more dots than the package has parts",
       {{"a/__init__.py", ""}, {"b/__init__.py", "from ... import a\nfrom .. import a\n"}}, {}},
      {"imports inside strings and comments make no edge",
       {{"a/__init__.py", "'''\nimport b\n'''\ns = 'import b'  # import b\n"}, {"b/__init__.py", ""}}, {}},
      {"an unclosed bracket joins every later line",
       {{"a/__init__.py", "x = (\nimport b\n"}, {"b/__init__.py", ""}}, {}},
  };
  for (const auto& c : cases) {
    const auto found = read(project_of(c.files));
    EXPECT_EQ(found.edges, c.edges) << c.what;
    // Every edge needs its place, so an edge without one, or a place left over from a dropped
    // edge, shows up as a difference in size.
    EXPECT_EQ(found.places.size(), found.edges.size()) << c.what;
  }
  // A file listed without its text is read as empty.
  const auto found = read(project_of({{"b/__init__.py", "import a\n"}}, {"a/__init__.py", "a/m.py"}));
  EXPECT_EQ(found.edges, (std::vector<Edge>{{"python:b", "python:a"}}));
}

TEST(PythonPackageReader, SameNameInTwoPlacesGoesByRoot) {
  // Both utils packages answer to the same import name and differ only in their root, a or b. An
  // importer prefers the one under its own root, so a/app gets a/utils. For c/app neither root
  // fits and the name stays ambiguous, so it makes no edge rather than a guessed one.
  const Files files{{"a/utils/__init__.py", ""},  {"b/utils/__init__.py", ""},
                    {"a/app/__init__.py", "import utils\n"}, {"c/app/__init__.py", "import utils\n"}};
  const auto found = read(project_of(files));
  EXPECT_EQ(ids(found), (std::vector<std::string>{"python:a/app", "python:a/utils", "python:b/utils",
                                                  "python:c/app"}));
  EXPECT_EQ(found.edges, (std::vector<Edge>{{"python:a/app", "python:a/utils"}}));
}

TEST(PythonPackageReader, PlaceIsTheFirstImportInPathOrder) {
  const Files files{
      {"a/__init__.py", "x = 1\ny = 2\n\n   import   b.m   # the first\n"},
      {"a/z.py", "import b\n"},
      {"b/__init__.py", "s = '''\n'''\nfrom a import (k,\n   j)\n"},
  };
  const auto found = read(project_of(files));
  // The edges are checked first and stop the test on failure, because the places below are looked
  // up by the key "from>to" of exactly these edges.
  ASSERT_EQ(found.edges, (std::vector<Edge>{{"python:a", "python:b"}, {"python:b", "python:a"}}));
  EXPECT_EQ(found.places.at("python:a>python:b"), (graph::Place{"a/__init__.py", 4, "import   b.m   # the first"}));
  // The statement runs over two lines, but a place shows only the first of them, with the bracket
  // left open.
  EXPECT_EQ(found.places.at("python:b>python:a"), (graph::Place{"b/__init__.py", 3, "from a import (k,"}));
}

TEST(PythonPackageReader, ModuleFieldsAndOnlyItsFieldsFilled) {
  const Files files{{"__main__.py", ""}, {"src/shop/__init__.py", "from shop.orders import x\n"},
                    {"src/shop/orders/__init__.py", ""}};
  const auto found = read(project_of(files));
  // The size must hold before the second module is read by its index.
  ASSERT_EQ(found.modules.size(), 2U);
  // The dotted name leaves out src, which is the root and no package, while id and folder keep the
  // full path from the top of the project.
  EXPECT_EQ(found.modules[1], (graph::Module{"python:src/shop/orders", "shop.orders", "src/shop/orders",
                                             "src/shop/orders/__init__.py", Kind::library,
                                             graph::Ecosystem::python}));
  // Once shop is split, shop.orders belongs to the longer name, so an import from parent to child
  // is an edge and no longer the package importing itself.
  EXPECT_EQ(found.edges, (std::vector<Edge>{{"python:src/shop", "python:src/shop/orders"}}));
  // The result type has more fields than this reader fills, and those must stay empty. The settled
  // kinds are empty here because the project has no shipped test package.
  EXPECT_TRUE(found.owners.empty() && found.test_edges.empty() && found.names.empty() && found.entries.empty() &&
              found.optional_edges.empty() && found.settled_kinds.empty());

  // A root __init__.py alone makes no package: the top is never one.
  EXPECT_TRUE(read(project_of({{"__init__.py", "import x\n"}, {"x/y.py", ""}})).modules.empty());
}

}  // namespace
}  // namespace qv_arch::readers::python
