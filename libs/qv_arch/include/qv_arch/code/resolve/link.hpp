#pragma once
// What linking one chunk of files yields, kept apart per chunk so that workers
// write only their own lists, and the merges that fold every chunk's lists, in
// chunk order, into the tables of the code graph.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/code/resolve/resolver.hpp"

namespace qv_arch::code::resolve {

struct TypeEdge {
  std::string from;      // node id
  std::uint32_t to = 0;  // position in the resolver's types
  EdgeKind kind = EdgeKind::uses;
  std::optional<UseKind> how;
  std::string path;
  std::uint64_t line = 0;
};

struct ThroughEdge {
  std::string from;  // node id
  std::string to;    // node id
  std::string path;
  std::uint64_t line = 0;
};

struct OwnerCall {
  std::string owner;     // node id
  std::string receiver;  // as written; never looked up
  std::string member;
};

struct MethodShape {
  std::string type_id;
  std::string method;
  Shape shape;
};

struct Linked {
  std::vector<TypeEdge> type_edges;
  std::vector<ThroughEdge> through_edges;
  std::vector<std::pair<std::string, std::string>> file_pairs;       // (file, file it depends on)
  std::vector<std::pair<std::string, std::string>> reached_members;  // (type id, member)
  std::vector<std::pair<std::string, Bound>> bindings;               // (owner id, binding)
  std::vector<OwnerCall> calls;
  std::vector<MethodShape> shapes;
};

// Appends `more` to `into`, list by list.
void append(Linked& into, Linked&& more);

// Merges one type edge: no self edges; a stronger kind takes over the place.
void add_edge(EdgeMap& edges, std::span<const TypeNode> types, std::uint32_t to, std::string_view from,
              std::string_view path, EdgeKind kind, std::optional<UseKind> how, std::uint64_t line);

// The six merges, each the only writer of its target, so they can run at once.
void merge_edges(EdgeMap& edges, std::span<const TypeNode> types, const Linked& linked);
void merge_file_pairs(graph::TextPairs& file_edges, const Linked& linked);
void merge_reached(graph::TextMap<graph::Texts>& reached, const Linked& linked);
void merge_bindings(graph::TextMap<std::vector<Bound>>& bindings, const Linked& linked);
void merge_calls(graph::TextMap<graph::TextPairs>& calls, const Linked& linked);
void merge_shapes(graph::TextMap<graph::TextMap<Shape>>& shapes, const Linked& linked);

}  // namespace qv_arch::code::resolve
