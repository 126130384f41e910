#pragma once
// The working record of the Kotlin reader for one file, and the steps of its
// walk: the entry's in read.cpp, the declarations' in declarations.cpp, the
// code's in code.cpp.

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/java/shared.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::kotlin {

using Generics = std::set<std::string, std::less<>>;

// Nested types deeper than this are read as code only, and code nested deeper
// than that many steps of the walk is not read: the walk recurses, and a file
// written to nest without end must not exhaust a reading thread's stack.
inline constexpr std::size_t MAX_TYPE_DEPTH = 40;
inline constexpr int MAX_CODE_DEPTH = 500;

// Where something is read: whose code it is, and which type parameters are in scope.
struct Place {
  SharedText scope;
  Generics generics;
};

struct LocalScope {
  std::uint32_t start = 0;
  std::vector<std::string> locals;
};

// A simple name met in code that an import may have brought; the name is
// one of the text the reader reads.
struct Pending {
  std::string_view name;
  SharedText by;
  std::uint64_t line = 0;
  bool called = false;
};

// What a type's declaring words make of it.
struct TypeShape {
  TypeKind kind = TypeKind::class_;
  std::string_view word;
  bool abstract_ = false;
  std::optional<bool> plain_super;
};

// The kinds the walks tell apart, looked up by a node's symbol: asked at every
// node, the names would be compared one after another.
enum class Kind : std::uint8_t {
  other,
  user_type,
  identifier,
  call_expression,
  navigation_expression,
  annotation,
  file_annotation,
  callable_reference,
  parameter,
  assignment,
  catch_block,
  property_declaration,
  variable_declaration,
  line_comment,
  block_comment,
  type_alias,
  class_declaration,
  anonymous_function,
  function_declaration,
  constructor_invocation,
  infix_expression,
  type_parameters,
  modifiers,
  function_value_parameters,
  import_,
  package_header,
  nullable_type,
  shebang,
  object_declaration,
  annotated_expression,
  function_type,
  non_nullable_type,
  parenthesized_type,
  type_constraints,
  multi_variable_declaration,
  enum_entry,
  companion_object,
  secondary_constructor,
  function_type_parameters,
  qualified_identifier,
};
Kind kind_of(TSNode node);
Kind kind_of(TSSymbol symbol);

// The kinds by symbol, and whether a symbol's nodes are named: both are asked
// of every node the measuring walk meets, which has read its symbol already.
class Symbols {
 public:
  Symbols();
  Kind kind(TSSymbol symbol) const { return static_cast<Kind>(kinds_.of(symbol)); }
  // As `ts_node_is_named` tells of the node of that symbol.
  bool named(TSNode node, TSSymbol symbol) const {
    // Errors stand past the grammar's symbols.
    return symbol < named_.size() ? named_[symbol] != 0 : ts_node_is_named(node);
  }

 private:
  syntax::KindTable kinds_;
  std::vector<std::uint8_t> named_;
};
const Symbols& symbols();

// What the caller of `Reader::declaration` read of the node already, and
// for which type it wants the count of a method's parameters.
struct Heading {
  const std::vector<std::string>* words = nullptr;  // its modifiers, where read
  std::optional<std::string> arity_of;
};

// A node as the measuring walk met it, in pre-order, with the index past its
// subtree: where that walk looked under a node, the walk of the code finds the
// node's children here rather than by a cursor of its own.
struct Met {
  TSNode node;
  std::uint32_t end = 0;
  bool named = false;
  // Its kind, looked up once on that walk for the walk of the code too.
  Kind kind = Kind::other;
};
// Where a node stands among those met: not known, or known to be none of them
// (nothing under a node they lack or that the walk did not look under is met).
inline constexpr std::uint32_t UNMET = UINT32_MAX;
inline constexpr std::uint32_t ABSENT = UINT32_MAX - 1;

struct Reader {
  std::string package;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blanked;
  std::vector<LocalScope> scopes;
  std::vector<java::Kept> kept_fields;
  std::vector<Pending> pending;
  std::string_view text;
  std::string_view source;
  Facts& facts;
  std::map<std::string, std::string, std::less<>> aliases;
  // The named children of the node whose declarations are being read, in
  // order: a declaration's previous siblings are found among them without
  // the runtime's walk from the parent, which costs a pass per sibling.
  std::span<const TSNode> siblings;
  // The node whose named child `code` reads next, where the walk knows it
  // (else null): the runtime finds a node's parent only from the root down.
  TSNode reading_under{};

  // The uses that lead a declaration: its blanked annotations and the
  // annotated expressions the grammar split off in front of it.
  void leading(TSNode node, const Place& place);

  // The place with the type parameters the node declares added.
  Place with_generics(const Place& place, TSNode node) const;
  // The place with those of the node's type parameter list added.
  Place with_parameters(const Place& place, TSNode parameters) const;

  // Declarations.
  void type_(TSNode node, const std::vector<std::string>& enclosing, const Generics& generics);
  void body(TSNode node, const std::vector<std::string>& scope_names, const TypeShape& shape, const Place& place,
            std::vector<Member>& members);
  void declaration(TSNode node, const Place& place, std::optional<TSNode> skip, const Heading& heading = {});
  void property(TSNode node, const Place& place, UseKind how);
  void bind(const Place& place, TSNode node, const std::optional<std::string>& type, UseKind how);
  void keeps(const Place& place, const std::string& name, TSNode value);
  std::vector<std::string> modifiers(TSNode node) const;
  // The words of a modifier list.
  std::vector<std::string> words_of(TSNode modifiers) const;
  std::vector<Super> supers(TSNode node, const Place& place, const TypeShape& shape);
  void class_parameter(TSNode parameter, const Place& place, std::vector<Member>& members);

  // Code.
  void code(TSNode node, const Place& place, UseKind how, int depth);
  // `which` is the node's own kind, which the caller has looked up.
  // `at` is where the node stands among those met, UNMET or ABSENT.
  void inside(TSNode node, Kind which, std::uint32_t at, const Place& place, UseKind how, int depth);
  // `which` is the node's kind; `above` is its parent, null where the caller does not know it.
  void local(TSNode node, Kind which, TSNode above, const Place& place, UseKind how);
  // `at` is where the node stands among those met, UNMET or ABSENT.
  void navigation(TSNode node, std::uint32_t at, const Place& place, UseKind how, int depth);
  // As `path`, the names found among the nodes met where the node is one of them.
  std::optional<std::vector<std::string_view>> path_of(TSNode node, std::uint32_t at) const;
  void callable_reference(TSNode node, const Place& place);
  std::optional<std::string> binding(TSNode node) const;
  std::string scoped(std::string_view name) const;
  void use_(std::string_view name, const Place& place, std::uint64_t line, UseKind how);
  void called(const Place& place, std::string_view on, std::string_view member);
  void reach(std::string_view member, const Place& place);
  std::string type_name(TSNode node) const;
  std::string aliased(std::string_view name) const;
  bool kept(std::string_view name, const Generics& generics) const;

  // The names the declaration declares, with their lines.
  std::vector<std::pair<std::string, std::uint64_t>> names(TSNode node) const;
  // Whether the node has an anonymous child of that token.
  bool has_token(TSNode node, std::string_view token) const;

  std::string_view text_of(TSNode node) const;
  // An identifier's text without the backticks of a quoted name.
  std::string_view name_of(TSNode node) const;

  // The named children of the nodes being read, on one stack: the walk makes
  // no list of its own for each node it opens. Beside each, where it stands
  // among the nodes met, or ABSENT.
  std::vector<TSNode> held;
  std::vector<std::uint32_t> held_at;
  // The nodes of the tree that the measuring walk met, empty where it did not
  // walk the tree read.
  std::span<const Met> met;
  // Where the node `code` reads next stands among those met, where the walk
  // knows it (else UNMET).
  std::uint32_t reading_at = UNMET;
  // Where `met_at` found a node last.
  mutable std::uint32_t found_last = 0;

  // Pushes the named children of the node and gives the mark to cut the
  // stack back to: they stand from there to the top until the next push.
  // `at` is where the node may stand among the nodes met.
  std::size_t hold(TSNode node, std::uint32_t at = UNMET) {
    const std::size_t mark = held.size();
    at = opened_at(node, at);
    if (at != ABSENT) {
      syntax::each_named_child_in(met, at, [&](std::uint32_t child) {
        held.push_back(met[child].node);
        held_at.push_back(child);
      });
      return mark;
    }
    // A node with no named child (a keyword with its token, say) takes no cursor.
    if (ts_node_named_child_count(node) > 0) syntax::add_children(node, held);
    held_at.resize(held.size(), ABSENT);
    return mark;
  }
  // Where the node stands among those met if the walk looked under it, else
  // ABSENT; `at` is where it may stand, UNMET where that is not known.
  std::uint32_t opened_at(TSNode node, std::uint32_t at) const {
    if (at < met.size() && !ts_node_eq(met[at].node, node)) at = UNMET;
    if (at == UNMET && !met.empty()) at = met_at(node);
    // A node met with nothing after it in its subtree was not looked under.
    return at < met.size() && met[at].end > at + 1 ? at : ABSENT;
  }
  // Where the node stands among those met, found by where it starts: they
  // stand in the order of their starts. The walks ask mostly of nodes near
  // the one found last, so the search widens from there.
  std::uint32_t met_at(TSNode node) const {
    const std::uint32_t start = ts_node_start_byte(node);
    const auto size = static_cast<std::uint32_t>(met.size());
    const auto starts_before = [&](std::uint32_t index) { return ts_node_start_byte(met[index].node) < start; };
    const std::uint32_t hint = std::min(found_last, size - 1);
    // The first node that starts where the node does or after it stands in [low, high].
    std::uint32_t low = 0;
    std::uint32_t high = hint;
    if (starts_before(hint)) {
      low = hint + 1;
      high = size;
      for (std::uint32_t step = 1; hint + step < size; step *= 2) {
        if (!starts_before(hint + step)) {
          high = hint + step;
          break;
        }
        low = hint + step + 1;
      }
    } else {
      for (std::uint32_t step = 1; step <= hint; step *= 2) {
        if (starts_before(hint - step)) {
          low = hint - step + 1;
          break;
        }
        high = hint - step;
      }
    }
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      if (starts_before(middle)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    for (std::uint32_t at = low; at < size && ts_node_start_byte(met[at].node) == start; ++at) {
      if (!ts_node_eq(met[at].node, node)) continue;
      found_last = at;
      return at;
    }
    return ABSENT;
  }
  // Where the node stands among those met if the walk looked under it, else
  // ABSENT: its children are then found there, and a search costs less than
  // a cursor.
  std::uint32_t opened(TSNode node) const { return opened_at(node, UNMET); }
  // As the free `first_of`.
  std::optional<TSNode> first_of(TSNode node, std::initializer_list<std::string_view> kinds) const {
    const std::uint32_t at = opened(node);
    if (at == ABSENT) return syntax::child_of(node, syntax::Kinds(kinds));
    const syntax::Kinds wanted(kinds);
    std::optional<TSNode> found;
    syntax::each_named_child_in(met, at, [&](std::uint32_t child) {
      if (wanted.has(syntax::Syntax::kind_name(met[child].node))) found = met[child].node;
      return !found;
    });
    return found;
  }
  // The same for kinds the walks tell apart, told by their numbers.
  std::optional<TSNode> first_of(TSNode node, std::initializer_list<Kind> kinds) const {
    const auto wanted = [&](Kind kind) { return std::ranges::find(kinds, kind) != kinds.end(); };
    std::optional<TSNode> found;
    if (const std::uint32_t at = opened(node); at != ABSENT) {
      syntax::each_named_child_in(met, at, [&](std::uint32_t child) {
        if (wanted(met[child].kind)) found = met[child].node;
        return !found;
      });
      return found;
    }
    syntax::each_child(node, [&](TSTreeCursor* cursor) {
      const TSNode child = ts_tree_cursor_current_node(cursor);
      if (ts_node_is_named(child) && wanted(kind_of(child))) found = child;
      return !found;
    });
    return found;
  }
  // Hands each named child of the node to `visit` in order, with its kind and
  // where it stands among the nodes met (or ABSENT): no list is made of them.
  template <class Visit>
  void each_named(TSNode node, Visit&& visit) const {
    if (const std::uint32_t at = opened(node); at != ABSENT) {
      syntax::each_named_child_in(met, at, [&](std::uint32_t child) { visit(met[child].node, met[child].kind, child); });
      return;
    }
    syntax::each_child(node, [&](TSTreeCursor* cursor) {
      const TSNode child = ts_tree_cursor_current_node(cursor);
      if (ts_node_is_named(child)) visit(child, kind_of(child), ABSENT);
      return true;
    });
  }
  // As `syntax::children`.
  std::vector<TSNode> children(TSNode node) const {
    const std::uint32_t at = opened(node);
    if (at == ABSENT) return syntax::children(node);
    std::vector<TSNode> out;
    syntax::each_named_child_in(met, at, [&](std::uint32_t child) { out.push_back(met[child].node); });
    return out;
  }
  // The named children of the node, in a list of their own.
  std::vector<TSNode> named_children(TSNode node) {
    const std::size_t mark = hold(node);
    std::vector<TSNode> out(held.begin() + static_cast<std::ptrdiff_t>(mark), held.end());
    release(mark);
    return out;
  }
  // The kind of the node that stands at `at` among the nodes met, if it does.
  Kind met_kind(TSNode node, std::uint32_t at) const {
    return at < met.size() && ts_node_eq(met[at].node, node) ? met[at].kind : kind_of(node);
  }
  // The kind of the node held at `index`.
  Kind held_kind(std::size_t index) const {
    return held_at[index] < met.size() ? met[held_at[index]].kind : kind_of(held[index]);
  }
  void release(std::size_t mark) {
    // Cut, not resized: the stack only shrinks here.
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(mark), held.end());
    held_at.erase(held_at.begin() + static_cast<std::ptrdiff_t>(mark), held_at.end());
  }
  // Hands each named child of the node to `each`, in order, telling `code`
  // where the child stands.
  template <class Each>
  void each_child(TSNode node, std::uint32_t at, Each&& each) {
    // The children of a node the walk looked under are read where it keeps them.
    if (const std::uint32_t opened = opened_at(node, at); opened != ABSENT) {
      syntax::each_named_child_in(met, opened, [&](std::uint32_t child) {
        reading_at = child;
        each(met[child].node);
      });
      return;
    }
    const std::size_t mark = hold(node, ABSENT);
    // By index and by value: what `each` reads pushes onto the same stack.
    for (std::size_t index = mark; index < held.size(); ++index) {
      const TSNode child = held[index];
      reading_at = held_at[index];
      each(child);
    }
    release(mark);
  }
};

inline std::string_view kind(TSNode node) { return syntax::Syntax::kind_name(node); }

// The node's first named child whose kind is one of the kinds.
std::optional<TSNode> first_of(TSNode node, std::initializer_list<std::string_view> kinds);
std::uint64_t line_of(TSNode node);
std::string_view unquoted(std::string_view name);

std::optional<TSNode> lambda_body(TSNode node);
std::string join(std::string_view a, std::string_view b);
bool is_type(Kind kind);
std::optional<std::vector<std::string_view>> path(TSNode node, std::string_view text);
bool type_like(std::string_view name);
std::string dotted(std::string_view text);
// "private" for private; "internal" for internal or protected; else public.
Visibility visibility_of(const std::vector<std::string>& words);

}  // namespace qv_arch::code::kotlin
