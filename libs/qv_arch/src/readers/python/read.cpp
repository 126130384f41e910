/*
 * Turns the Python files of a project into modules and the import edges between them. The folders
 * are first counted and cut into packages; each file is then given to the package with the deepest
 * folder around it, and its imports are matched to packages by dotted name. Both lookups hold
 * views into the package list, so that list must stay unchanged once they are filled. Modules are
 * built after the edges, because whether a package counts as an app depends on who imports it.
 */
#include "qv_arch/readers/python/read.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>

#include "qv_arch/code/python/read.hpp"
#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/python/imports.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::readers::python {

namespace {

constexpr std::string_view kInit = "__init__.py";
constexpr std::string_view kMain = "__main__.py";
constexpr std::size_t kPlaceLength = 160;  // characters of a declaration line kept in its place

// Compared exactly, case included, with the folders of a path and also with the dotted parts of an
// import target.
constexpr std::array<std::string_view, 3> kVendored{"vendored", "_vendored", "_vendor"};

// Folders set beside the shipped code: tests, examples, benchmarks, docs,
// tools and scripts, compared lower-cased (ASCII letters only).
constexpr std::array<std::string_view, 36> kBeside{
    "test",          "tests",         "testcases",         "testing",           "testdata",
    "test-data",     "test_data",     "__tests__",         "fixtures",          "fixture",
    "__fixtures__",  "test_fixture",  "test_fixtures",     "test-fixtures",     "fuzz",
    "e2e",           "unit-tests",    "integration-tests", "integration-test",  "smoke-test",
    "smoke-tests",   "system-test",   "system-tests",      "functional-tests",  "acceptance-tests",
    "bench",         "benches",       "benchmark",         "benchmarks",        "example",
    "examples",      "sample",        "doc",               "docs",              "tools",
    "scripts"};

// The parts are views into the text, which must outlive them. Empty text gives one empty part, and
// "a//b" gives "a", "" and "b".
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool any_part(std::string_view text, char separator, auto&& holds) {
  return std::ranges::any_of(split_at(text, separator), holds);
}

bool vendored(std::string_view part) { return std::ranges::find(kVendored, part) != kVendored.end(); }

// Case counts here: "unit_tests" and "test_data" hold, while "unit_test" and "Tests" do not.
bool test_part(std::string_view part) {
  return part == "test" || part == "tests" || part.starts_with("test_") ||
         (part.size() >= 6 && part.ends_with("_tests"));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The file equals the folder or lies below it; every path lies below the top.
bool contains(std::string_view folder, std::string_view path) {
  // The slash check keeps "src/ab" from counting as part of the folder "src/a".
  return folder.empty() || path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

bool own_python(std::string_view path) { return path.ends_with(".py") && own(path); }

// The folder makes the id, so two packages of the same name in different places stay apart:
// "src/app" gives "python:src/app".
std::string id_of(const Package& package) { return "python:" + (package.dir.empty() ? "." : package.dir); }

std::string in_folder(std::string_view dir, std::string_view file) {
  return dir.empty() ? std::string(file) : std::string(dir) + "/" + std::string(file);
}

std::uint64_t count_of(const Tree& tree, std::string_view folder) {
  const auto found = tree.counts.find(folder);
  return found == tree.counts.end() ? 0 : found->second;
}

// Gathers the folders that directly hold an __init__.py, and for each folder the number of own
// Python files at any depth below it. The file "src/app/a.py" adds one to "src/app", to "src" and
// to the top.
Tree tree_of(const project::Project& project) {
  Tree tree;
  for (const auto& path : project.files) {
    if (!own_python(path)) continue;
    if (path::file_name(path) == kInit) tree.inits.emplace(path::parent(path));
    // Every ancestor up to the top, the top included.
    std::string_view folder = path;
    // The test comes after the body so that a file lying directly at the top is still counted for
    // the top folder.
    do {
      folder = path::parent(folder);
      ++tree.counts[std::string(folder)];
    } while (!folder.empty());
  }
  return tree;
}

// Picks the outermost packages, then adds the subpackages of one that clearly dominates the
// project. The folders come sorted out of the tree, which the binary search below relies on.
std::vector<Package> packages_of(const Tree& tree) {
  std::vector<std::string_view> tops;
  for (const auto& folder : tree.inits) {
    if (!folder.empty() && !tree.inits.contains(path::parent(folder))) tops.push_back(folder);
  }
  std::vector<std::string_view> outermost;
  // With an __init__.py in "app" and "app/data/gen" but none in "app/data", both are tops here,
  // and "app/data/gen" is dropped because "app" lies above it.
  for (auto folder : tops) {
    // A package behind a gap, below another top package, belongs to the package above.
    bool inside = false;
    for (auto above = path::parent(folder); !above.empty() && !inside; above = path::parent(above)) {
      inside = std::ranges::binary_search(tops, above);
    }
    if (!inside) outermost.push_back(folder);
  }
  std::vector<Package> packages;
  for (auto folder : outermost) packages.push_back(Package::top(folder));

  std::optional<std::string_view> main;
  std::uint64_t total = 0;
  // Looks for the package with the most files; on equal counts the later folder wins. Folders of
  // tests, docs and the like neither compete nor add to the total.
  for (auto folder : outermost) {
    if (beside(folder)) continue;
    const auto count = count_of(tree, folder);
    total += count;
    if (!main || count >= count_of(tree, *main)) main = folder;
  }
  if (main) {
    const auto count = count_of(tree, *main);
    const auto others = total - count;
    // The main package must hold at least four fifths of the counted files: 80 against 20 is
    // split, 79 against 21 is not. The package itself stays in the list beside its parts.
    if (4 * others <= count) {
      auto below = tree.split(Package::top(*main), true);
      packages.insert(packages.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    }
  }
  return packages;
}

// The package that holds the file: the one with the deepest folder.
std::optional<std::size_t> owner_of(const std::unordered_map<std::string_view, std::size_t>& by_dir,
                                    std::string_view file) {
  if (auto found = by_dir.find(file); found != by_dir.end()) return found->second;
  std::string_view folder = file;
  do {
    folder = path::parent(folder);
    if (auto found = by_dir.find(folder); found != by_dir.end()) return found->second;
  } while (!folder.empty());
  return std::nullopt;
}

// Gives the dotted name of the file's folder, against which relative imports can be read. For the
// package "app.core" in "src/app/core", the file "src/app/core/io/x.py" gives "app.core.io", and a
// file directly in the package gives "app.core".
std::string dotted_package(const Package& owner, std::string_view file) {
  std::string_view rest = path::parent(file);
  rest = rest.starts_with(owner.dir) ? rest.substr(owner.dir.size()) : std::string_view{};
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return owner.name;
  std::string name = owner.name + "." + std::string(rest);
  std::ranges::replace(name, '/', '.');
  return name;
}

using Index = std::unordered_map<std::string_view, std::vector<std::size_t>>;

// The package an imported dotted name lies in, looked up by ever shorter names.
std::optional<std::size_t> imported_package(const Index& by_name, const std::vector<Package>& packages,
                                            std::string_view target, std::string_view file) {
  // "app.core.io.read" is tried whole, then as "app.core.io", "app.core" and "app". The first name
  // that is known ends the search, even if none of its several candidates fits the file.
  for (;;) {
    if (auto found = by_name.find(target); found != by_name.end()) {
      const auto& candidates = found->second;
      if (candidates.size() == 1) return candidates.front();
      // One name in several places: the one whose root is nearest the importing file.
      std::optional<std::size_t> chosen;
      for (auto index : candidates) {
        const auto& root = packages[index].root;
        // The roots that pass all lie above the same file, so the longer one is the deeper one.
        if (contains(root, file) && (!chosen || root.size() >= packages[*chosen].root.size())) chosen = index;
      }
      return chosen;
    }
    const auto dot = target.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    target = target.substr(0, dot);
  }
}

// Where each line of the text begins.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t start = 0; start < text.size();) {
    starts.push_back(start);
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return starts;
}

// Lines count from 1. A line outside the text still gives a place with its path and number, but
// with empty text.
graph::Place place_in(std::string_view path, std::string_view text, const std::vector<std::size_t>& starts,
                      std::uint64_t line) {
  std::string_view found;
  if (line >= 1 && line <= starts.size()) {
    const auto start = starts[line - 1];
    found = text.substr(start, std::min(text.find('\n', start), text.size()) - start);
    if (found.ends_with('\r')) found.remove_suffix(1);
  }
  // A place is shown and written as JSON, so bytes that are no UTF-8 become
  // U+FFFD. No character is longer than four bytes, so the bytes kept before
  // that hold every character the cut keeps, however long the line.
  const auto kept = qv_model::utf8::trim(found).substr(0, 4 * kPlaceLength);
  return {std::string(path), line, std::string(qv_model::utf8::first(qv_model::utf8::lossy(kept), kPlaceLength))};
}

}  // namespace

// For "src/app" the name is "app" and the root is "src", the folder from which its dotted name is
// counted.
Package Package::top(std::string_view folder) {
  return {std::string(folder), std::string(path::file_name(folder)), std::string(path::parent(folder))};
}

// Finds the direct subfolders that are packages themselves; they inherit the root and extend the
// name. The set is sorted, so all folders below the package stand together after its prefix. With
// recursion, a child that dominates is split one level further.
std::vector<Package> Tree::split(const Package& package, bool recurse) const {
  std::vector<Package> children;
  const std::string prefix = package.dir + "/";
  for (auto at = inits.lower_bound(prefix); at != inits.end() && at->starts_with(prefix); ++at) {
    if (path::parent(*at) != package.dir) continue;
    children.push_back({*at, package.name + "." + std::string(path::file_name(*at)), package.root});
  }
  if (counts.empty() || !recurse) return children;
  const auto own = count_of(*this, package.dir);
  for (const auto& child : children) {
    // More than half of the files is needed, so of ten files a child must hold six. No second
    // child can then qualify. The break is also required because the insertion may invalidate the
    // loop's iterators.
    if (2 * count_of(*this, child.dir) > own) {
      auto below = split(child, false);
      children.insert(children.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
      break;
    }
  }
  return children;
}

bool needs(std::string_view path) { return path.ends_with(".py"); }

bool own(std::string_view path) { return !skipped(path) && !any_part(path, '/', vendored); }

// The file name is a part too, so "app/test_io.py" counts as a test even outside a test folder.
bool test(std::string_view path) { return any_part(path, '/', test_part); }

// Wider than the test check, and blind to ASCII case for the listed names: "Tests" and "Docs" hold
// here.
bool beside(std::string_view path) {
  return test(path) || any_part(path, '/', [](std::string_view part) {
           return std::ranges::find(kBeside, lower(part)) != kBeside.end();
         });
}

// Tells a folder named exactly "test" that belongs to the product from one that holds the
// project's tests. No test folder may lie above it, and no Python file anywhere under it may carry
// a test name, even when dir is a folder further down.
bool shipped(const project::Project& project, std::string_view dir) {
  const auto parts = split_at(dir, '/');
  const auto named_test = std::ranges::find(parts, std::string_view("test"));
  if (named_test == parts.end()) return false;
  if (std::any_of(parts.begin(), named_test, test_part)) return false;
  // The parts are views into `dir`: the folder ends where that part does.
  const auto folder = dir.substr(0, static_cast<std::size_t>(named_test->data() - dir.data()) + named_test->size());
  for (const auto& file : project.under(folder)) {
    if (file.ends_with(".py") && code::python::test_named(file)) return false;
  }
  return true;
}

// The test kind is decided first. A __main__.py makes an app only if no package outside the tests,
// docs and similar folders imports it; otherwise the package stays a library.
graph::Module module(const project::Project& project, const Package& package, bool used) {
  graph::Kind kind = graph::Kind::library;
  if (test(package.dir) && !shipped(project, package.dir)) {
    kind = graph::Kind::test;
  } else if (!used && project.has(in_folder(package.dir, kMain))) {
    kind = graph::Kind::app;
  }
  return {id_of(package), package.name, package.dir, in_folder(package.dir, kInit), kind, graph::Ecosystem::python};
}

graph::Place place(std::string_view path, std::string_view text, std::uint64_t line) {
  return place_in(path, text, line_starts(text), line);
}

Found read(const project::Project& project) {
  const auto tree = tree_of(project);
  const auto packages = packages_of(tree);
  if (packages.empty()) return {};

  // A name can stand for several packages, so it keeps a list of indexes, while a folder has a
  // single one.
  Index by_name;
  std::unordered_map<std::string_view, std::size_t> by_dir;
  for (std::size_t index = 0; index < packages.size(); ++index) {
    by_name[packages[index].name].push_back(index);
    by_dir[packages[index].dir] = index;
  }

  // Keyed by importer and imported index, so a pair has one edge and the output follows the order
  // of the packages.
  std::map<std::pair<std::size_t, std::size_t>, graph::Place> edges;
  for (const auto& file : project.files) {
    if (!own_python(file)) continue;
    const auto owner = owner_of(by_dir, file);
    if (!owner) continue;
    const auto text = project.text(file).value_or(std::string{});
    // Found only once a file makes an edge, and then once for all its edges.
    std::optional<std::vector<std::size_t>> starts;
    for (const auto& [line, target] : imported(text, dotted_package(packages[*owner], file))) {
      // Skipped before the lookup, since "app._vendor.six" would otherwise shorten to "app" and
      // make a false edge to it.
      if (any_part(target, '.', vendored)) continue;
      const auto imported = imported_package(by_name, packages, target, file);
      if (!imported || *imported == *owner) continue;
      const std::pair key{*owner, *imported};
      // The first import found for a pair keeps its place; later ones cost no text work.
      if (edges.contains(key)) continue;
      if (!starts) starts = line_starts(text);
      edges.emplace(key, place_in(file, text, *starts, line));
    }
  }

  // An import from a test or example package does not count as use, so an app stays an app when
  // its tests import it.
  std::set<std::size_t> used;
  for (const auto& [pair, _] : edges) {
    if (!beside(packages[pair.first].dir)) used.insert(pair.second);
  }
  Found found;
  for (std::size_t index = 0; index < packages.size(); ++index) {
    found.modules.push_back(module(project, packages[index], used.contains(index)));
  }
  for (const auto& package : packages) {
    if (shipped(project, package.dir)) found.settled_kinds.push_back(id_of(package));
  }
  // The key of the place is built before the two ids are moved into the edge.
  for (auto& [pair, where] : edges) {
    auto from = id_of(packages[pair.first]);
    auto to = id_of(packages[pair.second]);
    found.places.insert_or_assign(from + ">" + to, std::move(where));
    found.edges.push_back({std::move(from), std::move(to)});
  }
  return found;
}

}  // namespace qv_arch::readers::python
