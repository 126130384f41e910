/*
 * Finds which type of the tree a name written in a file refers to, as a position in the resolver's
 * type list, or nothing. resolve_in puts a cache in front of find, which gathers same-named
 * candidates, drops those the name or the file rules out, and tries near places first: the file,
 * its imports, its includes, its folder, its module, then modules it can reach. importing and
 * included build the file sets for two of those steps and cache them too. The caches are not
 * refreshed, so the resolver's types, names and imports must stay as they are while a Lookup is in
 * use.
 */
#include "qv_arch/code/resolve/lookup.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "qv_arch/code/languages.hpp"
#include "qv_model/siphash.hpp"

namespace qv_arch::code::resolve {

namespace {

// The bound is checked before indexing, so a language number past the table counts as not
// file-scoped.
bool file_scoped(const TypeNode& type) {
  return type.language < CODE_LANGUAGES.size() && CODE_LANGUAGES[type.language].file_scoped;
}

bool seen_outside(Visibility visibility) {
  return visibility == Visibility::public_ || visibility == Visibility::hidden;
}

// The last segment of an import's specifier, split at ".", "/" and ":".
std::string_view last_segment(std::string_view specifier) {
  const auto at = specifier.find_last_of("./:");
  return at == std::string_view::npos ? specifier : specifier.substr(at + 1);
}

// An odd multiplier maps different values of more to different 64-bit products, so small file
// numbers change high bits of the hash as well as low ones.
std::size_t mixed(std::uint64_t digest, std::uint64_t more) {
  return static_cast<std::size_t>(digest ^ (more * 0x9e3779b97f4a7c15ULL));
}

}  // namespace

// Without the mark the result is empty, whereas after_last then gives the whole text. Callers rely
// on this: "Cart" has the empty enclosing scope and the simple name "Cart".
std::string_view before_last(std::string_view text, char mark) {
  const auto at = text.rfind(mark);
  return at == std::string_view::npos ? std::string_view() : text.substr(0, at);
}

std::string_view after_last(std::string_view text, char mark) {
  const auto at = text.rfind(mark);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The count written first and the 0xFF after each text keep the boundaries in the hash: {"ab",
// "c"} and {"a", "bc"} feed different bytes. 0xFF never occurs in valid UTF-8, so such a text
// cannot imitate the separator.
std::uint64_t digest(std::span<const std::string_view> texts) {
  qv_model::siphash::SipHasher13 hasher;
  hasher.write_u64_le(texts.size());
  for (const auto text : texts) {
    hasher.write(text);
    hasher.write_u8(0xFF);
  }
  return hasher.finish();
}

// Tells whether code in scope can use the type by its simple name. For "a.b.Cart" the scopes "a.b"
// and "a.b.c" pass, while "a.bc" fails because the character after the shared prefix must be a
// dot. A type with no dot in its name is open to every scope.
bool encloses(std::string_view qualified, std::string_view scope) {
  if (qualified.find('.') == std::string_view::npos) return true;
  const auto own = before_last(qualified, '.');
  if (own.empty()) return true;
  return scope == own || (scope.size() > own.size() && scope.starts_with(own) && scope[own.size()] == '.');
}

// The length of the enclosing scope serves as its depth. Enclosing scopes of one place are
// prefixes of each other, so the longer is the inner one: from "a.b", "a.Cart" scores 1 and
// "a.b.Cart" scores 3. A type that does not enclose the scope scores -1, below any that does.
std::int64_t nesting(const TypeNode& type, std::string_view scope) {
  if (!encloses(type.qualified, scope)) return -1;
  return static_cast<std::int64_t>(before_last(type.qualified, '.').size());
}

// Otherwise the qualifier must equal the type's enclosing scope or be a whole-segment tail of it:
// "b" fits "a.b.Cart" but not "ab.Cart". For a file-scoped type the last segment of the qualifier
// is enough, and it may match the enclosing scope, the file name up to its first dot, or the
// folder: "cart" fits a type in "shop/cart.test.ts", and so does "shop".
bool names_it(const TypeNode& type, std::string_view qualifier) {
  const auto own = before_last(type.qualified, '.');
  if (!file_scoped(type)) {
    return qualifier == own ||
           (own.size() > qualifier.size() && own.ends_with(qualifier) && own[own.size() - qualifier.size() - 1] == '.');
  }
  const auto last = after_last(qualifier, '.');
  const auto file_name = after_last(type.file, '/');
  const auto stem = file_name.substr(0, file_name.find('.'));
  const auto folder = after_last(before_last(type.file, '/'), '/');
  return last == after_last(own, '.') || last == stem || last == folder;
}

// The follow flag takes the low bit below the file number, so file 3 gives 7 with it and 6
// without, and the two kinds of query do not share a hash input.
std::size_t Lookup::KeyHash::operator()(const ImportingKey& key) const {
  return mixed(key.digest, (std::uint64_t{key.file} << 1) | (key.follow ? 1u : 0u));
}

std::size_t Lookup::KeyHash::operator()(const ResolveKey& key) const { return mixed(key.digest, key.file); }

Lookup::Lookup(const Resolver& resolver, Digest key_digest) : resolver_(resolver), key_digest_(key_digest) {}

// Collects the files through which an import could bring in this name. An import that lists no
// names or lists "*" counts for any name; a listed name counts only when it is not renamed, since
// find treats renames on its own. The file itself is left out before follow runs. follow is part
// of the cache key because the two settings can give different sets.
SharedFiles Lookup::importing(std::uint32_t file, std::string_view name, bool follow) {
  const std::array<std::string_view, 1> texts{name};
  ImportingKey key{key_digest_(texts), file, follow, std::string(name)};
  if (const auto hit = importing_cache_.find(key); hit != importing_cache_.end()) return hit->second;
  auto set = std::make_shared<FileSet>();
  if (const Facts* facts = resolver_.facts_of(file)) {
    for (std::size_t at = 0; at < facts->imports.size(); ++at) {
      const auto& named = facts->imports[at].names;
      const bool counts = named.empty() || std::ranges::any_of(named, [&](const Named& each) {
                            return each.name == "*" || (each.name == name && each.alias == name);
                          });
      // resolver_.imports[file] runs parallel to facts->imports, so the same index joins an import
      // to the files it led to. Either list may be shorter, hence the checks before indexing.
      if (!counts || file >= resolver_.imports.size() || at >= resolver_.imports[file].size()) continue;
      for (const auto candidate : resolver_.imports[file][at]) {
        if (candidate != file) set->insert(candidate);
      }
    }
  }
  if (follow) resolver_.follow(*set, name);
  SharedFiles shared = std::move(set);
  importing_cache_.emplace(std::move(key), shared);
  return shared;
}

// Walks imports transitively with a work list. The insert's second value marks a file as new, so
// each is queued at most once and cycles end: with a to b, b to c and c to a, the result for a is
// {b, c}. A file without facts stays in the set but is not expanded.
SharedFiles Lookup::included(std::uint32_t file) {
  if (const auto hit = included_cache_.find(file); hit != included_cache_.end()) return hit->second;
  auto set = std::make_shared<FileSet>();
  std::vector<std::uint32_t> work{file};
  while (!work.empty()) {
    const auto next = work.back();
    work.pop_back();
    if (resolver_.facts_of(next) == nullptr || next >= resolver_.imports.size()) continue;
    for (const auto& candidates : resolver_.imports[next]) {
      for (const auto candidate : candidates) {
        if (candidate != file && set->insert(candidate).second) work.push_back(candidate);
      }
    }
  }
  SharedFiles shared = std::move(set);
  included_cache_.emplace(file, shared);
  return shared;
}

// When by is given it alone decides: a name that fails to resolve, or resolves to a type of
// another module than the path's, gives nothing and does not fall back to loose. The pair holds an
// id and the scope belonging to it.
std::optional<std::pair<std::string, std::string>> Lookup::owner(std::string_view path,
                                                                 std::optional<std::string_view> by,
                                                                 std::optional<std::string_view> loose,
                                                                 std::string_view file_scope) {
  if (by) {
    if (!resolver_.modules) return std::nullopt;
    const auto module = resolver_.modules->find(path);
    if (module == resolver_.modules->end()) return std::nullopt;
    const auto found = resolve_in(path, *by, "");
    if (!found) return std::nullopt;
    const TypeNode& type = resolver_.types[*found];
    if (type.module != module->second) return std::nullopt;
    return std::pair{type.id, type.qualified};
  }
  if (loose) return std::pair{std::string(*loose), std::string(file_scope)};
  return std::nullopt;
}

// A failed lookup is cached as well, as an empty optional, so repeated unknown names do not run
// find again. The scope belongs in the key because the same name can mean different types in
// different scopes.
std::optional<std::uint32_t> Lookup::resolve_in(std::string_view path, std::string_view name, std::string_view scope) {
  const std::uint32_t file = resolver_.file_number(path);
  const std::array<std::string_view, 2> texts{name, scope};
  ResolveKey key{key_digest_(texts), file, std::string(name), std::string(scope)};
  if (const auto hit = resolve_cache_.find(key); hit != resolve_cache_.end()) return hit->second;
  const auto answer = find(file, path, name, scope);
  resolve_cache_.emplace(std::move(key), answer);
  return answer;
}

std::optional<std::uint32_t> Lookup::find(std::uint32_t file, std::string_view path, std::string_view name,
                                          std::string_view scope) {
  const auto& types = resolver_.types;
  const auto& places = resolver_.places;
  const auto dot = name.rfind('.');
  const bool qualified = dot != std::string_view::npos;
  const std::string_view qualifier = qualified ? name.substr(0, dot) : std::string_view();
  const std::string_view simple = qualified ? name.substr(dot + 1) : name;
  const Facts* facts = resolver_.facts_of(file);
  const bool from_test = resolver_.tests.contains(path);

  // The one type when every kept candidate is the same type, which may be declared in pieces.
  const auto single = [&](const std::vector<std::uint32_t>& kept) -> std::optional<std::uint32_t> {
    if (kept.empty()) return std::nullopt;
    const auto& id = types[kept.front()].id;
    if (std::ranges::all_of(kept, [&](std::uint32_t at) { return types[at].id == id; })) return kept.front();
    return std::nullopt;
  };
  const auto lookup_names = [&](std::string_view simple_name) -> std::vector<std::uint32_t> {
    const auto found = resolver_.names.find(simple_name);
    return found == resolver_.names.end() ? std::vector<std::uint32_t>() : found->second;
  };

  // Set when the simple name is an alias from a renaming import, such as Cart as Basket. Then
  // "Cart" is looked up instead of "Basket", and only in the files that import leads to. The first
  // import with such an alias wins.
  std::optional<std::string_view> source;
  FileSet alias_files;
  if (!qualified && facts != nullptr) {
    for (std::size_t at = 0; at < facts->imports.size() && !source; ++at) {
      for (const Named& each : facts->imports[at].names) {
        if (each.alias == simple && each.name != simple && each.name != "*") {
          source = each.name;
          if (file < resolver_.imports.size() && at < resolver_.imports[file].size()) {
            alias_files.insert(resolver_.imports[file][at].begin(), resolver_.imports[file][at].end());
          }
          resolver_.follow(alias_files, *source);
          break;
        }
      }
    }
  }

  std::vector<std::uint32_t> candidates = lookup_names(source ? *source : simple);
  if (qualified) std::erase_if(candidates, [&](std::uint32_t at) { return !names_it(types[at], qualifier); });
  // Test types are candidates only for code that is itself in a test file.
  if (!from_test) std::erase_if(candidates, [&](std::uint32_t at) { return types[at].test; });

  const std::string_view module =
      resolver_.modules && resolver_.modules->contains(path) ? std::string_view(resolver_.modules->find(path)->second)
                                                             : std::string_view();
  const Numbers::Place here = Numbers::place(resolver_.numbers, path, module);
  // Place numbers below zero mean no known module, and a module may lack a reach place; both count
  // as not reached.
  const auto reached = [&](std::int32_t other) {
    const auto& places = resolver_.numbers.reach_places;
    if (here.module < 0 || other < 0 || static_cast<std::size_t>(here.module) >= places.size() ||
        static_cast<std::size_t>(other) >= places.size() || !places[here.module] || !places[other]) {
      return false;
    }
    return resolver_.reach.reaches(*places[here.module], *places[other]);
  };

  if (qualified && candidates.empty()) {
    // The qualifier is a module or package path: ask the language where the whole name leads.
    const auto language = code_index(path);
    if (!language || CODE_LANGUAGES[*language].imports == nullptr || !resolver_.index) return std::nullopt;
    FileSet led;
    for (const auto& found : CODE_LANGUAGES[*language].imports(path, name, *resolver_.index)) {
      if (const auto number = resolver_.file_number(found); number != NO_FILE) led.insert(number);
    }
    std::vector<std::uint32_t> kept;
    // The candidates are fetched afresh by simple name, because the qualifier filter has already
    // emptied the earlier list. The files the language names now take the qualifier's place, and a
    // type of another module must also be reachable and visible from outside.
    for (const auto at : lookup_names(simple)) {
      const auto& place = places[at];
      if (place.file < 0 || !led.contains(static_cast<std::uint32_t>(place.file))) continue;
      if (types[at].test && !from_test) continue;
      const bool own = here.module >= 0 && place.module == here.module;
      if (own || (reached(place.module) && seen_outside(types[at].visibility))) kept.push_back(at);
    }
    return single(kept);
  }
  if (source) {
    std::erase_if(candidates, [&](std::uint32_t at) {
      return places[at].file < 0 || !alias_files.contains(static_cast<std::uint32_t>(places[at].file));
    });
    // A renamed import is final: if its files hold no such type, or several different ones, the
    // nearer places are not tried.
    return single(candidates);
  }
  if (candidates.empty()) return std::nullopt;

  if (!qualified && facts != nullptr) {
    // A name an import brings from outside the tree is not one of the tree's types.
    for (std::size_t at = 0; at < facts->imports.size(); ++at) {
      const Import& import = facts->imports[at];
      const bool names_simple = import.names.empty()
                                    ? last_segment(import.spec) == simple
                                    : std::ranges::any_of(import.names, [&](const Named& each) {
                                        return each.alias == simple;
                                      });
      const bool resolved = file < resolver_.imports.size() && at < resolver_.imports[file].size() &&
                            !resolver_.imports[file][at].empty();
      // For example, an import of "java.util.List" that led to no file claims "List", so a List
      // declared somewhere in the tree must not be taken for it.
      if (names_simple && !resolved) return std::nullopt;
    }
  }

  Ways ways;
  // For a qualified name such as "shop.Cart" the import may bring either end, so the files for
  // "Cart" and for "shop" are joined.
  ways.importing = importing(file, simple, !qualified);
  if (qualified) {
    const auto first = qualifier.substr(0, qualifier.find('.'));
    const auto more = importing(file, first, false);
    // std::ranges::includes needs both ranges sorted, so FileSet must iterate in ascending order.
    // The joined set is a copy because the first one is shared with importing_cache_ and would
    // otherwise widen later answers.
    if (!std::ranges::includes(*ways.importing, *more)) {
      auto both = std::make_shared<FileSet>(*ways.importing);
      both->insert(more->begin(), more->end());
      ways.importing = std::move(both);
    }
  }
  const auto language = code_index(path);
  ways.included = language && CODE_LANGUAGES[*language].includes ? included(file) : std::make_shared<FileSet>();

  const auto in = [](const FileSet& set, std::int32_t number) {
    return number >= 0 && set.contains(static_cast<std::uint32_t>(number));
  };
  // The sign check keeps two unknown places, both negative, from counting as the same one.
  const auto same = [](std::int32_t a, std::int32_t b) { return a >= 0 && a == b; };
  const auto scope_rule = [&](std::uint32_t at) {
    return qualified || file_scoped(types[at]) || encloses(types[at].qualified, scope);
  };
  // A plain name does not reach a file-scoped type merely because it shares a folder or module; it
  // needs the same file, an import or an include.
  const auto tail_rule = [&](std::uint32_t at) { return qualified || !file_scoped(types[at]); };
  const auto is_private = [&](std::uint32_t at) { return types[at].visibility == Visibility::private_; };
  // The ways run from near to far. Private types are open within the file, through imports or
  // includes only inside the same module, and not at all by folder or module.
  const auto qualifies = [&](int way, std::uint32_t at) {
    const auto& place = places[at];
    switch (way) {
      case 0:
        return same(place.file, here.file);
      case 1:
        return in(*ways.importing, place.file) && (!is_private(at) || same(place.module, here.module));
      case 2:
        return in(*ways.included, place.file) && (!is_private(at) || same(place.module, here.module));
      case 3:
        return !is_private(at) && same(place.folder, here.folder) && tail_rule(at);
      default:
        return !is_private(at) && same(place.module, here.module) && scope_rule(at) && tail_rule(at);
    }
  };

  for (int way = 0; way <= 4; ++way) {
    std::vector<std::uint32_t> kept;
    for (const auto at : candidates) {
      if (qualifies(way, at)) kept.push_back(at);
    }
    if (kept.empty()) continue;
    std::int64_t deepest = -1;
    for (const auto at : kept) deepest = std::max(deepest, nesting(types[at], scope));
    // Among types found the same way, the innermost enclosing scope hides outer ones. Where none
    // encloses the scope, all score -1 and all stay.
    std::erase_if(kept, [&](std::uint32_t at) { return nesting(types[at], scope) != deepest; });
    if (way == 0) {
      // Within one file a choice is made even between different types. Taking the smallest id
      // keeps it independent of the order of candidates.
      return *std::ranges::min_element(kept, {}, [&](std::uint32_t at) -> const std::string& { return types[at].id; });
    }
    const auto answer = single(kept);
    // The first way that finds anything settles the matter, even when it is ambiguous. Includes
    // are the exception: their transitive set is broad, so an ambiguous result there lets folder
    // and module decide.
    if (answer || way != 2) return answer;
  }

  // A name that no import brings is no other file's where names come only through imports.
  if (language && CODE_LANGUAGES[*language].imported_only) return std::nullopt;
  std::vector<std::uint32_t> kept;
  for (const auto at : candidates) {
    const auto& place = places[at];
    if (!same(place.module, here.module) && reached(place.module) && seen_outside(types[at].visibility) &&
        scope_rule(at)) {
      kept.push_back(at);
    }
  }
  // Nesting is not compared across modules, so two different types left here mean no answer.
  return single(kept);
}

}  // namespace qv_arch::code::resolve
