/*
 * Fills the resolver with the nodes that names resolve to: types, files with code outside types,
 * and the spans and digests tied to them. add_export_modules comes first, because add_nodes reads
 * its table to decide which module owns an exported type. add_nodes then merges the pieces of a
 * type and hands a source's loose code to its header's file or type. add_additions comes last,
 * since it resolves extensions and out-of-class members against the finished nodes, then sorts the
 * members. The functions share the resolver's parallel lists, where one position means the same
 * type in types, places, ids and names.
 */
#include "qv_arch/code/resolve/nodes.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/resolve/lookup.hpp"

namespace qv_arch::code::resolve {

namespace {

// A shipped file is spared only the language's guess from its path; an explicit mark or an entry
// in test_files still makes it a test.
bool is_test_file(const Resolver& resolver, const CodeLanguage& language, const std::string& path,
                  const graph::Texts& test_files) {
  if (language.test != nullptr && language.test(path) && !resolver.shipped.contains(path)) return true;
  return resolver.marked_tests.contains(path) || test_files.contains(path);
}

}  // namespace

// Removes one suffix, so "SHOP_CORE_API" and "SHOP_CORE_EXPORT" both give "SHOP_CORE". 7 and 4 are
// the lengths of the two suffixes.
std::string_view export_stem(std::string_view macro) {
  if (macro.ends_with("_EXPORT")) return macro.substr(0, macro.size() - 7);
  if (macro.ends_with("_API")) return macro.substr(0, macro.size() - 4);
  return macro;
}

// Drops everything but ASCII letters and digits, so that a macro stem and a library name can meet:
// "SHOP_CORE" and "shop-core" both become "shopcore".
std::string normal_form(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  return out;
}

// Cuts at the last dot, so "src/cart.test.ts" gives "cart.test", unlike the stem in names_it,
// which ends at the first dot.
std::string_view file_stem(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Maps normalised macro and library names to the module that owns them. resolver.modules and
// resolver.facts must be set, as they are used without a check.
void add_export_modules(Resolver& resolver, const graph::Graph& graph) {
  using Claims = std::unordered_map<std::string, std::optional<std::string>>;
  // A second, different claim on one key leaves it to nobody, for good.
  const auto claim = [](Claims& claims, std::string key, const std::string& module, bool same_keeps) {
    auto [at, added] = claims.try_emplace(std::move(key), module);
    if (added) return;
    // The entry stays in the map with no value, so a later claim finds it taken and cannot win it
    // back. Files of one module may repeat a macro, whereas two libraries with the same key cancel
    // each other even before their ids are compared.
    if (!same_keeps || (at->second && *at->second != module)) at->second.reset();
  };
  Claims macros;
  for (const auto& [path, module] : *resolver.modules) {
    const auto found = resolver.facts->find(path);
    if (found == resolver.facts->end() || !found->second) continue;
    for (const auto& macro : found->second->export_macros) claim(macros, normal_form(export_stem(macro)), module, true);
  }
  Claims libraries;
  for (const auto& module : graph.modules) {
    if (module.kind != graph::Kind::library || module.ecosystem == graph::Ecosystem::folders) continue;
    claim(libraries, normal_form(export_stem(module.name)), module.id, false);
  }
  resolver.export_modules = std::move(libraries);
  // Macros overwrite library names, and a disputed macro does so with its empty value, so the
  // library's claim does not come back for that key.
  for (auto& [key, module] : macros) resolver.export_modules[key] = std::move(module);
}

void add_nodes(Resolver& resolver, const graph::Texts& test_files) {
  for (const auto& [path, module] : *resolver.modules) {
    const auto found = resolver.facts->find(path);
    const auto language = code_index(path);
    if (found == resolver.facts->end() || !found->second || !language) continue;
    const Facts& facts = *found->second;
    const CodeLanguage& row = CODE_LANGUAGES[*language];
    const bool test = is_test_file(resolver, row, path, test_files);
    if (test) resolver.tests.insert(path);
    auto& spans = resolver.spans[path];
    for (std::size_t at = 0; at < facts.types.size(); ++at) {
      const TypeFact& type = facts.types[at];
      // The type belongs to the module of its file unless its export macro points to another. A
      // header kept in module A whose class carries the macro of library B gives a type of B.
      std::string owner = module;
      if (const auto macro = facts.exporters.find(type.name); macro != facts.exporters.end()) {
        const auto exported = resolver.export_modules.find(normal_form(export_stem(macro->second)));
        if (exported != resolver.export_modules.end() && exported->second && *exported->second != module) {
          owner = *exported->second;
        }
      }
      const std::string qualified = type.qualified();
      // Decides which declarations are one type. Keyed by file, equal names in two files stay
      // apart, as private types must; keyed by module, pieces in several of its files share an id
      // and merge below.
      const bool by_file = row.file_scoped || type.visibility == Visibility::private_;
      std::string id = type_id(by_file ? std::string_view(path) : std::string_view(owner), qualified);
      const std::uint64_t term = of_part(path, at < facts.digests.size() ? facts.digests[at] : 0);
      spans.push_back({type.span.line, type.span.end_line, id, true});
      if (const auto known = resolver.ids.find(id); known != resolver.ids.end()) {
        TypeNode& node = resolver.types[known->second];
        // The terms are added with unsigned wraparound, so the digest does not depend on the order
        // in which the pieces are met.
        node.digest += term;
        node.members.insert(node.members.end(), type.members.begin(), type.members.end());
        node.abstract_ = node.abstract_ || type.abstract_;
        node.in_values = node.in_values || facts.values.contains(qualified);
        // The node moves to the file named after the type: a Cart first met in "cart_extra.cs" is
        // shown at "Cart.cs" once that is read. Its place must move too, since lookups compare
        // places and not paths. A node already in such a file stays there.
        if (file_stem(path) == type.name && file_stem(node.file) != type.name) {
          node.file = path;
          node.line = type.span.line;
          resolver.places[known->second] = Numbers::place(resolver.numbers, path, owner);
        }
        continue;
      }
      TypeNode node;
      node.id = id;
      node.name = type.name;
      node.qualified = qualified;
      node.module = owner;
      node.file = path;
      node.members = type.members;
      node.word = type.word;
      node.label = row.ecosystem;
      node.line = type.span.line;
      node.digest = term;
      node.language = static_cast<std::uint32_t>(*language);
      node.abstract_ = type.abstract_;
      node.in_values = facts.values.contains(qualified);
      node.test = test;
      node.kind = type.kind;
      node.visibility = type.visibility;
      // Taken before the pushes below, so that it is the index the new node gets in both types and
      // places.
      const auto position = static_cast<std::uint32_t>(resolver.types.size());
      resolver.places.push_back(Numbers::place(resolver.numbers, path, owner));
      resolver.ids.emplace(std::move(id), position);
      resolver.names[type.name].push_back(position);
      resolver.types.push_back(std::move(node));
    }
    if (facts.loose) {
      FileNode node{file_id(path), path, module, of_part(path, facts.outside), test};
      resolver.files.emplace(node.id, std::move(node));
    }
  }

  // Built once all types are in, because a type's place can still change while later files are
  // read.
  std::unordered_map<std::int32_t, std::vector<std::uint32_t>> by_file;
  for (std::uint32_t at = 0; at < resolver.places.size(); ++at) by_file[resolver.places[at].file].push_back(at);

  struct Part {
    std::string owner;
    std::string source;
    std::uint64_t term = 0;
  };
  std::vector<Part> parts;
  // This needs a second pass: a source may come before its header, whose types and file node must
  // exist before an owner can be chosen.
  for (const auto& [path, module] : *resolver.modules) {
    const auto found = resolver.facts->find(path);
    const auto language = code_index(path);
    if (found == resolver.facts->end() || !found->second || !language) continue;
    const auto header_of = CODE_LANGUAGES[*language].header_of;
    if (header_of == nullptr || !resolver.index) continue;
    const auto header = header_of(path, *resolver.index);
    if (!header) continue;
    // Recorded even when the source has no loose code to hand over.
    resolver.headers.emplace(path, *header);
    const Facts& facts = *found->second;
    if (!facts.loose) continue;
    // Functions outside every type (statics, those of an anonymous namespace)
    // are the source's own: its code then stays a node of its own, which
    // lists them, rather than going to the one type its header declares.
    const bool own_functions = std::ranges::any_of(facts.functions, [](const functions::FunctionFact& function) {
      // Only an undotted, unscoped name counts as the source's own function: "helper" does,
      // "Cart::add" does not.
      return function.name != "(anonymous)" && function.name.find('.') == std::string::npos &&
             function.name.find("::") == std::string::npos;
    });
    std::optional<std::string> owner;
    // The header's own file node comes first. Failing that, the code goes to the header's one
    // outermost type of the same module, and with none or several the source keeps its node.
    if (auto header_node = file_id(*header); resolver.files.contains(header_node)) {
      owner = std::move(header_node);
    } else if (const auto number = resolver.file_number(*header); number != NO_FILE) {
      std::vector<std::uint32_t> candidates;
      if (const auto declared = by_file.find(static_cast<std::int32_t>(number)); declared != by_file.end()) {
        for (const auto at : declared->second) {
          if (resolver.types[at].module == module) candidates.push_back(at);
        }
      }
      std::unordered_set<std::string_view> qualified;
      for (const auto at : candidates) qualified.insert(resolver.types[at].qualified);
      std::vector<std::uint32_t> outermost;
      for (const auto at : candidates) {
        // A type whose enclosing scope is itself one of the candidates is nested and does not
        // count, so a header with "shop.Cart" and "shop.Cart.Item" has one outermost type.
        if (!qualified.contains(before_last(resolver.types[at].qualified, '.'))) outermost.push_back(at);
      }
      if (outermost.size() == 1 && !own_functions) owner = resolver.types[outermost.front()].id;
    }
    if (owner) parts.push_back({std::move(*owner), path, of_part(path, facts.outside)});
  }
  // Applied after the pass, so that erasing a file node cannot change the owner chosen for another
  // source. The source's digest term moves to the owner, and loose_owners records where its code
  // went.
  for (auto& part : parts) {
    resolver.files.erase(file_id(part.source));
    if (const auto file = resolver.files.find(part.owner); file != resolver.files.end()) {
      file->second.digest += part.term;
    } else if (const auto type = resolver.ids.find(part.owner); type != resolver.ids.end()) {
      resolver.types[type->second].digest += part.term;
    }
    resolver.loose_owners[part.source] = std::move(part.owner);
  }
}

namespace {

// The type a dotted name names across the whole tree, when only one does that
// the file may name: no test code, and none private to another file.
std::optional<std::uint32_t> only_type(const Resolver& resolver, std::string_view name, std::string_view path) {
  const auto dot = name.rfind('.');
  const auto found = resolver.names.find(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (found == resolver.names.end()) return std::nullopt;
  std::optional<std::uint32_t> only;
  for (const auto at : found->second) {
    const TypeNode& type = resolver.types[at];
    if (type.test || (type.visibility == Visibility::private_ && type.file != path)) continue;
    const std::string_view qualified = type.qualified;
    // The dot in front makes the match end on whole segments: "Cart.Item" fits "shop.Cart.Item"
    // but not "shop.MyCart.Item".
    if (qualified != name && !qualified.ends_with("." + std::string(name))) continue;
    // A second type with another id makes the name ambiguous, and no type is returned.
    if (only && resolver.types[*only].id != type.id) return std::nullopt;
    only = at;
  }
  return only;
}

}  // namespace

void add_additions(Resolver& resolver) {
  // Points into the resolver's facts and module map, so neither may change until the notes are
  // applied.
  struct Noted {
    const Addition* addition;
    const std::string* path;
    std::uint32_t node;
    std::uint64_t term;
  };
  std::vector<Noted> noted;
  // Extensions of types of no type of their module: their files' own code.
  std::vector<std::tuple<const std::string*, const std::string*, std::uint64_t>> kept_in_files;
  {
    // The Lookup lives in this block, where only spans are changed. Digests and members are
    // altered after it is gone.
    Lookup lookup(resolver);
    for (const auto& [path, module] : *resolver.modules) {
      const auto found = resolver.facts->find(path);
      const auto language = code_index(path);
      if (found == resolver.facts->end() || !found->second || !language) continue;
      const Facts& facts = *found->second;
      const bool out_of_line = with_headers(path);
      for (std::size_t at = 0; at < facts.additions.size(); ++at) {
        auto node = lookup.resolve_in(path, facts.additions[at].to, "");
        // A C or C++ member defined outside its class is the class's wherever
        // the class is declared: the one type of that name, when the
        // definition's file does not reach it by its includes.
        if (!node && out_of_line) node = only_type(resolver, facts.additions[at].to, path);
        if (node && out_of_line && resolver.types[*node].module != module) {
          // Its functions go to the class; its members and digest stay with the class's own module.
          resolver.spans[path].push_back(
              {facts.additions[at].span.line, facts.additions[at].span.end_line, resolver.types[*node].id});
          continue;
        }
        // Digests of additions follow those of the types in one list: with 3 types, addition 1 has
        // its digest at index 4. A missing digest counts as 0.
        const std::size_t digest_at = facts.types.size() + at;
        const std::uint64_t digest = digest_at < facts.digests.size() ? facts.digests[digest_at] : 0;
        if (!node || resolver.types[*node].module != module) {
          // In a language without extends_outside, an addition to an unresolved type or to one of
          // another module is dropped.
          if (CODE_LANGUAGES[*language].extends_outside) kept_in_files.emplace_back(&path, &module, of_part(path, digest));
          continue;
        }
        noted.push_back({&facts.additions[at], &path, *node, of_part(path, digest)});
      }
    }
  }
  for (const auto& [path, module, term] : kept_in_files) {
    const auto id = file_id(*path);
    auto file = resolver.files.find(id);
    // A file without loose code got no node in add_nodes, so one is made here, starting from the
    // digest of its code outside types.
    if (file == resolver.files.end()) {
      const Facts& facts = *resolver.facts->find(*path)->second;
      FileNode node{id, *path, *module, of_part(*path, facts.outside), resolver.tests.contains(*path)};
      file = resolver.files.emplace(id, std::move(node)).first;
    }
    file->second.digest += term;
  }
  for (const auto& each : noted) {
    TypeNode& node = resolver.types[each.node];
    resolver.spans[*each.path].push_back({each.addition->span.line, each.addition->span.end_line, node.id});
    node.digest += each.term;
    node.members.insert(node.members.end(), each.addition->members.begin(), each.addition->members.end());
  }
  for (TypeNode& node : resolver.types) {
    // unique removes only neighbours, so equal kind and name must first be brought together. The
    // stable sort keeps their order of arrival, so the member added first is the one that stays.
    // This covers all types, including pieces merged in add_nodes.
    std::ranges::stable_sort(node.members, [](const Member& a, const Member& b) {
      return std::tie(a.kind, a.name) < std::tie(b.kind, b.name);
    });
    const auto [first, last] = std::ranges::unique(
        node.members, [](const Member& a, const Member& b) { return a.kind == b.kind && a.name == b.name; });
    node.members.erase(first, last);
  }
}

}  // namespace qv_arch::code::resolve
