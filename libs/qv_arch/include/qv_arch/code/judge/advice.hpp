#pragma once
// Advice on how one module's code depends on another's types: a concrete type
// held where an abstract type above it has all that is used of it, and a
// type another module keeps to itself.

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_arch/code/judge/records.hpp"
#include "qv_arch/code/judge/undeclared.hpp"

namespace qv_arch::code::judge {

// The code that makes a use: a type node or a file node.
struct User {
  std::string name;  // the type's name, or the file's last part
  std::string id;
  std::string module;
  std::string qualified;  // empty for a file
  bool test = false;
  std::string file;
};

// The context of one end.
struct Judge {
  const Graph& graph;
  const CodeGraph& code;
  graph::TextMap<std::vector<std::string>> supers;  // a type to what it implements or inherits
  graph::TextMap<std::vector<std::string>> subs;    // a type to what implements or inherits it

  static Judge new_(const Graph& graph, const CodeGraph& code);

  // "{user} of {module}" when the user bears the used type's name, else the user's name.
  static std::string who(const Graph& graph, const User& user, std::string_view name);
  // The abstract types above the type, at any depth, in the order found.
  std::vector<const resolve::TypeNode*> interfaces(std::string_view id) const;
  // The public and hidden member names of the type and every type above it.
  graph::Texts methods(std::string_view id) const;
  static bool visible_to(const Graph& graph, const resolve::TypeNode& node, std::string_view module);
  // The ids of `bindings` nested under the id (beginning with it and ".").
  static std::vector<std::string> nested(const CodeGraph& code, std::string_view id);
  bool concrete(const std::vector<const resolve::TypeNode*>& eligible, const resolve::TypeNode& candidate) const;
};

using AdviceKey = std::tuple<FindingKind, std::string, std::string>;  // kind, user id, used type id

std::map<AdviceKey, Finding> found(const Graph& graph, const CodeGraph& code);

// The after entries new or kept, then the before entries the after end lacks, resolved.
std::vector<Finding> advice_findings(const std::map<AdviceKey, Finding>& before,
                                     const std::map<AdviceKey, Finding>& after);

}  // namespace qv_arch::code::judge
