#pragma once
// The read-only tables of one tree's resolution, built once by the driver and
// then shared by every worker without locks, and the re-export walk over them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/code/resolve/index.hpp"
#include "qv_arch/code/resolve/numbers.hpp"
#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::resolve {

// The number held for a path that is not in the tree.
inline constexpr std::uint32_t NO_FILE = 0xFFFFFFFFu;

// File numbers; shared read-only once a lookup hands them out.
using FileSet = std::set<std::uint32_t>;

// The edge map's value: the strongest kind so far, where it was seen, and every use.
struct EdgeValue {
  EdgeKind kind = EdgeKind::uses;
  graph::Place place;
  std::set<UseKind> uses;
};

// Lets the hash maps of texts be searched by a view without making a text.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using TextHashMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

struct TextPairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& pair) const;
};

// A declaration's or same-module addition's lines in a file, and its node.
struct NodeSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::string id;
  bool declaration = false;  // a type's own declaration, not an addition to it
};

// (from node id, to node id) to the edge found so far between them.
using EdgeMap = std::unordered_map<std::pair<std::string, std::string>, EdgeValue, TextPairHash>;

struct Resolver {
  // Borrows `facts`, `modules` and the module graph.
  std::unique_ptr<const Index> index;
  std::vector<TypeNode> types;  // in creation order
  Numbers numbers;
  std::vector<Numbers::Place> places;  // one per entry of `types`, same positions
  // Per file number, per import of the file in order, its candidate file numbers.
  std::vector<std::vector<std::vector<std::uint32_t>>> imports;
  std::shared_ptr<const FactsMap> facts;
  std::shared_ptr<const Owners> modules;  // the module map
  Reach reach;
  TextHashMap<std::uint32_t> ids;  // node id to its position in `types`
  TextHashMap<std::vector<std::uint32_t>> names;  // simple name to positions in `types`
  EdgeMap edges;
  std::unordered_map<std::string, std::string> loose_owners;  // file to the node that absorbed its loose code
  std::unordered_map<std::string, std::optional<std::string>> export_modules;
  std::unordered_map<std::string, std::vector<NodeSpan>> spans;
  std::unordered_map<std::string, std::vector<std::uint32_t>> loose_names;  // last part to declaring files
  graph::TextMap<FileNode> files;  // by file node id
  graph::TextPairs file_edges;
  graph::TextMap<graph::Texts> reached;
  graph::TextMap<std::vector<Bound>> bindings;
  graph::TextMap<graph::TextPairs> calls;
  graph::TextMap<graph::TextMap<Shape>> shapes;
  graph::Texts marked_tests;
  graph::Texts shipped;
  graph::Texts tests;
  graph::TextMap<std::string> headers;  // source to its header

  // The file number of a path, `NO_FILE` when it takes no part.
  std::uint32_t file_number(std::string_view path) const;
  // The facts of a file of the tree; null when it has none.
  const Facts* facts_of(std::uint32_t file) const;

  // Extends the set along re-export chains of the name: every file that passes
  // the name on joins it, until a file declares the name. A work list and the
  // set itself end chains and cycles, however long, without recursion.
  void follow(FileSet& set, std::string_view name) const;

  // Per import of the file, in order, the file numbers its language says it may
  // name; none for a file without facts or without a language.
  std::vector<std::vector<std::uint32_t>> resolve_imports(std::string_view path) const;
  // The node that holds the file's loose code: the one its header pairing
  // recorded, else its own file node; none when it has neither.
  std::optional<std::string> loose_code(std::string_view path) const;
};

}  // namespace qv_arch::code::resolve
