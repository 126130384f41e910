/*
 * Compares two module graphs, before and after, and writes the result as JSON. view() unites both
 * graphs, marks modules and edges as added, removed, changed or same, and derives findings from
 * cycles, stability, ambiguous names and partly read build files; the summary is counted last,
 * from the finished lists. Metrics and cycles for the comparison come from the graphs of apps and
 * libraries, levels from the united graph. The write functions append JSON text straight to a
 * string, while the to_value functions build JSON library values with the same keys, so a changed
 * field has to be changed in both.
 */
#include "qv_arch/graph/view.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <tuple>

#include <fmt/format.h>

namespace qv_arch::graph {

namespace {

// These tables are indexed by the enumerator's number, so their order must follow the enums, and a
// new enumerator needs its name at the same position.
constexpr std::array<std::string_view, 4> change_names{"added", "removed", "changed", "same"};
constexpr std::array<std::string_view, 3> status_names{"new", "kept", "resolved"};
constexpr std::array<std::string_view, 12> finding_kind_names{
    "cycle",          "unstable-dependency", "concrete-dependency", "reaches-inside",    "wider-than-used",
    "against-layers", "separate-part",       "cycle-through-code",  "unused-dependency", "changes-together",
    "ambiguous-name", "read-in-part"};

// The phrases continue a sentence: view() puts them after "was read only in part: ".
std::string_view why_text(Cut why) {
  switch (why) {
    case Cut::work:
      return "its reading took more work than one build file may take";
    case Cut::values:
      return "a value it makes is larger than a reading keeps";
    case Cut::condition:
      return "a block of it picks the projects it configures by a condition that cannot be read";
  }
  return {};
}

}  // namespace

std::string_view name(Change change) { return change_names[static_cast<std::size_t>(change)]; }
std::string_view name(Status status) { return status_names[static_cast<std::size_t>(status)]; }
std::string_view name(FindingKind kind) { return finding_kind_names[static_cast<std::size_t>(kind)]; }

namespace view {

namespace {

bool is_main(const Module& module) { return module.kind == Kind::app || module.kind == Kind::library; }

// The graph of apps and libraries: edges that touch a test or an example drop out.
Graph main_graph(const Graph& whole) {
  std::vector<Module> modules;
  // The edges are handed over uncut. Graph::new_ is relied on to drop those that lost an end,
  // since metrics() looks up both ends without a check.
  for (const Module& module : whole.modules)
    if (is_main(module)) modules.push_back(module);
  return Graph::new_(std::move(modules), whole.edges);
}

// Bisection, which needs graph.edges sorted.
bool has_edge(const Graph& graph, const Edge& edge) { return std::ranges::binary_search(graph.edges, edge); }

// Each module of a cycle to the cycle's position, so that "one cycle holds both
// ends" is two look-ups.
TextMap<std::size_t> cycle_of(const std::vector<std::vector<std::string>>& cycles) {
  TextMap<std::size_t> out;
  // Cycles are strongly connected components, so a module is in at most one and emplace() meets no
  // duplicate.
  for (std::size_t at = 0; at < cycles.size(); ++at)
    for (const std::string& id : cycles[at]) out.emplace(id, at);
  return out;
}

bool in_one_cycle(const TextMap<std::size_t>& cycle_of, const Edge& edge) {
  auto from = cycle_of.find(edge.from);
  auto to = cycle_of.find(edge.to);
  return from != cycle_of.end() && to != cycle_of.end() && from->second == to->second;
}

// The target is clearly less stable: at least 0.1 above, allowing for rounding.
bool less_stable(const TextMap<Metrics>& metrics, const Edge& edge) {
  auto from = metrics.find(edge.from);
  auto to = metrics.find(edge.to);
  if (from == metrics.end() || to == metrics.end()) return false;
  // The small allowance matters at the border: 0.2 + 0.1 in binary floating point is slightly
  // above 0.3, so an edge from 0.2 to 0.3 would be missed without it.
  return to->second.instability >= (from->second.instability + 0.1) + (-0.000000001);
}

std::optional<Place> place_of(const Graph& graph, const Edge& edge) {
  // Places are keyed by the two ids with ">" between them.
  auto found = graph.places.find(edge.from + ">" + edge.to);
  if (found == graph.places.end()) return std::nullopt;
  return found->second;
}

// Compares what the module declares about itself. Changes in its files reach view() through the
// touched paths instead.
bool differs(const Module& a, const Module& b) {
  return a.name != b.name || a.kind != b.kind || a.ecosystem != b.ecosystem || a.dir != b.dir ||
         a.build_file != b.build_file;
}

// Falls back to the id, so a message has something to show for a module the graph does not hold.
std::string name_in(const Graph& graph, const std::string& id) {
  const Module* module = graph.module(id);
  return module ? module->name : id;
}

// Names are taken from the united graph, which also knows modules that were removed. The ids stay
// in the cycle's sorted order, and the names are listed in that same order.
Finding cycle_finding(const Graph& united, const std::vector<std::string>& cycle, Status status) {
  std::vector<std::string> names;
  for (const std::string& id : cycle) names.push_back(name_in(united, id));
  Finding finding;
  finding.kind = FindingKind::cycle;
  finding.status = status;
  finding.modules = cycle;
  finding.message =
      listed(names) + (status == Status::resolved ? " no longer depend on each other" : " depend on each other");
  return finding;
}

// For findings that are gone: neither a place nor a fix is set, as there is nothing left to point
// at or to do.
Finding resolved(FindingKind kind, std::vector<std::string> modules, std::string message) {
  Finding finding;
  finding.kind = kind;
  finding.status = Status::resolved;
  finding.modules = std::move(modules);
  finding.message = std::move(message);
  return finding;
}

// Gives a copy of the value, or nothing when the key is missing; view() uses this for modules that
// exist on one side only.
template <class Value>
std::optional<Value> entry(const TextMap<Value>& map, std::string_view key) {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Apps and libraries keep the figures of the main graph, so a test that uses a library does not
// raise the library's ca. Tests and examples are missing from that graph and get their figures
// from the whole one.
TextMap<Metrics> measured(const Graph& graph, const TextMap<Metrics>& main) {
  TextMap<Metrics> out = main;
  // Saves a second computation when there is nothing to add.
  if (std::ranges::all_of(graph.modules, is_main)) return out;
  TextMap<Metrics> whole = metrics::metrics(graph);
  for (const Module& module : graph.modules)
    if (!is_main(module)) out.insert_or_assign(module.id, whole.find(module.id)->second);
  return out;
}

// One name gives "a", two give "a and b", three give "a, b and c"; no names give an empty text.
std::string listed(std::span<const std::string> names) {
  std::string out;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (at > 0) out += at + 1 == names.size() ? " and " : ", ";
    out += names[at];
  }
  return out;
}

// The order of the steps matters: edges need the cycle maps and metrics, findings read the
// finished edges, and the summary counts modules, edges and findings once they are all in place.
View view(const Graph& before, const Graph& after, std::span<const std::string> touched) {
  Graph main_before = main_graph(before);
  Graph main_after = main_graph(after);
  TextMap<Metrics> metrics_before = metrics::metrics(main_before);
  TextMap<Metrics> metrics_after = metrics::metrics(main_after);
  TextMap<Metrics> measured_before = measured(before, metrics_before);
  TextMap<Metrics> measured_after = measured(after, metrics_after);

  // A touched path is looked up on both sides, because the file may belong to a module in one
  // graph only, or to different modules in the two.
  Texts touched_modules;
  for (const std::string& path : touched) {
    if (const Module* module = before.module_of(path)) touched_modules.insert(module->id);
    if (const Module* module = after.module_of(path)) touched_modules.insert(module->id);
  }

  // For a module on both sides the version of `after` is taken, so the view shows its present name
  // and folder; `before` adds just the modules that are gone.
  std::vector<Module> union_modules = after.modules;
  for (const Module& module : before.modules)
    if (!after.module(module.id)) union_modules.push_back(module);
  // An edge on both sides goes in twice here. Levels do not suffer from that, as they take the
  // highest neighbour.
  std::vector<Edge> union_edges = before.edges;
  union_edges.insert(union_edges.end(), after.edges.begin(), after.edges.end());
  Graph united = Graph::new_(std::move(union_modules), std::move(union_edges));
  // Levels come from the union, so removed modules have one too and both states share a single
  // scale.
  TextMap<std::uint64_t> levels = metrics::levels(united);

  View out;
  // Modules are added in the order of the united graph, and module_in() in layers.cpp bisects over
  // that order.
  for (const Module& module : united.modules) {
    const Module* was = before.module(module.id);
    const Module* is = after.module(module.id);
    ModuleView seen;
    seen.id = module.id;
    seen.name = module.name;
    seen.dir = module.dir;
    seen.kind = module.kind;
    seen.ecosystem = module.ecosystem;
    // The order of the tests matters: differs() dereferences both pointers and may run only when
    // the module is on both sides.
    if (!was)
      seen.change = Change::added;
    else if (!is)
      seen.change = Change::removed;
    else if (differs(*was, *is) || touched_modules.contains(module.id))
      seen.change = Change::changed;
    else
      seen.change = Change::same;
    seen.level = levels.find(module.id)->second;
    // Stays empty on the side where the module does not exist, and is then written as null.
    seen.before = entry(measured_before, module.id);
    seen.after = entry(measured_after, module.id);
    // A removed module has to be asked about in the graph that still holds it.
    const Graph& owner = is ? after : before;
    if (auto code_of = entry(owner.code_of, module.id))
      if (const Module* target = united.module(*code_of)) {
        // Both fields are set together, and only if the target is a module of the united graph.
        seen.code_of = target->name;
        seen.code_of_id = target->id;
      }
    out.modules.push_back(std::move(seen));
  }

  auto cycles_before = metrics::cycles(main_before);
  auto cycles_after = metrics::cycles(main_after);
  auto cycle_before = cycle_of(cycles_before);
  auto cycle_after = cycle_of(cycles_after);

  // Both edge lists are sorted, so one merge walks their union in order.
  auto b = before.edges.begin();
  auto a = after.edges.begin();
  while (b != before.edges.end() || a != after.edges.end()) {
    EdgeView seen;
    // With x, y before and y, z after, x sorts below y and comes out as removed, y is equal on
    // both sides and comes out once as same, and z is left over as added.
    if (a != after.edges.end() && (b == before.edges.end() || *a <= *b)) {
      const Edge& edge = *a;
      bool both = b != before.edges.end() && *b == *a;
      seen.from = edge.from;
      seen.to = edge.to;
      seen.change = both ? Change::same : Change::added;
      seen.cycle = in_one_cycle(cycle_after, edge);
      // An edge inside a cycle is covered by the cycle's own finding, so it is not reported a
      // second time as unstable.
      seen.unstable = !seen.cycle && less_stable(metrics_after, edge);
      seen.optional = after.for_dependents.contains({edge.from, edge.to});
      seen.at = place_of(after, edge);
      ++a;
      // An edge on both sides must move both iterators, or it would come up again as removed.
      if (both) ++b;
    } else {
      const Edge& edge = *b;
      seen.from = edge.from;
      seen.to = edge.to;
      seen.change = Change::removed;
      // A removed edge is judged by the cycles of `before`, where it existed. Its stability is not
      // worked out, so it leads to no finding about an unstable dependency.
      seen.cycle = in_one_cycle(cycle_before, edge);
      seen.optional = before.for_dependents.contains({edge.from, edge.to});
      seen.at = place_of(before, edge);
      ++b;
    }
    out.edges.push_back(std::move(seen));
  }

  // Dependencies for the tests only, such as Maven's test scope, stand beside
  // the others; they take no part in metrics, cycles or the summary.
  std::vector<EdgeView> for_tests;
  // Collects into a list of its own, so that the merged edges stay sorted until the test edges are
  // put in. The `end` graph is the side that supplies the place.
  auto test_edge = [&](const Graph& end, const Edge& edge, Change change) {
    EdgeView seen{.from = edge.from, .to = edge.to, .change = change};
    seen.at = place_of(end, edge);
    seen.test = true;
    for_tests.push_back(std::move(seen));
  };
  for (const auto& [from, to] : after.also_declared) {
    const Edge edge{from, to};
    // A pair that is also a full edge already stands in the list.
    if (has_edge(after, edge)) continue;
    // A link that was a full edge and is now declared for tests only shows up twice: removed as an
    // edge by the merge above, added as a test edge here.
    test_edge(after, edge, before.also_declared.contains(std::pair(from, to)) ? Change::same : Change::added);
  }
  for (const auto& [from, to] : before.also_declared)
    if (!after.also_declared.contains(std::pair(from, to)) && !has_edge(before, Edge{from, to}))
      test_edge(before, Edge{from, to}, Change::removed);
  if (!for_tests.empty()) {
    std::ranges::move(for_tests, std::back_inserter(out.edges));
    // Sorting by both ends puts the appended edges among the others. As the sort is stable, a full
    // edge stays ahead of a test edge with the same ends.
    std::ranges::stable_sort(out.edges, {}, [](const EdgeView& seen) { return std::tie(seen.from, seen.to); });
  }

  // Cycles are compared as whole lists of ids. If a and b grow into a cycle of a, b and c, the
  // larger one is new and the smaller one is resolved. The bisection relies on metrics::cycles()
  // sorting its result.
  for (const auto& cycle : cycles_after) {
    bool kept = std::ranges::binary_search(cycles_before, cycle);
    out.findings.push_back(cycle_finding(united, cycle, kept ? Status::kept : Status::new_));
  }
  for (const auto& cycle : cycles_before)
    if (!std::ranges::binary_search(cycles_after, cycle))
      out.findings.push_back(cycle_finding(united, cycle, Status::resolved));
  for (const EdgeView& seen : out.edges) {
    if (!seen.unstable) continue;
    Edge edge{seen.from, seen.to};
    // Kept means that the same finding would have been made before: the edge existed, lay outside
    // a cycle and led to a clearly less stable module. An old edge whose target has only now
    // become less stable therefore counts as new.
    bool kept = has_edge(before, edge) && !in_one_cycle(cycle_before, edge) && less_stable(metrics_before, edge);
    Finding finding;
    finding.kind = FindingKind::unstable_dependency;
    finding.status = kept ? Status::kept : Status::new_;
    finding.modules = {seen.from, seen.to};
    // The metrics look-ups cannot miss: `unstable` is set only after less_stable() found both ends
    // in metrics_after.
    finding.message =
        fmt::format("{} (I {:.2f}) depends on {} (I {:.2f}), which is less stable: it changes for more reasons",
                    name_in(united, seen.from), metrics_after.find(seen.from)->second.instability,
                    name_in(united, seen.to), metrics_after.find(seen.to)->second.instability);
    out.findings.push_back(std::move(finding));
  }

  // A link to a name several modules carry is left out of the graph; it is
  // said here, so that no dependency disappears without a word.
  auto same_link = [](const Ambiguity& a, const Ambiguity& b) { return a.from == b.from && a.name == b.name; };
  for (const auto& ambiguity : after.ambiguous) {
    // Identity is the linking module and the name. A change in which modules carry that name
    // leaves the finding kept.
    const bool kept = std::ranges::any_of(before.ambiguous, [&](const Ambiguity& was) { return same_link(was, ambiguity); });
    std::vector<std::string> carriers;
    for (const auto& id : ambiguity.modules) carriers.emplace_back(name_in(united, id));
    Finding finding;
    finding.kind = FindingKind::ambiguous_name;
    finding.status = kept ? Status::kept : Status::new_;
    // The linking module comes first, followed by the carriers.
    finding.modules.push_back(ambiguity.from);
    finding.modules.insert(finding.modules.end(), ambiguity.modules.begin(), ambiguity.modules.end());
    finding.message = fmt::format("{} links {}, a name that {} modules carry ({}): the dependency is left out",
                                  name_in(united, ambiguity.from), ambiguity.name, ambiguity.modules.size(),
                                  listed(carriers));
    finding.at = ambiguity.at;
    finding.fix = "give each of them a name of its own, or link the one meant by a name only it carries";
    out.findings.push_back(std::move(finding));
  }
  for (const auto& ambiguity : before.ambiguous) {
    if (std::ranges::any_of(after.ambiguous, [&](const Ambiguity& is) { return same_link(is, ambiguity); })) continue;
    // Lists the linking module alone, since the carriers may have changed or gone.
    out.findings.push_back(resolved(FindingKind::ambiguous_name, {ambiguity.from},
                                    fmt::format("{} no longer links {}, a name that several modules carried",
                                                name_in(united, ambiguity.from), ambiguity.name)));
  }

  // A build file read only in part may have declared more than its modules
  // show; it is said here, so that no dependency disappears without a word.
  auto same_file = [](const PartRead& a, const PartRead& b) { return a.file == b.file; };
  for (const auto& part : after.read_in_part) {
    Finding finding;
    finding.kind = FindingKind::read_in_part;
    // Matched by file alone, so a file that is cut for a different reason than before still counts
    // as kept.
    finding.status = std::ranges::any_of(before.read_in_part, [&](const PartRead& was) { return same_file(was, part); })
                         ? Status::kept
                         : Status::new_;
    finding.modules = part.modules;
    finding.message = fmt::format("{} was read only in part: {}; its modules may lack dependencies", part.file,
                                  why_text(part.why));
    // Points at the file as a whole, as no single line is to blame.
    finding.at = Place{.path = part.file, .line = std::nullopt, .text = std::nullopt};
    // The advice follows the reason: an unreadable condition has to be rewritten, while the other
    // cuts call for less work or smaller values.
    finding.fix = part.why == Cut::condition
                      ? "pick the projects by their names (==, !=, in [...], startsWith) or list them with project(...)"
                      : "make its includes, loops and values smaller, so that it is read in full";
    out.findings.push_back(std::move(finding));
  }
  for (const auto& part : before.read_in_part) {
    if (std::ranges::any_of(after.read_in_part, [&](const PartRead& is) { return same_file(is, part); })) continue;
    out.findings.push_back(resolved(FindingKind::read_in_part, part.modules, part.file + " is read in full"));
  }

  Summary& summary = out.summary;
  // Modules and edges are counted in the whole graphs, tests and examples included, whereas cycles
  // are those among apps and libraries.
  summary.before = {before.modules.size(), before.edges.size(), cycles_before.size()};
  summary.after = {after.modules.size(), after.edges.size(), cycles_after.size()};
  for (const ModuleView& seen : out.modules) {
    if (seen.change == Change::added) ++summary.modules_added;
    if (seen.change == Change::removed) ++summary.modules_removed;
    if (seen.change == Change::changed) ++summary.modules_changed;
  }
  for (const EdgeView& seen : out.edges) {
    if (seen.test) continue;
    if (seen.change == Change::added) ++summary.edges_added;
    if (seen.change == Change::removed) ++summary.edges_removed;
  }
  // Has to come after the last finding is added. Findings appended later, such as those of
  // with_layers(), must raise this number themselves.
  summary.new_findings = static_cast<std::uint64_t>(std::ranges::count(out.findings, Status::new_, &Finding::status));
  return out;
}

namespace {

// Compact output without indentation. The replace handler matters because dump() throws by default
// on text that is not valid UTF-8, and paths or names may hold such bytes.
template <class Json>
std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void write_number(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Escapes nothing, so the word must be free of quotes, backslashes and control characters. It is
// meant for the fixed names of enums and for text write_string() has checked.
void write_word(std::string& out, std::string_view word) {
  out += '"';
  out += word;
  out += '"';
}

void write_texts(std::string& out, std::span<const std::string> texts) {
  out += '[';
  for (std::size_t at = 0; at < texts.size(); ++at) {
    if (at > 0) out += ',';
    write_string(out, texts[at]);
  }
  out += ']';
}

template <class Record>
void write_list(std::string& out, std::span<const Record> records) {
  out += '[';
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (at > 0) out += ',';
    write(out, records[at]);
  }
  out += ']';
}

// Writes null rather than leaving the value out, since the callers have already written its key.
void write_optional_metrics(std::string& out, const std::optional<Metrics>& metrics) {
  if (metrics)
    write(out, *metrics);
  else
    out += "null";
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  // Plain printable ASCII needs no escaping; anything else goes through the
  // JSON library's own escaping, with bytes that are not UTF-8 replaced.
  bool plain = std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (plain) {
    write_word(out, text);
    return;
  }
  out += dumped(nlohmann::json(std::string(text)));
}

// Line and text are left out when unknown, so a place for a whole file is just its path.
void write(std::string& out, const Place& place) {
  out += "{\"path\":";
  write_string(out, place.path);
  if (place.line) {
    out += ",\"line\":";
    write_number(out, *place.line);
  }
  if (place.text) {
    out += ",\"text\":";
    write_string(out, *place.text);
  }
  out += '}';
}

void write(std::string& out, const Metrics& metrics) {
  out += "{\"ca\":";
  write_number(out, metrics.ca);
  out += ",\"ce\":";
  write_number(out, metrics.ce);
  out += ",\"instability\":";
  // The JSON library writes the short form that reads back as the same double, so 0.25 stays 0.25.
  out += dumped(nlohmann::json(metrics.instability));
  out += '}';
}

// Nodes, place and fix appear only when there is something in them; a reader must accept their
// absence. to_value() for a finding follows the same rule.
void write(std::string& out, const Finding& finding) {
  out += "{\"kind\":";
  write_word(out, name(finding.kind));
  out += ",\"status\":";
  write_word(out, name(finding.status));
  out += ",\"modules\":";
  write_texts(out, finding.modules);
  out += ",\"message\":";
  write_string(out, finding.message);
  if (!finding.nodes.empty()) {
    out += ",\"nodes\":";
    write_texts(out, finding.nodes);
  }
  if (finding.at) {
    out += ",\"at\":";
    write(out, *finding.at);
  }
  if (finding.fix) {
    out += ",\"fix\":";
    write_string(out, *finding.fix);
  }
  out += '}';
}

void write(std::string& out, const Counts& counts) {
  out += "{\"modules\":";
  write_number(out, counts.modules);
  out += ",\"edges\":";
  write_number(out, counts.edges);
  out += ",\"cycles\":";
  write_number(out, counts.cycles);
  out += '}';
}

// The keys are in camel case, unlike the C++ fields, and are repeated in to_value() below.
void write(std::string& out, const Summary& summary) {
  out += "{\"before\":";
  write(out, summary.before);
  out += ",\"after\":";
  write(out, summary.after);
  out += ",\"modulesAdded\":";
  write_number(out, summary.modules_added);
  out += ",\"modulesRemoved\":";
  write_number(out, summary.modules_removed);
  out += ",\"modulesChanged\":";
  write_number(out, summary.modules_changed);
  out += ",\"edgesAdded\":";
  write_number(out, summary.edges_added);
  out += ",\"edgesRemoved\":";
  write_number(out, summary.edges_removed);
  out += ",\"newFindings\":";
  write_number(out, summary.new_findings);
  out += '}';
}

void write(std::string& out, const code::inside::MemberView& member) {
  out += "{\"name\":";
  write_string(out, member.name);
  out += ",\"kind\":";
  write_word(out, code::name(member.kind));
  out += ",\"visibility\":";
  write_word(out, code::name(member.visibility));
  out += ",\"abstract\":";
  write_bool(out, member.abstract_);
  out += ",\"change\":";
  write_word(out, name(member.change));
  out += '}';
}

void write(std::string& out, const code::inside::NodeCode& code) {
  out += "{\"word\":";
  write_string(out, code.word);
  out += ",\"abstract\":";
  write_bool(out, code.abstract_);
  out += ",\"visibility\":";
  write_word(out, code::name(code.visibility));
  out += ",\"file\":";
  write_string(out, code.file);
  out += ",\"line\":";
  write_number(out, code.line);
  out += ",\"members\":";
  // With the record type given, the members convert to a span on the call.
  write_list<code::inside::MemberView>(out, code.members);
  out += ",\"outside\":";
  write_bool(out, code.outside);
  out += '}';
}

// Two ways to say "nothing" meet here: `before` and `after` are there in any case and may be null,
// while the code fields are left out when unset.
void write(std::string& out, const ModuleView& module) {
  out += "{\"id\":";
  write_string(out, module.id);
  out += ",\"name\":";
  write_string(out, module.name);
  out += ",\"kind\":";
  write_word(out, name(module.kind));
  out += ",\"ecosystem\":";
  write_word(out, name(module.ecosystem));
  out += ",\"dir\":";
  write_string(out, module.dir);
  out += ",\"change\":";
  write_word(out, name(module.change));
  out += ",\"level\":";
  write_number(out, module.level);
  out += ",\"before\":";
  write_optional_metrics(out, module.before);
  out += ",\"after\":";
  write_optional_metrics(out, module.after);
  if (module.code) {
    out += ",\"code\":";
    write(out, *module.code);
  }
  if (module.code_of) {
    out += ",\"codeOf\":";
    write_string(out, *module.code_of);
  }
  if (module.code_of_id) {
    out += ",\"codeOfId\":";
    write_string(out, *module.code_of_id);
  }
  out += '}';
}

// The cycle and unstable marks are written even when false; the test mark, the place and the kind
// appear only when set.
void write(std::string& out, const EdgeView& edge) {
  out += "{\"from\":";
  write_string(out, edge.from);
  out += ",\"to\":";
  write_string(out, edge.to);
  out += ",\"change\":";
  write_word(out, name(edge.change));
  out += ",\"cycle\":";
  write_bool(out, edge.cycle);
  out += ",\"unstable\":";
  write_bool(out, edge.unstable);
  // Left out when not optional, as views written before the mark have it.
  if (edge.optional) out += ",\"optional\":true";
  if (edge.test) out += ",\"test\":true";
  if (edge.at) {
    out += ",\"at\":";
    write(out, *edge.at);
  }
  if (edge.kind) {
    out += ",\"kind\":";
    write_word(out, code::resolve::name(*edge.kind));
  }
  out += '}';
}

// The entry writers add no commas, so the ones between the parts are put here. The list of
// repositories is written even when it is empty.
void write(std::string& out, const View& view) {
  out += '{';
  write_modules_entry(out, "modules", view.modules);
  out += ',';
  write_edges_entry(out, "edges", view.edges);
  out += ',';
  write_findings_entry(out, "findings", view.findings);
  out += ',';
  write_summary_entry(out, "summary", view.summary);
  out += ",\"repositories\":";
  write_texts(out, view.repositories);
  out += '}';
}

std::string to_text(const View& view) {
  std::string out;
  write(out, view);
  return out;
}

// The key goes through the same escaping as other text, so a caller may pass one that is not
// plain.
void write_key(std::string& out, std::string_view key) {
  write_string(out, key);
  out += ':';
}

// Like the entry writers after it, this appends one key with its value and neither braces nor
// commas. A caller can thus build an object of its own from these pieces, but has to place the
// separators itself.
void write_modules_entry(std::string& out, std::string_view key, std::span<const ModuleView> modules) {
  write_key(out, key);
  write_list(out, modules);
}

void write_edges_entry(std::string& out, std::string_view key, std::span<const EdgeView> edges) {
  write_key(out, key);
  write_list(out, edges);
}

void write_findings_entry(std::string& out, std::string_view key, std::span<const Finding> findings) {
  write_key(out, key);
  write_list(out, findings);
}

void write_summary_entry(std::string& out, std::string_view key, const Summary& summary) {
  write_key(out, key);
  write(out, summary);
}

void write_counts_entry(std::string& out, std::string_view key, const Counts& counts) {
  write_key(out, key);
  write(out, counts);
}

// The key is written even without metrics, with null as its value.
void write_optional_metrics_entry(std::string& out, std::string_view key, const std::optional<Metrics>& metrics) {
  write_key(out, key);
  write_optional_metrics(out, metrics);
}

void write_kind_entry(std::string& out, std::string_view key, FindingKind kind) {
  write_key(out, key);
  write_word(out, name(kind));
}

void write_place_entry(std::string& out, std::string_view key, const Place& place) {
  write_key(out, key);
  write(out, place);
}

// Null stands for a missing place here, whereas write() for a finding or an edge leaves the key
// out.
void write_optional_place_entry(std::string& out, std::string_view key, const std::optional<Place>& place) {
  write_key(out, key);
  if (place)
    write(out, *place);
  else
    out += "null";
}

// The names come from the same tables as in the text form, so both forms spell an enum alike.
nlohmann::json to_value(Change change) { return std::string(name(change)); }
nlohmann::json to_value(Status status) { return std::string(name(status)); }
nlohmann::json to_value(FindingKind kind) { return std::string(name(kind)); }
nlohmann::json to_value(Kind kind) { return std::string(name(kind)); }

// The library's default object sorts its keys, so "line" comes before "path" when this is dumped,
// while write() puts the path first. Compare the two forms as values, not as text.
nlohmann::json to_value(const Place& place) {
  nlohmann::json value = nlohmann::json::object();
  value["path"] = place.path;
  if (place.line) value["line"] = *place.line;
  if (place.text) value["text"] = *place.text;
  return value;
}

nlohmann::json to_value(const Metrics& metrics) {
  // A braced list of pairs that start with a text becomes a JSON object, not an array.
  return {{"ca", metrics.ca}, {"ce", metrics.ce}, {"instability", metrics.instability}};
}

nlohmann::json to_value(const Finding& finding) {
  nlohmann::json value = nlohmann::json::object();
  value["kind"] = to_value(finding.kind);
  value["status"] = to_value(finding.status);
  value["modules"] = finding.modules;
  value["message"] = finding.message;
  // Left out when empty, as in write().
  if (!finding.nodes.empty()) value["nodes"] = finding.nodes;
  if (finding.at) value["at"] = to_value(*finding.at);
  if (finding.fix) value["fix"] = *finding.fix;
  return value;
}

nlohmann::json to_value(const Counts& counts) {
  return {{"modules", counts.modules}, {"edges", counts.edges}, {"cycles", counts.cycles}};
}

nlohmann::json to_value(const Summary& summary) {
  return {{"before", to_value(summary.before)},        {"after", to_value(summary.after)},
          {"modulesAdded", summary.modules_added},     {"modulesRemoved", summary.modules_removed},
          {"modulesChanged", summary.modules_changed}, {"edgesAdded", summary.edges_added},
          {"edgesRemoved", summary.edges_removed},     {"newFindings", summary.new_findings}};
}

}  // namespace view
}  // namespace qv_arch::graph
