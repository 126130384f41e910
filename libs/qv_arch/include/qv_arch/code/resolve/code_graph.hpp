#pragma once
// The resolved code of one git tree: a node per declared type and per file of
// loose code, the edges between them, and the per-file and per-owner tables
// that the judgements, views and reports read. The resolution driver builds it
// once; after that it never changes and is read from many threads at once.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/functions.hpp"
#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::resolve {

// Compared by position: a stronger kind replaces a weaker one on merging.
enum class EdgeKind : std::uint8_t { uses, implements, inherits };

// "uses", "implements", "inherits".
std::string_view name(EdgeKind kind);

// An edge kind is written as its text wherever it goes into JSON.
template <class Json>
void to_json(Json& json, EdgeKind kind) {
  json = std::string(name(kind));
}

// Node ids: "type:" + scope key + "#" + qualified name, and "file:" + path.
std::string type_id(std::string_view scope_key, std::string_view qualified);
std::string file_id(std::string_view path);

struct TypeNode {
  std::string id;
  std::string name;       // as declared
  std::string qualified;  // scope + "." + name, or the name at the top level
  std::string module;     // the owning module's id
  std::string file;       // the declaring file (of several, the one named after the type)
  std::vector<Member> members;  // by kind, then name; one per kind and name
  // The declaring keyword of the first declaration; like the facts' own word it
  // is a literal of a reader or a text of the word pool, which outlive the graph.
  std::string_view word;
  // The ecosystem label of the file's language, a text of the language table.
  std::string_view label;
  std::uint64_t line = 0;    // first line of the declaration in `file`
  std::uint64_t digest = 0;  // wrapping sum of one term per declaration, addition and part
  std::uint32_t language = 0;  // position in the language table
  bool abstract_ = false;
  bool in_values = false;
  bool test = false;
  TypeKind kind = TypeKind::class_;
  Visibility visibility = Visibility::public_;

  friend bool operator==(const TypeNode&, const TypeNode&) = default;
};

// A file whose loose code no other node absorbed.
struct FileNode {
  std::string id;  // "file:" + path
  std::string path;
  std::string module;
  std::uint64_t digest = 0;
  bool test = false;

  friend bool operator==(const FileNode&, const FileNode&) = default;
};

struct CodeEdge {
  graph::Place place;  // where the example that gave the edge its kind stands
  std::string from;    // node id
  std::string to;      // node id
  std::set<UseKind> uses;  // every way the source uses the target; empty for supertype or structural links
  EdgeKind kind = EdgeKind::uses;

  friend bool operator==(const CodeEdge&, const CodeEdge&) = default;
};

// A local name bound to a resolved type.
struct Bound {
  graph::Place place;  // the file and the binding's line
  std::string type_id;
  std::string name;
  UseKind how = UseKind::code;

  friend bool operator==(const Bound&, const Bound&) = default;
};

// A method's parameter count and, where the reader wrote them, its parameter types.
struct Shape {
  std::uint64_t params = 0;
  std::optional<std::string> types;

  friend bool operator==(const Shape&, const Shape&) = default;
};

struct OwnedFunction {
  functions::FunctionFact function;
  std::optional<std::string> owner;  // the node id that owns the function

  friend bool operator==(const OwnedFunction&, const OwnedFunction&) = default;
};

struct CodeGraph {
  // The edges whose `to` is one id, in the order of `by_target` (so by `from`).
  class EdgesTo {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = CodeEdge;
      using difference_type = std::ptrdiff_t;
      using pointer = const CodeEdge*;
      using reference = const CodeEdge&;

      iterator() = default;
      iterator(const CodeGraph* graph, std::size_t at) : graph_(graph), at_(at) {}
      reference operator*() const { return graph_->edges[graph_->by_target[at_]]; }
      pointer operator->() const { return &**this; }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++at_;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

     private:
      const CodeGraph* graph_ = nullptr;
      std::size_t at_ = 0;
    };

    EdgesTo(const CodeGraph* graph, std::size_t first, std::size_t last)
        : graph_(graph), first_(first), last_(last) {}
    iterator begin() const { return {graph_, first_}; }
    iterator end() const { return {graph_, last_}; }
    std::size_t size() const { return last_ - first_; }
    bool empty() const { return first_ == last_; }

   private:
    const CodeGraph* graph_;
    std::size_t first_;
    std::size_t last_;
  };

  std::vector<TypeNode> types;  // ascending by id, ids unique
  std::vector<FileNode> files;  // ascending by id, ids unique
  std::vector<CodeEdge> edges;  // ascending by from, then to; one per pair
  graph::TextPairs file_edges;  // (file, file it depends on), never a file with itself
  graph::TextMap<graph::Texts> reached;  // type id to the members reached on it from code
  graph::TextMap<std::vector<Bound>> bindings;  // owner id to its bindings, in merge order
  graph::TextMap<graph::TextPairs> calls;       // owner id to (receiver type text, member)
  graph::TextMap<graph::TextMap<Shape>> shapes;  // type id to method to shape
  graph::TextMap<std::string> modules;  // every file that entered resolution to its module
  graph::TextMap<std::vector<OwnedFunction>> functions;  // files with functions, in the file's order
  graph::Texts tests;                       // files of test code
  std::vector<std::uint32_t> by_target;     // positions into `edges`, by to, then from (`target_index`)
  graph::TextMap<std::string> headers;      // C and C++ source to its header
  graph::TextMap<graph::Texts> unresolved;  // module to its imports that named no file, and its quoted paths

  const TypeNode* node(std::string_view id) const;  // null when there is none
  const FileNode* file(std::string_view id) const;  // null when there is none
  // The module of the type node of that id, else of the file node of that id.
  std::optional<std::string_view> module_of(std::string_view id) const;
  std::span<const CodeEdge> edges_from(std::string_view id) const;
  EdgesTo edges_to(std::string_view id) const;
  // The first position of `by_target` whose edge's `to` is not below the id;
  // the count of `by_target` when there is none.
  std::size_t target_start(std::string_view id) const;

  friend bool operator==(const CodeGraph&, const CodeGraph&) = default;
};

// The index `by_target` of edges already in their order: every position, ordered
// stably by the edge's `to`, then its `from`.
std::vector<std::uint32_t> target_index(std::span<const CodeEdge> edges);

}  // namespace qv_arch::code::resolve
