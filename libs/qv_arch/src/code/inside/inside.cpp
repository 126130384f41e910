/*
 * Builds the view of one module's inside by cutting a part out of the code before and after and
 * comparing the two. The general graph view gives a first answer, which is then corrected from
 * files and digests. The order matters: node changes are settled first, edges are judged by them,
 * and the summary is counted last from the final marks. Findings are narrowed to those that name a
 * node shown here.
 */
#include "qv_arch/code/inside/inside.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/code/inside/part.hpp"

namespace qv_arch::code::inside {

namespace {

using graph::Change;

// Null when this side has no such node. The pointer leads into the part's own map, so it is good
// only while the part lives.
const NodeCode* code_in(const Part& part, std::string_view id) {
  auto found = part.codes.find(id);
  return found != part.codes.end() ? &found->second : nullptr;
}

// An empty result equals only another empty one, so a node with a digest on one side alone
// compares as different.
std::optional<std::uint64_t> digest_in(const Part& part, std::string_view id) {
  auto found = part.digests.find(id);
  if (found == part.digests.end()) return std::nullopt;
  return found->second;
}

// A function member is the same when neither end has functions for it, or
// both have them with equal digest sums.
Change function_change(const Part& before, const Part& after, std::string_view id, std::string_view name) {
  std::pair<std::string_view, std::string_view> key{id, name};
  auto b = before.functions.find(key);
  auto a = after.functions.find(key);
  bool in_before = b != before.functions.end();
  bool in_after = a != after.functions.end();
  if (!in_before && !in_after) return Change::same;
  if (in_before && in_after && b->second.digest == a->second.digest) return Change::same;
  return Change::changed;
}

// With a, b before and b, c after, the list is b, then c as added, then a as removed. A node with
// no code after gets no members, and one with no code before shows its own as `same`, since the
// node itself carries the change.
std::vector<MemberView> members_of(const Part& before, const Part& after, std::string_view id, const NodeCode* bc,
                                   const NodeCode* ac) {
  std::vector<MemberView> members;
  if (!ac) return members;
  if (!bc) {
    for (MemberView member : ac->members) {
      member.change = Change::same;
      members.push_back(std::move(member));
    }
    return members;
  }
  // Kind and name together identify a member, so a changed visibility alone is not seen as a
  // change.
  auto among = [](const std::vector<MemberView>& list, const MemberView& member) {
    for (const MemberView& other : list) {
      if (other.kind == member.kind && other.name == member.name) return true;
    }
    return false;
  };
  for (MemberView member : ac->members) {
    if (!among(bc->members, member)) {
      member.change = Change::added;
    } else if (member.kind == MemberKind::field) {
      member.change = Change::same;
    } else {
      member.change = function_change(before, after, id, member.name);
    }
    members.push_back(std::move(member));
  }
  for (MemberView member : bc->members) {
    if (among(ac->members, member)) continue;
    member.change = Change::removed;
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace

// If one side lacks the module, its part is empty and the nodes come from the other side alone.
graph::View inside(const graph::Graph& before, const graph::Graph& after, const resolve::CodeGraph& before_code,
                   const resolve::CodeGraph& after_code, std::string_view module_id,
                   std::span<const graph::Finding> findings) {
  Part b = part(before.modules, before_code, module_id);
  Part a = part(after.modules, after_code, module_id);
  graph::View view = graph::view::view(b.graph, a.graph, {});

  for (graph::ModuleView& module : view.modules) {
    const NodeCode* bc = code_in(b, module.id);
    const NodeCode* ac = code_in(a, module.id);
    // The later code is shown where there is any; a removed node falls back to its earlier code.
    const NodeCode* code = ac ? ac : bc;
    // An outside node is in a part only when an edge reaches it, so its absence there does not
    // mean that the module is gone. The whole graphs are asked instead.
    if (code && code->outside) {
      if (!before.module(module.id)) {
        module.change = Change::added;
      } else if (!after.module(module.id)) {
        module.change = Change::removed;
      } else {
        module.change = Change::same;
      }
    } else if (module.change == Change::changed || module.change == Change::same) {
      // The placing path of a node may move while its file and code stay: that is no change.
      bool files_agree = (!bc && !ac) || (bc && ac && bc->file == ac->file);
      bool digests_agree = digest_in(b, module.id) == digest_in(a, module.id);
      module.change = files_agree && digests_agree ? Change::same : Change::changed;
    }
    if (code) {
      NodeCode shown = *code;
      shown.members = members_of(b, a, module.id, bc, ac);
      module.code = std::move(shown);
    }
  }

  // Filled in a pass of their own, because the edges and findings below need every node's final
  // change.
  graph::Texts same;
  graph::Texts shown;
  for (const graph::ModuleView& module : view.modules) {
    shown.insert(module.id);
    if (module.change == Change::same) same.insert(module.id);
  }
  for (graph::EdgeView& edge : view.edges) {
    // An edge that came or went between two unchanged nodes is shown as `same`, and so is left out
    // of the summary's counts.
    if (edge.change != Change::same && same.contains(edge.from) && same.contains(edge.to)) edge.change = Change::same;
    std::pair<std::string_view, std::string_view> key{edge.from, edge.to};
    // The later kind wins; a removed edge is found only in the earlier part.
    if (auto found = a.kinds.find(key); found != a.kinds.end()) {
      edge.kind = found->second;
    } else if (auto earlier = b.kinds.find(key); earlier != b.kinds.end()) {
      edge.kind = earlier->second;
    } else {
      edge.kind = std::nullopt;
    }
    edge.cycle = false;
    edge.unstable = false;
  }

  // A node id of another module stands for that module's outside node.
  auto stands_for = [&](const std::string& id) -> std::optional<std::string> {
    if (shown.contains(id)) return id;
    // The later code is asked first; the earlier one still knows the owner of an id that has been
    // removed.
    std::optional<std::string_view> owner = after_code.module_of(id);
    if (!owner) owner = before_code.module_of(id);
    if (owner && shown.contains(*owner)) return std::string(*owner);
    return std::nullopt;
  };
  view.findings.clear();
  for (const graph::Finding& finding : findings) {
    // Being owned by a shown module is not enough to keep a finding: at least one of its ids must
    // itself be a node here.
    bool names_a_node = false;
    for (const std::string& id : finding.nodes) names_a_node = names_a_node || shown.contains(id);
    if (!names_a_node) continue;
    graph::Finding kept = finding;
    kept.modules.clear();
    graph::Texts met;
    for (const std::string& id : finding.nodes) {
      // `met` lets a module in once, so two ids of one outside module give one entry, in the order
      // they were first met.
      if (auto module = stands_for(id); module && met.insert(*module).second) kept.modules.push_back(*module);
    }
    view.findings.push_back(std::move(kept));
  }

  graph::Summary& summary = view.summary;
  // Counted afresh, since the loops above have changed marks that the first view had counted.
  summary.modules_added = summary.modules_removed = summary.modules_changed = 0;
  summary.edges_added = summary.edges_removed = summary.new_findings = 0;
  for (const graph::ModuleView& module : view.modules) {
    summary.modules_added += module.change == Change::added;
    summary.modules_removed += module.change == Change::removed;
    summary.modules_changed += module.change == Change::changed;
  }
  for (const graph::EdgeView& edge : view.edges) {
    summary.edges_added += edge.change == Change::added;
    summary.edges_removed += edge.change == Change::removed;
  }
  for (const graph::Finding& finding : view.findings) summary.new_findings += finding.status == graph::Status::new_;
  return view;
}

}  // namespace qv_arch::code::inside
