/*
 * Turns the facts read from each source file, together with the module graph, into a code graph of
 * types, files, functions and edges. One Resolver carries the state: files are assigned to modules
 * and numbered, imports are resolved in parallel, nodes are added, and then files are linked in
 * parallel and the partial results merged. Each parallel stage is joined before the next reads its
 * output, and results are put back in file order, so thread timing does not decide their order.
 * Structural matches and function owners come last, before the resolver's contents are moved into
 * the result.
 */
#include "qv_arch/code/resolve/resolve.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/resolve/link.hpp"
#include "qv_arch/code/resolve/lookup.hpp"
#include "qv_arch/code/resolve/nodes.hpp"
#include "qv_arch/code/resolve/resolver.hpp"
#include "qv_arch/readers/aside_dir.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_arch/readers/table.hpp"
#include "qv_model/threads.hpp"

namespace qv_arch::code::resolve {

namespace {

// Rounds up, so 7 over 3 gives 3. The divisor must not be zero; chunking clamps its values to at
// least 1 for this.
std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

const Facts* facts_at(const FactsMap& facts, const std::string& path) {
  const auto found = facts.find(path);
  return found == facts.end() ? nullptr : found->second.get();
}

// Step 1: the files that take part, with their owning modules.
Owners module_map(const graph::Graph& graph, const FactsMap& facts) {
  const auto labels = readers::languages_by_ecosystem();
  Owners out;
  for (const auto& [path, fact] : facts) {
    // Files without a known language stop here, which is why later steps may dereference
    // code_index for a path in the owners without testing it.
    const auto language = code_index(path);
    if (!language) continue;
    const CodeLanguage& row = CODE_LANGUAGES[*language];
    if (std::ranges::any_of(row.excluded_endings, [&](std::string_view end) { return path.ends_with(end); })) continue;
    if (readers::skipped(path)) continue;
    const graph::Module* module = graph.module_of(path);
    if (module == nullptr) continue;
    // A file is left out only when its module's ecosystem has a label and the language's differs;
    // an ecosystem without a label accepts files of every language.
    if (const auto label = labels.find(module->ecosystem); label != labels.end() && label->second != row.ecosystem) {
      continue;
    }
    out.emplace_hint(out.end(), path, module->id);
  }
  return out;
}

bool in_test_module(const graph::Graph& graph, const std::string& module) {
  const graph::Module* found = graph.module(module);
  return found != nullptr && found->kind == graph::Kind::test;
}

// Step 2: files of test folders in which no file has a test-like name ship as code.
graph::Texts shipped_tests(const graph::Graph& graph, const Owners& modules) {
  std::map<std::string, std::pair<bool, std::vector<std::string_view>>> folders;
  for (const auto& [path, module] : modules) {
    const auto test_named = CODE_LANGUAGES[*code_index(path)].test_named;
    if (test_named == nullptr || in_test_module(graph, module)) continue;
    std::string folder;
    // A leading test folder takes precedence over deeper ones; otherwise the last one in the path
    // is used. For lib/test/a/b the match is at 3, and adding 5 keeps lib/test without the closing
    // slash.
    if (path.starts_with("test/")) {
      folder = "test";
    } else if (const auto at = path.rfind("/test/"); at != std::string::npos) {
      folder = path.substr(0, at + 5);
    } else {
      continue;
    }
    auto& group = folders[folder];
    // One test-like name is enough to keep the whole folder from counting as shipped code.
    group.first = group.first || test_named(path);
    group.second.push_back(path);
  }
  graph::Texts out;
  for (const auto& [folder, group] : folders) {
    if (!group.first) out.insert(group.second.begin(), group.second.end());
  }
  return out;
}

// Step 3: files of test modules, and files in aside folders below their module's folder.
graph::Texts marked_tests(const graph::Graph& graph, const Owners& modules, const FactsMap& facts,
                          const graph::Texts& shipped) {
  graph::Texts out;
  for (const auto& [path, module] : modules) {
    // Shipped files are passed over first, so neither of the rules below can mark them.
    if (shipped.contains(path)) continue;
    const graph::Module* owner = graph.module(module);
    if (owner == nullptr) continue;
    if (owner->kind == graph::Kind::test) {
      out.insert(path);
      continue;
    }
    std::string_view folder = before_last(path, '/');
    if (const Facts* fact = facts_at(facts, path)) {
      const auto main_code = CODE_LANGUAGES[*code_index(path)].main_code;
      // Where the language offers main_code, the part of the path before the offset it returns
      // replaces the containing folder. An offset past the end of the path is ignored.
      if (const auto at = main_code == nullptr ? std::nullopt : main_code(path, *fact); at && *at <= path.size()) {
        folder = std::string_view(path).substr(0, *at);
        while (folder.ends_with('/')) folder.remove_suffix(1);
      }
    }
    // Only the part below the module's folder is judged: with module folder app, app/test/x is
    // tested as test/x. A folder that does not start with the module's and is no longer than it
    // leaves nothing to judge.
    if (folder.starts_with(owner->dir)) {
      folder.remove_prefix(owner->dir.size());
    } else if (folder.size() <= owner->dir.size()) {
      folder = {};
    }
    while (folder.starts_with('/')) folder.remove_prefix(1);
    if (readers::aside_dir(folder)) out.insert(path);
  }
  return out;
}

// Step 12: classes of structural languages implement the interfaces whose
// abstract methods they have, with the same shapes where both give one.
void add_structural(Resolver& resolver) {
  const auto& types = resolver.types;
  const auto structural = [&](const TypeNode& type) {
    return type.language < CODE_LANGUAGES.size() && CODE_LANGUAGES[type.language].structural;
  };
  // Maps a type's position to those of its bases. Edges with an end that has no known position are
  // dropped, so the walk below can index types directly.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> inherited;
  for (const auto& [key, value] : resolver.edges) {
    if (value.kind != EdgeKind::inherits) continue;
    const auto from = resolver.ids.find(key.first);
    const auto to = resolver.ids.find(key.second);
    if (from == resolver.ids.end() || to == resolver.ids.end()) continue;
    inherited[from->second].push_back(to->second);
  }
  // The edge map has no order of its own; bases are visited by position.
  for (auto& [from, bases] : inherited) std::ranges::sort(bases);

  struct Interface {
    std::uint32_t at;
    std::set<std::string_view> methods;
  };
  std::vector<Interface> interfaces;
  for (std::uint32_t at = 0; at < types.size(); ++at) {
    if (types[at].kind != TypeKind::interface || !structural(types[at])) continue;
    Interface made{at, {}};
    for (const Member& member : types[at].members) {
      if (member.kind == MemberKind::method && member.abstract_) made.methods.insert(member.name);
    }
    // An interface without abstract methods is left out, because the empty set is included in
    // every class's methods and would match them all.
    if (!made.methods.empty()) interfaces.push_back(std::move(made));
  }
  if (interfaces.empty()) return;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;
  for (std::uint32_t at = 0; at < types.size(); ++at) {
    const TypeNode& node = types[at];
    if (node.abstract_ || !structural(node)) continue;
    if (!resolver.reach.position(node.module)) continue;
    // Depth first along bases with an explicit stack, each type once.
    std::vector<std::uint32_t> visited;
    // A type is marked as seen when it is pushed, so a base shared by two parents is visited once
    // and a cycle of bases still ends.
    std::set<std::uint32_t> seen{at};
    std::vector<std::uint32_t> stack{at};
    while (!stack.empty()) {
      const auto next = stack.back();
      stack.pop_back();
      visited.push_back(next);
      if (const auto bases = inherited.find(next); bases != inherited.end()) {
        // Pushing in reverse makes the base with the lowest position come off the stack first. The
        // order matters because the first visited type that gives a method's shape decides the
        // comparison.
        for (auto base = bases->second.rbegin(); base != bases->second.rend(); ++base) {
          if (seen.insert(*base).second) stack.push_back(*base);
        }
      }
    }
    std::set<std::string_view> methods;
    for (const auto each : visited) {
      for (const Member& member : types[each].members) {
        if (member.kind == MemberKind::method) methods.insert(member.name);
      }
    }
    for (const Interface& interface : interfaces) {
      const TypeNode& wanted = types[interface.at];
      // The class's module must reach the interface's; a module reaches itself, so a pair within
      // one module qualifies.
      if (wanted.label != node.label || !resolver.reach.reaches(node.module, wanted.module)) continue;
      // Both sides are ordered sets, as includes requires. Methods gathered from bases count, so a
      // class may match through what it inherits.
      if (!std::ranges::includes(methods, interface.methods)) continue;
      bool fits = true;
      if (const auto shapes = resolver.shapes.find(wanted.id); shapes != resolver.shapes.end()) {
        for (const auto method : interface.methods) {
          const auto wanted_shape = shapes->second.find(method);
          // Without a shape on the interface's side the method's name alone is enough, and the
          // same holds when no visited type gives one.
          if (wanted_shape == shapes->second.end()) continue;
          for (const auto each : visited) {
            const auto own = resolver.shapes.find(types[each].id);
            if (own == resolver.shapes.end()) continue;
            const auto shape = own->second.find(method);
            if (shape == own->second.end()) continue;
            const Shape& have = shape->second;
            const Shape& need = wanted_shape->second;
            // The parameters must always agree, but types are compared only when both sides have
            // them. Equal parameters with types on one side alone therefore fit. The break keeps a
            // base's shape from overruling one found nearer to the class.
            fits = have.params == need.params && (!have.types || !need.types || *have.types == *need.types);
            break;
          }
          if (!fits) break;
        }
      }
      if (fits) matched.emplace_back(at, interface.at);
    }
  }
  for (const auto& [node, interface] : matched) {
    const auto held = resolver.edges.find({types[node].id, types[interface].id});
    // A pair already joined by something stronger than a use, such as inheritance, keeps its edge;
    // only a missing edge or a plain use goes on to add_edge.
    if (held != resolver.edges.end() && held->second.kind != EdgeKind::uses) continue;
    add_edge(resolver.edges, types, interface, types[node].id, types[node].file, EdgeKind::implements, std::nullopt,
             types[node].line);
  }
}

// A measured function's name is its owner's and its own, joined with "."
// (or written qualified with "::"), when it stands inside a type.
bool inside_a_type(std::string_view name) {
  return name.find('.') != std::string_view::npos || name.find("::") != std::string_view::npos;
}

// Whether a C or C++ function defined under a qualified name (A::f) names a
// namespace the file's code is declared in or opens, rather than a class.
bool in_namespace(const Facts& facts, std::string_view name) {
  // For a::b::f the function's own name is cut off and a::b becomes a.b. That matches the spaces
  // a.b and x.a.b but not xa.b, because the suffix test includes the dot.
  std::string_view rest = name.substr(0, name.rfind("::"));
  std::string qualifier;
  for (std::size_t at = rest.find("::"); at != std::string_view::npos; at = rest.find("::")) {
    qualifier.append(rest.substr(0, at)).push_back('.');
    rest.remove_prefix(at + 2);
  }
  qualifier.append(rest);
  return std::ranges::any_of(facts.looked_in, [&](const std::string& space) {
    return space == qualifier || space.ends_with("." + qualifier);
  });
}

// Step 14: a function belongs to the narrowest declaration around its first line.
graph::TextMap<std::vector<OwnedFunction>> function_owners(const Resolver& resolver) {
  graph::TextMap<std::vector<OwnedFunction>> out;
  for (const auto& [path, module] : *resolver.modules) {
    const Facts* facts = facts_at(*resolver.facts, path);
    if (facts == nullptr || facts->functions.empty()) continue;
    const auto loose = resolver.loose_code(path);
    const auto spans = resolver.spans.find(path);
    // C and C++ name every function a type holds after it, and define members outside their types.
    const bool out_of_line = with_headers(path);
    auto& owned = out[path];
    owned.reserve(facts->functions.size());
    for (const auto& function : facts->functions) {
      const NodeSpan* narrowest = nullptr;
      if (spans != resolver.spans.end()) {
        for (const NodeSpan& span : spans->second) {
          // Only the function's first line has to lie in the span; its end is not looked at.
          if (span.first > function.start || span.last < function.start) continue;
          // A type's first and last lines may hold code outside it, as in
          // `struct S { int c; }; int f(void) { ... }`: a function there is
          // the type's only when the measure found it inside a type. In C
          // and C++ that holds on every line: a friend defined in its class
          // is a function of the namespace around it.
          if (span.declaration && (out_of_line || function.start == span.first || function.start == span.last) &&
              !inside_a_type(function.name))
            continue;
          if (narrowest == nullptr || span.last - span.first < narrowest->last - narrowest->first) narrowest = &span;
        }
      }
      // Code outside the accepted spans falls back to the file's loose code, which may itself be
      // absent.
      std::optional<std::string> owner = narrowest != nullptr ? std::optional<std::string>(narrowest->id) : loose;
      // A member defined outside a class the tree does not know is no function of the file's own.
      if (narrowest == nullptr && out_of_line && function.name.find("::") != std::string::npos &&
          !in_namespace(*facts, function.name))
        owner.reset();
      owned.push_back({function, std::move(owner)});
    }
  }
  return out;
}

}  // namespace

// Splits imports into about one chunk per thread and linking into about four, so a thread that
// finishes early can take more. For 100 files and 8 threads that is 8 import chunks of up to 13
// files and 25 link chunks of 4, with 8 workers. No files give no chunks and no workers, while the
// chunk sizes stay at 1 so that the divisions remain valid.
Chunking chunking(std::size_t files, std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  Chunking out;
  out.import_chunk = std::max<std::size_t>(1, ceil_div(files, threads));
  out.import_chunks = ceil_div(files, out.import_chunk);
  out.link_chunk = std::max<std::size_t>(1, ceil_div(files, 4 * threads));
  out.link_chunks = ceil_div(files, out.link_chunk);
  out.workers = std::min(threads, out.link_chunks);
  return out;
}

std::size_t hardware_threads() {
  const auto reported = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency return 0 when the count is unknown, so a fixed number
  // stands in.
  return reported == 0 ? 4 : reported;
}

CodeGraph resolve(const graph::Graph& graph, const FactsMap& facts, const Hints& hints) {
  // An empty watcher is tested before each call, so this form reports no progress.
  return resolve_watched(graph, facts, hints, Watcher());
}

CodeGraph resolve_watched(const graph::Graph& graph, const FactsMap& facts, const Hints& hints,
                          const Watcher& watcher) {
  return resolve_watched(graph, facts, hints, watcher, hardware_threads());
}

CodeGraph resolve_watched(const graph::Graph& graph, const FactsMap& facts, const Hints& hints, const Watcher& watcher,
                          std::size_t threads) {
  // Kept apart from the resolver so that the index, which borrows it, never outlives it.
  const auto modules = std::make_shared<const Owners>(module_map(graph, facts));
  Resolver resolver;
  // Sharing ownership with an empty pointer gives one that owns nothing: the caller's facts are
  // neither copied nor freed, and must live until this call returns.
  resolver.facts = std::shared_ptr<const FactsMap>(std::shared_ptr<const FactsMap>(), &facts);
  resolver.modules = modules;
  resolver.shipped = shipped_tests(graph, *modules);
  // The order of these assignments matters: the marked tests need the shipped set, and both the
  // numbers and the index need the finished reach.
  resolver.marked_tests = marked_tests(graph, *modules, facts, resolver.shipped);
  resolver.reach = reach(graph);
  resolver.numbers = Numbers::new_(*modules, graph, resolver.reach);
  resolver.index = std::make_unique<const Index>(facts, graph, *modules, resolver.reach, hints.include_dirs);
  add_export_modules(resolver, graph);

  // A file's place in this list is its number, and the imports, the loose names and the loops
  // below all use that same number.
  const auto& files = resolver.numbers.files;
  const std::size_t count = files.size();
  const Chunking plan = chunking(count, threads);

  {
    // Each task writes only its own slot, so no lock is needed. The slots are declared before the
    // threads, so that if an exception unwinds this block the threads are joined before the slots
    // are destroyed.
    std::vector<std::vector<std::vector<std::vector<std::uint32_t>>>> chunks(plan.import_chunks);
    std::vector<std::jthread> workers;
    workers.reserve(plan.import_chunks);
    for (std::size_t chunk = 0; chunk < plan.import_chunks; ++chunk) {
      workers.push_back(qv_model::spawn_named("resolve-imports", [&, chunk] {
        const std::size_t first = chunk * plan.import_chunk;
        const std::size_t last = std::min(count, first + plan.import_chunk);
        auto& out = chunks[chunk];
        out.reserve(last - first);
        for (std::size_t at = first; at < last; ++at) out.push_back(resolver.resolve_imports(files[at]));
      }));
    }
    for (auto& worker : workers) worker.join();
    // The resolver's own list is filled only after the join, as the tasks share the resolver while
    // they run. Joining the chunks in order makes imports[at] belong to files[at].
    resolver.imports.reserve(count);
    for (auto& chunk : chunks) {
      for (auto& lists : chunk) resolver.imports.push_back(std::move(lists));
    }
  }

  graph::Texts test_files;
  for (const auto& [path, module] : *modules) {
    if (const Facts* fact = facts_at(facts, path)) test_files.insert(fact->test_files.begin(), fact->test_files.end());
  }
  add_nodes(resolver, test_files);
  add_additions(resolver);
  for (std::uint32_t at = 0; at < count; ++at) {
    const Facts* fact = resolver.facts_of(at);
    if (fact == nullptr) continue;
    for (const auto& name : fact->loose_names) {
      const auto dot = name.rfind('.');
      // Names are filed under their last part, so a.b.c is found as c. File numbers are appended
      // in rising order, and a file appears twice if two of its names end alike.
      auto& declaring = resolver.loose_names[dot == std::string::npos ? name : name.substr(dot + 1)];
      declaring.push_back(at);
    }
  }

  // Linking starts only now because the lookups share the resolver, whose nodes, imports and loose
  // names must be complete by then.
  Linked linked;
  {
    std::atomic<std::size_t> next_chunk{0};
    std::atomic<std::size_t> done{0};
    std::vector<std::vector<std::pair<std::size_t, Linked>>> kept(plan.workers);
    std::vector<std::jthread> workers;
    workers.reserve(plan.workers);
    for (std::size_t worker = 0; worker < plan.workers; ++worker) {
      workers.push_back(qv_model::spawn_named("resolve-link", [&, worker] {
        Lookup lookup(resolver);
        while (true) {
          // Workers draw the next chunk from a shared counter, so each chunk is linked exactly
          // once and slow files do not hold up a fixed share of the work.
          const std::size_t chunk = next_chunk.fetch_add(1);
          if (chunk >= plan.link_chunks) break;
          const std::size_t first = chunk * plan.link_chunk;
          const std::size_t last = std::min(count, first + plan.link_chunk);
          Linked out;
          for (std::size_t at = first; at < last; ++at) {
            if (const Facts* fact = resolver.facts_of(static_cast<std::uint32_t>(at)))
              lookup.link(files[at], *fact, out);
          }
          kept[worker].emplace_back(chunk, std::move(out));
          // fetch_add returns the value before the addition, so the chunk's size is added again.
          // Files without facts count too, which lets the total reach the number of files.
          const std::size_t now = done.fetch_add(last - first) + (last - first);
          // The watcher runs on the worker threads, so it may be called by several at once and may
          // see the counts out of order.
          if (watcher) watcher(now, count);
        }
      }));
    }
    for (auto& worker : workers) worker.join();
    std::vector<std::pair<std::size_t, Linked>> all;
    for (auto& each : kept) std::ranges::move(each, std::back_inserter(all));
    // Which worker took which chunk varies between runs; sorting by chunk number restores file
    // order before the parts are appended.
    std::ranges::sort(all, {}, &std::pair<std::size_t, Linked>::first);
    for (auto& [chunk, out] : all) append(linked, std::move(out));
  }

  {
    const std::span<const TypeNode> types = resolver.types;
    // Each task fills a different field of the resolver from the same linked parts, so they can
    // run side by side without a lock.
    std::vector<std::jthread> merges;
    merges.push_back(qv_model::spawn_named("resolve-edges", [&] { merge_edges(resolver.edges, types, linked); }));
    merges.push_back(qv_model::spawn_named("resolve-files", [&] { merge_file_pairs(resolver.file_edges, linked); }));
    merges.push_back(qv_model::spawn_named("resolve-reached", [&] { merge_reached(resolver.reached, linked); }));
    merges.push_back(qv_model::spawn_named("resolve-binds", [&] { merge_bindings(resolver.bindings, linked); }));
    merges.push_back(qv_model::spawn_named("resolve-calls", [&] { merge_calls(resolver.calls, linked); }));
    merges.push_back(qv_model::spawn_named("resolve-shapes", [&] { merge_shapes(resolver.shapes, linked); }));
    for (auto& merge : merges) merge.join();
  }
  // Everything has been merged, so the linked parts are released before the remaining steps.
  linked = Linked();

  // This needs the merged edges for inheritance and the merged shapes for comparison, so it cannot
  // run any earlier.
  add_structural(resolver);

  CodeGraph out;
  for (std::uint32_t at = 0; at < count; ++at) {
    const Facts* fact = resolver.facts_of(at);
    if (fact == nullptr) continue;
    const std::string path(files[at]);
    // The find cannot fail, as the file list was built from these same owners. Indexing also
    // creates an entry for a module that turns out to miss nothing.
    auto& missing = out.unresolved[modules->find(path)->second];
    for (std::size_t import = 0; import < fact->imports.size(); ++import) {
      // An import counts as unresolved both when it has no result list and when its list is empty.
      if (import >= resolver.imports[at].size() || resolver.imports[at][import].empty()) {
        missing.insert(fact->imports[import].spec);
      }
    }
    missing.insert(fact->paths.begin(), fact->paths.end());
  }
  // The owners are worked out while the resolver is still whole; the moves below empty the fields
  // it holds.
  out.functions = function_owners(resolver);

  out.types = std::move(resolver.types);
  // Sorting by id changes the positions, so the numbers held in resolver.ids no longer point into
  // this list.
  std::ranges::stable_sort(out.types, {}, &TypeNode::id);
  out.files.reserve(resolver.files.size());
  for (auto& [id, node] : resolver.files) out.files.push_back(std::move(node));
  out.edges.reserve(resolver.edges.size());
  for (auto& [key, value] : resolver.edges) {
    out.edges.push_back({std::move(value.place), key.first, key.second, std::move(value.uses), value.kind});
  }
  // The edge map has no order, but its keys are unique pairs, so sorting by both ends gives one
  // definite sequence.
  std::ranges::sort(
      out.edges, [](const CodeEdge& a, const CodeEdge& b) { return std::tie(a.from, a.to) < std::tie(b.from, b.to); });
  for (auto& pair : resolver.file_edges) {
    // A file paired with itself is not an edge between files and is dropped.
    if (pair.first != pair.second) out.file_edges.insert(pair);
  }
  out.reached = std::move(resolver.reached);
  out.bindings = std::move(resolver.bindings);
  out.calls = std::move(resolver.calls);
  out.shapes = std::move(resolver.shapes);
  out.modules = *modules;
  out.tests = std::move(resolver.tests);
  out.by_target = target_index(out.edges);
  out.headers = std::move(resolver.headers);
  return out;
}

}  // namespace qv_arch::code::resolve
