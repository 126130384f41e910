/*
 * Looks for uses of a type across module borders that reach something hidden or name a concrete
 * type where a type above it would do, and turns them into findings. found builds a Judge, which
 * indexes the non-use edges as supertypes and subtypes, then filters the use edges and passes each
 * survivor to reaches_inside or concrete_dependency, depending on the used type's visibility. The
 * concrete findings are held back per user until all edges are read, because a user tied to a
 * whole family of types is dropped as a group. advice_findings then compares the maps of two
 * graphs to give each finding its status.
 */
#include "qv_arch/code/judge/advice.hpp"

#include <algorithm>
#include <optional>

#include "code/judge/lower.hpp"
#include "qv_arch/code/judge/undeclared.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/graph/path.hpp"

namespace qv_arch::code::judge {

namespace {

using resolve::TypeNode;

// Tries the id as a type first, then as a file, and gives nothing if it is neither. A file user
// goes by its bare file name and has an empty qualified name, so the scope tests on qualified
// names never match it.
std::optional<User> user_of(const CodeGraph& code, std::string_view id) {
  if (const auto* type = code.node(id)) {
    return User{type->name, type->id, type->module, type->qualified, type->test, type->file};
  }
  if (const auto* file = code.file(id)) {
    return User{std::string(path::file_name(file->path)), file->id, file->module, "", file->test, file->path};
  }
  return std::nullopt;
}

// An id the graph does not know gives an empty name rather than a failure.
std::string module_name_in(const Graph& graph, std::string_view id) {
  const auto* module = graph.module(id);
  return module ? module->name : std::string();
}

// A language index past the table gives an empty span, so such a type simply has no common
// methods.
std::span<const std::string_view> common_methods(const TypeNode& type) {
  if (type.language >= CODE_LANGUAGES.size()) return {};
  return CODE_LANGUAGES[type.language].common_methods;
}

// The two calls return separate spans over the same data, so their iterators can be compared.
bool common(const TypeNode& type, std::string_view name) {
  return std::ranges::find(common_methods(type), name) != common_methods(type).end();
}

// Names bound in other ways do not start a finding, but concrete_dependency still checks what is
// called through them before it advises.
bool held_type(const resolve::Bound& bound) { return bound.how == UseKind::field || bound.how == UseKind::signature; }

// Returns a reference, so a missing id needs an empty list that outlives the call; calls_of does
// the same.
const std::vector<resolve::Bound>& bindings_of(const CodeGraph& code, std::string_view id) {
  static const std::vector<resolve::Bound> none;
  auto found = code.bindings.find(id);
  return found == code.bindings.end() ? none : found->second;
}

const graph::TextPairs& calls_of(const CodeGraph& code, std::string_view id) {
  static const graph::TextPairs none;
  auto found = code.calls.find(id);
  return found == code.calls.end() ? none : found->second;
}

// The method of the type that a line lies in: the one starting last, not after it.
const Member* method_at(const TypeNode& type, std::uint64_t line) {
  const Member* found = nullptr;
  for (const auto& member : type.members) {
    if (member.kind != MemberKind::method || member.line > line) continue;
    if (!found || member.line >= found->line) found = &member;
  }
  return found;
}

// Whether every member used through one of the names is what the advised type
// has, a common method, or "*" (a use of the value as a whole).
bool used_within(const graph::TextPairs& calls, const graph::Texts& names, const graph::Texts& advised,
                 const TypeNode& type) {
  for (const auto& [name, member] : calls) {
    if (names.contains(name) && member != "*" && !advised.contains(member) && !common(type, member)) return false;
  }
  return true;
}

}  // namespace

// Every edge that is not a use counts as a step from a type to its supertype. Both directions are
// stored: supers for climbing, subs to count how many types sit directly below one.
Judge Judge::new_(const Graph& graph, const CodeGraph& code) {
  Judge judge{graph, code, {}, {}};
  for (const auto& edge : code.edges) {
    if (edge.kind == resolve::EdgeKind::uses) continue;
    judge.supers[edge.from].push_back(edge.to);
    judge.subs[edge.to].push_back(edge.from);
  }
  return judge;
}

// When user and used share a name, the module is added, so the message reads like "Config of
// billing uses Config" instead of naming the same word twice.
std::string Judge::who(const Graph& graph, const User& user, std::string_view name) {
  if (user.name == name) return user.name + " of " + module_name_in(graph, user.module);
  return user.name;
}

// Climbs all supertypes, direct or not, and keeps the abstract ones, which may be abstract classes
// as well as interfaces. The pointers lead into the code graph and are valid only as long as it
// is.
std::vector<const TypeNode*> Judge::interfaces(std::string_view id) const {
  std::vector<const TypeNode*> result;
  // Starting with the id itself in the set keeps a type out of its own result, even when the
  // supertype edges form a ring.
  graph::Texts visited{std::string(id)};
  std::vector<std::string> stack{std::string(id)};
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    for (const auto& above : listed(supers, at)) {
      if (!visited.insert(above).second) continue;
      stack.push_back(above);
      // A concrete or unknown supertype is not returned, but it was pushed above, so abstract
      // types beyond it are still found.
      if (const auto* node = code.node(above); node && node->abstract_) result.push_back(node);
    }
  }
  return result;
}

// Collects names from the type itself and everything above it. Overloads fall together into one
// name, and fields count as well as methods, since the member kind is not checked.
graph::Texts Judge::methods(std::string_view id) const {
  graph::Texts result;
  graph::Texts visited{std::string(id)};
  std::vector<std::string> stack{std::string(id)};
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    if (const auto* node = code.node(at)) {
      for (const auto& member : node->members) {
        if (member.visibility == Visibility::public_ || member.visibility == Visibility::hidden)
          result.insert(member.name);
      }
    }
    for (const auto& above : listed(supers, at)) {
      if (visited.insert(above).second) stack.push_back(above);
    }
  }
  return result;
}

// A type is visible inside its own module whatever its visibility. From elsewhere it must be
// public and its module must be reachable over dependency edges, in one step or several.
bool Judge::visible_to(const Graph& graph, const TypeNode& node, std::string_view module) {
  if (node.module == module) return true;
  if (node.visibility != Visibility::public_) return false;
  graph::Texts visited{std::string(module)};
  std::vector<std::string> stack{std::string(module)};
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    // The edges must be sorted by their start, so that those leaving one module form a single run
    // that a binary search can find.
    for (auto edge = std::ranges::lower_bound(graph.edges, at, {}, &graph::Edge::from);
         edge != graph.edges.end() && edge->from == at; ++edge) {
      if (edge->to == node.module) return true;
      if (visited.insert(edge->to).second) stack.push_back(edge->to);
    }
  }
  return false;
}

// Relies on the sorted keys of the bindings: ids with the same prefix stand together. The dot in
// the prefix matters, as "a.B." takes in "a.B.C" but not "a.BC". Only inner types that have
// bindings are found.
std::vector<std::string> Judge::nested(const CodeGraph& code, std::string_view id) {
  const std::string prefix = std::string(id) + ".";
  std::vector<std::string> result;
  for (auto at = code.bindings.lower_bound(prefix); at != code.bindings.end() && at->first.starts_with(prefix); ++at) {
    result.push_back(at->first);
  }
  return result;
}

// Accepts a candidate that is eligible itself, or an interface that lies above an eligible type.
// An abstract class gets no such second chance.
bool Judge::concrete(const std::vector<const TypeNode*>& eligible, const TypeNode& candidate) const {
  if (std::ranges::find(eligible, &candidate) != eligible.end()) return true;
  if (candidate.kind != TypeKind::interface) return false;
  return std::ranges::any_of(eligible, [&](const TypeNode* type) {
    const auto above = interfaces(type->id);
    return std::ranges::find(above, &candidate) != above.end();
  });
}

namespace {

// The enclosing scope of the used type, when the user sits in it or inherits
// what encloses it, may use what it keeps to itself.
// The type nodes of each module, in node order.
using ByModule = graph::TextMap<std::vector<const TypeNode*>>;

// For "Outer.Inner" the enclosing scope is "Outer"; a type without a dot in its qualified name has
// none. The comparison is by qualified name alone, so the scope may lie in another module than the
// user.
bool inside_scope(const Judge& judge, const ByModule& by_module, const User& user, const TypeNode& used) {
  const auto dot = used.qualified.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string enclosing = used.qualified.substr(0, dot);
  std::vector<std::string> start{user.id};
  // The types around the user are climbed too: for a user "Shop.Cart.Line", a supertype of "Shop"
  // or "Shop.Cart" can also open the scope.
  if (auto own = by_module.find(user.module); own != by_module.end()) {
    for (const auto* type : own->second) {
      if (user.qualified.starts_with(type->qualified + ".")) start.push_back(type->id);
    }
  }
  graph::Texts visited(start.begin(), start.end());
  std::vector<std::string> stack = start;
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    for (const auto& above : listed(judge.supers, at)) {
      if (const auto* node = judge.code.node(above); node && node->qualified == enclosing) return true;
      if (visited.insert(above).second) stack.push_back(above);
    }
  }
  // Last chance, without inheritance: the user's name lies below the enclosing one. The dot is
  // checked so that "Outer" does not take in "OuterTwo.X".
  return !enclosing.empty() && user.qualified.size() > enclosing.size() && user.qualified.starts_with(enclosing) &&
         user.qualified[enclosing.size()] == '.';
}

// Called for hidden types only. Nothing is reported if the module offers the file to others or if
// the user has access through its scope.
std::optional<Finding> reaches_inside(const Judge& judge, const ByModule& by_module, const resolve::CodeEdge& edge,
                                      const User& user, const TypeNode& used) {
  if (judge.graph.offers(used.file) || inside_scope(judge, by_module, user, used)) return std::nullopt;
  const std::string owner = module_name_in(judge.graph, used.module);
  return Finding{.kind = FindingKind::reaches_inside,
                 .status = Status::new_,
                 .modules = {user.module, used.module},
                 .message = Judge::who(judge.graph, user, used.name) + " uses " + used.name + ", which " + owner +
                            " keeps to itself",
                 .nodes = {user.id, used.id},
                 .at = edge.place,
                 .fix = "use what " + owner + " offers others, or make " + used.name + " part of it"};
}

// Each early return is a reason to stay silent; the finding comes only if one type above the used
// one covers all that the user and its inner types do with it. The order matters: the held names
// decide which calls are read, and those calls decide which supertypes can be advised.
std::optional<Finding> concrete_dependency(const Judge& judge, const resolve::CodeEdge& edge, const User& user,
                                           const TypeNode& used) {
  const CodeGraph& code = judge.code;
  // An abstract type is already what the advice would lead to.
  if (used.abstract_ || used.in_values || edge.uses.contains(UseKind::test)) return std::nullopt;
  // Null when the user is a file; the two exemptions below and the "~" calls need a type and are
  // then skipped.
  const TypeNode* user_type = code.node(user.id);
  const auto& direct_supers = listed(judge.supers, user.id);

  std::vector<const resolve::Bound*> held;
  for (const auto& bound : bindings_of(code, user.id)) {
    if (bound.type_id != used.id || !held_type(bound)) continue;
    // A public field of the user's is the user's own face, not its dependency.
    if (bound.how == UseKind::field && user_type && std::ranges::any_of(user_type->members, [&](const Member& member) {
          return member.name == bound.name && member.kind == MemberKind::field &&
                 member.visibility == Visibility::public_;
        }))
      continue;
    // A parameter of a method that a supertype declares is fixed by that supertype.
    if (bound.how == UseKind::signature && bound.place.line && user_type) {
      const Member* method = method_at(*user_type, *bound.place.line);
      if (method && std::ranges::any_of(direct_supers, [&](const std::string& above) {
            return judge.methods(above).contains(method->name);
          }))
        continue;
    }
    // What is left is the user's own choice of type, in a field or a signature.
    held.push_back(&bound);
  }
  graph::Texts used_names;
  for (const auto* bound : held) used_names.insert(bound->name);
  // A user that constructs the type has to name it anyway, so depending on a supertype would not
  // free it.
  if (used_names.empty() || edge.uses.contains(UseKind::construct)) return std::nullopt;

  graph::Texts named;
  for (const auto& [name, member] : calls_of(code, user.id)) {
    if (used_names.contains(name)) named.insert(member);
  }
  // All that a caller can reach on the used type, inherited members included.
  graph::Texts visible = judge.methods(used.id);
  // A name can get in through a public overload or a supertype while the type also has a private
  // member of that name. Such a name is taken out, which leads to silence rather than wrong
  // advice.
  for (const auto& member : used.members) {
    if (member.visibility == Visibility::private_) visible.erase(member.name);
  }
  graph::Texts reached;
  for (const auto* bound : held) {
    if (bound->how == UseKind::field) reached.insert(bound->name);
  }
  graph::Texts extra;
  // Calls recorded under "~" and a field's name, such as "~repo" for the field "repo", are
  // gathered from the user and from its file. They limit which supertype fits but are not listed
  // in the message.
  if (user_type && !reached.empty()) {
    auto add = [&](const graph::TextPairs& calls) {
      for (const auto& [name, member] : calls) {
        if (name.starts_with('~') && reached.contains(std::string_view(name).substr(1))) extra.insert(member);
      }
    };
    add(calls_of(code, user.id));
    if (const auto* file = code.file(resolve::file_id(user.file))) add(calls_of(code, file->id));
  }
  auto outside_visible = [&](const graph::Texts& names) {
    return std::ranges::any_of(names, [&](const std::string& name) { return !visible.contains(name); });
  };
  // A call to something not visible means the picture of the type is incomplete, so no advice is
  // given. The "*" of a whole-value use ends it here too, unless a member has that name.
  if (outside_visible(named) || outside_visible(extra)) return std::nullopt;

  graph::Texts common_names = named;
  // Type arguments are cut off and case is ignored: for "Invoice<T>" the base is "invoice", and a
  // call to "toInvoice" contains it. Such a member is bound to this very type, so the search
  // stops. The type's exact name is let through and removed next.
  const std::string base = lower(used.name.substr(0, used.name.find('<')));
  if (std::ranges::any_of(common_names, [&](const std::string& name) {
        return name != used.name && lower(name).find(base) != std::string::npos;
      }))
    return std::nullopt;
  common_names.erase(used.name);
  // A called member that the used type itself leaves abstract also rules out the advice.
  if (std::ranges::any_of(common_names, [&](const std::string& name) {
        return std::ranges::any_of(used.members, [&](const Member& m) { return m.name == name && m.abstract_; });
      }))
    return std::nullopt;
  // Methods that types of the language share say nothing about what the user needs. If only those
  // are called, there is no ground to choose a supertype.
  for (const auto& name : common_methods(used)) common_names.erase(std::string(name));
  if (common_names.empty()) return std::nullopt;

  const auto candidates = judge.interfaces(used.id);
  std::vector<const TypeNode*> eligible;
  for (const auto* candidate : candidates) {
    // A supertype qualifies by being near, in the module of either side, or by being shared: it
    // has at least two direct subtypes, and the user's module depends directly on its module. The
    // binary search needs the graph's edges sorted.
    const bool near = candidate->module == used.module || candidate->module == user.module;
    const bool shared = listed(judge.subs, candidate->id).size() > 1 &&
                        std::ranges::binary_search(judge.graph.edges, graph::Edge{user.module, candidate->module});
    if (near || shared) eligible.push_back(candidate);
  }
  const TypeNode* advised = nullptr;
  std::tuple<bool, std::size_t, std::string_view> best;
  // Runs over all candidates again, not just the eligible ones, because an interface above an
  // eligible type is accepted as well.
  for (const auto* candidate : candidates) {
    if (!judge.concrete(eligible, *candidate) || candidate->test ||
        !Judge::visible_to(judge.graph, *candidate, user.module))
      continue;
    const graph::Texts offered = judge.methods(candidate->id);
    // Only names visible on the used type are demanded of the candidate.
    auto lacks = [&](const graph::Texts& names) {
      return std::ranges::any_of(names,
                                 [&](const std::string& n) { return visible.contains(n) && !offered.contains(n); });
    };
    if (lacks(common_names) || lacks(extra)) continue;
    // The smallest key wins: interfaces come before abstract classes since false sorts before
    // true, then the fewest members, then the lower id. An interface with 9 members beats an
    // abstract class with 2, and one with 4 beats both. The id makes the choice independent of the
    // climbing order.
    std::tuple<bool, std::size_t, std::string_view> key{candidate->kind != TypeKind::interface, offered.size(),
                                                        candidate->id};
    if (!advised || key < best) {
      advised = candidate;
      best = key;
    }
  }
  if (!advised) return std::nullopt;

  const graph::Texts advised_methods = judge.methods(advised->id);
  // Names bound to the used type but not counted as held, such as public fields or parameters
  // fixed by a supertype. If one of them needs more than the advised type has, the user could not
  // drop the concrete type.
  graph::Texts others;
  for (const auto& bound : bindings_of(code, user.id)) {
    if (bound.type_id == used.id && !used_names.contains(bound.name)) others.insert(bound.name);
  }
  if (!used_within(calls_of(code, user.id), others, advised_methods, used)) return std::nullopt;
  // Inner types have ids and calls of their own, so a need for the concrete type there would
  // otherwise go unnoticed.
  for (const auto& inner : Judge::nested(code, user.id)) {
    graph::Texts names;
    for (const auto& bound : bindings_of(code, inner)) {
      if (bound.type_id == used.id) names.insert(bound.name);
    }
    if (!used_within(calls_of(code, inner), names, advised_methods, used)) return std::nullopt;
  }

  std::string listed_names;
  for (const auto& name : common_names) {
    if (!listed_names.empty()) listed_names += ", ";
    listed_names += name;
  }
  // The order of the nodes is relied on: found reads the used type's id from the second place.
  // held is not empty here, since used_names was filled from it.
  return Finding{.kind = FindingKind::concrete_dependency,
                 .status = Status::new_,
                 .modules = {user.module, used.module},
                 .message = Judge::who(judge.graph, user, used.name) + " uses " + used.name + ", a concrete type of " +
                            module_name_in(judge.graph, used.module) + "; " + advised->name + ", above " + used.name +
                            ", has what " + user.name + " uses of it (" + listed_names + ")",
                 .nodes = {user.id, used.id, advised->id},
                 .at = held.front()->place,
                 .fix = "depend on " + advised->name + " instead of " + used.name};
}

}  // namespace

// The key is kind, user and used type, so several edges between the same two give one finding, the
// last one written.
std::map<AdviceKey, Finding> found(const Graph& graph, const CodeGraph& code) {
  const Judge judge = Judge::new_(graph, code);
  std::map<AdviceKey, Finding> result;
  graph::TextMap<std::vector<Finding>> concrete;  // by user id
  ByModule by_module;
  // These pointers lead into code.types, which must not change while the map is in use.
  for (const auto& type : code.types) by_module[type.module].push_back(&type);
  for (const auto& edge : code.edges) {
    if (edge.kind != resolve::EdgeKind::uses) continue;
    auto user = user_of(code, edge.from);
    if (!user || user->test) continue;
    const auto* module = graph.module(user->module);
    // Test and example modules get no advice as users, nor does test code inside other modules.
    if (!module || module->kind == graph::Kind::test || module->kind == graph::Kind::example) continue;
    const auto* used = code.node(edge.to);
    if (!used || used->module == user->module || used->test) continue;
    // A file can be listed by modules other than the one it is assigned to. If the user's module
    // lists the used file, or one module lists both files, the use does not really cross a border.
    if (auto listers = graph.listed_by.find(used->file); listers != graph.listed_by.end()) {
      if (listers->second.contains(user->module)) continue;
      auto user_listers = graph.listed_by.find(user->file);
      if (user_listers != graph.listed_by.end() &&
          std::ranges::any_of(user_listers->second,
                              [&](const std::string& id) { return listers->second.contains(id); }))
        continue;
    }
    // Hidden types can only be reached into and public ones only be too concrete. Other
    // visibilities give no finding.
    if (used->visibility == Visibility::hidden) {
      if (auto finding = reaches_inside(judge, by_module, edge, *user, *used)) {
        result.insert_or_assign(AdviceKey{FindingKind::reaches_inside, edge.from, edge.to}, std::move(*finding));
      }
    } else if (used->visibility == Visibility::public_) {
      if (auto finding = concrete_dependency(judge, edge, *user, *used))
        concrete[edge.from].push_back(std::move(*finding));
    }
  }
  // Three or more concrete types under one abstract type say the user works
  // with the family as a whole: no single one of them is advised on.
  for (auto& [user, findings] : concrete) {
    // Maps each abstract type to the used types below it that have a finding for this user. Sets
    // are needed, as two edges to the same type must count once.
    graph::TextMap<graph::Texts> below;
    for (const auto& finding : findings) {
      for (const auto* above : judge.interfaces(finding.nodes[1])) below[above->id].insert(finding.nodes[1]);
    }
    graph::Texts dropped;
    for (const auto& [above, types] : below) {
      // With findings on A, B and C under one abstract S, all three go. A type is dropped if any
      // one of its families is that large, even if another is small.
      if (types.size() >= 3) dropped.insert(types.begin(), types.end());
    }
    for (auto& finding : findings) {
      if (dropped.contains(finding.nodes[1])) continue;
      // The key copies the id before the finding is moved from on the next line.
      AdviceKey key{FindingKind::concrete_dependency, user, finding.nodes[1]};
      result.insert_or_assign(std::move(key), std::move(finding));
    }
  }
  return result;
}

// Matches by key, not by text: a finding whose message or place changed is still kept, and it
// shows the new wording.
std::vector<Finding> advice_findings(const std::map<AdviceKey, Finding>& before,
                                     const std::map<AdviceKey, Finding>& after) {
  std::vector<Finding> findings;
  for (const auto& [key, finding] : after) {
    findings.push_back(finding);
    findings.back().status = before.contains(key) ? Status::kept : Status::new_;
  }
  // Resolved findings come last and carry the text and place they had before.
  for (const auto& [key, finding] : before) {
    if (after.contains(key)) continue;
    findings.push_back(finding);
    findings.back().status = Status::resolved;
  }
  return findings;
}

}  // namespace qv_arch::code::judge
