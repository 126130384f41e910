/*
 * Turns the comparison of two ends of a project into the JSON answers of the architecture tool.
 * The entry point, change_report, either hands over to the paged list of all findings or builds a
 * full report. For that it makes an entry for each module that is not the same at both ends,
 * orders and pages them, then sorts the findings into those made or ended and those kept. Uses
 * between modules come from comparing the code edges of both ends. Findings, modules and ids are
 * held as pointers and string views into View, CodeView and Ends, so these must stay alive and
 * unmoved until the JSON is built.
 */
#include "qv_client_core/architecture/arch_tools_change.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace qv_client_core::architecture::tools {

namespace {

namespace view = qv_arch::graph::view;
using qv_arch::graph::Change;
using qv_arch::graph::Kind;
using qv_arch::graph::Place;
using qv_arch::graph::Status;

// Caps the label lines in one types_changed block. The added, changed and removed counts beside
// them go on past it.
constexpr std::size_t kLines = 12;
constexpr std::size_t kOtherFiles = 12;
constexpr std::size_t kUsePairs = 40;
// Shared by added and removed uses of one pair of modules, not a cap for each.
constexpr std::size_t kUseExamples = 3;
constexpr std::size_t kThereBefore = 30;
// This limit and the next are defaults: a caller's own limit argument replaces them, while the
// caps above are fixed.
constexpr std::uint64_t kModulesLimit = 30;
constexpr std::uint64_t kFindingsLimit = 60;

constexpr std::string_view kNoCodeNote =
    "none: the change is in its files that hold no code Quorvell reads (otherFilesChanged: build files, resources, "
    "others)";
// This text and the next stand in when a finding of that kind carries no fix of its own; see
// finding_entry.
constexpr std::string_view kCycleFix =
    "break the cycle at its weakest dependency: an interface one side owns, which the other implements; or move what "
    "they share into a module of its own below them";
constexpr std::string_view kUnstableFix =
    "depend on an interface the more stable module owns, which the less stable one implements; or move what both "
    "need into a module below them";
constexpr std::string_view kFindingsNote =
    "kind: cycle, cycle-through-code, unstable-dependency, concrete-dependency, reaches-inside, wider-than-used, "
    "separate-part, against-layers; offset and limit page it.";
constexpr std::string_view kChangeNote =
    "Modules are apps and libraries from the build files. Only what the change touches is here: a module's coupling "
    "before and after (ca: modules depending on it, ce: modules it depends on, instability ce / (ca + ce)), its "
    "abstractness (abstract types of all) where it moved, and what it does to its types. usesBetweenModules: the uses "
    "of one module's types by another's the change adds or removes, by pair (those of tests' code, a module's or a "
    "test module's, apart), whether the two were coupled before, whether the build files declare the one depends on "
    "the other, and whether the user is a test module. Dependencies (and edgesAdded) are what the build files "
    "declare: a new use of another module's types adds one only where the build files say so; a use without "
    "(declared: false) builds by what else brings the module in. betweenModules: the findings between modules "
    "(cycles, dependencies on a less stable module, against the layers) the change makes or ends or that are about a "
    "module it touches, and all of them counted by kind. Each finding has a weight by its kind (high, medium, low), "
    "the heaviest first. declared: whether the build files say the one depends on the other; a module whose code uses "
    "another without that builds only by what else brings it in. A module's abstractness: a, its abstract types of "
    "all, and d, its distance from the main sequence (a + instability = 1; near a 0 and instability 0 is the zone of "
    "pain). inTheCode: those the change makes or ends, and those there before counted, those of the modules it "
    "touches named; findings: \"all\" pages every finding, of one kind with kind. Next: architecture with "
    "module=<id> for the types the change touches in a module; architecture_map for any place as it is, what it "
    "holds and what it is coupled to; architecture_type for a type's bases, implementers, users and uses; "
    "architecture_find for where a name is.";

// Turns the words of weight() into sort keys, the heaviest lowest. A word other than high or
// medium lands on 2, so a new word in weight() needs a case here too.
int heaviness(FindingKind kind) {
  auto word = weight(kind);
  return word == "high" ? 0 : word == "medium" ? 1 : 2;
}

// Stable, so findings of one weight keep the order they were made in.
std::vector<const Finding*> heaviest_first(std::vector<const Finding*> findings) {
  std::ranges::stable_sort(findings, {}, [](const Finding* finding) { return heaviness(finding->kind); });
  return findings;
}

// An argument's count: a non-negative integer, else the fallback.
std::uint64_t count_argument(const Json& args, std::string_view key, std::uint64_t fallback) {
  // Negative numbers, fractions, strings and a missing key give the fallback, not an error: with a
  // fallback of 30, a limit of -1 or "5" becomes 30.
  if (!args.is_object()) return fallback;
  auto found = args.find(key);
  if (found == args.end()) return fallback;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // JSON built from signed C++ integers is stored as signed even when it is not negative, so this
  // second test is needed to accept it.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return fallback;
}

// The pointer leads into args and lives no longer than it does. An argument of another type counts
// as not given.
const std::string* string_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

std::string where(const Place& place) { return place.path + ":" + std::to_string(place.line.value_or(1)); }

// An id without a slash comes back whole; "a/b/C" gives "C".
std::string after_last_slash(std::string_view id) {
  auto slash = id.rfind('/');
  return std::string(slash == std::string_view::npos ? id : id.substr(slash + 1));
}

// Two decimals for display. Comparisons against thresholds are made on the value before rounding,
// as in sequence.
double rounded(double value) { return std::round(value * 100.0) / 100.0; }

// Null tells the reader that there are no metrics for that end, which differs from metrics of
// zero.
Json metrics_value(const std::optional<qv_arch::graph::Metrics>& metrics) {
  return metrics ? view::to_value(*metrics) : Json(nullptr);
}

const qv_arch::code::judge::ModuleCode* module_code(const CodeView& code, std::string_view id) {
  auto found = std::ranges::lower_bound(code.modules, id, std::less<>{},
                                        [](const auto& module) -> std::string_view { return module.id; });
  // lower_bound gives the first module not less than id, which may be another one, so equality has
  // to be checked as well.
  if (found != code.modules.end() && found->id == id) return &*found;
  // The judgement keeps them by id; a view built otherwise is still searched whole.
  auto any = std::ranges::find(code.modules, id, [](const auto& module) -> std::string_view { return module.id; });
  return any == code.modules.end() ? nullptr : &*any;
}

// A linear search, since no order of view.modules is relied on here. Null for an id the view
// doesn't hold; callers must check.
const ModuleView* module_view(const View& view, std::string_view id) {
  auto found = std::ranges::find(view.modules, id, [](const ModuleView& module) -> std::string_view { return module.id; });
  return found == view.modules.end() ? nullptr : &*found;
}

// The build files' say, those declared besides the drawn edges included.
bool declares(const Graph& graph, const std::string& from, const std::string& to) {
  qv_arch::graph::Edge edge{from, to};
  // The binary search needs graph.edges ascending in Edge's own order; in an unsorted list it
  // could miss an edge that is there.
  if (std::ranges::binary_search(graph.edges, edge)) return true;
  return graph.also_declared.contains(std::pair(from, to));
}

// A count out of a report block. A null block, a missing key or a value that is no count gives 0,
// so callers can add up blocks that may be absent.
std::uint64_t whole(const Json& block, std::string_view key) {
  if (!block.is_object()) return 0;
  auto found = block.find(key);
  if (found == block.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return 0;
}

// Gives a copy, or null where the entry lacks the key; whole() reads that null as 0.
Json block_of(const Json& entry, std::string_view key) {
  auto found = entry.find(key);
  return found == entry.end() ? Json() : *found;
}

// Works on the blocks types_changed makes. Its lines are no guide to whether anything changed, so
// the three counts are asked.
bool shows_changes(const Json& block) {
  return whole(block, "added") != 0 || whole(block, "removed") != 0 || whole(block, "changed") != 0;
}

bool names_any(const Finding& finding, const Texts& modules) {
  return std::ranges::any_of(finding.modules, [&](const std::string& id) { return modules.contains(id); });
}

// The map gives the kinds a fixed order while counting. A kind without findings has no key in the
// answer, not a zero.
Json by_kind(const std::vector<const Finding*>& findings) {
  std::map<FindingKind, std::uint64_t> counted;
  for (const Finding* finding : findings) ++counted[finding->kind];
  Json counts = Json::object();
  for (const auto& [kind, count] : counted) counts[std::string(qv_arch::graph::name(kind))] = count;
  return counts;
}

Json summary_of(const View& view, const CodeView& code) {
  Json summary = view::to_value(view.summary);
  // Replaces the figure from the view, which covers the findings between modules, with the sum of
  // both sources: 2 there and 3 in the code give 5.
  summary["newFindings"] = view.summary.new_findings + code.new_findings;
  return summary;
}

// Every code edge from a module's node to another module's or to none, by
// (source id, target id), in order and each once, with the modules of both
// ends. The ids are the graph's own.
struct TypeUse {
  // The views borrow from the CodeGraph the uses were read from, so a list of uses must not
  // outlive its graph.
  std::string_view source;
  std::string_view target;
  std::string_view from;
  std::optional<std::string_view> to;

  auto ids() const { return std::pair(source, target); }
};
using TypeUses = std::vector<TypeUse>;

TypeUses type_uses(const CodeGraph& code) {
  TypeUses uses;
  // The edges come by their source, so its module is looked up once for all of its edges.
  std::optional<std::string_view> last;
  std::optional<std::string_view> from;
  // Grouping by source saves lookups but isn't needed for the result: edges in another order would
  // have their module looked up again at each change of source.
  for (const auto& edge : code.edges) {
    if (last != edge.from) {
      last = edge.from;
      from = code.module_of(edge.from);
    }
    // A source in no module has no user to report, so its edges are dropped.
    if (!from) continue;
    auto to = code.module_of(edge.to);
    // Uses within one module are left out. A target in no module is kept with an empty `to`, which
    // later steps must test before reading it.
    if (!to || *to != *from) uses.push_back({edge.from, edge.to, *from, to});
  }
  // unique drops only neighbours that are equal, so the list has to be in order first. The check
  // spares the sort when the edges already come that way.
  if (!std::ranges::is_sorted(uses, {}, &TypeUse::ids)) std::ranges::stable_sort(uses, {}, &TypeUse::ids);
  uses.erase(std::ranges::unique(uses, {}, &TypeUse::ids).begin(), uses.end());
  return uses;
}

// The (from, to) modules of the uses between two modules.
std::set<std::pair<std::string_view, std::string_view>> module_pairs(const TypeUses& uses) {
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  for (const auto& use : uses) {
    // Leaves out uses whose target has no module, and those where either module id is empty.
    if (use.to && !use.from.empty() && !use.to->empty()) pairs.emplace(use.from, *use.to);
  }
  return pairs;
}

// An id may name a type or a file, so both are tried, the type first. An unknown id counts as code
// that is not a test's.
bool test_code(const CodeGraph& code, std::string_view id) {
  if (const auto* node = code.node(id)) return node->test;
  if (const auto* file = code.file(id)) return file->test;
  return false;
}

std::string short_name(const CodeGraph& code, std::string_view id) {
  if (const auto* node = code.node(id)) return node->name;
  return after_last_slash(id);
}

struct PairUses {
  // What the change does to the uses from one module to another. Uses by test code are counted
  // apart and give no examples, so a pair can have entries with no example at all.
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t tests_added = 0;
  std::uint64_t tests_removed = 0;
  std::vector<Json> examples;
};

// Compares the ordered uses of both ends in two walks: uses found only after are added, those
// found only before are removed. They match on source and target id alone. If before has (A, B)
// and after has (A, B) and (A, C), the one added use is (A, C).
Json uses_between_modules(const View& view, const Ends& ends) {
  auto before = type_uses(ends.before_code);
  auto after = type_uses(ends.after_code);
  std::map<std::pair<std::string, std::string>, PairUses> pairs;
  auto visit = [&](const CodeGraph& code, const TypeUses& uses, const TypeUses& other, bool added) {
    // Both in order: one walk of the other end's uses finds those it has too.
    auto there = other.begin();
    for (const auto& [source, target, from, to] : uses) {
      // The cursor `there` moves forward only, which works because both lists are ascending by
      // these same ids. Changing the order in type_uses without changing this comparison would
      // report shared uses as added and removed.
      const auto ids = std::pair(source, target);
      while (there != other.end() && there->ids() < ids) ++there;
      if (there != other.end() && there->ids() == ids) continue;
      if (!to) continue;
      // The pair is made before the test check, so two modules joined by nothing but changed test
      // uses still get an entry, with added and removed at 0 and the counts under byTests.
      auto& pair = pairs[{std::string(from), std::string(*to)}];
      bool tests = test_code(code, source);
      (tests ? (added ? pair.tests_added : pair.tests_removed) : (added ? pair.added : pair.removed)) += 1;
      if (tests || pair.examples.size() >= kUseExamples) continue;
      Json at = nullptr;
      // Several edges can join the same two ids, and type_uses kept one of them; the first edge
      // that matches supplies the place.
      for (const auto& edge : code.edges_from(source)) {
        if (edge.to != target) continue;
        at = where(edge.place);
        break;
      }
      pair.examples.push_back({{"from", short_name(code, source)},
                               {"to", short_name(code, target)},
                               {"change", added ? "added" : "removed"},
                               {"at", at}});
    }
  };
  // Added uses are visited first and so take the example slots first: with two added and four
  // removed, the examples are both added ones and one removed.
  visit(ends.after_code, after, before, true);
  visit(ends.before_code, before, after, false);
  // Taken from all uses before the change, those of test code included, so usedBefore can be true
  // where just tests used the other module.
  const auto used_before = module_pairs(before);
  std::vector<std::pair<std::uint64_t, Json>> entries;
  for (auto& [modules, uses] : pairs) {
    const auto& [from, to] = modules;
    const auto* user = module_view(view, from);
    const bool used = used_before.contains(std::pair<std::string_view, std::string_view>(from, to));
    // The sort key leaves out test uses, so pairs changed by tests alone come last however many
    // uses they have.
    entries.emplace_back(
        uses.added + uses.removed,
        Json{{"from", module_name(view, from)},
             {"to", module_name(view, to)},
             {"added", uses.added},
             {"removed", uses.removed},
             {"byTests", {{"added", uses.tests_added}, {"removed", uses.tests_removed}}},
             {"usedBefore", used},
             {"declared", declares(ends.after, from, to)},
             {"test", user != nullptr && (user->kind == Kind::test || user->kind == Kind::example)},
             {"first", Json(std::move(uses.examples))}});
  }
  // Stable, so pairs with equal counts stay in the map's order by module ids and the same input
  // gives the same report.
  std::ranges::stable_sort(entries, std::greater<>{}, [](const auto& entry) { return entry.first; });
  Json list = Json::array();
  for (auto& entry : entries) list.push_back(std::move(entry.second));
  return listed(std::move(list), kUsePairs);
}

Json dependencies(const View& view) {
  Json list = Json::array();
  for (const auto& edge : view.edges) {
    // Edges the change leaves alone are skipped; the report shows what was altered, not the whole
    // graph.
    if (edge.change == Change::same) continue;
    list.push_back({{"from", module_name(view, edge.from)},
                    {"to", module_name(view, edge.to)},
                    {"change", view::to_value(edge.change)},
                    {"cycle", edge.cycle},
                    {"unstable", edge.unstable},
                    {"at", edge.at ? view::to_value(*edge.at) : Json(nullptr)}});
  }
  return list;
}

Json entries_of(const std::vector<const Finding*>& findings, const View& view, const Ends& ends) {
  Json list = Json::array();
  for (const Finding* finding : findings) list.push_back(finding_entry(*finding, view, ends));
  return list;
}

// The findings' entries as `listed` cuts them, only those shown made: a large
// project holds thousands of findings.
Json listed_entries(const std::vector<const Finding*>& findings, const View& view, const Ends& ends, std::size_t limit,
                    const std::function<void(const Finding&, Json&)>& more = {}) {
  // With a limit of 30, 30 findings give a plain array, while 45 give an object with the first 30
  // entries and a total of 45. Readers must handle both shapes.
  Json first = Json::array();
  for (std::size_t at = 0; at < findings.size() && at < limit; ++at) {
    Json entry = finding_entry(*findings[at], view, ends);
    // The hook runs on each entry shown, after it is built, so a caller can add keys of its own.
    // An empty function means no hook.
    if (more) more(*findings[at], entry);
    first.push_back(std::move(entry));
  }
  if (findings.size() <= limit) return first;
  return {{"first", std::move(first)}, {"total", findings.size()}};
}

// Joins the findings between modules with those in the code, then orders, filters and pages them.
// Filtering comes before paging, so total counts what is left after the filters and offset refers
// to that list.
Json findings_form(const View& view, const CodeView& code, const Ends& ends, const Json& args) {
  std::vector<const Finding*> all;
  for (const auto& finding : view.findings) all.push_back(&finding);
  for (const auto& finding : code.findings) all.push_back(&finding);
  all = heaviest_first(std::move(all));
  if (const auto* kind = string_argument(args, "kind")) {
    // The kind is matched exactly against the names of the kinds, so an unknown one leaves an
    // empty page with a total of 0, not an error.
    std::erase_if(all, [&](const Finding* finding) { return qv_arch::graph::name(finding->kind) != *kind; });
  }
  if (const auto* at = string_argument(args, "at")) {
    // Outer slashes are stripped so that "/libs/a/" and "libs/a" mean the same place.
    std::string_view place = *at;
    while (place.starts_with('/')) place.remove_prefix(1);
    while (place.ends_with('/')) place.remove_suffix(1);
    std::optional<std::string> id;
    // A place may be a module's name as well as a folder. When no module answers to it, the error
    // is dropped and the folder comparison below decides alone.
    if (auto module = module_named(view, place)) id = (*module)->id;
    // The slash at the end keeps the match to whole folder names: "libs/a" takes in "libs/a/b" but
    // not "libs/ab".
    std::string under = std::string(place) + "/";
    auto in_place = [&](const std::string& module_id) {
      if (id && module_id == *id) return true;
      for (const auto& module : view.modules) {
        if (module.id == module_id && (module.dir == place || module.dir.starts_with(under))) return true;
      }
      return false;
    };
    // One module in the place is enough to keep a finding. A finding that names no modules is
    // dropped once a place is given.
    std::erase_if(all, [&](const Finding* finding) { return !std::ranges::any_of(finding->modules, in_place); });
  }
  auto offset = count_argument(args, "offset", 0);
  auto limit = count_argument(args, "limit", kFindingsLimit);
  Json shown = Json::array();
  // Stops on the size of the page and not on offset + limit, a sum that could overflow with large
  // arguments. An offset past the end gives an empty page.
  for (std::size_t at = offset; at < all.size() && shown.size() < limit; ++at) {
    shown.push_back(finding_entry(*all[at], view, ends));
  }
  return {{"summary", summary_of(view, code)},
          {"findings", {{"total", all.size()}, {"offset", offset}, {"page", std::move(shown)}}},
          {"note", kFindingsNote}};
}

}  // namespace

std::string_view weight(FindingKind kind) {
  // Without a default label, a compiler's switch warning can point out a kind that was added to
  // the enum and not weighed here. Kinds that break out of the switch are medium.
  switch (kind) {
    case FindingKind::cycle:
    case FindingKind::against_layers:
    case FindingKind::cycle_through_code:
      return "high";
    case FindingKind::wider_than_used:
      return "low";
    case FindingKind::unstable_dependency:
    case FindingKind::concrete_dependency:
    case FindingKind::reaches_inside:
    case FindingKind::separate_part:
    case FindingKind::unused_dependency:
    case FindingKind::changes_together:
    case FindingKind::ambiguous_name:
    case FindingKind::read_in_part:
      break;
  }
  return "medium";
}

// The single form in which a finding is shown, used by the full report and by the paged list.
// Missing details become null, so each entry has the same keys.
Json finding_entry(const Finding& finding, const View& view, const Ends& ends) {
  Json modules = Json::array();
  for (const auto& id : finding.modules) modules.push_back(module_name(view, id));
  Json types = Json::array();
  for (const auto& id : finding.nodes) {
    // The end after the change is asked first for the current name. An ended finding may name a
    // type that exists only before, hence the second lookup; an id found at neither end is shown
    // as it is.
    const auto* node = ends.after_code.node(id);
    if (node == nullptr) node = ends.before_code.node(id);
    types.push_back(node != nullptr ? node->qualified : id);
  }
  Json at = nullptr;
  if (finding.at) {
    at = where(*finding.at);
  } else if (finding.modules.size() == 2) {
    for (const auto& edge : view.edges) {
      if (edge.from == finding.modules[0] && edge.to == finding.modules[1] && edge.at) {
        at = where(*edge.at);
        break;
      }
    }
  }
  Json fix = nullptr;
  // The finding's own fix comes before the general text of its kind. Other kinds without one get
  // null.
  if (finding.fix) {
    fix = *finding.fix;
  } else if (finding.kind == FindingKind::cycle) {
    fix = kCycleFix;
  } else if (finding.kind == FindingKind::unstable_dependency) {
    fix = kUnstableFix;
  }
  return {{"kind", view::to_value(finding.kind)},
          {"weight", weight(finding.kind)},
          {"status", view::to_value(finding.status)},
          {"message", finding.message},
          {"modules", std::move(modules)},
          {"types", std::move(types)},
          {"at", std::move(at)},
          {"fix", std::move(fix)}};
}

// Collects one module's code at one end as tables from id to digest and label, the form
// types_changed compares. A module absent at that end gives empty tables, so all its code at the
// other end counts as added or removed.
ModuleTables tables_of(const CodeGraph& code, std::string_view module) {
  ModuleTables tables;
  for (const auto& node : code.types) {
    if (node.module == module) (node.test ? tables.tests : tables.own).emplace(node.id, std::pair(node.digest, node.qualified));
  }
  for (const auto& file : code.files) {
    // Code outside types is tracked for files that are not tests; test files are left out here,
    // while test types have a table of their own.
    if (file.module == module && !file.test) tables.outside.emplace(file.id, std::pair(file.digest, after_last_slash(file.path)));
  }
  return tables;
}

// Compares two tables by id: an id in both with different digests is changed. A label that differs
// under the same digest is not reported.
Json types_changed(const TypeTable& old_table, const TypeTable& new_table) {
  std::uint64_t added = 0;
  std::uint64_t changed = 0;
  std::uint64_t removed = 0;
  Json lines = Json::array();
  auto line = [&](const std::string& label, std::string_view what) {
    // The cap is on lines alone. New and changed entries are listed first, in the table's order,
    // so 10 added, 5 changed and 2 removed fill all 12 lines without a removed one, while the
    // counts still say 10, 5 and 2.
    if (lines.size() < kLines) lines.push_back(label + " (" + std::string(what) + ")");
  };
  for (const auto& [id, entry] : new_table) {
    auto old = old_table.find(id);
    if (old == old_table.end()) {
      ++added;
      line(entry.second, "added");
    } else if (old->second.first != entry.first) {
      ++changed;
      line(entry.second, "changed");
    }
  }
  for (const auto& [id, entry] : old_table) {
    if (new_table.contains(id)) continue;
    ++removed;
    line(entry.second, "removed");
  }
  return {{"added", added}, {"changed", changed}, {"first", std::move(lines)}, {"removed", removed}};
}

void code_changed(const Ends& ends, std::string_view module, Json& entry) {
  const auto before = tables_of(ends.before_code, module);
  const auto after = tables_of(ends.after_code, module);
  auto own = types_changed(before.own, after.own);
  auto outside = types_changed(before.outside, after.outside);
  auto tests = types_changed(before.tests, after.tests);
  bool own_changes = shows_changes(own);
  bool outside_changes = shows_changes(outside);
  bool test_changes = shows_changes(tests);
  // Explains a module marked as changed whose three tables all agree. It must be set before `own`
  // is moved into the entry.
  if (!own_changes && !outside_changes && !test_changes) own["note"] = kNoCodeNote;
  // The types block is present even when its counts are zero; the other two appear just when they
  // show changes. most_changed_first relies on this, as it takes the presence of testTypes for
  // changed tests.
  entry["types"] = std::move(own);
  if (outside_changes) entry["codeOutsideTypes"] = std::move(outside);
  if (test_changes) {
    entry["testTypes"] = std::move(tests);
    if (!own_changes && !outside_changes) entry["onlyTestsChanged"] = true;
  }
}

std::optional<Json> other_files_changed(const Ends& ends, std::string_view module, const Texts& code_paths) {
  Json kept = Json::array();
  for (const auto& path : ends.paths) {
    if (code_paths.contains(path)) continue;
    const auto* before = ends.before.module_of(path);
    const auto* after = ends.after.module_of(path);
    // The module is looked up at both ends, so a deleted file is found through the graph before,
    // and a file whose module changed is listed under both modules.
    if ((before != nullptr && before->id == module) || (after != nullptr && after->id == module)) kept.push_back(path);
  }
  // No value rather than an empty list, so that module_entry leaves the key out.
  if (kept.empty()) return std::nullopt;
  return listed(std::move(kept), kOtherFiles);
}

Json sequence(std::uint64_t abstracts, std::uint64_t types, std::optional<double> instability) {
  // Without types the share of abstract ones would divide by zero, so the measures are null.
  if (types == 0) return {{"a", nullptr}, {"abstract", 0}, {"d", nullptr}, {"nonEnumTypes", 0}, {"zone", nullptr}};
  double a = static_cast<double>(abstracts) / static_cast<double>(types);
  Json answer = {{"a", rounded(a)}, {"abstract", abstracts}, {"d", nullptr}, {"nonEnumTypes", types}, {"zone", nullptr}};
  // With 1 abstract type of 4 and instability 0.2, the sum is 0.45 and the distance 0.55: past 0.5
  // and below 1, so the zone is pain. 0.9 and 0.8 give 1.7 and a distance of 0.7, which is
  // uselessness. A distance of exactly 0.5 has no zone. Without instability both stay null.
  if (instability) {
    double s = a + *instability;
    double distance = std::abs(s - 1.0);
    answer["d"] = rounded(distance);
    if (distance > 0.5) answer["zone"] = s < 1.0 ? "pain" : "uselessness";
  }
  return answer;
}

// The paths the change touches that hold code at either end.
Texts code_paths(const Ends& ends) {
  const std::set<std::string_view> touched(ends.paths.begin(), ends.paths.end());
  Texts paths;
  // Both ends are read so that a file the change deletes or creates still counts as code and
  // doesn't show up under otherFilesChanged.
  for (const CodeGraph* code : {&ends.before_code, &ends.after_code}) {
    for (const auto& file : code->files) {
      if (touched.contains(file.path)) paths.insert(file.path);
    }
    for (const auto& node : code->types) {
      if (touched.contains(node.file)) paths.insert(node.file);
    }
  }
  return paths;
}

// Into `touched`, the file of each node added, removed or changed between
// the two lists, both ascending by id.
template <class Node, class FileOf>
void nodes_changed(const std::vector<Node>& before, const std::vector<Node>& after, FileOf file_of, Texts& touched) {
  // A merge walk: at each step the smaller id stands alone and was removed or added, and equal ids
  // are compared by digest. Lists out of order would make shared nodes look removed and added.
  auto old = before.begin();
  auto now = after.begin();
  while (old != before.end() || now != after.end()) {
    // The end checks come before the ids are read, so neither iterator is dereferenced at its end.
    // The branch below relies on this one having ruled out an exhausted `now`.
    if (now == after.end() || (old != before.end() && old->id < now->id)) {
      touched.emplace(file_of(*old++));
    } else if (old == before.end() || now->id < old->id) {
      touched.emplace(file_of(*now++));
    } else {
      // A node whose digest is the same adds no file, even if it now lies in another one. A
      // changed node gives its file after the change.
      if (old->digest != now->digest) touched.emplace(file_of(*now));
      ++old;
      ++now;
    }
  }
}

Texts changed_files(const Ends& ends) {
  // Types and code outside types go into one set, so a file touched by both is held once. Unlike
  // code_paths, this goes by digests and not by the paths the change lists.
  Texts touched;
  nodes_changed(ends.before_code.types, ends.after_code.types, [](const auto& node) { return node.file; }, touched);
  nodes_changed(ends.before_code.files, ends.after_code.files, [](const auto& file) { return file.path; }, touched);
  return touched;
}

Json module_entry(const ModuleView& module, const CodeView& code, const Ends& ends, const Texts& code_paths) {
  // Moved means that metrics exist at one end alone, or at both with different ca or ce. With none
  // at either end there is nothing that could move.
  bool coupling_moved = !(!module.before && !module.after) &&
                        !(module.before && module.after && module.before->ca == module.after->ca &&
                          module.before->ce == module.after->ce);
  Json entry = {{"name", module.name},
                {"id", module.id},
                {"kind", view::to_value(module.kind)},
                {"dir", module.dir},
                {"change", view::to_value(module.change)},
                {"coupling",
                 {{"before", metrics_value(module.before)},
                  {"after", metrics_value(module.after)},
                  {"moved", coupling_moved}}}};
  // A module the code view doesn't hold gets no abstractness key at all.
  if (const auto* held = module_code(code, module.id)) {
    auto side = [](const std::optional<qv_arch::code::judge::Abstractness>& abstractness,
                   const std::optional<qv_arch::graph::Metrics>& metrics) -> Json {
      if (!abstractness) return nullptr;
      std::optional<double> instability;
      // The instability comes from the coupling of the same end; without it, sequence still gives
      // the share of abstract types but no distance or zone.
      if (metrics) instability = metrics->instability;
      return sequence(abstractness->abstracts, abstractness->types, instability);
    };
    bool moved = !(!held->before && !held->after) && !(held->before && held->after && *held->before == *held->after);
    entry["abstractness"] = {
        {"before", side(held->before, module.before)}, {"after", side(held->after, module.after)}, {"moved", moved}};
  }
  if (auto others = other_files_changed(ends, module.id, code_paths)) entry["otherFilesChanged"] = std::move(*others);
  // Types are compared for modules marked changed. Others get no types block, so
  // most_changed_first counts 0 for them.
  if (module.change == Change::changed) code_changed(ends, module.id, entry);
  return entry;
}

// A sort key compared from left to right: number of changes in code that is not tests, then
// whether coupling moved, then whether test types changed. With 3 types added and 1 changed file
// outside types the count is 4; changed test types don't raise it.
std::tuple<std::uint64_t, bool, bool> most_changed_first(const Json& entry) {
  std::uint64_t n = 0;
  for (std::string_view key : {"types", "codeOutsideTypes"}) {
    auto block = block_of(entry, key);
    n += whole(block, "added") + whole(block, "removed") + whole(block, "changed");
  }
  auto coupling = block_of(entry, "coupling");
  bool moved = false;
  if (coupling.is_object()) {
    auto found = coupling.find("moved");
    moved = found != coupling.end() && found->is_boolean() && found->get<bool>();
  }
  bool tests = block_of(entry, "testTypes").is_object();
  return {n, moved, tests};
}

Json change_report(const View& view, const CodeView& code, const Ends& ends, const Json& args) {
  // Any other value of findings is ignored and gives the full report.
  if (const auto* form = string_argument(args, "findings"); form != nullptr && *form == "all") {
    return findings_form(view, code, ends, args);
  }
  Texts touched;
  std::vector<const ModuleView*> modules;
  for (const auto& module : view.modules) {
    if (module.change == Change::same) continue;
    // The same set of ids decides further down which kept findings are shown as being about a
    // touched module.
    touched.insert(module.id);
    modules.push_back(&module);
  }
  auto paths = code_paths(ends);
  std::vector<Json> entries;
  // All entries are built before paging, since the sort key is read from the finished entries.
  for (const ModuleView* module : modules) entries.push_back(module_entry(*module, code, ends, paths));
  std::ranges::stable_sort(entries, std::greater<>{}, [](const Json& entry) { return most_changed_first(entry); });
  Json listed_modules = Json::array();
  for (auto& entry : entries) listed_modules.push_back(std::move(entry));
  // Paging comes after the sort, so the first page holds the modules with the most changes.
  page(listed_modules, count_argument(args, "offset", 0), count_argument(args, "limit", kModulesLimit));

  std::vector<const Finding*> made, kept_touched, all_between;
  for (const auto& finding : view.findings) {
    all_between.push_back(&finding);
    // Every finding between modules goes into the count by kind, but a kept one is listed just
    // when it names a touched module.
    if (finding.status != Status::kept) {
      made.push_back(&finding);
    } else if (names_any(finding, touched)) {
      kept_touched.push_back(&finding);
    }
  }
  Json between = {{"madeOrEnded", entries_of(heaviest_first(made), view, ends)},
                  {"thereBeforeOfTheModulesTouched", listed_entries(heaviest_first(kept_touched), view, ends, kThereBefore)},
                  {"allByKind", by_kind(all_between)}};

  auto changed = changed_files(ends);
  std::vector<const Finding*> code_made, code_kept, of_touched;
  // A finding without a place is not counted as inside changed code.
  auto inside = [&](const Finding& finding) { return finding.at && changed.contains(finding.at->path); };
  std::uint64_t in_changed_code = 0;
  for (const auto& finding : code.findings) {
    if (finding.status != Status::kept) {
      code_made.push_back(&finding);
      continue;
    }
    // The total of kept findings covers the whole project; the two steps after it narrow the list
    // to the touched modules.
    code_kept.push_back(&finding);
    if (!names_any(finding, touched)) continue;
    of_touched.push_back(&finding);
    // Counted over all kept findings of the touched modules, so the number can exceed the marked
    // entries in the list, which is cut at kThereBefore.
    if (inside(finding)) ++in_changed_code;
  }
  Json in_the_code = {{"madeOrEnded", entries_of(heaviest_first(code_made), view, ends)},
                      {"thereBefore",
                       {{"count", code_kept.size()},
                        {"byKind", by_kind(code_kept)},
                        {"ofTheModulesTouched",
                         listed_entries(of_touched, view, ends, kThereBefore,
                                        [&](const Finding& finding, Json& entry) {
                                          entry["inChangedCode"] = inside(finding);
                                        })},
                        {"inCodeTheChangeTouches", in_changed_code}}}};

  return {{"summary", summary_of(view, code)},
          {"modules", std::move(listed_modules)},
          {"usesBetweenModules", uses_between_modules(view, ends)},
          {"dependencies", dependencies(view)},
          {"betweenModules", std::move(between)},
          {"inTheCode", std::move(in_the_code)},
          {"note", kChangeNote}};
}

}  // namespace qv_client_core::architecture::tools
