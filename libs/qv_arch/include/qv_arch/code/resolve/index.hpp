#pragma once
// The one `Files` that the import functions ask during a resolution: maps over
// the source files that take part, built once per tree from their paths, their
// facts, their owning modules and the module graph, and read-only afterwards,
// so that the import workers share it without locks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/files.hpp"
#include "qv_arch/code/resolve/reach.hpp"
#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::resolve {

using SharedFacts = std::shared_ptr<const Facts>;
// Project path to the facts of its file, in path order.
using FactsMap = std::map<std::string, SharedFacts>;
// Path of a file that takes part to the id of its owning module.
using Owners = graph::TextMap<std::string>;
// Borrows the facts, the graph and the owners, which must outlive it: every
// path and key it keeps is a view into them.
class Index : public Files {
 public:
  Index(const FactsMap& facts, const graph::Graph& graph, const Owners& owners, Reach reach,
        std::vector<std::string> include_dirs);
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  bool exists(std::string_view path) const override;
  std::vector<std::string> ending(std::string_view suffix) const override;
  std::vector<std::string> within(std::string_view folder) const override;
  std::vector<std::string> declaring(std::string_view scope) const override;
  std::optional<std::string> module_dir(std::string_view path, std::string_view name) const override;
  ImportRoot import_root(std::string_view specifier) const override;
  std::vector<std::string> entries(std::string_view a, std::string_view b) const override;
  const std::vector<std::string>& include_dirs() const override;
  std::vector<std::string> header_dirs(std::string_view path) const override;
  std::vector<std::string> reachable(std::string_view path, std::vector<std::string> candidates) const override;

 private:
  using Paths = std::vector<std::string_view>;
  // The module that owns the path, when it is one the reach knows.
  std::optional<std::string_view> reaching_owner(std::string_view path) const;

  std::vector<std::string> include_dirs_;
  const Owners& owners_;  // its keys are `paths`, in ascending order
  std::unordered_map<std::string_view, Paths> by_name_;
  std::unordered_map<std::string_view, Paths> by_folder_;
  std::unordered_map<std::string_view, Paths> by_scope_;  // ascending, no repeats
  // Name with "-" made "_" to (module id, module folder), in module order.
  std::unordered_map<std::string, std::vector<std::pair<std::string_view, std::string_view>>> modules_by_name_;
  Reach reach_;
  const graph::TextMap<graph::Texts>& own_headers_;
  const graph::TextMap<graph::Texts>& given_headers_;
  // An import path prefix to the folder that holds it; empty when the graph names none.
  std::unordered_map<std::string_view, std::string_view> import_roots_;
  const std::map<std::pair<std::string, std::string>, std::vector<std::string>, graph::PairLess>& entries_;
};

}  // namespace qv_arch::code::resolve
