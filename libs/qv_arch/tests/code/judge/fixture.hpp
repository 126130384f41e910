/*
 * Builds the ids, modules, types, files and edges that the tests put together into graphs. The
 * helpers share one scheme of ids and paths, so an edge made from type_of or file_of meets the
 * node that type or file makes for the same module and name. A code graph is filled first and then
 * passed through finish before it is judged.
 */
#pragma once
// Small module graphs and code graphs built by hand for the judgements' tests:
// module "x" has the id "cargo:x", the name "x" and the folder "x".

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qv_testing/code_graph.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::judge::testing {

using resolve::CodeEdge;
using resolve::CodeGraph;
using resolve::EdgeKind;
using resolve::FileNode;
using resolve::TypeNode;

inline std::string id(std::string_view name) { return "cargo:" + std::string(name); }

inline graph::Module module(std::string name, graph::Kind kind = graph::Kind::library,
                            graph::Ecosystem ecosystem = graph::Ecosystem::cargo) {
  return {.id = id(name),
          .name = name,
          .dir = name,
          .build_file = name + "/Cargo.toml",
          .kind = kind,
          .ecosystem = ecosystem};
}

// Edges written "a>b".
inline graph::Graph modules(std::vector<graph::Module> all, std::initializer_list<std::string_view> edges) {
  // The edges hold ids, not names, so "a>b" becomes the pair "cargo:a" and "cargo:b". A text
  // without '>' is not handled.
  std::vector<graph::Edge> declared;
  for (auto edge : edges) {
    auto cut = edge.find('>');
    declared.push_back({id(edge.substr(0, cut)), id(edge.substr(cut + 1))});
  }
  return graph::Graph::new_(std::move(all), std::move(declared));
}

// Lets a test list bare names when kind and ecosystem do not matter. Each becomes a cargo library.
inline graph::Graph modules(std::initializer_list<std::string> names, std::initializer_list<std::string_view> edges) {
  std::vector<graph::Module> all;
  for (const auto& name : names) all.push_back(module(name));
  return modules(std::move(all), edges);
}

// The id of type `name` declared in the Rust file of module `in`.
inline std::string type_of(std::string_view in, std::string_view name) {
  return "type:" + std::string(in) + "/src/lib.rs#" + std::string(name);
}
inline std::string file_of(std::string_view in, std::string_view file) {
  return "file:" + std::string(in) + "/src/" + std::string(file);
}

// Types share one file per module, so two types of the same name in one module would get the same
// id. The digest is left at its default.
inline TypeNode type(std::string_view in, std::string name, std::uint32_t language = 0) {
  TypeNode node;
  node.id = type_of(in, name);
  node.name = name;
  node.qualified = name;
  node.module = id(in);
  node.file = std::string(in) + "/src/lib.rs";
  node.word = "struct";
  node.line = 1;
  node.language = language;
  node.kind = TypeKind::struct_;
  return node;
}

inline FileNode file(std::string_view in, std::string_view name) {
  std::string path = std::string(in) + "/src/" + std::string(name);
  return {.id = "file:" + path, .path = path, .module = id(in), .digest = 1, .test = false};
}

inline CodeEdge use(std::string from, std::string to, std::uint64_t line = 1, EdgeKind kind = EdgeKind::uses,
                    std::set<UseKind> ways = {UseKind::code}) {
  auto type_at = from.find('#');
  // The place is read back from the user's id: "type:lib/src/lib.rs#Circle" gives
  // "lib/src/lib.rs". Both prefixes are five characters long. This has to happen before from is
  // moved into the edge below.
  std::string path = from.starts_with("file:") ? from.substr(5) : from.substr(5, type_at - 5);
  return {.place = {.path = path, .line = line, .text = std::nullopt},
          .from = std::move(from),
          .to = std::move(to),
          .uses = kind == EdgeKind::uses ? std::move(ways) : std::set<UseKind>{},
          .kind = kind};
}

inline CodeGraph finish(CodeGraph code) { return qv_testing::sealed(std::move(code)); }

}  // namespace qv_arch::code::judge::testing
