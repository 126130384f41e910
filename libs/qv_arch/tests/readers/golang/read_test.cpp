/*
 * Checks the Go reader on small projects built in memory, without touching the disk or running go.
 * make_project turns paths and texts into a project, read draws modules, edges, places and names
 * from it, and shape_of reduces the result to plain vectors that a table of cases can state. Other
 * tests call the functions for names, directives, imports and places directly, one text at a time.
 * The last one feeds the reader megabytes of white space to keep its searches from growing with
 * the square of the input.
 */
#include "qv_arch/readers/golang/read.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv_arch::readers::golang {
namespace {

using graph::Kind;

// Files with a text; a null text lists the path without one.
using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Every path goes into `files`, but only those with a text go into `texts`. That difference is how
// a case shows the reader a file that exists and cannot be read.
project::Project make_project(const Files& files) {
  project::Project project;
  for (const auto& [path, text] : files) {
    project.files.insert(path);
    if (text) project.texts.emplace(path, *text);
  }
  return project;
}

// The parts of a result that the cases state. Places, names and build files are left to tests of
// their own.
struct Shape {
  std::vector<std::pair<std::string, Kind>> modules;  // (id, kind)
  std::vector<std::string> edges;                      // "from>to"
};

// Keeps the reader's own order, so comparing two shapes also checks that the order is stable.
Shape shape_of(const Found& found) {
  Shape shape;
  for (const auto& m : found.modules) shape.modules.emplace_back(m.id, m.kind);
  for (const auto& e : found.edges) shape.edges.push_back(e.from + ">" + e.to);
  return shape;
}

// Placed at the top, this makes `local/app` the prefix of every import path: `local/app/b` then
// means the folder `b`.
const char* const app_mod = "module local/app\n\ngo 1.21\n";
// Some cases put this text into `b/b.go` and still expect `go:b`, because ids come from the folder
// and not from the package clause.
const char* const store = "package store\n";

TEST(GoReader, ModulesAndEdges) {
  struct Case {
    const char* name;
    Files files;
    // Expected in path order, whatever the order of the files in the case: `go:both`, `go:late`
    // and `go:os` come out sorted although `os` is listed first.
    std::vector<std::pair<std::string, Kind>> modules;
    // An edge needs a module at both ends, so an import of a folder that holds only tests leaves
    // this empty.
    std::vector<std::string> edges;
  };
  // Three rules are easy to break here. A file is left out only when its first constraint is plain
  // `ignore` and stands before the package clause, so `ignore && linux` and a late constraint both
  // keep it. One module reaches another only through a workspace or a local replace in its own
  // go.mod, so in the replace case b's import of a makes no edge. The bare import paths of the
  // standard library work only when the module path is exactly `std`.
  const Case cases[] = {
      {"a command and a library of one module",
       {{"go.mod", app_mod},
        {"cmd/app/main.go", "package main\n\nimport \"local/app/internal/store\"\n"},
        {"internal/store/store.go", store}},
       {{"go:cmd/app", Kind::app}, {"go:internal/store", Kind::library}},
       {"go:cmd/app>go:internal/store"}},
      {"tests and testdata make nothing",
       {{"go.mod", app_mod},
        {"a/a.go", "package a\nimport \"local/app/b\"\n"},
        {"b/b_test.go", "package b\n"},
        {"a/testdata/x.go", "package x\nimport \"local/app/a\"\n"},
        {"a/a_test.go", "package a\nimport \"local/app/c\"\n"},
        {"c/c.go", "package c\n"}},
       {{"go:a", Kind::library}, {"go:c", Kind::library}},
       {}},
      {"ignored by its first constraint",
       {{"go.mod", app_mod},
        {"gen/gen.go", "//go:build ignore\n\npackage main\n"},
        {"old/old.go", "// +build ignore\n\npackage main\n"},
        {"os/os.go", "//go:build linux\n// +build ignore\n\npackage main\n"},
        {"both/both.go", "//go:build ignore && linux\n\npackage main\n"},
        {"late/late.go", "package main\n//go:build ignore\n"}},
       {{"go:both", Kind::app}, {"go:late", Kind::app}, {"go:os", Kind::app}},
       {}},
      {"two modules without a workspace",
       {{"a/go.mod", "module example.com/a\n"},
        {"a/a.go", "package a\nimport \"example.com/b\"\n"},
        {"b/go.mod", "module example.com/b\n"},
        {"b/b.go", store}},
       {{"go:a", Kind::library}, {"go:b", Kind::library}},
       {}},
      {"two modules in a workspace",
       {{"go.work", "go 1.21\n\nuse (\n\t./a\n\t./b // the library\n)\n"},
        {"a/go.mod", "module example.com/a\n"},
        {"a/a.go", "package a\nimport \"example.com/b\"\n"},
        {"b/go.mod", "module example.com/b\n"},
        {"b/b.go", store}},
       {{"go:a", Kind::library}, {"go:b", Kind::library}},
       {"go:a>go:b"}},
      {"a local replace",
       {{"a/go.mod", "module example.com/a\nreplace example.com/b v1.0.0 => ../b\n"},
        {"a/a.go", "package a\nimport \"example.com/b\"\n"},
        {"b/go.mod", "module example.com/b\n"},
        {"b/b.go", "package b\nimport \"example.com/a\"\n"}},
       {{"go:a", Kind::library}, {"go:b", Kind::library}},
       {"go:a>go:b"}},
      {"a replace by a version or another module path",
       {{"a/go.mod", "module example.com/a\nreplace (\n\texample.com/b => example.com/b v1.2.0\n"
                     "\texample.com/b => b\n)\n"},
        {"a/a.go", "package a\nimport \"example.com/b\"\n"},
        {"b/go.mod", "module example.com/b\n"},
        {"b/b.go", store}},
       {{"go:a", Kind::library}, {"go:b", Kind::library}},
       {}},
      {"an import block of several paths",
       {{"go.mod", app_mod},
        {"a/a.go", "package a\n\nimport (\n\t\"fmt\"\n\tb \"local/app/b\"\n\t_ \"local/app/c\" // for effects\n)\n"},
        {"b/b.go", "package b\n"},
        {"c/c.go", "package c\n"}},
       {{"go:a", Kind::library}, {"go:b", Kind::library}, {"go:c", Kind::library}},
       {"go:a>go:b", "go:a>go:c"}},
      {"a go.mod without a module line or text leaves the outer root",
       {{"go.mod", app_mod},
        {"inner/go.mod", "go 1.21\n"},
        {"inner/x/x.go", "package x\nimport \"local/app/inner/y\"\n"},
        {"inner/y/y.go", "package y\n"},
        {"silent/go.mod", std::nullopt},
        {"silent/z/z.go", "package z\n"}},
       {{"go:inner/x", Kind::library}, {"go:inner/y", Kind::library}, {"go:silent/z", Kind::library}},
       {"go:inner/x>go:inner/y"}},
      {"an imported folder of tests only",
       {{"go.mod", app_mod},
        {"a/a.go", "package a\nimport \"local/app/t\"\n"},
        {"t/t_test.go", "package t\n"}},
       {{"go:a", Kind::library}},
       {}},
      {"a file without text makes its package and nothing more",
       {{"go.mod", app_mod}, {"a/a.go", std::nullopt}, {"b/b.go", "package b\nimport \"local/app/a\"\n"}},
       {{"go:a", Kind::library}, {"go:b", Kind::library}},
       {"go:b>go:a"}},
      {"a Go file under no go.mod",
       {{"loose/x.go", "package main\n"}},
       {},
       {}},
      {"vendored code is left out",
       {{"go.mod", app_mod},
        {"vendor/example.com/v/v.go", "package v\n"},
        {"a/a.go", "package a\nimport \"example.com/v\"\n"}},
       {{"go:a", Kind::library}},
       {}},
      {"a file without a package clause still makes its package",
       {{"go.mod", app_mod}, {"a/a.go", "// nothing here\n"}, {"a/b.go", "import \"local/app/c\"\n"},
        {"c/c.go", "package c\n"}},
       {{"go:a", Kind::library}, {"go:c", Kind::library}},
       {"go:a>go:c"}},
      {"the standard library of Go's own tree is imported by bare paths, from either module",
       {{"go.mod", "module std\n"},
        {"fmt/print.go", "package fmt\nimport \"internal/fmtsort\"\n"},
        {"internal/fmtsort/sort.go", "package fmtsort\n"},
        {"cmd/go.mod", "module cmd\n"},
        {"cmd/go/main.go", "package main\nimport (\n\t\"fmt\"\n\t\"cmd/internal/x\"\n\t\"std/fmt\"\n)\n"},
        {"cmd/internal/x/x.go", "package x\n"}},
       {{"go:cmd/go", Kind::app}, {"go:cmd/internal/x", Kind::library}, {"go:fmt", Kind::library},
        {"go:internal/fmtsort", Kind::library}},
       {"go:cmd/go>go:cmd/internal/x", "go:cmd/go>go:fmt", "go:fmt>go:internal/fmtsort"}},
      {"the standard library's exception is for its own module path only",
       {{"go.mod", "module example.com/std\n"},
        {"a/a.go", "package a\nimport \"b\"\n"},
        {"b/b.go", "package b\n"},
        {"tool/go.mod", "module tool\n"},
        {"tool/t.go", "package t\nimport \"example.com/std/b\"\n"}},
       {{"go:a", Kind::library}, {"go:b", Kind::library}, {"go:tool", Kind::library}},
       {}},
      {"a package naming its own path in a comment is no dependency of itself",
       {{"go.mod", app_mod}, {"a/a.go", "/*\nUse it so:\n\timport \"local/app/a\"\n*/\npackage a\n"}},
       {{"go:a", Kind::library}},
       {}},
      {"main in one file of a folder makes it an app",
       {{"go.mod", app_mod}, {"tool/a.go", "package tool\n"}, {"tool/b.go", "package main\n"},
        {"tool/c.go", "package tool\n"}},
       {{"go:tool", Kind::app}},
       {}},
  };
  for (const auto& c : cases) {
    auto found = read(make_project(c.files));
    auto shape = shape_of(found);
    // With the case's name in the message, a failure in this long table can be found; the checks
    // do not stop the loop, so the other cases still run.
    EXPECT_EQ(shape.modules, c.modules) << c.name;
    EXPECT_EQ(shape.edges, c.edges) << c.name;
    for (const auto& m : found.modules) EXPECT_EQ(m.ecosystem, graph::Ecosystem::go) << c.name;
    // Places are keyed by edge, so an edge listed twice would share one key and make the two sizes
    // differ.
    EXPECT_EQ(found.places.size(), found.edges.size()) << c.name;
  }
}

TEST(GoReader, NamesPlacesAndBuildFiles) {
  auto found = read(make_project({
      {"go.mod", "module local/app/v2\n"},
      {"main.go", "package main\n"},
      {"cmd/app/main.go", "package main\n\nimport (\n\t\"fmt\"\n\t  \"local/app/v2/internal/store\"  \n)\n"},
      {"cmd/app/more.go", "package main\nimport \"local/app/v2/internal/store\"\n"},
      {"internal/store/store.go", "package store\n"},
      {"tools/go.mod", "module example.com/tools\n"},
      {"tools/t.go", "package tools\n"},
  }));
  std::map<std::string, std::pair<std::string, std::string>> modules;  // id to (name, build file)
  for (const auto& m : found.modules) modules[m.id] = {m.name, m.build_file};
  // The package in the top folder gets the id `go:.` and takes its name from the module path,
  // where `local/app/v2` gives `app`. A package belongs to the nearest go.mod above it, so `tools`
  // names `tools/go.mod` and not the one at the top.
  const std::map<std::string, std::pair<std::string, std::string>> expected{
      {"go:.", {"app", "go.mod"}},
      {"go:cmd/app", {"cmd/app", "go.mod"}},
      {"go:internal/store", {"internal/store", "go.mod"}},
      {"go:tools", {"tools", "tools/go.mod"}},
  };
  EXPECT_EQ(modules, expected);
  // The first file in path order that imports the path gives the place.
  const graph::Place place{.path = "cmd/app/main.go", .line = 5, .text = "\"local/app/v2/internal/store\""};
  EXPECT_EQ(found.places.at("go:cmd/app>go:internal/store"), place);
  // Pairs of the folder that holds the go.mod and the module path as declared, with `/v2` still on
  // it. The top folder is the empty string here, not `.` as in the id.
  const std::vector<std::pair<std::string, std::string>> names{{"", "local/app/v2"}, {"tools", "example.com/tools"}};
  EXPECT_EQ(found.names, names);
}

TEST(GoReader, ModuleNames) {
  struct Case {
    const char* module;
    // `root` is the folder of the go.mod and `dir` the package's folder, both seen from the top of
    // the project. `dir` must be `root` or lie below it.
    const char* root;
    const char* dir;
    const char* import_path;
    const char* name;
  };
  // A last part such as `v2` or `v10` is dropped from the name only when something stands before
  // it, so a module called `v2` keeps its name, and `v2x` is no version at all. Below the root the
  // name is the folder relative to the root: `m/x/y` under `m` is `x/y`.
  const Case cases[] = {
      {"local/app", "", "", "local/app", "app"},
      {"local/app/v2", "", "", "local/app/v2", "app"},
      {"v2", "", "", "v2", "v2"},
      {"example.com/m/v10", "m", "m", "example.com/m/v10", "m"},
      {"example.com/m/v2x", "m", "m", "example.com/m/v2x", "v2x"},
      {"local/app", "", "internal/store", "local/app/internal/store", "internal/store"},
      {"example.com/m", "m", "m/x/y", "example.com/m/x/y", "x/y"},
      {"std", "", "net/http", "net/http", "net/http"},
      {"std", "", "", "std", "std"},
  };
  for (const auto& c : cases) {
    // The import path is the module path followed by the folder below the root, so `m/x/y` under
    // `m` gives `example.com/m/x/y`. For `std` the prefix is left off, except for the root package
    // itself.
    EXPECT_EQ(import_path(c.module, c.root, c.dir), c.import_path) << c.module << " " << c.dir;
    EXPECT_EQ(name(c.module, c.root, c.dir), c.name) << c.module << " " << c.dir;
  }
}

TEST(GoReader, Directives) {
  struct Case {
    const char* text;
    const char* word;
    std::vector<std::string> arguments;
  };
  // The word must stand whole, so `user ./c` is not read as `use`. Comments, quotes and carriage
  // returns are removed from the arguments. A block runs to its closing parenthesis or, when there
  // is none, to the end of the text, and a single directive after a closed block is still read.
  const Case cases[] = {
      {"use ./a\r\nuse\t\"./b\" // quoted\nuser ./c\nuse(./d)\n", "use", {"./a", "./b", "(./d)"}},
      {"use (\n  ./a\n\n  // a comment\n  \"./b\"\n)\nuse ./c\n", "use", {"./a", "./b", "./c"}},
      {"  replace a => ./a  \nreplace (\n b v1 => ../b\n)\n", "replace", {"a => ./a", "b v1 => ../b"}},
      {"use ( // opens\n./a\n", "use", {"./a"}},
      {"use\n", "use", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(directives(c.text, c.word), c.arguments) << c.text;
}

// Manifests come from any branch: what they name must stay inside the project.
TEST(GoReader, FoldersOutsideTheProjectAreRefused) {
  // Folders b and c do exist in this project. A reader that merely cut off the leading `../` or
  // `/` would reach them and make edges, so the empty list shows that the paths were refused.
  auto found = read(make_project({
      {"go.work", "use (\n\t./a\n\t../b\n\t/abs\n)\n"},
      {"a/go.mod", "module example.com/a\nreplace example.com/b => ../../b\nreplace example.com/c => /c\n"},
      {"a/a.go", "package a\nimport (\n\t\"example.com/b\"\n\t\"example.com/c\"\n)\n"},
      {"b/go.mod", "module example.com/b\n"},
      {"b/b.go", "package b\n"},
      {"c/go.mod", "module example.com/c\n"},
      {"c/c.go", "package c\n"},
  }));
  EXPECT_TRUE(found.edges.empty());
  // A refused path costs only the link: each of the three folders still has its own go.mod and
  // makes its module.
  EXPECT_EQ(found.modules.size(), 3u);
}

TEST(GoReader, RepeatedImportPathsLeaveTheLastFolder) {
  // Were the first folder kept instead, the import would lead to a, which the replace does name,
  // and c would get an edge. The empty edge list is what tells the two apart.
  auto found = read(make_project({
      {"a/go.mod", "module example.com/same\n"},
      {"a/a.go", "package a\n"},
      {"b/go.mod", "module example.com/same\n"},
      {"b/b.go", "package b\n"},
      {"c/go.mod", "module example.com/c\nreplace example.com/same => ../a\n"},
      {"c/c.go", "package c\nimport \"example.com/same\"\n"},
  }));
  // The index holds b, whose module the replace does name but whose folder it does not.
  EXPECT_TRUE(found.edges.empty());
}

TEST(GoReader, FirstMatches) {
  struct Case {
    const char* text;
    // No value means that the text holds no such clause, which differs from finding an empty name.
    std::optional<std::string> module;
    std::optional<std::string> package;
  };
  // The keyword must be the first word of its line, so `modules x`, `xmodule a` and a commented
  // `module a` do not match. White space after it may run over line ends, which is why `module`
  // finds a path two lines further down. A candidate that is no name, such as `+x`, is passed over
  // and the search goes on to the next line. The last case has a no-break space before the keyword
  // and a letter outside ASCII in the name.
  const Case cases[] = {
      {"// module a\n  module  example.com/m // c\npackage p\n", "example.com/m", "p"},
      {"modules x\nmodule\n\n   example.com/late\n", "example.com/late", std::nullopt},
      {"package\n\n  main\n", std::nullopt, "main"},
      {"package +x\npackage y\n", std::nullopt, "y"},
      {"xmodule a\nmodule\n", std::nullopt, std::nullopt},
      {"\t\xc2\xa0package caf\xc3\xa9\n", std::nullopt, "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module_path(c.text), c.module) << c.text;
    EXPECT_EQ(package_name(c.text), c.package) << c.text;
  }
}

TEST(GoReader, ImportForms) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  };
  // The keyword has to open its line, which keeps out an import inside a string or a comment. A
  // block counts only once it is closed, and a path only when its closing quote is on the same
  // line. Aliases, `.` and `_` before the path are read over.
  const Case cases[] = {
      {"import \"a\"\nimport x \"b\"\nimport . \"c\"\n  import _ \"d\"\n", {"a", "b", "c", "d"}},
      {"import (\n\"a\"\n)\nimport (\"b\"; \"c\")\n", {"a", "b", "c"}},
      {"var s = \"import \\\"no\\\"\"\n// import \"no\"\n", {}},
      {"import (\n\"a\"\n", {}},
      {"import \"a\n", {}},
      {"import \"a\" ; import \"b\"\n", {"a"}},
      {"importer \"a\"\n", {"a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths;
    // Paths are compared in the order of the text, which must hold within a block and across
    // several.
    for (const auto& import : imports(c.text)) paths.push_back(import.path);
    EXPECT_EQ(paths, c.paths) << c.text;
  }
}

TEST(GoReader, Places) {
  // After its tab the line has 150 + 3 + 20 = 173 characters, more than a place keeps. The
  // two-byte letters sit before the cut, so counting bytes instead of characters would give a
  // different end.
  const std::string long_line = "\t" + std::string(150, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(20, 'y');
  const std::string text = "a\r\n  b  \r\n" + long_line + "\n";
  EXPECT_EQ(place("f.go", text, 0), (graph::Place{.path = "f.go", .line = 1, .text = "a"}));
  // Offset 5 is the `b` itself: `a\r\n` takes 0 to 2 and two spaces take 3 and 4. One line end
  // lies before it, so the line is 2.
  EXPECT_EQ(place("f.go", text, 5), (graph::Place{.path = "f.go", .line = 2, .text = "b"}));
  // Cut by characters: the three two-byte ones count once each.
  const auto cut = place("f.go", text, 12).text.value();
  // 150 + 3 + 7 makes 160 characters, in 163 bytes. The tab is trimmed before the count; otherwise
  // only six of the `y` would remain.
  EXPECT_EQ(cut, std::string(150, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(7, 'y'));
}

TEST(GoReader, Needs) {
  struct Case {
    const char* path;
    bool wanted;
  };
  // Manifests match by their whole file name, so `ago.mod` and `go.mod.bak` are refused. A
  // `testdata` folder shuts out everything below it at any depth, while `testdatax` is an ordinary
  // folder.
  const Case cases[] = {
      {"go.mod", true},          {"a/go.work", true},       {"a/b.go", true},   {"a/b_test.go", false},
      {"testdata/a.go", false},  {"a/testdata/b/c.go", false}, {"a/testdatax/c.go", true},
      {"a/go.mod.bak", false},   {"a/README", false},       {"ago.mod", false},
  };
  for (const auto& c : cases) EXPECT_EQ(needs(c.path), c.wanted) << c.path;
}

// A run of blank lines before a line that almost matches must cost one look
// per line: white space allowed to run across lines makes every blank line a
// new start that walks the whole run again.
TEST(GoReader, MegabyteOfBlankLines) {
  // 1 << 20 is 1,048,576 line ends. No time is asserted below; a search that walks the run again
  // from each line would show as a test that does not finish in reasonable time.
  const std::string blank(1 << 20, '\n');
  auto found = read(make_project({
      {"go.mod", blank + "go 1.21\nrequire example.com/x v1.0.0\n" + blank + "module local/app\n"},
      {"a/a.go", blank + "// The package of the example.\n" + blank + "package main\n" + blank +
                     "import \"local/app/b\"\n"},
      {"b/b.go", blank + " \t\n" + blank},
      {"c/c.go",
       "package c\n" + std::string(1 << 20, ' ') + "import (\n" + blank + "\"local/app/b\"\n" + blank + ")\n"},
  }));
  auto shape = shape_of(found);
  // The file of b is nothing but white space and still makes its package, as a library. In c a
  // megabyte of spaces stands before `import (` and more blank lines inside the block, so those
  // searches are stretched too.
  const std::vector<std::pair<std::string, Kind>> modules{
      {"go:a", Kind::app}, {"go:b", Kind::library}, {"go:c", Kind::library}};
  EXPECT_EQ(shape.modules, modules);
  EXPECT_EQ(shape.edges, (std::vector<std::string>{"go:a>go:b", "go:c>go:b"}));
  EXPECT_EQ(found.places.at("go:a>go:b").line, (3u << 20) + 3);
}

}  // namespace
}  // namespace qv_arch::readers::golang
