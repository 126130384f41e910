/*
 * Resolves the names in one file's facts to types and files, and merges the results into the maps
 * of the whole graph. Lookup::link fills a Linked with edges, file pairs, reached members,
 * bindings, calls and shapes; append joins several of these, and the merge functions settle
 * duplicates. Imports are resolved beforehand into lists of file numbers, which link reads from
 * resolver.imports. Code outside any type is credited to what loose_code gives for the file, and
 * is left out where that gives nothing.
 */
#include "qv_arch/code/resolve/link.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/resolve/lookup.hpp"

namespace qv_arch::code::resolve {

namespace {

// An empty target takes over the whole buffer; otherwise the elements are moved one by one behind
// those already there.
template <class T>
void move_into(std::vector<T>& into, std::vector<T>& more) {
  if (into.empty()) {
    into = std::move(more);
    return;
  }
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The view points into the shared text and holds no share of it, so the facts must outlive the
// result.
std::optional<std::string_view> by_of(const SharedText& by) {
  if (!by) return std::nullopt;
  return std::string_view(*by);
}

bool declares_loose(const Facts& facts, std::string_view name) {
  return std::ranges::find(facts.loose_names, name) != facts.loose_names.end();
}

}  // namespace

// The order of appending shows in the graph: of two edges of equal kind for one pair, add_edge
// keeps the place of the first.
void append(Linked& into, Linked&& more) {
  move_into(into.type_edges, more.type_edges);
  move_into(into.through_edges, more.through_edges);
  move_into(into.file_pairs, more.file_pairs);
  move_into(into.reached_members, more.reached_members);
  move_into(into.bindings, more.bindings);
  move_into(into.calls, more.calls);
  move_into(into.shapes, more.shapes);
}

std::vector<std::vector<std::uint32_t>> Resolver::resolve_imports(std::string_view path) const {
  std::vector<std::vector<std::uint32_t>> out;
  const auto language = code_index(path);
  const Facts* facts = facts_of(file_number(path));
  if (!language || facts == nullptr) return out;
  const auto imports_of = CODE_LANGUAGES[*language].imports;
  out.reserve(facts->imports.size());
  for (const Import& import : facts->imports) {
    // Each import gets a list, even an empty one, because link finds the files of an import by its
    // position in facts.imports.
    auto& list = out.emplace_back();
    if (imports_of == nullptr || !index) continue;
    for (const auto& found : imports_of(path, import.spec, *index)) {
      if (const auto number = file_number(found); number != NO_FILE) list.push_back(number);
    }
  }
  return out;
}

// An entry in loose_owners comes before the file's own node. With neither, the code has no node
// that an edge could start from or lead to.
std::optional<std::string> Resolver::loose_code(std::string_view path) const {
  if (const auto owner = loose_owners.find(std::string(path)); owner != loose_owners.end()) return owner->second;
  auto id = file_id(path);
  if (files.contains(id)) return id;
  return std::nullopt;
}

void add_edge(EdgeMap& edges, std::span<const TypeNode> types, std::uint32_t to, std::string_view from,
              std::string_view path, EdgeKind kind, std::optional<UseKind> how, std::uint64_t line) {
  const std::string& to_id = types[to].id;
  if (to_id == from) return;
  auto [at, added] = edges.try_emplace({std::string(from), to_id});
  EdgeValue& value = at->second;
  if (added || kind > value.kind) {
    value.kind = kind;
    value.place = graph::Place{std::string(path), line, std::nullopt};
  }
  if (how) value.uses.insert(*how);
}

// The type edges go in first, since a through edge may only enter a pair that is still free. This
// order holds for the edges of one Linked.
void merge_edges(EdgeMap& edges, std::span<const TypeNode> types, const Linked& linked) {
  for (const auto& edge : linked.type_edges) {
    add_edge(edges, types, edge.to, edge.from, edge.path, edge.kind, edge.how, edge.line);
  }
  for (const auto& edge : linked.through_edges) {
    // A through edge only fills a pair that nothing stronger linked.
    if (edge.from == edge.to) continue;
    auto [at, added] = edges.try_emplace({edge.from, edge.to});
    if (!added) continue;
    at->second.kind = EdgeKind::uses;
    at->second.place = graph::Place{edge.path, edge.line, std::nullopt};
    at->second.uses = {UseKind::code};
  }
}

void merge_file_pairs(graph::TextPairs& file_edges, const Linked& linked) {
  for (const auto& pair : linked.file_pairs) file_edges.insert(pair);
}

void merge_reached(graph::TextMap<graph::Texts>& reached, const Linked& linked) {
  for (const auto& [type, member] : linked.reached_members) reached[type].insert(member);
}

// Bindings pile up: merging the same Linked twice would list each of them twice.
void merge_bindings(graph::TextMap<std::vector<Bound>>& bindings, const Linked& linked) {
  for (const auto& [owner, bound] : linked.bindings) bindings[owner].push_back(bound);
}

void merge_calls(graph::TextMap<graph::TextPairs>& calls, const Linked& linked) {
  for (const auto& call : linked.calls) calls[call.owner].emplace(call.receiver, call.member);
}

void merge_shapes(graph::TextMap<graph::TextMap<Shape>>& shapes, const Linked& linked) {
  // Of one merge the last shape of a method wins; one the target holds already stays.
  graph::TextMap<graph::TextMap<Shape>> latest;
  for (const auto& each : linked.shapes) latest[each.type_id][each.method] = each.shape;
  for (auto& [type, methods] : latest) {
    auto& held = shapes[type];
    for (auto& [method, shape] : methods) held.try_emplace(method, std::move(shape));
  }
}

// Only adds to linked, so one Linked can gather several files. A name that does not resolve is
// passed over without an error.
void Lookup::link(std::string_view path, const Facts& facts, Linked& linked) {
  const Resolver& resolver = resolver_;
  const auto& types = resolver.types;
  const std::uint32_t file = resolver.file_number(path);
  // The scope of the file's first type serves as the lookup context for code outside its types; a
  // file without types has an empty one.
  const std::string_view scope = facts.types.empty() ? std::string_view() : std::string_view(facts.types.front().scope);
  const auto loose = resolver.loose_code(path);
  std::optional<std::string_view> module;
  if (resolver.modules) {
    if (const auto found = resolver.modules->find(path); found != resolver.modules->end()) module = found->second;
  }
  const std::string path_text(path);
  // The type a `by` names, when it is one of the file's own module.
  const auto own_type = [&](std::string_view by) -> std::optional<std::uint32_t> {
    // With no module known, no type counts as the file's own: its reached members are left out,
    // and a through edge starts from the loose code instead.
    if (!module) return std::nullopt;
    const auto found = resolve_in(path, by, "");
    if (!found || types[*found].module != *module) return std::nullopt;
    return found;
  };

  // The scopes of the file's extensions of no type of its module, whose code is the file's.
  std::set<std::string_view> extended_elsewhere;
  if (const auto language = code_index(path); language && CODE_LANGUAGES[*language].extends_outside) {
    for (const Addition& addition : facts.additions)
      if (!own_type(addition.to)) extended_elsewhere.insert(addition.to);
  }

  // Supertypes of the file's own types and of its additions to types of its module.
  std::vector<std::pair<std::uint32_t, const Super*>> supers;
  for (const TypeFact& type : facts.types) {
    const auto found = resolve_in(path, type.qualified(), "");
    if (!found) continue;
    for (const Super& super : type.supers) supers.emplace_back(*found, &super);
  }
  for (const Addition& addition : facts.additions) {
    const auto found = resolve_in(path, addition.to, "");
    if (!found || !module || types[*found].module != *module) continue;
    for (const Super& super : addition.supers) supers.emplace_back(*found, &super);
  }
  for (const auto& [from, super] : supers) {
    // The name is resolved as seen from the inheriting type, so that type's qualified name is the
    // context.
    const auto to = resolve_in(path, super->name, types[from].qualified);
    if (!to) continue;
    EdgeKind kind = EdgeKind::inherits;
    // What the facts state outright wins. Otherwise the kinds decide: a class over an interface
    // implements it, while an interface over an interface inherits.
    if (super->implements) {
      kind = *super->implements ? EdgeKind::implements : EdgeKind::inherits;
    } else if (types[*to].kind == TypeKind::interface && types[from].kind != TypeKind::interface) {
      kind = EdgeKind::implements;
    }
    linked.type_edges.push_back({types[from].id, *to, kind, std::nullopt, path_text, super->line});
  }

  // Uses: the pairs (using type or the file's loose code, used type) in order of first record.
  struct UsePair {
    std::optional<std::uint32_t> by;
    std::uint32_t used = 0;
    std::uint64_t line = 0;
    std::set<UseKind> how;
  };
  std::vector<UsePair> pairs;
  // The key -1 stands for the loose code. The signed 64-bit type holds it beside every 32-bit type
  // number without a clash.
  std::map<std::pair<std::int64_t, std::uint32_t>, std::size_t> pair_at;
  std::set<std::string_view> used_files;
  for (const Use& use : facts.uses) {
    std::optional<std::uint32_t> by;
    if (use.by) by = own_type(*use.by);
    const std::string_view within = by ? std::string_view(types[*by].qualified) : scope;
    const auto used = resolve_in(path, use.name, within);
    if (!used) continue;
    // Noted before the check of the using type, so the file pair is kept even when the use itself
    // is dropped below.
    used_files.insert(types[*used].file);
    // A use inside a type that is not the module's own is dropped, unless the file extends that
    // type: then it counts as the file's loose code.
    if (use.by && !by && !extended_elsewhere.contains(*use.by)) continue;
    const std::pair<std::int64_t, std::uint32_t> key{by ? std::int64_t{*by} : -1, *used};
    auto [at, added] = pair_at.try_emplace(key, pairs.size());
    if (added) pairs.push_back({by, *used, use.line, {}});
    pairs[at->second].how.insert(use.how);
  }
  for (const auto used : used_files) linked.file_pairs.emplace_back(path_text, std::string(used));
  for (const auto& pair : pairs) {
    if (!pair.by && !loose) continue;
    const std::string& from = pair.by ? types[*pair.by].id : *loose;
    for (const auto how : pair.how) {
      linked.type_edges.push_back({from, pair.used, EdgeKind::uses, how, path_text, pair.line});
    }
  }

  // Members reached from the code of the file's own types.
  std::set<std::pair<std::uint32_t, std::string_view>> reached_seen;
  for (const code::Reach& reach : facts.reached) {
    if (!reach.by) continue;
    const auto by = own_type(*reach.by);
    // A member reached many times from one type is recorded once for it.
    if (!by || !reached_seen.emplace(*by, reach.member).second) continue;
    linked.reached_members.emplace_back(types[*by].id, reach.member);
  }

  for (const Binding& binding : facts.bindings) {
    const auto found_owner = owner(path, by_of(binding.by), loose, scope);
    if (!found_owner) continue;
    // The type's name is looked up in the context that owner returned along with the id, not
    // always in the file's scope.
    const auto bound = resolve_in(path, binding.type_name, found_owner->second);
    if (!bound) continue;
    linked.bindings.emplace_back(found_owner->first, Bound{graph::Place{path_text, binding.line, std::nullopt},
                                                           types[*bound].id, binding.name, binding.how});
  }

  std::set<std::tuple<std::string_view, std::optional<std::string_view>, std::string_view>> calls_seen;
  for (const Call& call : facts.calls) {
    const auto by = by_of(call.by);
    // The using type is part of the key, so the same call made from two types is kept for both.
    if (!calls_seen.emplace(call.on, by, call.member).second) continue;
    const auto found_owner = owner(path, by, loose, scope);
    if (!found_owner) continue;
    linked.calls.push_back({found_owner->first, call.on, call.member});
  }

  if (module) {
    for (const Arity& arity : facts.arities) {
      const auto found = resolve_in(path, arity.of, "");
      // Shapes are recorded only for types of the file's own module, so a name that leads into
      // another module adds none there.
      if (!found || types[*found].module != *module) continue;
      linked.shapes.push_back({types[*found].id, arity.method, Shape{arity.params, arity.types}});
    }
  }

  static const std::vector<std::vector<std::uint32_t>> none;
  // A file without an entry reads as having no imports. The empty list is static because lists is
  // a reference and needs something that stays alive.
  const auto& lists = file < resolver.imports.size() ? resolver.imports[file] : none;
  for (const Through& through : facts.through) {
    std::optional<std::uint32_t> declaring;
    // A name tied to an import is sought in the files of that import and then along their
    // re-exports. One without an import is sought among the loose names of the files that included
    // gives.
    if (through.import) {
      if (*through.import >= lists.size()) continue;
      const auto& candidates = lists[*through.import];
      for (const auto candidate : candidates) {
        const Facts* other = resolver.facts_of(candidate);
        // A direct declaration ends the search at the first candidate in list order, before any
        // re-export is followed.
        if (other != nullptr && declares_loose(*other, through.name)) {
          declaring = candidate;
          break;
        }
      }
      if (!declaring) {
        // Along re-exports, with a work list and a visited set, so chains and cycles cost no stack.
        std::vector<std::pair<std::uint32_t, std::string_view>> work;
        for (const auto candidate : candidates) work.emplace_back(candidate, through.name);
        std::set<std::pair<std::uint32_t, std::string_view>> visited;
        while (!work.empty()) {
          const auto [at, name] = work.back();
          work.pop_back();
          if (!visited.emplace(at, name).second) continue;
          const Facts* other = resolver.facts_of(at);
          if (other == nullptr) continue;
          if (declares_loose(*other, name)) {
            // The walk goes on after a hit and keeps the lowest file number, so the choice does
            // not depend on the order of the work list.
            if (!declaring || at < *declaring) declaring = at;
            continue;
          }
          for (std::size_t import = 0; import < other->imports.size(); ++import) {
            const Import& written = other->imports[import];
            // Only an exported import passes names on. The bounds are checked because a file may
            // have no resolved lists.
            if (!written.exported || at >= resolver.imports.size() || import >= resolver.imports[at].size()) continue;
            const auto entry = std::ranges::find_if(
                written.names, [&](const Named& each) { return each.name == "*" || each.alias == name; });
            if (entry == written.names.end()) continue;
            // An alias is undone on the way: sought as b, an entry that exports a as b sends the
            // search on for a. A "*" passes the name unchanged.
            const std::string_view passed = entry->name == "*" ? name : std::string_view(entry->name);
            for (const auto next : resolver.imports[at][import]) work.emplace_back(next, passed);
          }
        }
      }
    } else {
      // A name the file declares itself needs no edge. For run, the declared app.util.run has "."
      // at 12 - 3 - 1 = 8 and so the qualifier app.util; it counts when looked_in holds app.util
      // or something below it, such as app.util.io, but not app.utility.
      const auto own = std::ranges::any_of(facts.loose_names, [&](const std::string& declared) {
        if (declared == through.name) return true;
        if (declared.size() <= through.name.size() + 1 || !declared.ends_with(through.name) ||
            declared[declared.size() - through.name.size() - 1] != '.') {
          return false;
        }
        const std::string_view qualifier(declared.data(), declared.size() - through.name.size() - 1);
        return std::ranges::any_of(facts.looked_in, [&](const std::string& entry) {
          return entry == qualifier ||
                 (entry.size() > qualifier.size() && entry.starts_with(qualifier) && entry[qualifier.size()] == '.');
        });
      });
      if (own) continue;
      // The table is keyed by the last part of a dotted name, so a.b.run is looked up as run.
      const auto declared = resolver.loose_names.find(std::string(after_last(through.name, '.')));
      if (declared == resolver.loose_names.end() || file == NO_FILE) continue;
      const auto reached_files = included(file);
      std::set<std::uint32_t> found;
      for (const auto candidate : declared->second) {
        if (reached_files->contains(candidate)) found.insert(candidate);
      }
      // Exactly one included file must declare the name; with none or several no edge is made. The
      // set keeps a file listed twice from looking like two.
      if (found.size() != 1) continue;
      declaring = *found.begin();
    }
    if (!declaring) continue;
    const auto to = resolver.loose_code(resolver.numbers.files[*declaring]);
    if (!to) continue;
    std::optional<std::string> from;
    if (through.by) {
      if (const auto by = own_type(*through.by)) from = types[*by].id;
    }
    // Code under a type that is not the module's own falls back to the loose code here, where
    // plain uses would be dropped.
    if (!from) from = loose;
    if (!from) continue;
    linked.through_edges.push_back({std::move(*from), *to, path_text, through.line});
  }

  // Several imports may lead to one file, so the set gives each a single pair, and the file is
  // never paired with itself here.
  std::set<std::string_view> imported;
  for (const auto& list : lists) {
    for (const auto number : list) {
      if (number != file) imported.insert(resolver.numbers.files[number]);
    }
  }
  for (const auto other : imported) linked.file_pairs.emplace_back(path_text, std::string(other));
}

}  // namespace qv_arch::code::resolve
