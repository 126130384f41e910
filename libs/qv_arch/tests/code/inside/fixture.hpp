/*
 * Builds modules, types, files, edges and functions with short calls, filling the fields a test
 * seldom cares about with fixed values. Nodes get their ids from the same resolve functions that
 * the tests call, so an edge can name a node by computing its id from the path and qualified name.
 * A test puts the pieces into a CodeGraph and passes it through sealed before use.
 */
#pragma once
// Small hand-made module lists and code graphs for the inside's tests.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qv_testing/code_graph.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::inside::testing {

using resolve::CodeEdge;
using resolve::CodeGraph;
using resolve::EdgeKind;
using resolve::FileNode;
using resolve::TypeNode;

// The files and types that both tables of cases are built around.
inline const std::string main_file = "crates/app/src/main.rs";
// These ids match a node only if type() is given the same path and qualified name.
inline const std::string app_id = resolve::type_id("crates/app/src/lib.rs", "App");
inline const std::string engine_id = resolve::type_id("crates/core/src/lib.rs", "Engine");

// An empty dir stands for the top folder: the id becomes "cargo:." and the build file plain
// "Cargo.toml". dir is copied, not moved, because the later initialisers still read it.
inline graph::Module crate(std::string dir, std::string name, graph::Kind kind = graph::Kind::library) {
  return {.id = "cargo:" + (dir.empty() ? std::string(".") : dir),
          .name = std::move(name),
          .dir = dir,
          .build_file = dir.empty() ? "Cargo.toml" : dir + "/Cargo.toml",
          .kind = kind,
          .ecosystem = graph::Ecosystem::cargo};
}

// The id and the short name are taken before file and qualified are moved from. The short name is
// what follows the last dot, so "Outer.Inner" gives "Inner". Giving the two ends different digests
// is how a test makes a type's body differ.
inline TypeNode type(std::string file, std::string qualified, std::string module, std::uint64_t line = 1,
                     std::uint64_t digest = 1) {
  TypeNode node;
  node.id = resolve::type_id(file, qualified);
  auto dot = qualified.rfind('.');
  node.name = dot == std::string::npos ? qualified : qualified.substr(dot + 1);
  node.qualified = std::move(qualified);
  node.module = std::move(module);
  node.file = std::move(file);
  node.word = "struct";
  node.label = "Rust";
  node.line = line;
  node.digest = digest;
  return node;
}

// path is read twice, so it is copied; only module is moved.
inline FileNode file(std::string path, std::string module, std::uint64_t digest = 1) {
  return {.id = resolve::file_id(path), .path = path, .module = std::move(module), .digest = digest, .test = false};
}

inline CodeEdge edge(std::string from, std::string to, EdgeKind kind = EdgeKind::uses, std::uint64_t line = 1) {
  return {.place = {.path = "at", .line = line, .text = std::nullopt},
          .from = std::move(from),
          .to = std::move(to),
          .uses = {},
          .kind = kind};
}

// owner is the id of the type or file node that the function belongs to. The end is one line after
// start.
inline void add_function(CodeGraph& code, const std::string& path, std::string name, std::uint64_t start,
                         std::uint64_t digest, std::optional<std::string> owner) {
  code.functions[path].push_back(
      {.function = {.name = std::move(name), .start = start, .end = start + 1, .complexity = 1, .digest = digest},
       .owner = std::move(owner)});
}

inline CodeGraph sealed(CodeGraph code) { return qv_testing::sealed(std::move(code)); }

}  // namespace qv_arch::code::inside::testing
