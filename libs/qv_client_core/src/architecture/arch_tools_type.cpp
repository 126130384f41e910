/*
 * Builds a JSON report on one type in one end of a code graph: its members, bases, uses, users
 * and, on request, what reaches it at any depth. type_report picks the end, resolves the wanted
 * type by id and then by name, and fills the answer from the graph's edges, with small helpers
 * shaping each part. An unusable argument or a name without a match comes back as an error string,
 * while several matches give a short list of candidates instead of a report. Shortening for brief
 * comes last, because it rewrites entries already in the answer.
 */
#include "qv_client_core/architecture/arch_tools_type.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv_sync/search.hpp"

namespace qv_client_core::architecture::tools {

namespace {

using qv_arch::code::name;
using qv_arch::code::resolve::CodeEdge;
using qv_arch::code::resolve::EdgeKind;
using qv_arch::code::resolve::TypeNode;
namespace view = qv_arch::graph::view;

constexpr std::size_t shown = 40;
constexpr std::size_t members_shown = 80;
// Both the ceiling and the default for depth: a request for 50 is cut to 12, and no usable depth
// also gives 12.
constexpr std::uint64_t deepest = 12;

constexpr std::string_view note =
    "Uses and users are those the code says, each with the first line saying it; how: field, signature "
    "(parameters or result), construct (made or called through), code (elsewhere). usedBy lists the other modules' "
    "users first; a test's code only with tests: true (testsLeftOut: how many lines to it). transitive: true adds "
    "what reaches it at any depth.";

// Test code: a type node or, for an id that is none, a file node with its test mark set.
bool test_code(const CodeGraph& code, std::string_view id) {
  // A type node settles the question by itself; the file lookup runs just for ids that are no
  // type. An id that is neither counts as ordinary code.
  if (const auto* type = code.node(id)) return type->test;
  const auto* file = code.file(id);
  return file != nullptr && file->test;
}

// The pointer leads into args, so it is valid only while args lives unchanged. Null means that
// args is no object or lacks the key; a key holding JSON null still gives a pointer.
const Json* argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto at = args.find(key);
  return at == args.end() ? nullptr : &*at;
}

// Exactly the given boolean, else the default.
bool flag(const Json& args, std::string_view key, bool otherwise) {
  const auto* value = argument(args, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : otherwise;
}

// A non-negative integer; fractions and negative numbers count as absent.
std::uint64_t depth_of(const Json& args) {
  const auto* value = argument(args, "depth");
  if (value == nullptr) return deepest;
  if (value->is_number_unsigned()) return std::min(value->get<std::uint64_t>(), deepest);
  // A Json built from a signed integer is not number_unsigned even when its value is positive, so
  // it needs this second test. Checking the sign before the cast keeps -1 from wrapping to a huge
  // depth and then being cut to 12 as if asked for.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return std::min(static_cast<std::uint64_t>(value->get<std::int64_t>()), deepest);
  }
  return deepest;
}

Json ways(const CodeEdge& edge) {
  Json all = Json::array();
  for (auto kind : edge.uses) all.push_back(std::string(name(kind)));
  return all;
}

// Splits the edges in two: these go to the bases and subtypes lists, the rest to uses and users.
bool subtyping(const CodeEdge& edge) { return edge.kind == EdgeKind::implements || edge.kind == EdgeKind::inherits; }

// Every match, in node order: exact names first; only without one, names in any letter case.
std::vector<const TypeNode*> matches(const CodeGraph& code, std::string_view text,
                                     const std::optional<std::string>& module) {
  // The pointers refer to elements of code.types, so the graph must outlive the result and its
  // types must not be moved meanwhile.
  std::vector<const TypeNode*> found;
  auto candidate = [&](const TypeNode& type) { return !module || type.module == *module; };
  for (const auto& type : code.types) {
    if (candidate(type) && (type.name == text || type.qualified == text)) found.push_back(&type);
  }
  if (!found.empty()) return found;
  auto lowered = qv_sync::search::lower(text);
  for (const auto& type : code.types) {
    if (candidate(type) &&
        (qv_sync::search::lower(type.qualified) == lowered || qv_sync::search::lower(type.name) == lowered)) {
      found.push_back(&type);
    }
  }
  return found;
}

// The count is of all matches, though at most 40 are written out: 55 matches give several = 55 and
// 40 types.
Json several(const View& view, const std::vector<const TypeNode*>& found) {
  Json types = Json::array();
  for (std::size_t at = 0; at < found.size() && at < shown; ++at) {
    const auto& type = *found[at];
    types.push_back({{"file", type.file}, {"id", type.id}, {"module", module_name(view, type.module)}, {"name", type.qualified}});
  }
  return {{"note", "give one's id as type, or module"}, {"several", found.size()}, {"types", std::move(types)}};
}

Json members_of(const TypeNode& type) {
  Json all = Json::array();
  for (const auto& member : type.members) {
    all.push_back({{"abstract", member.abstract_},
                   {"kind", std::string(name(member.kind))},
                   {"line", member.line},
                   {"name", member.name},
                   {"visibility", std::string(name(member.visibility))}});
  }
  return listed(std::move(all), members_shown);
}

// The members other modules' code calls on the type, through names bound to it.
Json members_used_elsewhere(const View& view, const CodeGraph& code, const TypeNode& type, bool tests) {
  std::set<std::string, std::less<>> own;
  for (const auto& member : type.members) own.insert(member.name);
  std::map<std::string, std::set<std::string>> by_member;
  for (const auto& [key, bound] : code.bindings) {
    if (!tests && test_code(code, key)) continue;
    auto module = code.module_of(key);
    // Code without a known module is skipped too, as it can't be shown to be outside the type's
    // own.
    if (!module || *module == type.module) continue;
    std::set<std::string, std::less<>> names;
    for (const auto& binding : bound) {
      if (binding.type_id == type.id) names.insert(binding.name);
    }
    auto calls = code.calls.find(key);
    if (names.empty() || calls == code.calls.end()) continue;
    for (const auto& [receiver, member] : calls->second) {
      // The inner set keeps a module once per member however many calls it makes, and the map puts
      // the members in name order.
      if (names.contains(receiver) && own.contains(member)) by_member[member].insert(module_name(view, *module));
    }
  }
  Json all = Json::array();
  for (auto& [member, modules] : by_member) all.push_back({{"byModule", modules}, {"member", member}});
  return all;
}

// Takes either shape a list may have here: an object, read by its total, or a plain array, counted
// by its length. An object must hold total, since this const lookup can't add a missing key.
Json count_of(const Json& list) { return {{"count", list.is_object() ? list["total"] : Json(list.size())}}; }

}  // namespace

Answer type_report(const View& view, const Ends& ends, const Json& args) {
  auto end = ends.at(args);
  if (!end) return std::unexpected(end.error());
  const CodeGraph& code = end->code;
  // The opposite end serves only for the change entry; the rest of the report reads code.
  const CodeGraph& other = end->name == "after" ? ends.before_code : ends.after_code;

  const auto* text = argument(args, "type");
  if (text == nullptr || !text->is_string()) return std::unexpected(std::string("give the type's name or id"));
  const auto& wanted = text->get_ref<const std::string&>();

  // An exact id wins at once, and the module argument is then not looked at. For a name, an
  // unknown module is an error rather than a search through all modules.
  const TypeNode* type = code.node(wanted);
  if (type == nullptr) {
    std::optional<std::string> module;
    if (const auto* in = argument(args, "module"); in != nullptr && in->is_string()) {
      auto named = module_named(view, in->get_ref<const std::string&>());
      if (!named) return std::unexpected(named.error());
      module = (*named)->id;
    }
    auto found = matches(code, wanted, module);
    if (found.empty()) return std::unexpected("no type " + wanted + "; architecture_find finds types by part of their name");
    if (found.size() > 1) return several(view, found);
    type = found.front();
  }

  bool tests = flag(args, "tests", false);
  // For a type that is itself test code, its direct test users and uses are shown without being
  // asked for. The transitive search below is still given the plain tests flag.
  bool direct_tests = tests || type->test;
  Json answer = {{"abstract", type->abstract_},
                 {"end", end->name},
                 {"file", type->file},
                 {"id", type->id},
                 {"line", type->line},
                 {"module", module_name(view, type->module)},
                 {"moduleId", type->module},
                 {"note", note},
                 {"type", type->name},
                 {"visibility", std::string(name(type->visibility))},
                 {"what", std::string(type->word)}};

  if (const auto* there = other.node(type->id)) {
    answer["change"] = there->digest == type->digest ? "same" : "changed";
  } else {
    // Present only in the after end means added; present only in the other means removed.
    answer["change"] = end->name == "after" ? "added" : "removed";
  }

  answer["members"] = members_of(*type);
  // Kept apart from members and not cut to a length, so these names remain when members is dropped
  // at the end.
  Json abstract_members = Json::array();
  for (const auto& member : type->members) {
    if (member.abstract_) abstract_members.push_back(member.name);
  }
  answer["abstractMembers"] = std::move(abstract_members);
  answer["membersUsedByOtherModules"] = members_used_elsewhere(view, code, *type, direct_tests);

  Json findings = Json::array();
  for (const auto& finding : view.findings) {
    // Before :: the name view means the namespace alias, not the parameter, because that lookup
    // ignores variables.
    if (std::ranges::find(finding.nodes, type->id) != finding.nodes.end()) findings.push_back(view::to_value(finding));
  }
  answer["findings"] = std::move(findings);

  // One counter for both directions: two test lines left out among the outgoing edges and three
  // among the incoming give 5.
  std::uint64_t left_out = 0;
  Json bases = Json::array();
  Json uses = Json::array();
  for (const auto& edge : code.edges_from(type->id)) {
    if (!direct_tests && test_code(code, edge.to)) {
      ++left_out;
      continue;
    }
    if (subtyping(edge)) {
      bases.push_back({{"at", view::to_value(edge.place)}, {"how", edge.kind}, {"type", type_lines(code, view, edge.to)}});
    } else {
      uses.push_back({{"at", view::to_value(edge.place)}, {"how", ways(edge)}, {"type", type_lines(code, view, edge.to)}});
    }
  }
  Json subtypes = Json::array();
  std::vector<const CodeEdge*> users;
  std::set<std::string, std::less<>> using_modules;
  for (const auto& edge : code.edges_to(type->id)) {
    if (!direct_tests && test_code(code, edge.from)) {
      ++left_out;
      continue;
    }
    auto module = code.module_of(edge.from);
    if (module && *module != type->module) using_modules.emplace(*module);
    if (subtyping(edge)) {
      subtypes.push_back(
          {{"at", view::to_value(edge.place)}, {"how", edge.kind}, {"type", type_lines(code, view, edge.from)}});
    } else {
      // Addresses are kept past the loop, so edges_to must yield references to edges that outlive
      // it, not temporaries.
      users.push_back(&edge);
    }
  }
  // The key is false for other modules and true for the type's own, and false sorts first. Users
  // without a known module therefore land among the others. The stable sort keeps the graph's edge
  // order within each group, and it has to run before the list is cut, or own-module users could
  // crowd out the others.
  std::ranges::stable_sort(users, {}, [&](const CodeEdge* edge) { return code.module_of(edge->from) == type->module; });
  Json used_by = Json::array();
  for (const auto* edge : users) {
    used_by.push_back({{"at", view::to_value(edge->place)}, {"by", type_lines(code, view, edge->from)}, {"how", ways(*edge)}});
  }
  Json used_by_modules = Json::array();
  // The order follows the module ids in the set, not the names written out.
  for (const auto& module : using_modules) used_by_modules.push_back(module_name(view, module));

  answer["testsLeftOut"] = left_out;
  answer["extendsOrImplements"] = std::move(bases);
  answer["extendedOrImplementedBy"] = listed(std::move(subtypes), shown);
  answer["uses"] = listed(std::move(uses), shown);
  answer["usedBy"] = listed(std::move(used_by), shown);
  answer["usedByOtherModules"] = std::move(used_by_modules);

  if (flag(args, "transitive", false)) {
    auto depth = depth_of(args);
    auto extends_it = reach(code, type->id, depth, tests, true);
    auto uses_it = reach(code, type->id, depth, tests, false);
    std::set<std::string, std::less<>> subtype_ids;
    for (const auto& [id, level] : extends_it) subtype_ids.insert(id);
    // What is reached both ways is kept only under extendsIt, so the two summaries don't overlap.
    std::erase_if(uses_it, [&](const auto& reached) { return subtype_ids.contains(reached.first); });
    answer["reach"] = {{"extendsIt", reach_summary(code, view, type->id, extends_it)},
                       {"usesIt", reach_summary(code, view, type->id, uses_it)}};
  }

  bool brief = flag(args, "brief", false);
  // brief wins over members: with both true, the members are still dropped.
  if (brief || !flag(args, "members", true)) answer.erase("members");
  if (brief) {
    for (const auto* key : {"uses", "usedBy", "extendedOrImplementedBy"}) answer[key] = count_of(answer[key]);
    // Without transitive there is no reach entry. The check is needed because indexing would
    // insert a null, and erasing a key from a null throws.
    if (answer.contains("reach")) {
      answer["reach"]["extendsIt"].erase("first");
      answer["reach"]["usesIt"].erase("first");
    }
  }
  return answer;
}

}  // namespace qv_client_core::architecture::tools
