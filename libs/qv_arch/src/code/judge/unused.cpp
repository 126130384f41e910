/*
 * Finds dependencies that build files declare while the code read shows no use of them, and words
 * the change between two states as findings. unused_at fills lookup tables from the code graph
 * once, then puts every declared edge through a row of tests, and an edge stays in the result only
 * if no test excuses it. The result maps a module pair to another declared dependency through
 * which the target is reached anyway, if there is one. unused_findings compares two such results
 * and has unused_dependencies word each pair as new, kept or resolved.
 */
#include "qv_arch/code/judge/unused.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "code/judge/lower.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/graph/path.hpp"

namespace qv_arch::code::judge {

namespace {

// Lower case in Unicode's sense, with every "-" as "_", so that my-charts and
// my_charts name one crate.
std::string normal(std::string_view text) {
  std::string result = lower(text);
  std::ranges::replace(result, '-', '_');
  return result;
}

// The longest runs of letters, digits, "_" and "-".
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  // Decoding first lets letters outside ASCII be classed by code point; char32At and moveIndex32
  // keep a surrogate pair together.
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString word;
  auto flush = [&] {
    // Separators side by side or at either end give no empty words: "my-charts::Line" yields
    // "my-charts" and "Line".
    if (word.isEmpty()) return;
    std::string piece;
    word.toUTF8String(piece);
    result.push_back(std::move(piece));
    word.remove();
  };
  for (std::int32_t at = 0; at < unicode.length();) {
    UChar32 c = unicode.char32At(at);
    if (u_isalpha(c) || u_isdigit(c) || c == '_' || c == '-') {
      word.append(c);
    } else {
      flush();
    }
    at = unicode.moveIndex32(at, 1);
  }
  // A run that reaches the end of the text has no separator after it to flush it.
  flush();
  return result;
}

// Only edges that start at an app or a library are judged; unused_at skips modules of other kinds.
bool ships(const graph::Module& module) {
  return module.kind == graph::Kind::app || module.kind == graph::Kind::library;
}

std::string fix_text(std::string_view a, std::string_view b) {
  return "drop " + std::string(b) + " from what " + std::string(a) + "'s build file declares, unless " +
         std::string(a) +
         " needs it where its code does not say: plugin metadata, data files, a lookup by name at run time";
}

}  // namespace

// Tells whether an import the reader could not resolve may mean this dependency. Both sides are
// normalized first, so "my_charts::Line" matches "my-charts": the prefix fits and ":" follows it.
// "my_charts2" does not match, as "2" is no separator.
bool names_unresolved(std::string_view import, std::string_view dependency_name, std::string_view dependency_dir) {
  const std::string u = normal(import);
  const std::string s = normal(dependency_name);
  if (u == s) return true;
  if (u.size() > s.size() && u.starts_with(s) && (u[s.size()] == ':' || u[s.size()] == '.' || u[s.size()] == '/'))
    return true;
  // The dependency's folder may carry another name than the module, so a whole word equal to
  // either one counts. "@scope/my-charts" matches by its second word.
  const std::string folder = normal(path::file_name(dependency_dir));
  for (const auto& word : words(import)) {
    const std::string w = normal(word);
    if (w == s || w == folder) return true;
  }
  return false;
}

// Gives the modules whose files are reached by following imports from the module's own files, at
// any depth. Only files in languages marked with includes take part. The module's own files are
// all marked visited before the walk, so the result never holds the module itself.
graph::Texts headers_reached(const CodeGraph& code, const Adjacency& imports, std::string_view module) {
  graph::Texts result;
  graph::Texts visited;
  std::vector<std::string> stack;
  for (const auto& [path, owner] : code.modules) {
    if (owner != module) continue;
    auto language = code_index(path);
    if (!language || !CODE_LANGUAGES[*language].includes) continue;
    visited.insert(path);
    stack.push_back(path);
  }
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    for (const auto& next : listed(imports, at)) {
      // A source file included as a header is read as part of the file that
      // includes it, so what it includes is reached too.
      const auto language = code_index(next);
      // The insertion into visited comes last, so only files that can be followed are marked, and
      // it ends the walk where files include each other in a ring.
      if (!language || !CODE_LANGUAGES[*language].includes || !visited.insert(next).second) continue;
      // A file that belongs to no module adds nothing to the result but is still walked through.
      if (auto owner = code.modules.find(next); owner != code.modules.end()) result.insert(owner->second);
      stack.push_back(next);
    }
  }
  return result;
}

Unused unused_at(const Graph& graph, const CodeGraph& code) {
  graph::TextPairs used;
  for (const auto& edge : code.edges) {
    auto from = code.module_of(edge.from);
    auto to = code.module_of(edge.to);
    if (from && to) used.emplace(std::string(*from), std::string(*to));
  }
  for (const auto& [a, b] : code.file_edges) {
    auto from = code.modules.find(a);
    auto to = code.modules.find(b);
    if (from != code.modules.end() && to != code.modules.end()) used.emplace(from->second, to->second);
  }
  // A module's code counts only where a reader read the names it uses.
  graph::Texts with_code;
  for (const auto& [path, module] : code.modules) {
    if (code_index(path)) with_code.insert(module);
  }
  graph::Texts with_types;
  for (const auto& type : code.types) {
    if (!type.test) with_types.insert(type.module);
  }
  // Dependencies not meant for code are left out here, so neither the reach nor the search for
  // another way in passes through them.
  Adjacency declared;
  for (const auto& edge : graph.edges) {
    if (!graph.not_for_code.contains(std::pair(edge.from, edge.to))) declared[edge.from].push_back(edge.to);
  }
  Adjacency imports;
  for (const auto& [a, b] : code.file_edges) imports[a].push_back(b);
  // One reach for every module, never a set of what each module reaches:
  // in a ring of modules that would be every pair of them.
  const auto reaching = reach_of(declared);
  graph::TextMap<graph::Texts> headers;
  // The qualified names of every module's types, test code's too.
  graph::TextMap<std::vector<const std::string*>> type_names;
  for (const auto& type : code.types) type_names[type.module].push_back(&type.qualified);

  Unused result;
  for (const auto& edge : graph.edges) {
    const auto* from = graph.module(edge.from);
    const auto* to = graph.module(edge.to);
    // An edge is judged only where both ends are known modules with code that was read; otherwise
    // a missing use would prove nothing.
    if (!from || !to || !ships(*from) || from->ecosystem == graph::Ecosystem::folders ||
        to->ecosystem == graph::Ecosystem::folders || !with_code.contains(edge.from) || !with_code.contains(edge.to))
      continue;
    const auto pair = std::pair(edge.from, edge.to);
    if (graph.also_declared.contains(pair) || graph.not_for_code.contains(pair) || graph.never_unused.contains(edge.to))
      continue;
    // A module with no types outside its tests may serve just to hand dependencies on, so those it
    // declares for its dependents are not reported.
    if (!with_types.contains(edge.from) && graph.for_dependents.contains(pair)) continue;

    if (used.contains(pair)) continue;
    if (auto imports_of = code.unresolved.find(edge.from);
        imports_of != code.unresolved.end() && std::ranges::any_of(imports_of->second, [&](const std::string& import) {
          return names_unresolved(import, to->name, to->dir);
        }))
      continue;
    // Files other than code can name a type by its qualified name; one such name from the target
    // module is enough to count as use.
    if (auto named = graph.named_in_files.find(edge.from); named != graph.named_in_files.end()) {
      auto names = type_names.find(edge.to);
      if (names != type_names.end() && std::ranges::any_of(names->second, [&](const std::string* qualified) {
            return named->second.contains(*qualified);
          }))
        continue;
    }
    bool needed_beside = false;
    // The binary search and the loop's end test need graph.edges sorted by from. The edge is
    // excused when another dependency of the same module needs this target outside code.
    for (auto other = std::ranges::lower_bound(graph.edges, edge.from, {}, &graph::Edge::from);
         other != graph.edges.end() && other->from == edge.from; ++other) {
      if (other->to != edge.to && graph.not_for_code.contains(std::pair(other->to, edge.to))) needed_beside = true;
    }
    if (needed_beside) continue;
    // What the code uses that only this dependency brings in.
    const auto brought_beside = [&](const std::string& module) {
      return std::ranges::any_of(listed(declared, edge.from), [&](const std::string& x) {
        return x != edge.to && (x == module || reaching.through(x, module));
      });
    };
    // Say a declares b, b leads to c, and a's code uses c. Then b is needed, unless a also
    // declares c or another of its dependencies that leads there.
    bool brings = false;
    // An empty second name sorts before the others, so the walk starts at this module's first
    // pair.
    for (auto at = used.lower_bound(std::pair(edge.from, std::string())); at != used.end() && at->first == edge.from;
         ++at) {
      if (reaching.through(edge.to, at->second) && !brought_beside(at->second)) {
        brings = true;
        break;
      }
    }
    if (brings) continue;
    // Following includes is the costly test, so it runs last, and its answer is kept for the
    // module's other edges.
    auto found = headers.find(edge.from);
    if (found == headers.end()) found = headers.emplace(edge.from, headers_reached(code, imports, edge.from)).first;
    if (found->second.contains(edge.to)) continue;

    std::optional<std::string> via;
    // The first other dependency that leads to the target is enough for the message; without one,
    // via stays empty.
    for (const auto& x : listed(declared, edge.from)) {
      if (x != edge.to && reaching.through(x, edge.to)) {
        via = x;
        break;
      }
    }
    result[pair] = via;
  }
  return result;
}

// The later graph wins, so a renamed module shows its current name. A module that is gone takes
// its name from the earlier graph, and an id known to neither stands for itself.
std::string module_name(std::string_view id, const Graph& before, const Graph& after) {
  if (const auto* module = after.module(id)) return module->name;
  if (const auto* module = before.module(id)) return module->name;
  return std::string(id);
}

Finding unused_dependencies(const ModulePair& pair, const std::optional<std::string>& via, Status status,
                            const Graph& before, const Graph& after) {
  const std::string a = module_name(pair.first, before, after);
  const std::string b = module_name(pair.second, before, after);
  Finding finding{.kind = FindingKind::unused_dependency, .status = status, .modules = {pair.first, pair.second}};
  // A resolved pair may no longer be declared in the later graph, so its place is looked up in the
  // earlier one, under a key such as "app>charts".
  const Graph& side = status == Status::resolved ? before : after;
  if (auto place = side.places.find(pair.first + ">" + pair.second); place != side.places.end())
    finding.at = place->second;
  // The first fitting case sets the wording: a pair that is both declared for dependents and
  // reached through another module is worded as the former.
  if (status == Status::resolved) {
    finding.message = a + " no longer declares " + b + " without using it";
    finding.fix = fix_text(a, b);
  } else if (after.for_dependents.contains(pair)) {
    finding.message = a + " declares " + b + " for its dependents too, and its own code names nothing of it";
    finding.fix = "unless " + a + " is meant to bring " + b + " to the modules depending on it, drop " + b +
                  " from what " + a + "'s build file declares";
  } else if (via) {
    finding.message = a + " declares " + b + ", and its code names nothing of it; it reaches " + b + " through " +
                      module_name(*via, before, after) + " anyway";
    finding.fix = fix_text(a, b);
  } else {
    finding.message = a + " declares " + b + ", and its code names nothing of it";
    finding.fix = fix_text(a, b);
  }
  return finding;
}

// With {a, b} before and {b, c} after, b is kept, c is new and a is resolved. A kept pair takes
// its via from the later state.
std::vector<Finding> unused_findings(const Unused& before, const Unused& after, const Graph& before_graph,
                                     const Graph& after_graph) {
  std::vector<Finding> findings;
  for (const auto& [pair, via] : after) {
    findings.push_back(
        unused_dependencies(pair, via, before.contains(pair) ? Status::kept : Status::new_, before_graph, after_graph));
  }
  for (const auto& [pair, via] : before) {
    if (!after.contains(pair))
      findings.push_back(unused_dependencies(pair, via, Status::resolved, before_graph, after_graph));
  }
  return findings;
}

}  // namespace qv_arch::code::judge
