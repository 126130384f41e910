/*
 * Helpers that turn a module graph and a code graph into JSON answers or error texts. The largest
 * of them judges whether one module may depend on another: it picks the before or after state,
 * resolves both module names, counts the code's uses between modules and searches the dependencies
 * for a way back. The others shorten long arrays, describe a type or file, and collect and
 * summarise what reaches a given node. Nothing here keeps state between calls; graphs and views
 * are passed in and only read, and searches work on ids, which become names only for output.
 */
#include "qv_client_core/architecture/arch_tools.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "qv_arch/graph/metrics.hpp"

namespace qv_client_core::architecture::tools {
namespace {

using qv_arch::graph::Kind;
using qv_arch::graph::Metrics;
using qv_arch::graph::TextMap;

// Lower case in Unicode's sense, the same in every locale.
std::string lower(std::string_view text) {
  std::string result;
  // ICU takes a 32-bit length, hence the cast. The root locale keeps language-specific casing
  // rules, such as Turkish dotless i, out of name matching.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(result);
  return result;
}

// Separates apps and libraries from all other kinds. Name resolution prefers them, and the
// stability rule applies only between two of them.
bool ships(Kind kind) { return kind == Kind::app || kind == Kind::library; }

// A node's owning module; a node that names none has none.
std::optional<std::string_view> owner(const CodeGraph& code, std::string_view id) {
  auto module = code.module_of(id);
  // An empty module id is folded into "none", so callers test one condition and never group nodes
  // under an empty id.
  if (!module || module->empty()) return std::nullopt;
  return module;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& part : parts) {
    // The separator depends on the text so far rather than on the position, so empty parts at the
    // front add no separator.
    if (!out.empty()) out += between;
    out += part;
  }
  return out;
}

Json instability(const std::optional<Metrics>& metrics) {
  // JSON has no notation for infinity or NaN, so a non-finite value is reported as null, like
  // missing metrics.
  if (!metrics || !std::isfinite(metrics->instability)) return nullptr;
  return metrics->instability;
}

}  // namespace

// Picks the state to answer from. Arguments that are no object, lack "end" or hold a non-string
// there all fall back to "after"; only a string other than the two names is an error.
std::expected<End, std::string> Ends::at(const Json& args) const {
  std::string_view chosen = "after";
  if (args.is_object()) {
    auto found = args.find("end");
    if (found != args.end() && found->is_string()) chosen = found->get_ref<const std::string&>();
  }
  if (chosen == "after") return End{after, after_code, "after"};
  if (chosen == "before") return End{before, before_code, "before"};
  return std::unexpected("no end " + std::string(chosen) + "; there are after and before");
}

// Returns a short array unchanged, and a longer one as an object with its first items and the full
// count. Readers must therefore expect either shape: with limit 2, three items become first with
// two entries and total 3.
Json listed(Json items, std::size_t limit) {
  if (!items.is_array() || items.size() <= limit) return items;
  Json first = Json::array();
  for (std::size_t at = 0; at < limit; ++at) first.push_back(std::move(items[at]));
  Json cut = Json::object();
  cut["first"] = std::move(first);
  // Moving elements out leaves the array's length as it was, so this is still the full count.
  cut["total"] = items.size();
  return cut;
}

// Replaces an array in place by one window of it, unless the window covers everything. With 10
// items, offset 8 and limit 5, from is 8 and to is 8 + min(5, 2) = 10, so two items are shown.
void page(Json& value, std::size_t offset, std::size_t limit) {
  if (!value.is_array()) return;
  const std::size_t total = value.size();
  const std::size_t from = std::min(offset, total);
  // Limiting by what remains, instead of adding offset and limit first, keeps a huge limit from
  // wrapping around.
  const std::size_t to = from + std::min(limit, total - from);
  if (to - from == total) return;
  Json shown = Json::array();
  for (std::size_t at = from; at < to; ++at) shown.push_back(std::move(value[at]));
  Json cut = Json::object();
  // This is the offset as asked for, not the clamped one; past the end it stays large while shown
  // is empty.
  cut["offset"] = offset;
  cut["shown"] = std::move(shown);
  cut["total"] = total;
  value = std::move(cut);
}

// Resolves text in falling order of certainty: exact id, a name borne by exactly one module, then
// a name regardless of case. The pointer returned points into view.modules, so it holds only while
// the view lives and that vector is unchanged.
std::expected<const ModuleView*, std::string> module_named(const View& view, std::string_view text) {
  for (const auto& module : view.modules)
    if (module.id == text) return &module;

  const ModuleView* exact = nullptr;
  std::size_t exacts = 0;
  for (const auto& module : view.modules)
    if (module.name == text && exacts++ == 0) exact = &module;
  // Two or more exact matches do not settle it; they go on to the case-blind search, where the
  // module's kind may decide.
  if (exacts == 1) return exact;

  const std::string lowered = lower(text);
  std::vector<const ModuleView*> candidates;
  for (const auto& module : view.modules)
    if (lower(module.name) == lowered) candidates.push_back(&module);
  // If just one candidate is an app or library, it wins over tests and the like. With none or
  // several, the full list stays, so the error names every candidate.
  if (candidates.size() >= 2) {
    std::vector<const ModuleView*> shipping;
    for (const ModuleView* module : candidates)
      if (ships(module->kind)) shipping.push_back(module);
    if (shipping.size() == 1) candidates = shipping;
  }
  if (candidates.size() == 1) return candidates.front();
  if (candidates.size() >= 2) {
    std::vector<std::string> entries;
    for (const ModuleView* module : candidates) entries.push_back(module->id + " in " + module->dir);
    return std::unexpected(std::to_string(candidates.size()) + " modules are called " + std::string(text) +
                           "; give one's id (and for a place in it, the id, /, the folder or file): " +
                           joined(entries, ", "));
  }

  // Suggestions match in both directions, so a part of a name and a name with something added both
  // find it. Empty text is contained in every name and thus yields the first eight modules.
  std::vector<std::string> suggestions;
  for (const auto& module : view.modules) {
    if (suggestions.size() == 8) break;
    const std::string name = lower(module.name);
    if (name.find(lowered) != std::string::npos || lowered.find(name) != std::string::npos)
      suggestions.push_back(module.name + " (" + module.id + ")");
  }
  if (!suggestions.empty())
    return std::unexpected("no module " + std::string(text) + "; did you mean: " + joined(suggestions, ", "));
  return std::unexpected("no module " + std::string(text) +
                         "; architecture_find finds modules, folders, files and types by name");
}

// Counts code edges per ordered pair of modules. Edges inside one module, or with an end that has
// no module, are left out, so every pair present has a count of at least 1.
ModuleUses module_uses(const CodeGraph& code) {
  ModuleUses uses;
  for (const auto& edge : code.edges) {
    auto from = owner(code, edge.from);
    auto to = owner(code, edge.to);
    if (!from || !to || *from == *to) continue;
    ++uses[{std::string(*from), std::string(*to)}];
  }
  return uses;
}

// Builds a throwaway graph from bare names and pairs, so that the layers come from the same
// metrics code as for real graphs. The name serves as id, so the pairs must use these same names.
TextMap<std::uint64_t> layers_of(const qv_arch::graph::Texts& names, const Pairs& dependencies) {
  std::vector<qv_arch::Module> modules;
  for (const auto& name : names) modules.push_back({.id = name, .name = name, .kind = Kind::library});
  std::vector<qv_arch::Edge> edges;
  for (const auto& [from, to] : dependencies) edges.push_back({from, to});
  return qv_arch::graph::metrics::levels(Graph::new_(std::move(modules), std::move(edges)));
}

std::string module_name(const View& view, std::string_view id) {
  for (const auto& module : view.modules)
    if (module.id == id) return module.name;
  // An id the view does not know stands for itself, so output never lacks a name.
  return std::string(id);
}

// Breadth-first search from start to goal along the dependencies, giving a shortest way with both
// ends included, or an empty one if there is none. It is also empty when start equals goal, since
// start is never entered as reached.
std::vector<std::string> way_back(const Pairs& dependencies, std::string_view start, std::string_view goal) {
  if (dependencies.empty()) return {};
  TextMap<std::string> parent;
  std::vector<std::string> frontier{std::string(start)};
  while (!frontier.empty() && !parent.contains(goal)) {
    std::vector<std::string> next;
    for (const auto& id : frontier)
      for (const auto& [from, to] : dependencies) {
        // The start must never get a parent: the walk back below ends at the one id without one.
        // Keeping the first parent found keeps the way shortest and stops cycles from looping.
        if (from != id || to == start || parent.contains(to)) continue;
        parent.emplace(to, id);
        next.push_back(to);
      }
    frontier = std::move(next);
  }
  auto found = parent.find(goal);
  if (found == parent.end()) return {};
  std::vector<std::string> way{std::string(goal)};
  // For b to c to a, parent holds c from b and a from c. The walk collects a, c, b and stops as b
  // has no parent; reversing gives b, c, a.
  for (; found != parent.end(); found = parent.find(way.back())) way.push_back(found->second);
  std::reverse(way.begin(), way.end());
  return way;
}

std::vector<std::string> way_names(const View& view, const std::vector<std::string>& way) {
  std::vector<std::string> names;
  for (const auto& id : way) names.push_back(module_name(view, id));
  return names;
}

std::string undeclared_use(std::string_view from, std::string_view to) {
  return std::string(from) + "'s code uses " + std::string(to) +
         " already, without its build files saying so: it builds only by what else brings " + std::string(to) +
         " in; declare it there";
}

// Describes a type by id, module, name and word, and anything else by file and module only. An id
// that is neither type nor file still gets a line, with a null file.
Json type_lines(const CodeGraph& code, const View& view, std::string_view id) {
  Json line = Json::object();
  if (const auto* type = code.node(id)) {
    line["id"] = type->id;
    line["module"] = module_name(view, type->module);
    line["name"] = type->qualified;
    line["what"] = std::string(type->word);
    return line;
  }
  const auto* file = code.file(id);
  line["file"] = file ? Json(file->path) : Json(nullptr);
  auto module = owner(code, id);
  line["module"] = module ? Json(module_name(view, *module)) : Json(nullptr);
  return line;
}

// Walks edges backwards, breadth first, to find what depends on start directly or through others.
// Each id is recorded with its smallest distance; start itself is left out even when a cycle leads
// back to it.
Reach reach(const CodeGraph& code, std::string_view start, std::uint64_t depth, bool tests, bool subtypes_only) {
  // A depth of 0 counts as 1, and anything above 12 as 12.
  const std::uint64_t levels = depth == 0 ? 1 : std::min<std::uint64_t>(depth, 12);
  TextMap<std::uint64_t> reached;
  std::vector<std::string> frontier{std::string(start)};
  for (std::uint64_t level = 1; level <= levels; ++level) {
    std::vector<std::string> next;
    for (const auto& id : frontier)
      for (const auto& edge : code.edges_to(id)) {
        // Dropping plain uses leaves the other edge kinds to follow.
        if (subtypes_only && edge.kind == qv_arch::code::resolve::EdgeKind::uses) continue;
        if (edge.from == start) continue;
        if (!tests) {
          const auto* type = code.node(edge.from);
          const auto* file = type ? nullptr : code.file(edge.from);
          // A test is neither recorded nor walked through, so what is reached only by way of a
          // test is missing too.
          if ((type && type->test) || (file && file->test)) continue;
        }
        if (reached.contains(edge.from)) continue;
        reached.emplace(edge.from, level);
        next.push_back(edge.from);
      }
    // The size is checked after a whole level, so the result can exceed 5000, but no level is ever
    // cut off halfway.
    if (next.empty() || reached.size() > 5000) break;
    frontier = std::move(next);
  }
  return {reached.begin(), reached.end()};
}

// Condenses a reach into counts and its 40 nearest entries. Modules are counted by id in
// otherModules but grouped by name in byModule, so modules sharing a name fall into one group
// there.
Json reach_summary(const CodeGraph& code, const View& view, std::string_view start, const Reach& reached) {
  const auto own = owner(code, start);
  std::uint64_t types = 0;
  std::set<std::string_view> others;
  std::map<std::string, std::uint64_t> by_module;
  for (const auto& [id, depth] : reached) {
    if (code.node(id)) ++types;
    auto module = owner(code, id);
    // If start has no module of its own, every module found counts as another one.
    if (module && (!own || *module != *own)) others.insert(*module);
    ++by_module[module ? module_name(view, *module) : std::string("?")];
  }
  Reach nearest = reached;
  // The stable sort keeps entries of equal depth in the order they came in, so the cut at 40 is
  // repeatable.
  std::stable_sort(nearest.begin(), nearest.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  Json first = Json::array();
  for (std::size_t at = 0; at < nearest.size() && at < 40; ++at) {
    const auto& [id, depth] = nearest[at];
    Json entry = Json::object();
    entry["depth"] = depth;
    auto module = owner(code, id);
    entry["module"] = module ? Json(module_name(view, *module)) : Json(nullptr);
    if (const auto* type = code.node(id))
      entry["name"] = type->qualified;
    else if (const auto* file = code.file(id))
      entry["name"] = file->path;
    else
      entry["name"] = id;
    first.push_back(std::move(entry));
  }
  Json summary = Json::object();
  summary["byModule"] = by_module;
  summary["count"] = reached.size();
  // Whatever is not a type node is counted as a file.
  summary["files"] = reached.size() - types;
  summary["first"] = std::move(first);
  summary["otherModules"] = others.size();
  summary["types"] = types;
  return summary;
}

// Judges a dependency of one module on another, whether it exists already or is only considered.
// Bad arguments come back as errors, checked in the order end, from, to; problems with the
// dependency itself are part of a normal answer.
Answer would_report(const View& view, const Ends& ends, const Json& args) {
  auto end = ends.at(args);
  if (!end) return std::unexpected(end.error());
  auto text = [&](std::string_view key) -> const std::string* {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found != args.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  const std::string* from_text = text("from");
  if (!from_text) return std::unexpected("give from: the module that would depend");
  auto from = module_named(view, *from_text);
  if (!from) return std::unexpected(from.error());
  const std::string* to_text = text("to");
  if (!to_text) return std::unexpected("give to: the module it would depend on");
  auto to = module_named(view, *to_text);
  if (!to) return std::unexpected(to.error());
  const ModuleView& a = **from;
  const ModuleView& b = **to;
  if (a.id == b.id) return std::unexpected("a module depends on itself already");

  const Graph& graph = end->graph;
  // A pair the build files declare besides the drawn edges counts as declared too.
  const bool declared = std::binary_search(graph.edges.begin(), graph.edges.end(), qv_arch::Edge{a.id, b.id}) ||
                        graph.also_declared.contains(std::pair<std::string_view, std::string_view>(a.id, b.id));
  const ModuleUses uses = module_uses(end->code);
  auto use = uses.find(std::pair<std::string_view, std::string_view>(a.id, b.id));
  const std::uint64_t type_uses = use == uses.end() ? 0 : use->second;
  const bool already = declared || type_uses > 0;

  Pairs pairs;
  for (const auto& edge : graph.edges) pairs.emplace_back(edge.from, edge.to);
  // The new dependency would run from a to b, so a cycle closes exactly when b already reaches a.
  // The names therefore start with b and end with a.
  const auto closes = way_names(view, way_back(pairs, b.id, a.id));
  std::vector<std::string> through_code;
  if (closes.empty()) {
    // Code uses are added to the drawn edges, not searched alone, so a way back that mixes both is
    // found. This runs only when the drawn edges alone give none, so at most one of the two ways
    // is filled.
    for (const auto& [pair, count] : uses) pairs.push_back(pair);
    through_code = way_names(view, way_back(pairs, b.id, a.id));
  }

  const bool before = end->name == "before";
  const auto& from_metrics = before ? a.before : a.after;
  const auto& to_metrics = before ? b.before : b.after;
  // Only a strictly higher instability counts: 0.2 depending on 0.5 is a problem, 0.5 on 0.5 is
  // not. Missing metrics on either side skip the rule.
  const bool less_stable = ships(a.kind) && ships(b.kind) && from_metrics && to_metrics &&
                           to_metrics->instability > from_metrics->instability;
  const std::string wording = already ? "it is in a cycle already" : "it would close a cycle";

  Json problems = Json::array();
  if (!closes.empty()) problems.push_back(wording + ": " + b.name + " reaches " + a.name + " back");
  if (!through_code.empty()) problems.push_back(wording + ": " + b.name + "'s code reaches " + a.name + " back");
  if (less_stable) problems.push_back(b.name + " is less stable than " + a.name + ": a dependency on a less stable module");
  // The layer rule is for new dependencies only. From layer 2, a target in layer 1 passes, while
  // one in layer 2 or 3 is reported.
  if (!already && b.level >= a.level)
    problems.push_back(b.name + " is in a layer above or beside " + a.name + ": the dependency would point up");
  if (!ships(b.kind)) problems.push_back(b.name + " is a test or an example");

  Json answer = Json::object();
  answer["already"] = {{"declared", declared}, {"typeUses", type_uses}};
  answer["cycleItWouldClose"] = closes;
  answer["cycleThroughCodeUses"] = through_code;
  // Filled only when the code uses the module and no declaration covers it.
  answer["declare"] = !declared && type_uses > 0 ? Json(undeclared_use(a.name, b.name)) : Json(nullptr);
  answer["end"] = std::string(end->name);
  answer["from"] = a.name;
  answer["instability"] = {{"from", instability(from_metrics)}, {"to", instability(to_metrics)}};
  answer["layers"] = {{"from", a.level}, {"to", b.level}};
  answer["note"] =
      "A dependency is fine when it points at a module at least as stable, in a layer below, that does not reach "
      "back. Where one is not, depend on an interface the depending module owns, which the other implements, or "
      "move what is shared into a module below both.";
  // Must be read before problems is moved into the answer on the next step.
  answer["ok"] = problems.empty();
  answer["problems"] = std::move(problems);
  answer["to"] = b.name;
  return answer;
}

}  // namespace qv_client_core::architecture::tools
