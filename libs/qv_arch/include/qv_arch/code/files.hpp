#pragma once
// What an import function may ask of the tree it resolves in: a small view of
// the tree's files, so that it never sees the resolver's own structures.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv_arch::code {

// The answer of `Files::import_root`.
struct NoImportRoots {};  // the tree declares no import roots at all
struct NoMatch {};        // it declares some, none of which the import path starts with
using ImportRoot = std::variant<NoImportRoots, NoMatch, std::string>;

// All paths are slash-separated and relative to the tree's root.
class Files {
 public:
  virtual ~Files() = default;
  virtual bool exists(std::string_view path) const = 0;
  // The paths equal to `suffix` or ending in "/" and it.
  virtual std::vector<std::string> ending(std::string_view suffix) const = 0;
  // The files directly in `folder` (the empty folder: the top).
  virtual std::vector<std::string> within(std::string_view folder) const = 0;
  // The files that declare a type in `scope` or name it as their package, ascending.
  virtual std::vector<std::string> declaring(std::string_view scope) const = 0;
  // The folder of the module `name` as seen from the importing file.
  virtual std::optional<std::string> module_dir(std::string_view path, std::string_view name) const = 0;
  virtual ImportRoot import_root(std::string_view specifier) const = 0;
  virtual std::vector<std::string> entries(std::string_view a, std::string_view b) const = 0;
  virtual const std::vector<std::string>& include_dirs() const = 0;
  virtual std::vector<std::string> header_dirs(std::string_view path) const = 0;
  // The candidates the importing file's module may reach, in their order.
  virtual std::vector<std::string> reachable(std::string_view path, std::vector<std::string> candidates) const = 0;
};

}  // namespace qv_arch::code
