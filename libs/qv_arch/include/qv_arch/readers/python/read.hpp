#pragma once
// The reader of Python packages. No manifest is read: the outermost folders
// holding an `__init__.py` are the modules (and the sub-packages of a package
// that holds nearly all the shipped code), and the import statements of their
// .py files are the dependencies between them.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::python {

struct Package {
  std::string dir;   // the package folder, never ending in "/"
  std::string name;  // the dotted name code imports it by
  std::string root;  // the folder that name is relative to

  // The top-level package in `folder`: its last part is the name.
  static Package top(std::string_view folder);

  bool operator==(const Package&) const = default;
};

// What the reader knows of the package folders while it looks for sub-packages.
struct Tree {
  std::set<std::string, std::less<>> inits;                // folders holding an own __init__.py
  std::map<std::string, std::uint64_t, std::less<>> counts;  // own .py files in or below each folder

  // The packages directly inside `package`, and with `recurse` those inside
  // the one child that holds more than half of its files.
  std::vector<Package> split(const Package& package, bool recurse) const;
};

// Whether the reader wants the file's text: every .py file.
bool needs(std::string_view path);
// Never fails: a project without packages gives an empty `Found`.
Found read(const project::Project& project);

// A file of the project's own code: not in a left-out or vendored folder.
bool own(std::string_view path);
// A path with a test part: "test", "tests", "test_*" or "*_tests".
bool test(std::string_view path);
// A test path, or one in a folder of examples, benchmarks, docs, tools or scripts.
bool beside(std::string_view path);
// Whether a package in a folder named "test" is shipped code: that folder holds
// no test-named .py file.
bool shipped(const project::Project& project, std::string_view dir);
// The package's module; `used` says a package outside the set-aside folders imports it.
graph::Module module(const project::Project& project, const Package& package, bool used);
// Where a declaration stands: the line's text trimmed and cut to 160 characters.
graph::Place place(std::string_view path, std::string_view text, std::uint64_t line);

}  // namespace qv_arch::readers::python
