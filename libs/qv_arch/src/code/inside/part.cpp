/*
 * Cuts one module out of the code graph and makes a graph of it. Its types and files become nodes,
 * and each known module at the other end of an edge becomes one outside node. The ids of its own
 * nodes are gathered first, because the functions, the edges and the choice of outside nodes all
 * depend on that set. Code edges between the same two nodes are then merged into one, with a kind
 * and a place.
 */
#include "qv_arch/code/inside/part.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qv_arch/code/languages.hpp"
#include "qv_arch/graph/path.hpp"
#include "qv_arch/graph/view.hpp"

namespace qv_arch::code::inside {

namespace {

using resolve::CodeEdge;
using resolve::CodeGraph;
using resolve::EdgeKind;

// A type's or a file's path, or the header the code graph shows it at.
std::string_view placing(const CodeGraph& code, std::string_view path) {
  auto paired = code.headers.find(path);
  return paired != code.headers.end() ? std::string_view(paired->second) : path;
}

// Cuts at the last dot, then at the last colons: "Box.get" and "ns::Box::get" both give "get".
std::string_view short_name(std::string_view name) {
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  if (auto colons = name.rfind("::"); colons != std::string_view::npos) name = name.substr(colons + 2);
  return name;
}

// One directed pair of node ids: a to b and b to a are two keys.
struct PairKey {
  std::string from;
  std::string to;
  bool operator==(const PairKey&) const = default;
};

struct PairKeyHash {
  std::size_t operator()(const PairKey& key) const {
    // The two hashes are mixed unevenly, so that swapping the ends does not simply give the same
    // value again.
    std::size_t seed = std::hash<std::string>{}(key.from);
    return seed ^ (std::hash<std::string>{}(key.to) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }
};

// What the code edges behind one pair of nodes give it: the strongest kind, and
// the place of the edge with the smallest ids, the earlier in the list on a tie.
struct Gathered {
  EdgeKind kind = EdgeKind::uses;
  // Points into the code graph's edge list, which must stay in place while pairs are gathered.
  const CodeEdge* example = nullptr;
  std::size_t position = 0;
};

}  // namespace

// Dresses a type or a file as a graph module, so that the general graph code can work on it. For a
// module in "apps/chart", "apps/chart/src/a.rs" gives the dir "src/a.rs", while `build_file` keeps
// the whole path.
graph::Module node(const graph::Module& module, std::string_view id, std::string_view name, std::string_view placing,
                   bool test) {
  std::string_view dir = placing;
  // Cut only a whole folder, so that a module in "apps/chart" leaves
  // "apps/charts/x.rs" whole rather than making it "s/x.rs".
  if (!module.dir.empty() && dir.starts_with(module.dir) &&
      (dir.size() == module.dir.size() || dir[module.dir.size()] == '/')) {
    dir.remove_prefix(module.dir.size());
  }
  while (dir.starts_with('/')) dir.remove_prefix(1);
  return {.id = std::string(id),
          .name = std::string(name),
          .dir = std::string(dir),
          .build_file = std::string(placing),
          .kind = test ? graph::Kind::test : graph::Kind::library,
          .ecosystem = module.ecosystem};
}

// The modules must be sorted by id, as both lookups here are binary searches. An unknown
// `module_id` gives an empty part.
Part part(std::span<const graph::Module> modules, const CodeGraph& code, std::string_view module_id) {
  Part result;
  auto found = std::ranges::lower_bound(modules, module_id, std::less<>{}, &graph::Module::id);
  if (found == modules.end() || found->id != module_id) return result;
  const graph::Module& module = *found;
  auto known = [&](std::string_view id) {
    auto at = std::ranges::lower_bound(modules, id, std::less<>{}, &graph::Module::id);
    return at != modules.end() && at->id == id ? &*at : nullptr;
  };

  std::vector<graph::Module> nodes;
  // Holds views of ids that live in the code graph, not copies.
  std::unordered_set<std::string_view> own;
  for (const resolve::TypeNode& type : code.types) {
    if (type.module != module_id) continue;
    nodes.push_back(node(module, type.id, type.name, placing(code, type.file), type.test));
    NodeCode details{.word = std::string(type.word),
                     .abstract_ = type.abstract_,
                     .visibility = type.visibility,
                     .file = type.file,
                     .line = type.line,
                     .members = {},
                     .outside = false};
    for (const Member& member : type.members) {
      details.members.push_back({.name = member.name,
                                 .kind = member.kind,
                                 .visibility = member.visibility,
                                 .abstract_ = member.abstract_,
                                 .change = graph::Change::same});
    }
    result.codes.emplace(type.id, std::move(details));
    result.digests.emplace(type.id, type.digest);
    own.insert(type.id);
  }
  for (const resolve::FileNode& file : code.files) {
    if (file.module != module_id) continue;
    nodes.push_back(node(module, file.id, path::file_name(file.path), placing(code, file.path), file.test));
    result.codes.emplace(file.id, NodeCode{.word = "file",
                                           .abstract_ = false,
                                           .visibility = Visibility::public_,
                                           .file = file.path,
                                           .line = 1,
                                           .members = {},
                                           .outside = false});
    result.digests.emplace(file.id, file.digest);
    own.insert(file.id);
  }

  for (const auto& [path, owned] : code.functions) {
    for (const resolve::OwnedFunction& function : owned) {
      // Only functions owned by a type or file of this module count; those with no owner are
      // passed over.
      if (!function.owner || !own.contains(*function.owner)) continue;
      std::string_view name = short_name(function.function.name);
      if (name == "(anonymous)") continue;
      auto [at, fresh] = result.functions.try_emplace({*function.owner, std::string(name)},
                                                      FunctionSum{.digest = 0, .line = function.function.start});
      // Adding makes the result independent of the order in which the functions are met, so
      // swapping two overloads is no change.
      at->second.digest += function.function.digest;  // unsigned: wraps
      at->second.line = std::min(at->second.line, function.function.start);
    }
  }
  std::vector<std::tuple<std::string_view, std::uint64_t, std::string_view>> loose;
  for (const auto& [key, sum] : result.functions) {
    // Types brought their members with them above; only files still need their functions listed.
    // Each owner is in `own` and so has an entry in `codes`, which keeps `at` from throwing.
    if (result.codes.at(key.first).word == "file") loose.emplace_back(key.first, sum.line, key.second);
  }
  // Sorts by owner, then line, then name, which lists a file's functions in source order.
  std::ranges::sort(loose);
  for (const auto& [owner, line, name] : loose) {
    auto& held = result.codes.find(owner)->second;
    const auto language = code_index(held.file);
    // Null when the file's language is not known or has no rule for telling visibility from a
    // name; the function is then shown as public.
    const auto spelled = language ? CODE_LANGUAGES[*language].visibility : nullptr;
    held.members.push_back({.name = std::string(name),
                            .kind = MemberKind::function,
                            .visibility = spelled != nullptr ? spelled(name) : Visibility::public_,
                            .abstract_ = false,
                            .change = graph::Change::same});
  }

  std::unordered_map<PairKey, Gathered, PairKeyHash> pairs;
  graph::Texts outside;
  // A node of this module stands for itself; any other id is folded into the module that owns it.
  auto stands_for = [&](std::string_view id) -> std::optional<std::string_view> {
    if (own.contains(id)) return id;
    return code.module_of(id);
  };
  auto gather = [&](const CodeEdge& edge) {
    auto from = stands_for(edge.from);
    auto to = stands_for(edge.to);
    // Drops edges with an end that no module owns, and those that fold onto a single node.
    if (!from || !to || *from == *to) return;
    for (std::string_view end : {*from, *to}) {
      if (!own.contains(end) && known(end)) outside.emplace(end);
    }
    // The subtraction is defined only for an element of `code.edges`, so `edges_from` and
    // `edges_to` have to yield references into that list, never copies.
    auto position = static_cast<std::size_t>(&edge - code.edges.data());
    auto [at, fresh] = pairs.try_emplace({std::string(*from), std::string(*to)},
                                         Gathered{.kind = edge.kind, .example = &edge, .position = position});
    if (fresh) return;
    Gathered& pair = at->second;
    // Relies on `EdgeKind` listing its kinds from weakest to strongest.
    pair.kind = std::max(pair.kind, edge.kind);
    auto ids = [](const CodeEdge& e) { return std::tie(e.from, e.to); };
    // `own` has no fixed order, and an edge between two own nodes is met twice. Choosing by ids
    // and then by position gives the same example whatever the order.
    if (ids(edge) < ids(*pair.example) || (ids(edge) == ids(*pair.example) && position < pair.position)) {
      pair.example = &edge;
      pair.position = position;
    }
  };
  for (std::string_view id : own) {
    for (const CodeEdge& edge : code.edges_from(id)) gather(edge);
    for (const CodeEdge& edge : code.edges_to(id)) gather(edge);
  }

  for (const std::string& id : outside) {
    // Not null, since `gather` puts an id in `outside` only after `known` has found it.
    const graph::Module* other = known(id);
    nodes.push_back(*other);
    result.codes.emplace(id, NodeCode{.word = "module",
                                      .abstract_ = false,
                                      .visibility = Visibility::public_,
                                      .file = other->build_file,
                                      .line = 1,
                                      .members = {},
                                      .outside = true});
  }

  std::vector<graph::Edge> edges;
  edges.reserve(pairs.size());
  for (const auto& [key, pair] : pairs) edges.push_back({.from = key.from, .to = key.to});
  result.graph = graph::Graph::new_(std::move(nodes), std::move(edges));
  // Walks the edges the graph holds after it is built. Each must have come from `pairs`, or `at`
  // throws.
  for (const graph::Edge& edge : result.graph.edges) {
    const Gathered& pair = pairs.at({edge.from, edge.to});
    result.graph.places.emplace(edge.from + ">" + edge.to, pair.example->place);
    result.kinds.emplace(std::pair{edge.from, edge.to}, pair.kind);
  }
  return result;
}

}  // namespace qv_arch::code::inside
