/*
 * Reports newly added public types of a library that nothing outside their module uses. The code
 * edges are read first to collect the types that have a reason to be public, then each type of the
 * later state is tested against those sets.
 */
#include "qv_arch/code/judge/wider.hpp"

#include "qv_arch/code/languages.hpp"

namespace qv_arch::code::judge {

std::vector<Finding> wider_than_used(const CodeGraph& before, const CodeGraph& after, const Graph& after_graph) {
  graph::Texts used_outside;
  graph::Texts kept_public;
  for (const auto& edge : after.edges) {
    // A node without a module differs from every module; two without one are equal.
    const bool same_module = after.module_of(edge.from) == after.module_of(edge.to);
    if (!same_module) {
      used_outside.insert(edge.to);
      // An edge to another module of a kind other than plain use also keeps the type it starts
      // from public.
      if (edge.kind != resolve::EdgeKind::uses) kept_public.insert(edge.from);
      continue;
    }
    // Inside one module, a type named in the signature of a public type has to stay as visible as
    // that type.
    if (edge.kind != resolve::EdgeKind::uses || !edge.uses.contains(UseKind::signature)) continue;
    const auto* user = after.node(edge.from);
    if (user && user->visibility == Visibility::public_) kept_public.insert(edge.to);
  }
  graph::Texts depended_on;
  for (const auto& edge : after_graph.edges) {
    const auto* from = after_graph.module(edge.from);
    if (from && (from->kind == graph::Kind::app || from->kind == graph::Kind::library)) depended_on.insert(edge.to);
  }

  std::vector<Finding> findings;
  for (const auto& type : after.types) {
    if (type.visibility != Visibility::public_ || type.test) continue;
    if (type.language >= CODE_LANGUAGES.size() || !CODE_LANGUAGES[type.language].module_wide) continue;
    // A type already present in the earlier state is not reported, even if it was made public
    // since.
    if (before.node(type.id) || used_outside.contains(type.id) || kept_public.contains(type.id)) continue;
    const auto* module = after_graph.module(type.module);
    // Without an app or library depending on the module, a lack of outside use says nothing.
    if (!depended_on.contains(type.module) || !module || module->kind != graph::Kind::library) continue;
    findings.push_back({.kind = FindingKind::wider_than_used,
                        .status = Status::new_,
                        .modules = {type.module},
                        .message = type.name + " is public, and nothing outside " + module->name + " uses it",
                        .nodes = {type.id},
                        .at = graph::Place{.path = type.file, .line = type.line, .text = std::nullopt},
                        .fix = "keep " + type.name + " to " + module->name});
  }
  return findings;
}

}  // namespace qv_arch::code::judge
