/*
 * Turns a comparison of a module's inside, before and after a change, into one JSON answer.
 * inside_report reads the arguments, gathers two id sets (test nodes, and nodes named by findings
 * that were made or ended), then filters nodes and edges in a pass each and shapes the survivors
 * with node_entry and edge_entry. The offset is applied during those passes; the limit is left to
 * listed, once the lists are complete.
 */
#include "qv_client_core/architecture/arch_tools_inside.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"

namespace qv_client_core::architecture::tools {
namespace {

using qv_arch::Change;
using qv_arch::EdgeView;
using qv_arch::Status;
namespace graph = qv_arch::graph;

constexpr std::string_view only_text = "the code inside it: its members' names, kinds and visibility are as they were";
constexpr std::string_view note_text =
    "unchanged: nothing in the module's own code is part of the change (with the filters given). The types (and "
    "files with code outside types) the change adds, removes or changes, with the members it adds or removes; the "
    "uses it adds or removes, between them and to the other modules (named as modules), each with its kind "
    "(inherits, implements, uses) and the line saying it. For a type as it is, with what uses it, "
    "architecture_type; for the module's folders, architecture_map. Tests are left out unless tests: true; change: "
    "added, removed or changed keeps only those; offset and limit page a long list.";

// A count argument: a non-negative integer, else the fallback.
std::uint64_t count_arg(const Json& args, std::string_view key, std::uint64_t fallback) {
  auto it = args.find(key);
  if (it == args.end()) return fallback;
  // The unsigned test comes first because a number above the signed 64-bit maximum would turn
  // negative in the signed read below. So 5 gives 5, while -1, 2.5 and "5" give the fallback.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return fallback;
}

std::string display_name(const View& inside, std::string_view id) {
  for (const auto& node : inside.modules)
    if (node.id == id) return node.name;
  // An end of an edge that is not among the nodes of the view is shown by its id, so from and to
  // are never blank for want of a node.
  return std::string(id);
}

Json node_entry(const ModuleView& node) {
  Json entry = Json::object();
  entry["change"] = std::string(graph::name(node.change));
  entry["id"] = node.id;
  entry["name"] = node.name;
  Json members = Json::array();
  Json added = Json::array();
  Json removed = Json::array();
  if (node.code) {
    entry["file"] = node.code->file;
    entry["line"] = node.code->line;
    entry["what"] = node.code->word;
    for (const auto& member : node.code->members) {
      if (member.change != Change::same)
        members.push_back({{"change", std::string(graph::name(member.change))},
                           {"kind", std::string(qv_arch::code::name(member.kind))},
                           {"name", member.name},
                           {"visibility", std::string(qv_arch::code::name(member.visibility))}});
      // From here on only public members count. One that was changed, not added or removed, shows
      // in members but in neither of the two public lists.
      if (member.visibility != qv_arch::code::Visibility::public_) continue;
      if (member.change == Change::added) added.push_back(member.name);
      if (member.change == Change::removed) removed.push_back(member.name);
    }
  } else {
    entry["file"] = nullptr;
    entry["line"] = nullptr;
    entry["what"] = nullptr;
  }
  // This has to read members before the move below empties it.
  if (node.change == Change::changed && members.empty()) entry["only"] = only_text;
  entry["members"] = std::move(members);
  entry["publicAdded"] = std::move(added);
  entry["publicRemoved"] = std::move(removed);
  return entry;
}

Json edge_entry(const View& inside, const EdgeView& edge) {
  Json entry = Json::object();
  if (edge.at)
    entry["at"] = edge.at->path + ":" + std::to_string(edge.at->line.value_or(1));
  else
    entry["at"] = nullptr;
  entry["change"] = std::string(graph::name(edge.change));
  entry["from"] = display_name(inside, edge.from);
  entry["kind"] = edge.kind ? Json(std::string(qv_arch::code::resolve::name(*edge.kind))) : Json(nullptr);
  entry["to"] = display_name(inside, edge.to);
  return entry;
}

}  // namespace

Json inside_report(const View& inside, const Json& args) {
  const Json& given = args.is_object() ? args : Json::object();
  const auto tests_it = given.find("tests");
  const bool tests = tests_it != given.end() && tests_it->is_boolean() && tests_it->get<bool>();
  std::optional<std::string> change;
  if (auto it = given.find("change"); it != given.end() && it->is_string()) change = it->get<std::string>();
  const std::uint64_t offset = count_arg(given, "offset", 0);
  const std::uint64_t limit = count_arg(given, "limit", 150);

  std::set<std::string, std::less<>> test_nodes;
  for (const auto& node : inside.modules)
    if (node.kind == graph::Kind::test) test_nodes.insert(node.id);
  // A node that is itself unchanged is still listed when a made or ended finding names it, unless
  // the change filter drops it.
  std::set<std::string, std::less<>> named;
  for (const auto& finding : inside.findings)
    if (finding.status != Status::kept) named.insert(finding.nodes.begin(), finding.nodes.end());

  // Without a filter everything passes. A word that names no change matches nothing, which leaves
  // both lists empty.
  const auto change_passes = [&](Change of) { return !change || graph::name(of) == *change; };

  Json nodes = Json::array();
  std::uint64_t skipped = 0;
  for (const auto& node : inside.modules) {
    if (node.change == Change::same && !named.contains(node.id)) continue;
    if (!tests && test_nodes.contains(node.id)) continue;
    if (!change_passes(node.change)) continue;
    // Only entries that passed the filters use up the offset: with five passing and offset 2, the
    // third to fifth are kept.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    nodes.push_back(node_entry(node));
  }

  Json edges = Json::array();
  // Edges are paged on their own, so the counter starts again and the same offset skips that many
  // edges too.
  skipped = 0;
  for (const auto& edge : inside.edges) {
    if (edge.change == Change::same) continue;
    if (!tests && (test_nodes.contains(edge.from) || test_nodes.contains(edge.to))) continue;
    if (!change_passes(edge.change)) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    edges.push_back(edge_entry(inside, edge));
  }

  Json made = Json::array();
  Json before = Json::array();
  std::uint64_t kept = 0;
  // Findings go through neither the tests nor the change filter. Those that were there before are
  // cut down to three fields, and kept holds their full number even where the list is limited.
  for (const auto& finding : inside.findings) {
    if (finding.status != Status::kept) {
      made.push_back(graph::view::to_value(finding));
      continue;
    }
    ++kept;
    before.push_back({{"at", finding.at ? graph::view::to_value(*finding.at) : Json(nullptr)},
                      {"kind", std::string(graph::name(finding.kind))},
                      {"message", finding.message}});
  }

  // With an offset, empty lists may only mean the page lies past the end, so unchanged is claimed
  // for offset 0 alone. It must be worked out before the lists are moved into the answer.
  const bool unchanged = nodes.empty() && edges.empty() && offset == 0;
  Json answer = Json::object();
  answer["edges"] = listed(std::move(edges), limit);
  answer["findings"] = {{"madeOrEnded", std::move(made)},
                        {"thereBefore", {{"count", kept}, {"list", listed(std::move(before), 20)}}}};
  answer["nodes"] = listed(std::move(nodes), limit);
  answer["note"] = note_text;
  answer["unchanged"] = unchanged;
  return answer;
}

}  // namespace qv_client_core::architecture::tools
