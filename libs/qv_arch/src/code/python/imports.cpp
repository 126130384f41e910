/*
 * Records what import statements bring in, finds the files a specifier names, and tells test files
 * by their paths. `import` writes specifiers in the dotted form that `imports` takes apart: `from
 * .m import f` becomes ".m.f", where f may be a module or a name inside one. `imports` settles
 * that by trying the longest path first and asking `Files` what exists.
 */
#include <algorithm>
#include <optional>

#include "code/normalised.hpp"
#include "code/python/reader.hpp"
#include "qv_arch/code/python/read.hpp"

namespace qv_arch::code::python {

namespace {

// Strips ".py" as often as it ends the name: "a/b.py.py" gives "b".
std::string_view stem_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (stem.ends_with(".py")) stem.remove_suffix(3);
  return stem;
}

std::string joined(std::string_view module, std::string_view name) {
  std::string specifier(module);
  if (!module.ends_with('.')) specifier += '.';
  specifier += name;
  return specifier;
}

// Whether the path before a matched ending is the top of the tree, or a folder
// that is no package: a module found under a package is not a top-level one.
bool top_level(const std::string& found, std::string_view ending, const Files& files) {
  // For "lib/pkg/a.py" and the ending "a.py" the root is "lib/pkg"; with an `__init__.py` there,
  // the file is part of a package and does not answer to a plain `a`.
  std::string_view root = std::string_view(found).substr(0, found.size() - ending.size());
  while (root.ends_with('/')) root.remove_suffix(1);
  return root.empty() || !files.exists(std::string(root) + "/__init__.py");
}

}  // namespace

void Reader::import(TSNode node, const Within& within) {
  const std::uint64_t line = line_of(node);
  std::optional<std::string_view> module;
  if (auto named = field(node, "module_name")) module = text(*named);
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  for (TSNode child : syntax::fields(node, "name")) {
    auto inner = field(child, "name");
    std::optional<std::string> alias;
    if (auto as = field(child, "alias")) alias = std::string(text(*as));
    pairs.emplace_back(std::string(text(inner ? *inner : child)), std::move(alias));
  }
  if (syntax::child_of(node, {"wildcard_import"})) pairs.emplace_back("*", std::nullopt);
  for (auto& [name, alias] : pairs) {
    Import record;
    record.line = line;
    record.exported = true;
    // `from m import a as b` gives the specifier "m.a" with name a and alias b; `import a.b as c`
    // gives "a.b" with no names.
    if (module) {
      record.spec = joined(*module, name);
      record.names.push_back(Named{.name = name, .alias = alias ? *alias : name});
      // Importing a name is a use of it: a file that only passes names on depends on where they are.
      if (name != "*") identifier_named(alias ? *alias : name, within, UseKind::code, line);
    } else {
      record.spec = name;
    }
    facts_.imports.push_back(std::move(record));
  }
}

std::pair<std::string, std::string> modules(std::string_view path) {
  if (path.empty()) return {".py", "__init__.py"};
  return {std::string(path) + ".py", std::string(path) + "/__init__.py"};
}

std::size_t shared(std::string_view a, std::string_view b) { return leading_in_common(a, b); }

std::vector<std::string> imports(std::string_view importer, std::string_view specifier, const Files& files) {
  std::size_t level = 0;
  while (level < specifier.size() && specifier[level] == '.') ++level;
  std::vector<std::string_view> segments;
  for (std::string_view rest = specifier.substr(level); !rest.empty();) {
    const auto dot = rest.find('.');
    const auto part = rest.substr(0, dot);
    // Leaves out the "*" of a wildcard, so "m.*" looks for m itself.
    if (!part.empty() && part != "*") segments.push_back(part);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  auto path_of = [&](std::size_t count, std::string_view base) {
    std::string path(base);
    for (std::size_t at = 0; at < count; ++at) {
      if (!path.empty()) path += '/';
      path += segments[at];
    }
    return path;
  };
  if (level == 0) {
    // Longest first: "pkg.mod.f" tries pkg/mod/f.py and pkg/mod/f/__init__.py before pkg/mod.py,
    // so a name imported from a module leads to the module's file.
    for (std::size_t count = segments.size(); count > 0; --count) {
      const auto [module, package] = modules(path_of(count, ""));
      std::vector<std::string> found;
      for (const std::string* ending : {&module, &package}) {
        for (auto& path : files.ending(*ending)) {
          if (top_level(path, *ending, files)) found.push_back(std::move(path));
        }
      }
      if (found.empty()) continue;
      std::size_t best = 0;
      // Several folders may hold a module of this name; those sharing the most leading parts with
      // the importer stay, and ties all stay.
      for (const auto& path : found) best = std::max(best, shared(path, importer));
      std::erase_if(found, [&](const std::string& path) { return shared(path, importer) != best; });
      return found;
    }
    return {};
  }
  // One dot is the importer's own folder and each further dot one folder up: from "p/q/m.py",
  // "..a" looks in p.
  std::string_view base = folder_of(importer);
  for (std::size_t up = 1; up < level; ++up) {
    // A climb above the top of the tree names no file of it.
    if (base.empty()) return {};
    base = folder_of(base);
  }
  for (std::size_t count = segments.size(); count > 0; --count) {
    const auto [module, package] = modules(path_of(count, base));
    std::vector<std::string> found;
    for (const std::string* path : {&module, &package}) {
      if (files.exists(*path)) found.push_back(*path);
    }
    if (!found.empty()) return found;
  }
  // In `from . import name` the name may be defined by the package itself, so its `__init__.py`
  // answers when no module does.
  std::string package = base.empty() ? std::string("__init__.py") : std::string(base) + "/__init__.py";
  if (files.exists(package)) return {package};
  return {};
}

bool test_named(std::string_view path) {
  const auto stem = stem_of(path);
  // `test_a`, `a_test`, `tests` and `conftest` match; a plain `test` or `testing` does not.
  return stem.starts_with("test_") || stem.ends_with("_test") || stem == "tests" || stem == "conftest";
}

bool test(std::string_view path) {
  if (test_named(path)) return true;
  // Folder names are compared whole, at any depth: "tests/unit/a.py" is a test, "latest/a.py" is
  // not.
  for (auto folder = folder_of(path); !folder.empty(); folder = folder_of(folder)) {
    auto slash = folder.rfind('/');
    auto segment = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
    if (segment == "test" || segment == "tests") return true;
  }
  return false;
}

}  // namespace qv_arch::code::python
