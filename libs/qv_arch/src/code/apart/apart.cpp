/*
 * Looks for new types of a module that use one another a lot and its other types little, and
 * reports each such group as a candidate for a module of its own. parts_apart picks the types
 * whose names the module lacked before, ties_of gathers the edges touching the module, groups_of
 * splits the new types into connected groups and tally_of counts how a group meets the rest.
 * Groups that pass the thresholds go to finding_of for message, fix and place. Ties is shared by
 * these steps and borrows from the code graph and the set of new types, so both must outlive it.
 */
#include "qv_arch/code/apart/apart.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace qv_arch::code::apart {

namespace {

using graph::TextMap;
using graph::Texts;
using resolve::CodeEdge;
using resolve::CodeGraph;
using resolve::TypeNode;

struct Ties {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;  // (from, to), in edge order
  std::string_view module;
  const Texts* new_types = nullptr;
  const CodeGraph* code = nullptr;
  TextMap<Texts> links;  // a new type to the new types tied to it, both ways
};

struct Tally {
  std::size_t inner = 0;
  Texts uses;                  // the module's other types the group uses
  TextMap<std::size_t> users;  // the module's other types that use the group, with their uses
  Texts outward;               // other modules the group uses
  Texts rest_outward;          // other modules the rest of the module uses
};

// Whether the id is a type node or else a file node of the code, and no test code.
bool counted(const CodeGraph& code, std::string_view id) {
  // A type node settles the answer by itself; the id is looked up as a file only when no type has
  // it.
  if (const TypeNode* type = code.node(id)) return !type->test;
  if (const resolve::FileNode* file = code.file(id)) return !file->test;
  return false;
}

std::string_view module_or_empty(const CodeGraph& code, std::string_view id) {
  return code.module_of(id).value_or(std::string_view());
}

// False for a file id even when the file lies in the module, so only types become users or uses of
// a group.
bool own_type(const CodeGraph& code, std::string_view id, std::string_view module) {
  const TypeNode* type = code.node(id);
  return type && type->module == module;
}

Ties ties_of(const CodeGraph& code, std::string_view module, const Texts& new_types) {
  Ties ties{.pairs = {}, .module = module, .new_types = &new_types, .code = &code, .links = {}};
  for (const CodeEdge& edge : code.edges) {
    // One end in the module is enough, since edges to and from other modules feed the tally too.
    if (module_or_empty(code, edge.from) != module && module_or_empty(code, edge.to) != module) continue;
    if (edge.from == edge.to || !counted(code, edge.from) || !counted(code, edge.to)) continue;
    ties.pairs.emplace_back(edge.from, edge.to);
    // Links run both ways so that a group comes out the same whichever of its types the search
    // starts from. Three edges from A to B would give three pairs but one link.
    if (new_types.contains(edge.from) && new_types.contains(edge.to)) {
      ties.links[edge.from].insert(edge.to);
      ties.links[edge.to].insert(edge.from);
    }
  }
  return ties;
}

std::vector<Texts> groups_of(const Ties& ties) {
  std::vector<Texts> groups;
  Texts placed;
  for (const std::string& start : *ties.new_types) {
    if (placed.contains(start)) continue;
    Texts group;
    // A depth-first search over links. A type without links ends up in a group of one.
    std::vector<std::string_view> stack{start};
    while (!stack.empty()) {
      std::string_view at = stack.back();
      stack.pop_back();
      // A type can be pushed once for each neighbour, so a failed insert means it was already
      // visited; without this check a cycle would never end.
      if (!group.emplace(at).second) continue;
      if (auto linked = ties.links.find(at); linked != ties.links.end()) {
        for (const std::string& next : linked->second) stack.push_back(next);
      }
    }
    // Marked as placed even when the group is too small to keep, or its other types would start
    // the same search again.
    placed.insert(group.begin(), group.end());
    if (group.size() >= least_types) groups.push_back(std::move(group));
  }
  return groups;
}

Tally tally_of(const Ties& ties, const Texts& group) {
  Tally tally;
  const CodeGraph& code = *ties.code;
  // Each pair lands in at most one count: inside the group, into it, out of it, or from the rest
  // of the module outwards.
  for (const auto& [from, to] : ties.pairs) {
    bool from_in = group.contains(from);
    bool to_in = group.contains(to);
    if (from_in && to_in) {
      ++tally.inner;
    } else if (to_in) {
      // Users from other modules are left out; only types of the same module matter for the split.
      if (own_type(code, from, ties.module)) ++tally.users[std::string(from)];
    } else if (from_in) {
      if (own_type(code, to, ties.module)) {
        tally.uses.emplace(to);
      } else if (std::string_view other = module_or_empty(code, to); other != ties.module) {
        tally.outward.emplace(other);
      }
    } else if (module_or_empty(code, from) == ties.module) {
      // Files of the module count as its rest here, so a module that only they use is no longer
      // special to the group.
      if (std::string_view other = module_or_empty(code, to); other != ties.module) tally.rest_outward.emplace(other);
    }
  }
  return tally;
}

// Outer.Inner for a type declared inside another type of the same module.
std::string display_name(const CodeGraph& code, const TypeNode& type) {
  std::string name = type.name;
  std::string_view qualified = type.qualified;
  // Goes outwards one scope at a time and stops at the first that is no type of this module. With
  // the qualified name ns.Outer.Inner it finds ns.Outer and puts Outer in front, then finds no
  // type ns and ends with Outer.Inner.
  while (true) {
    auto dot = qualified.rfind('.');
    if (dot == std::string_view::npos) break;
    qualified = qualified.substr(0, dot);
    auto outer = std::ranges::find_if(
        code.types, [&](const TypeNode& t) { return t.module == type.module && t.qualified == qualified; });
    if (outer == code.types.end()) break;
    name = outer->name + "." + name;
  }
  return name;
}

std::string_view use_word(std::size_t users) { return users == 1 ? "uses" : "use"; }

graph::Finding finding_of(const Ties& ties, const Texts& group, const Tally& tally, const graph::Module& module) {
  const CodeGraph& code = *ties.code;
  std::vector<std::string_view> only_new;
  // set_difference needs both ranges sorted the same way, which the order of Texts gives.
  std::ranges::set_difference(tally.outward, tally.rest_outward, std::back_inserter(only_new));

  std::vector<std::pair<std::string, std::size_t>> counted_users;
  // The node is there to dereference because tally_of enters a user only after own_type has found
  // its type.
  for (const auto& [id, count] : tally.users) counted_users.emplace_back(display_name(code, *code.node(id)), count);
  // Most uses first, then by name, so the output does not depend on the order of ids.
  std::ranges::sort(counted_users, [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::string> users;
  for (auto& [name, count] : counted_users) users.push_back(std::move(name));

  std::string_view hub;
  std::size_t most = 0;
  for (const std::string& id : group) {
    auto linked = ties.links.find(id);
    std::size_t count = linked == ties.links.end() ? 0 : linked->second.size();
    // The type with the most links gives the finding its place. Only a higher count replaces it,
    // so the first in group order wins a tie, and the empty test makes sure there is one at all.
    if (hub.empty() || count > most) {
      hub = id;
      most = count;
    }
  }
  const TypeNode* hub_type = code.node(hub);

  std::string message = fmt::format("{} new types in {} use each other ({} uses) and only {} of its other types",
                                    group.size(), module.name, tally.inner, tally.uses.size());
  std::string fix = "make them a module of their own that depends on " + module.name;
  if (!users.empty()) {
    std::string names = listed(users, users.size());
    message += fmt::format("; {} of its other types {} them: {}", users.size(), use_word(users.size()), names);
    fix +=
        fmt::format(", and give {} abstract types for what {} {} of them", module.name, names, use_word(users.size()));
  }
  if (!only_new.empty()) message += fmt::format("; only the new ones use {}", fmt::join(only_new, ", "));

  graph::Finding finding;
  finding.kind = graph::FindingKind::separate_part;
  finding.status = graph::Status::new_;
  finding.modules = {module.id};
  finding.message = std::move(message);
  finding.nodes.assign(group.begin(), group.end());
  finding.at = graph::Place{.path = hub_type->file, .line = hub_type->line, .text = std::nullopt};
  finding.fix = std::move(fix);
  return finding;
}

}  // namespace

std::string listed(std::span<const std::string> names, std::size_t count) {
  // Up to three names are written out in full. With a count of 5 the text is the first three and
  // "2 more"; the min keeps first() in range when fewer names than that are given.
  if (count < 4) return fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("{} and {} more", fmt::join(names.first(std::min<std::size_t>(3, names.size())), ", "), count - 3);
}

std::vector<graph::Finding> parts_apart(const graph::Graph& /*before*/, const graph::Graph& after,
                                        const CodeGraph& before_code, const CodeGraph& after_code) {
  TextMap<Texts> names_before;
  for (const TypeNode& type : before_code.types) {
    if (!type.test) names_before[type.module].insert(type.name);
  }
  TextMap<Texts> new_types;
  for (const TypeNode& type : after_code.types) {
    if (type.test) continue;
    auto names = names_before.find(type.module);
    // A module with no earlier non-test types is skipped whole, as all of it would be new. The
    // comparison is by plain name, so a type that only moved to another scope of its module is not
    // new.
    if (names != names_before.end() && !names->second.contains(type.name)) new_types[type.module].insert(type.id);
  }

  std::vector<graph::Finding> findings;
  for (const auto& [module_id, types] : new_types) {
    if (types.size() < least_types) continue;
    const graph::Module* module = after.module(module_id);
    if (!module || (module->kind != graph::Kind::app && module->kind != graph::Kind::library)) continue;
    Ties ties = ties_of(after_code, module_id, types);
    for (const Texts& group : groups_of(ties)) {
      Tally tally = tally_of(ties, group);
      std::size_t n = group.size();
      // The group needs at least as many inner uses as types: six types joined in a chain by five
      // single edges fall short. It must also outnumber, by ratio, both the types it uses and the
      // types that use it.
      if (tally.inner < n || n < ratio * tally.uses.size() || n < ratio * tally.users.size()) continue;
      findings.push_back(finding_of(ties, group, tally, *module));
    }
  }
  return findings;
}

}  // namespace qv_arch::code::apart
