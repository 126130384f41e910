/*
 * Runs the Cargo reader over small projects built in memory, so no case needs a disk or cargo
 * itself. Most tests are tables of cases: project_with turns a case's files into a project, read
 * produces the findings, and seen flattens them into strings that check compares with the expected
 * ones. Two further tests exercise the path filter and the dotted key parser directly. The
 * expected line numbers depend on the text that package writes ahead of each case's own lines.
 */
#include "qv_arch/readers/cargo/read.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv_arch::readers::cargo {
namespace {

using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;  // path, text when read

// A file without text is entered as a path alone. That serves for sources whose mere presence
// matters, such as src/main.rs, and for a manifest that is listed but was not read.
project::Project project_with(const Files& files) {
  project::Project project;
  for (const auto& [path, text] : files) {
    project.files.insert(path);
    if (text) project.texts[path] = *text;
  }
  return project;
}

// What a reading found, written out so that a case states it in one place.
struct Seen {
  std::vector<std::string> modules;  // "id name kind"
  std::vector<std::string> edges;    // "from>to"
  std::vector<std::string> test_edges;
  std::vector<std::string> optional_edges;
  // Keyed like the edges, so an edge that has no place is simply absent here.
  std::map<std::string, std::string> places;  // "from>to" to "line|text"
  std::vector<std::string> built_folders;      // "id folder"

  // Vectors compare element by element, so a case must list modules and edges in the order the
  // reader gives them. Fields a case leaves out are expected to be empty, which makes any surplus
  // finding a failure.
  bool operator==(const Seen&) const = default;
};

// Keeps the reader's order and any duplicates, so both are under test.
std::vector<std::string> pairs(const std::vector<graph::Edge>& edges) {
  std::vector<std::string> written;
  for (const auto& edge : edges) written.push_back(edge.from + ">" + edge.to);
  return written;
}

Seen seen(const Found& found) {
  Seen result;
  for (const auto& m : found.modules) result.modules.push_back(m.id + " " + m.name + " " + std::string(graph::name(m.kind)));
  result.edges = pairs(found.edges);
  result.test_edges = pairs(found.test_edges);
  result.optional_edges = pairs(found.optional_edges);
  // A place without a line is written as 0 and one without text as empty, so neither can pass for
  // a real line, which counts from 1.
  for (const auto& [key, place] : found.places)
    result.places[key] = std::to_string(place.line.value_or(0)) + "|" + place.text.value_or("");
  for (const auto& [id, folder] : found.built_folders) result.built_folders.push_back(id + " " + folder);
  return result;
}

// GoogleTest finds this function by argument-dependent lookup and uses it when a comparison fails;
// it has to stay in the namespace of Seen, or the failure would show raw bytes instead of the
// lists.
void PrintTo(const Seen& s, std::ostream* out) {
  auto list = [&](const char* what, const std::vector<std::string>& items) {
    *out << what << ":";
    for (const auto& item : items) *out << " [" << item << "]";
    *out << "\n";
  };
  list("modules", s.modules);
  list("edges", s.edges);
  list("test_edges", s.test_edges);
  list("optional_edges", s.optional_edges);
  for (const auto& [key, place] : s.places) *out << "place " << key << " = " << place << "\n";
  list("built_folders", s.built_folders);
}

std::string package(std::string_view name, std::string_view rest = "") {
  return "[package]\nname = \"" + std::string(name) + "\"\n" + std::string(rest);
}

// The last part of the path must match exactly, in case as well: "xCargo.toml" and
// "src/rebuild.rs" merely end in a wanted name, and "Cargo.toml/README" has it as a folder.
TEST(CargoReader, NeedsExactlyCargoTomlAndBuildRs) {
  const std::pair<const char*, bool> cases[] = {
      {"Cargo.toml", true},        {"crates/a/Cargo.toml", true}, {"cargo.toml", false},
      {"Cargo.toml.orig", false},  {"xCargo.toml", false},        {"Cargo.toml/README", false},
      {"build.rs", true},          {"crates/a/build.rs", true},   {"src/rebuild.rs", false},
  };
  for (const auto& [path, wanted] : cases) EXPECT_EQ(needs(path), wanted) << path;
}

TEST(CargoReader, DottedKeys) {
  struct CargoCase {
    const char* text;
    std::vector<std::string_view> parts;
    const char* rest;
  };
  // Blanks around parts and dots are dropped, and the rest starts at the first character that is
  // not part of the key. A failure at the first part returns the text untouched, but a later one
  // keeps what was read: for a."open the part "a" stays, the dot is consumed and the rest begins
  // at the quote.
  const CargoCase cases[] = {
      {"  a.b = 1", {"a", "b"}, "= 1"},
      {"target . 'cfg(unix)' . dependencies]", {"target", "cfg(unix)", "dependencies"}, "]"},
      {"\"x.y\".z=2", {"x.y", "z"}, "=2"},
      {"\"no escapes\\\".q =", {"no escapes\\", "q"}, "="},  // the backslash does not keep the quote open
      {"'open", {}, "'open"},                           // no closing quote
      {"''.a", {}, "''.a"},                             // an empty quoted part
      {"[bin]]", {}, "[bin]]"},                         // a double bracket has no parts
      {"a.\"open", {"a"}, "\"open"},
      {"snake_case-9 tail", {"snake_case-9"}, "tail"},
  };
  for (const auto& c : cases) {
    auto found = dotted(c.text);
    EXPECT_EQ(found.parts, c.parts) << c.text;
    EXPECT_EQ(found.rest, c.rest) << c.text;
  }
}

struct CargoCase {
  const char* name;
  Files files;
  Seen expected;
};

// Besides the expected findings, this checks rules that hold for every module in any case: the id
// and the manifest path both follow from its folder. A case therefore need not spell them out.
void check(const CargoCase& c) {
  auto found = read(project_with(c.files));
  EXPECT_EQ(seen(found), c.expected) << c.name;
  std::map<std::string, std::string> build_files;
  for (const auto& m : found.modules) {
    // The top folder is the empty string in dir but a single dot in the id, so "cargo:." goes with
    // plain "Cargo.toml".
    EXPECT_EQ(m.id, "cargo:" + (m.dir.empty() ? std::string(".") : m.dir)) << c.name;
    EXPECT_EQ(m.build_file, m.dir.empty() ? "Cargo.toml" : m.dir + "/Cargo.toml") << c.name;
    EXPECT_EQ(m.ecosystem, graph::Ecosystem::cargo) << c.name;
    build_files[m.id] = m.build_file;
  }
  // A place lies in the manifest of the package that depends, which is the part of the key before
  // ">". An id with no module looks up an empty path and so fails the comparison.
  for (const auto& [key, place] : found.places) EXPECT_EQ(place.path, build_files[key.substr(0, key.find('>'))]) << c.name;
}

// Covers which packages become modules. A package in no workspace stands for itself; one inside a
// workspace has to be listed, or be reached by path from a member.
TEST(CargoReader, WorkspaceMembership) {
  const std::string top_glob = "[workspace]\nmembers = [\"crates/*\"]\n";
  // The nearest enclosing workspace is asked first, and only an exclusion there hands the package
  // on. When w excludes "old", w/old goes to the top workspace, whose "**" takes it. When w has
  // empty members and no exclude, w/p stays out, though the same top glob would match. In the path
  // dependency case crates/a leads to tools/y through a dev table and y leads to tools/x through a
  // build table, so both come in; the first gives a test edge, the second an ordinary one with a
  // place.
  const CargoCase cases[] = {
      {"a lone package at the top is an app beside src/main.rs",
       {{"Cargo.toml", package("tool")}, {"src/main.rs", std::nullopt}},
       {.modules = {"cargo:. tool app"}}},
      {"a virtual manifest gives no module; its members do",
       {{"Cargo.toml", top_glob}, {"crates/a/Cargo.toml", package("a")}, {"crates/a/src/lib.rs", std::nullopt}},
       {.modules = {"cargo:crates/a a library"}}},
      {"a package outside the members globs is left out",
       {{"Cargo.toml", top_glob},
        {"crates/a/Cargo.toml", package("a")},
        {"crates/b/Cargo.toml", package("b")},
        {"tools/x/Cargo.toml", package("x")}},
       {.modules = {"cargo:crates/a a library", "cargo:crates/b b library"}}},
      {"a member's path dependencies take such packages in, through others and dev tables too",
       {{"Cargo.toml", top_glob},
        {"crates/a/Cargo.toml", package("a", "[dev-dependencies]\ny = { path = \"../../tools/y\" }\n")},
        {"tools/x/Cargo.toml", package("x")},
        {"tools/y/Cargo.toml", package("y", "[build-dependencies]\nx = { path = \"../x\" }\n")}},
       {.modules = {"cargo:crates/a a library", "cargo:tools/x x library", "cargo:tools/y y library"},
        .edges = {"cargo:tools/y>cargo:tools/x"},
        .test_edges = {"cargo:crates/a>cargo:tools/y"},
        .places = {{"cargo:tools/y>cargo:tools/x", "4|x = { path = \"../x\" }"}}}},
      {"a package outside every workspace takes no unlisted member in",
       {{"w/Cargo.toml", "[workspace]\nmembers = [\"listed\"]\n"},
        {"w/hidden/Cargo.toml", package("hidden")},
        {"other/Cargo.toml", package("other", "[dependencies]\nhidden = { path = \"../w/hidden\" }\n")}},
       {.modules = {"cargo:other other library"}}},
      {"a package that roots its own workspace is a module with its members",
       {{"Cargo.toml", package("top", top_glob)}, {"crates/a/Cargo.toml", package("a")}},
       {.modules = {"cargo:. top library", "cargo:crates/a a library"}}},
      {"an excluded folder keeps itself and what lies below it out",
       {{"Cargo.toml", "[workspace]\nmembers = [\"crates/**\"]\nexclude = [\"crates/old\"]\n"},
        {"crates/a/Cargo.toml", package("a")},
        {"crates/old/Cargo.toml", package("old")},
        {"crates/old/sub/Cargo.toml", package("sub")}},
       {.modules = {"cargo:crates/a a library"}}},
      {"a deeper workspace still takes an excluded package",
       {{"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\nexclude = [\"crates/old\"]\n"},
        {"crates/old/w/Cargo.toml", "[workspace]\nmembers = [\"p\"]\n"},
        {"crates/old/w/p/Cargo.toml", package("p")}},
       {.modules = {"cargo:crates/old/w/p p library"}}},
      {"kept out of the inner workspace, a package falls to the next outer one",
       {{"Cargo.toml", "[workspace]\nmembers = [\"**\"]\n"},
        {"w/Cargo.toml", "[workspace]\nmembers = [\"*\"]\nexclude = [\"old\"]\n"},
        {"w/new/Cargo.toml", package("new")},
        {"w/old/Cargo.toml", package("old")}},
       {.modules = {"cargo:w/new new library", "cargo:w/old old library"}}},
      {"kept out of every enclosing workspace, a package gives no module",
       {{"w/Cargo.toml", "[workspace]\nmembers = [\"*\"]\nexclude = [\"old\"]\n"},
        {"w/new/Cargo.toml", package("new", "[dependencies]\nold = { path = \"../old\" }\n")},
        {"w/old/Cargo.toml", package("old")}},
       {.modules = {"cargo:w/new new library"}}},
      {"an exclude entry that climbs keeps out every package not named literally",
       {{"Cargo.toml", "[workspace]\nmembers = [\"crates/*\", \"crates/b\"]\nexclude = [\"../elsewhere\"]\n"},
        {"crates/a/Cargo.toml", package("a")},
        {"crates/b/Cargo.toml", package("b")}},
       {.modules = {"cargo:crates/b b library"}}},
      {"an exclude entry of a single dot does the same",
       {{"Cargo.toml", "[workspace]\nmembers = [\"crates/*\", \"./crates/b/\"]\nexclude = [\".\"]\n"},
        {"crates/a/Cargo.toml", package("a")},
        {"crates/b/Cargo.toml", package("b")}},
       {.modules = {"cargo:crates/b b library"}}},
      {"a package named in both members and exclude is a member",
       {{"Cargo.toml", "[workspace]\nmembers = [\"crates/a\"]\nexclude = [\"crates/a\"]\n"},
        {"crates/a/Cargo.toml", package("a")}},
       {.modules = {"cargo:crates/a a library"}}},
      {"nested workspaces: the inner one decides, and lists nothing here",
       {{"Cargo.toml", "[workspace]\nmembers = [\"**\"]\n"},
        {"w/Cargo.toml", "[workspace]\nmembers = []\n"},
        {"w/p/Cargo.toml", package("p")}},
       {}},
      {"nested workspaces: excluded by the inner one, the package belongs to the outer",
       {{"Cargo.toml", "[workspace]\nmembers = [\"**\"]\n"},
        {"w/Cargo.toml", "[workspace]\nmembers = []\nexclude = [\"p\"]\n"},
        {"w/p/Cargo.toml", package("p")}},
       {.modules = {"cargo:w/p p library"}}},
      {"members naming folders without a manifest, or globs matching nothing, add nothing",
       {{"Cargo.toml", "[workspace]\nmembers = [\"gone\", \"nothing/*\", \"crates/a\"]\n"},
        {"gone/src/lib.rs", std::nullopt},
        {"crates/a/Cargo.toml", package("a")}},
       {.modules = {"cargo:crates/a a library"}}},
  };
  for (const auto& c : cases) check(c);
}

// Covers which tables give an edge, which line becomes its place, and how being depended on can
// turn an app with a library into a library.
TEST(CargoReader, DependenciesAndTheirPlaces) {
  // The single star makes each folder directly below the top a member, so no case fails for want
  // of membership.
  const std::string top = "[workspace]\nmembers = [\"*\"]\n";
  const std::string prefix = "b = { path = \"../b\" } # ";
  std::string wide;  // two bytes a character, so that bytes and characters differ
  // The prefix has 24 characters, and 100 of these bring the line to 124 characters in 224 bytes.
  // A limit of 160 counted in bytes would cut into the text, while one counted in characters does
  // not.
  for (int i = 0; i < 100; ++i) wide += "é";
  const CargoCase cases[] = {
      {"one edge for a dependency in the top table and a target's, placed at the top table's line",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a",
                                 "\n[target.'cfg(unix)'.dependencies]\nb = { path = \"../b\" }\n"
                                 "[dependencies]\n  b   =   { path = \"../b\" }  \n")},
        {"b/Cargo.toml", package("b")}},
       {.modules = {"cargo:a a library", "cargo:b b library"},
        .edges = {"cargo:a>cargo:b"},
        .places = {{"cargo:a>cargo:b", "7|b   =   { path = \"../b\" }"}}}},
      {"a dependency only in a target's table is placed there",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a", "[target.\"cfg(windows)\".build-dependencies.b]\npath = \"../b\"\n")},
        {"b/Cargo.toml", package("b")}},
       {.modules = {"cargo:a a library", "cargo:b b library"},
        .edges = {"cargo:a>cargo:b"},
        .places = {{"cargo:a>cargo:b", "3|[target.\"cfg(windows)\".build-dependencies.b]"}}}},
      {"a header naming one dependency is its line; the path line below names nothing",
       {{"Cargo.toml", top},
        {"a/Cargo.toml",
         package("a", "[dependencies.b]\npath = \"../b\"\n[dependencies]\npath = { path = \"../path\" }\n")},
        {"b/Cargo.toml", package("b")},
        {"path/Cargo.toml", package("path")}},
       {.modules = {"cargo:a a library", "cargo:b b library", "cargo:path path library"},
        .edges = {"cargo:a>cargo:b", "cargo:a>cargo:path"},
        .places = {{"cargo:a>cargo:b", "3|[dependencies.b]"},
                   {"cargo:a>cargo:path", "6|path = { path = \"../path\" }"}}}},
      {"a dev dependency is a test edge without place, and makes no library",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a", "[dev-dependencies]\nb = { path = \"../b\" }\n")},
        {"b/Cargo.toml", package("b")},
        {"b/src/main.rs", std::nullopt},
        {"b/src/lib.rs", std::nullopt}},
       {.modules = {"cargo:a a library", "cargo:b b app"}, .test_edges = {"cargo:a>cargo:b"}}},
      {"main and lib, or a lib table, make a library once depended on; a bin without lib stays an app",
       {{"Cargo.toml", top},
        {"a/Cargo.toml",
         package("a", "[dependencies]\nb = { path = \"../b\" }\nd = { path = \"../d\" }\n"
                      "[build-dependencies]\nc = { path = \"../c\" }\n")},
        {"b/Cargo.toml", package("b")},
        {"b/src/main.rs", std::nullopt},
        {"b/src/lib.rs", std::nullopt},
        {"c/Cargo.toml", package("c", "[[bin]]\nname = \"c\"\n")},
        {"d/Cargo.toml", package("d", "[lib]\n")},
        {"d/src/main.rs", std::nullopt}},
       {.modules = {"cargo:a a library", "cargo:b b library", "cargo:c c app", "cargo:d d library"},
        .edges = {"cargo:a>cargo:b", "cargo:a>cargo:d", "cargo:a>cargo:c"},
        .places = {{"cargo:a>cargo:b", "4|b = { path = \"../b\" }"},
                   {"cargo:a>cargo:c", "7|c = { path = \"../c\" }"},
                   {"cargo:a>cargo:d", "5|d = { path = \"../d\" }"}}}},
      {"optional dependencies and those named by features are optional edges",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a",
                                 "[dependencies]\nb = { path = \"../b\", optional = true }\n"
                                 "c = { path = \"../c\" }\nd = { path = \"../d\" }\ne = { path = \"../e\" }\n"
                                 "f = { path = \"../f\", optional = \"true\" }\n"
                                 "[features]\nx = [\"dep:dep:c\"]\ny = [\"d?/serde\", \"e/std\", \"plain\"]\n")},
        {"b/Cargo.toml", package("b")},
        {"c/Cargo.toml", package("c")},
        {"d/Cargo.toml", package("d")},
        {"e/Cargo.toml", package("e")},
        {"f/Cargo.toml", package("f")}},
       {.modules = {"cargo:a a library", "cargo:b b library", "cargo:c c library", "cargo:d d library",
                    "cargo:e e library", "cargo:f f library"},
        .edges = {"cargo:a>cargo:b", "cargo:a>cargo:c", "cargo:a>cargo:d", "cargo:a>cargo:e", "cargo:a>cargo:f"},
        .optional_edges = {"cargo:a>cargo:b", "cargo:a>cargo:c", "cargo:a>cargo:d", "cargo:a>cargo:e"},
        .places = {{"cargo:a>cargo:b", "4|b = { path = \"../b\", optional = true }"},
                   {"cargo:a>cargo:c", "5|c = { path = \"../c\" }"},
                   {"cargo:a>cargo:d", "6|d = { path = \"../d\" }"},
                   {"cargo:a>cargo:e", "7|e = { path = \"../e\" }"},
                   {"cargo:a>cargo:f", "8|f = { path = \"../f\", optional = \"true\" }"}}}},
      {"a long line is cut to 160 characters, and blank and comment lines count",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a", "\n# comment\n\r\n[dependencies]\n\t" + prefix + wide + "\r\n")},
        {"b/Cargo.toml", package("b")}},
       {.modules = {"cargo:a a library", "cargo:b b library"},
        .edges = {"cargo:a>cargo:b"},
        .places = {{"cargo:a>cargo:b", "7|" + prefix + wide.substr(0, 2 * (160 - prefix.size()))}}}},
      {"a dev table ends the dependency section before it",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a",
                                 "[dependencies]\nc = { path = \"../c\" }\n[dev-dependencies]\nb = { path = \"../b\" }\n"
                                 "[dependencies.b]\npath = \"../b\"\n")},
        {"b/Cargo.toml", package("b")},
        {"c/Cargo.toml", package("c")}},
       {.modules = {"cargo:a a library", "cargo:b b library", "cargo:c c library"},
        .edges = {"cargo:a>cargo:b", "cargo:a>cargo:c"},
        .test_edges = {"cargo:a>cargo:b"},
        .places = {{"cargo:a>cargo:b", "7|[dependencies.b]"}, {"cargo:a>cargo:c", "4|c = { path = \"../c\" }"}}}},
      {"of two lines declaring one dependency the first is its place",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a", "[dependencies]\nb.path = \"../b\"\nb.optional = true\n")},
        {"b/Cargo.toml", package("b")}},
       {.modules = {"cargo:a a library", "cargo:b b library"},
        .edges = {"cargo:a>cargo:b"},
        .optional_edges = {"cargo:a>cargo:b"},
        .places = {{"cargo:a>cargo:b", "4|b.path = \"../b\""}}}},
      {"two names for one folder give one edge, the first",
       {{"Cargo.toml", top},
        {"a/Cargo.toml",
         package("a", "[dependencies]\nfirst = { path = \"../b\", package = \"b\" }\nsecond = { path = \"../b/\" }\n")},
        {"b/Cargo.toml", package("b")}},
       {.modules = {"cargo:a a library", "cargo:b b library"},
        .edges = {"cargo:a>cargo:b"},
        .places = {{"cargo:a>cargo:b", "4|first = { path = \"../b\", package = \"b\" }"}}}},
      {"dotted keys outside a dependency section get no line",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", "dependencies.b.path = \"../b\"\n" + package("a")},
        {"b/Cargo.toml", package("b")}},
       {.modules = {"cargo:a a library", "cargo:b b library"}, .edges = {"cargo:a>cargo:b"}}},
  };
  for (const auto& c : cases) check(c);
}

// An entry with workspace = true takes its path from an enclosing workspace, and that path counts
// from the workspace's folder, not from the member's.
TEST(CargoReader, WorkspaceInheritedDependencies) {
  const std::string top =
      "[workspace]\nmembers = [\"lib\"]\n"
      "[workspace.dependencies]\nutil = { path = \"lib\" }\nother = { path = \"lib\" }\nversioned = \"1.0\"\n";
  // Declares util but not other, so the two names have to be settled at different levels.
  const std::string inner = "[workspace]\nmembers = [\"b\", \"lib\"]\n[workspace.dependencies]\nutil = { path = \"lib\" }\n";
  // For w/b, util is found in w and "lib" becomes w/lib; other is missing there, so the top
  // workspace answers and the same "lib" means the top folder lib. Neither versioned, which has no
  // path, nor undeclared gives an edge. The optional flag comes from the member's own entry, and
  // so does the place.
  const CargoCase cases[] = {
      {"the innermost workspace that declares the name decides, joined onto its folder",
       {{"Cargo.toml", top},
        {"lib/Cargo.toml", package("top-lib")},
        {"w/Cargo.toml", inner},
        {"w/lib/Cargo.toml", package("inner-lib")},
        {"w/b/Cargo.toml", package("b",
                                   "[dependencies]\nutil = { workspace = true, optional = true }\n"
                                   "other.workspace = true\nversioned = { workspace = true }\n"
                                   "undeclared = { workspace = true }\n")}},
       {.modules = {"cargo:lib top-lib library", "cargo:w/b b library", "cargo:w/lib inner-lib library"},
        .edges = {"cargo:w/b>cargo:lib", "cargo:w/b>cargo:w/lib"},
        .optional_edges = {"cargo:w/b>cargo:w/lib"},
        .places = {{"cargo:w/b>cargo:lib", "5|other.workspace = true"},
                   {"cargo:w/b>cargo:w/lib", "4|util = { workspace = true, optional = true }"}}}},
      {"workspace set to anything but true inherits nothing",
       {{"Cargo.toml", top},
        {"lib/Cargo.toml", package("top-lib", "[dependencies]\nutil = { workspace = \"yes\" }\n")}},
       {.modules = {"cargo:lib top-lib library"}}},
  };
  for (const auto& c : cases) check(c);
}

// A manifest the reader cannot use must cost only its own module and edges; the packages around it
// are still read.
TEST(CargoReader, UntrustedManifests) {
  const std::string top = "[workspace]\nmembers = [\"*\"]\n";
  // Three ways to nest: one header with a very long dotted key, arrays within arrays, and inline
  // tables within inline tables.
  std::string deep_header = "[a";
  std::string deep_arrays = "x = ";
  std::string deep_tables = "y = ";
  // At 100000 levels, code that calls itself once per level can run out of stack, which would end
  // the whole test program and not just fail a case.
  for (int i = 0; i < 100000; ++i) {
    deep_header += ".a";
    deep_arrays += "[";
    deep_tables += "{a=";
  }
  deep_header += "]\n";
  // Ten key parts in the header and four nested arrays: the depth limit must leave ordinary
  // nesting like this alone.
  std::string nested_but_fine = "[package]\nname = \"fine\"\n[package.metadata.a.b.c.d.e.f.g.h]\nv = [[[[1]]]]\n";
  const CargoCase cases[] = {
      {"not TOML: the manifest gives nothing, even to those pointing at its folder",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a", "[dependencies]\nb = { path = \"../b\" }\n")},
        {"b/Cargo.toml", package("b", "[dependencies\n")}},
       {.modules = {"cargo:a a library"}}},
      {"a manifest listed without text is left out",
       {{"Cargo.toml", top}, {"a/Cargo.toml", std::nullopt}}, {}},
      {"text that is no UTF-8 is no TOML",
       {{"Cargo.toml", package("a\xff")}}, {}},
      {"members that are no array list nothing",
       {{"Cargo.toml", "[workspace]\nmembers = \"a\"\n"}, {"a/Cargo.toml", package("a")}}, {}},
      {"string members among other items still count",
       {{"Cargo.toml", "[workspace]\nmembers = [1, \"a\", { b = 2 }]\n"}, {"a/Cargo.toml", package("a")}},
       {.modules = {"cargo:a a library"}}},
      {"a member glob that climbs lists nothing",
       {{"ws/Cargo.toml", "[workspace]\nmembers = [\"../*\", \"..\"]\n"},
        {"ws/a/Cargo.toml", package("a")},
        {"other/Cargo.toml", package("other")}},
       {.modules = {"cargo:other other library"}}},
      {"absolute and climbing paths point nowhere; a backslash is a slash",
       {{"a/Cargo.toml",
         package("a", "[dependencies]\netc = { path = \"/etc\" }\nup = { path = \"../../x\" }\n"
                      "drive = { path = \"C:/b\" }\nback = { path = \"..\\\\b\" }\n")},
        {"b/Cargo.toml", package("b")}},
       {.modules = {"cargo:a a library", "cargo:b b library"},
        .edges = {"cargo:a>cargo:b"},
        .places = {{"cargo:a>cargo:b", "7|back = { path = \"..\\\\b\" }"}}}},
      {"a package that depends on itself is found as written",
       {{"Cargo.toml", top}, {"a/Cargo.toml", package("a", "[dependencies]\na = { path = \".\" }\n")}},
       {.modules = {"cargo:a a library"},
        .edges = {"cargo:a>cargo:a"},
        .places = {{"cargo:a>cargo:a", "4|a = { path = \".\" }"}}}},
      {"a package without a string name gives no module and takes no edge",
       {{"Cargo.toml", top},
        {"a/Cargo.toml", package("a", "[dependencies]\nb = { path = \"../b\" }\nc = { path = \"../c\" }\n")},
        {"b/Cargo.toml", "[package]\nversion = \"1.0.0\"\n"},
        {"c/Cargo.toml", "package = 3\n"}},
       {.modules = {"cargo:a a library"}}},
      {"manifests in left-out folders are not read",
       {{"target/x/Cargo.toml", package("built")}, {"vendor/v/Cargo.toml", package("vendored")}}, {}},
      {"nesting too deep to walk safely leaves the manifest out, and only it",
       {{"Cargo.toml", package("top")},
        {"a/Cargo.toml", package("a", deep_header)},
        {"b/Cargo.toml", package("b", deep_arrays)},
        {"c/Cargo.toml", package("c", deep_tables)},
        {"d/Cargo.toml", nested_but_fine}},
       {.modules = {"cargo:. top library", "cargo:d fine library"}}},
  };
  for (const auto& c : cases) check(c);
}

// Covers the folders credited to a package because its build script names files or folders in
// them.
TEST(CargoReader, TheFoldersABuildScriptCompilesFrom) {
  // Mixes the forms to be told apart: a plain string, a raw string, a folder passed to include, a
  // file that no case provides, and a printed string that merely contains a file name.
  const std::string script =
      "fn main() {\n    let mut build = cc::Build::new();\n    build.file(\"c/blake3.c\");\n"
      "    build.file(r\"c/x86/avx.S\").include(\"include\");\n    build.file(\"c/gone.c\");\n"
      "    println!(\"cargo:rerun-if-changed=build.rs\");\n}\n";
  // A file counts through its folder and a folder as itself, provided the project has it. In the
  // first case c/blake3.c gives c, c/x86/avx.S gives c/x86 and include gives itself, while ffi is
  // never named. In the second, the names are joined to the crate's folder k and not to k/tools
  // where the script lies, and only k/c exists there.
  const CargoCase cases[] = {
      {"the folders of the files and the folders it names, inside the crate only",
       {{"Cargo.toml", package("b3")},
        {"build.rs", script},
        {"src/lib.rs", std::nullopt},
        {"c/blake3.c", std::nullopt},
        {"c/x86/avx.S", std::nullopt},
        {"include/b3.h", std::nullopt},
        {"ffi/a.c", std::nullopt}},
       {.modules = {"cargo:. b3 library"}, .built_folders = {"cargo:. c", "cargo:. c/x86", "cargo:. include"}}},
      {"below the crate's folder, and through the script the manifest names",
       {{"Cargo.toml", "[workspace]\nmembers = [\"k\"]\n"},
        {"k/Cargo.toml", package("k", "build = \"tools/build.rs\"\n")},
        {"k/tools/build.rs", script},
        {"k/c/blake3.c", std::nullopt}},
       {.modules = {"cargo:k k library"}, .built_folders = {"cargo:k k/c"}}},
      {"no script when the manifest turns it off",
       {{"Cargo.toml", package("b3", "build = false\n")}, {"build.rs", script}, {"c/blake3.c", std::nullopt}},
       {.modules = {"cargo:. b3 library"}}},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace qv_arch::readers::cargo
