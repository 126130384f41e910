/*
 * Compares what modules use in code with what their build files declare. undeclared_at goes
 * through the code edges and sorts each use between modules into one of three cases: declared
 * directly, reached only through other modules, or not reached at all. The last two are counted
 * per pair of modules, and the list functions merge the counts of two graphs into entries marked
 * added, same or removed. The small adjacency helpers serve other judgements as well.
 */
#include "qv_arch/code/judge/undeclared.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "code/judge/write.hpp"
#include "qv_arch/code/languages.hpp"

namespace qv_arch::code::judge {

namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::ranges::find(ids, id) != ids.end();
}

// The declaring file of a type node, else the path of a file node.
std::optional<std::string_view> file_of(const CodeGraph& code, std::string_view id) {
  if (const auto* type = code.node(id)) return type->file;
  if (const auto* file = code.file(id)) return file->path;
  return std::nullopt;
}

// An id that is neither a type nor a file counts as ordinary code.
bool test_code(const CodeGraph& code, std::string_view id) {
  if (const auto* type = code.node(id)) return type->test;
  if (const auto* file = code.file(id)) return file->test;
  return false;
}

// Modules that come from folders alone are not judged, nor are ids the graph does not know.
bool judged_module(const Graph& graph, std::string_view id) {
  const auto* module = graph.module(id);
  return module && module->ecosystem != graph::Ecosystem::folders;
}

// Null stands for both no file and a file that no module lists.
const graph::Texts* listers(const Graph& graph, std::optional<std::string_view> file) {
  if (!file) return nullptr;
  auto found = graph.listed_by.find(*file);
  return found == graph.listed_by.end() ? nullptr : &found->second;
}

// A header that two or more modules list, lying in none of their folders,
// belongs to no one of them: its uses say nothing about their declarations.
bool shared_header_outside(const Graph& graph, std::optional<std::string_view> file) {
  const auto* modules = listers(graph, file);
  // A non-null result means the file has a value, so it can be read from here on.
  if (!modules || modules->size() < 2 || !is_header(*file)) return false;
  for (const auto& id : *modules) {
    const auto* module = graph.module(id);
    // If a module's folder is unknown, the header cannot be shown to lie outside it, and the use
    // is judged as usual.
    if (!module || module->dir.empty() || graph::holds(module->dir, *file)) return false;
  }
  return true;
}

template <class Value, class Item, class Make>
std::vector<Item> merged(const PairMap<Value>& before, const PairMap<Value>& after, Make make) {
  // A pair on both sides takes its count and place from after; removed pairs follow at the end
  // with their old values.
  std::vector<Item> items;
  for (const auto& [key, value] : after)
    items.push_back(make(key, value, before.contains(key) ? Change::same : Change::added));
  for (const auto& [key, value] : before) {
    if (!after.contains(key)) items.push_back(make(key, value, Change::removed));
  }
  return items;
}

}  // namespace

// Gives a shared empty list for an unknown id, so callers can loop without a check. The reference
// is valid only while the adjacency lives unchanged.
const std::vector<std::string>& listed(const Adjacency& adjacency, std::string_view id) {
  static const std::vector<std::string> none;
  auto found = adjacency.find(id);
  return found == adjacency.end() ? none : found->second;
}

// Numbers the ids by their sorted position. For b leading to a and c, the ids are a, b, c and the
// edges (1, 0) and (1, 2).
resolve::Reach reach_of(const Adjacency& adjacency) {
  std::vector<std::string> ids;
  for (const auto& [from, targets] : adjacency) {
    // Targets are added too, because a module that declares nothing has no key of its own. That is
    // also why the lookup below always hits an existing id.
    ids.push_back(from);
    ids.insert(ids.end(), targets.begin(), targets.end());
  }
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  const auto at = [&](std::string_view id) {
    return static_cast<std::uint32_t>(std::ranges::lower_bound(ids, id) - ids.begin());
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (const auto& [from, targets] : adjacency)
    for (const auto& to : targets) edges.emplace_back(at(from), at(to));
  // The ids are moved away here, so the edges have to be complete before this point.
  return resolve::Reach(std::move(ids), edges);
}

Adjacency declared_adjacency(const Graph& graph) {
  Adjacency adjacency;
  for (const auto& edge : graph.edges) adjacency[edge.from].push_back(edge.to);
  return adjacency;
}

// Take app declaring core, and core declaring util. If code in app uses util, that is an indirect
// use via core; if code in util uses app, it is undeclared, as nothing leads there. All edge kinds
// count, inheritance included.
UsesAt undeclared_at(const Graph& graph, const CodeGraph& code) {
  const Adjacency declared = declared_adjacency(graph);
  Adjacency also;
  for (const auto& [from, to] : graph.also_declared) also[from].push_back(to);
  // One reach for every module, never a set of what each module reaches:
  // in a ring of modules that would be every pair of them.
  const auto reaching = reach_of(declared);
  // Over the declared edges, and through each also-declared module of the
  // start: also-declared pairs count only for the module they start from.
  const auto leads = [&](const std::string& start, const std::string& to) {
    if (reaching.through(start, to)) return true;
    return std::ranges::any_of(listed(also, start),
                               [&](const std::string& id) { return id == to || reaching.through(id, to); });
  };

  UsesAt result;
  for (const auto& edge : code.edges) {
    if (test_code(code, edge.from) || test_code(code, edge.to)) continue;
    auto from_module = code.module_of(edge.from);
    auto to_module = code.module_of(edge.to);
    if (!from_module || !to_module) continue;
    const std::string mf(*from_module);
    const std::string mt(*to_module);
    if (graph.unjudged.contains(mf)) continue;
    if (!judged_module(graph, mf) || !judged_module(graph, mt)) continue;
    const auto target_file = file_of(code, edge.to);
    if (shared_header_outside(graph, target_file)) continue;

    // A file may be compiled into several modules. The use is covered if any of them declares it,
    // so each one that lists the file is tried along with its own module.
    std::vector<std::string> candidates{mf};
    if (const auto* more = listers(graph, file_of(code, edge.from)))
      candidates.insert(candidates.end(), more->begin(), more->end());
    const auto* target_listers = listers(graph, target_file);
    bool direct = false;
    bool reached = false;
    for (const auto& candidate : candidates) {
      // Direct means the candidate is the target, lists the target's file itself, or names the
      // target among its declared or also-declared modules.
      if (candidate == mt || (target_listers && target_listers->contains(candidate)) ||
          contains(listed(declared, candidate), mt) || contains(listed(also, candidate), mt)) {
        direct = true;
        break;
      }
      // No break here: a later candidate may still be direct, which outranks being reached.
      if (leads(candidate, mt)) reached = true;
    }
    if (mf == mt || direct) continue;
    if (!reached) {
      auto [entry, fresh] = result.undeclared.try_emplace(ModulePair{mf, mt});
      // The place is that of the first use met, while the count takes in all of them.
      if (fresh) entry->second.at = edge.place;
      ++entry->second.uses;
      continue;
    }
    // Looks for the module in between, among the direct dependencies of the using module only. If
    // the target was reached just through another module that lists the file, none fits and the
    // use goes unrecorded.
    std::vector<std::string> vias = listed(declared, mf);
    const auto& more = listed(also, mf);
    vias.insert(vias.end(), more.begin(), more.end());
    // Sorting makes the named module the first by id, whatever the order of the declarations.
    std::ranges::sort(vias);
    for (const auto& via : vias) {
      if (!reaching.through(via, mt)) continue;
      auto [entry, fresh] = result.indirect.try_emplace(ModulePair{mf, mt});
      if (fresh) {
        entry->second.at = edge.place;
        entry->second.via = via;
      }
      ++entry->second.uses;
      // One use counts once, even when several modules lead to the target.
      break;
    }
  }
  return result;
}

std::vector<Undeclared> undeclared_list(const PairMap<UndeclaredUse>& before, const PairMap<UndeclaredUse>& after) {
  return merged<UndeclaredUse, Undeclared>(
      before, after, [](const ModulePair& key, const UndeclaredUse& use, Change change) {
        return Undeclared{.from = key.first, .to = key.second, .uses = use.uses, .change = change, .at = use.at};
      });
}

std::vector<Indirect> indirect_list(const PairMap<IndirectUse>& before, const PairMap<IndirectUse>& after) {
  return merged<IndirectUse, Indirect>(before, after, [](const ModulePair& key, const IndirectUse& use, Change change) {
    return Indirect{
        .from = key.first, .to = key.second, .uses = use.uses, .change = change, .at = use.at, .via = use.via};
  });
}

namespace {

// Leaves the object open, so that the caller can add fields of its own and must write the closing
// brace.
void write_fields(std::string& out, std::string_view from, std::string_view to, std::uint64_t uses, Change change,
                  const graph::Place& at) {
  out += "{\"from\":";
  write_string(out, from);
  out += ",\"to\":";
  write_string(out, to);
  out += ",\"uses\":";
  out += std::to_string(uses);
  out += ",\"change\":";
  write_string(out, graph::name(change));
  out += ",\"at\":";
  write_place(out, at);
}

}  // namespace

void write(std::string& out, const Undeclared& use) {
  write_fields(out, use.from, use.to, use.uses, use.change, use.at);
  out += '}';
}

void write(std::string& out, const Indirect& use) {
  write_fields(out, use.from, use.to, use.uses, use.change, use.at);
  out += ",\"via\":";
  write_string(out, use.via);
  out += '}';
}

}  // namespace qv_arch::code::judge
