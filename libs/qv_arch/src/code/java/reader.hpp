#pragma once
// The working record of the Java reader for one file, the place a declaration
// is read in, and the small helpers that turn syntax nodes into names.

#include <tree_sitter/api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/java/shared.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::java {

using Names = std::set<std::string, std::less<>>;

// Type declarations, top-level error nodes and code walks open at once; one
// met at this depth is not read, so no text can exhaust a worker's stack.
inline constexpr std::size_t DEPTH_LIMIT = 400;

// The kinds the code walk tells apart at every node, looked up by the node's
// symbol rather than by comparing its name with each in turn.
enum class Kind : std::uint8_t {
  other,
  local_variable_declaration,
  field_declaration,
  resource,
  enhanced_for_statement,
  lambda_expression,
  assignment_expression,
  instanceof_expression,
  type_pattern,
  catch_formal_parameter,
  annotation,
  marker_annotation,
  type_identifier,
  generic_type,
  scoped_type_identifier,
  field_access,
  method_invocation,
  method_reference,
  record_pattern,
  string_literal,
  object_creation_expression,
  method_declaration,
  constructor_declaration,
  type_declaration,  // class, interface, enum, record or annotation type
  // Told apart only where declarations, calls and type names are read.
  identifier,
  this_,
  type_arguments,
  argument_list,
  annotated_type,
  formal_parameters,
  formal_parameter,
  spread_parameter,
  enum_constant,
  constant_declaration,
  compact_constructor_declaration,
  annotation_type_element_declaration,
  enum_body_declarations,
  type_body,  // the body of a class, interface, enum or annotation type
  dimensions,
  throws,
  type_parameters,
  modifiers,
  // The keywords a declaration is said with.
  public_,
  private_,
  protected_,
  static_,
  abstract_,
};
Kind kind_of(TSNode node);
Kind kind_of(TSSymbol symbol);

// Each named child of a node in order, from one cursor, until `visit` answers
// false if it answers at all: no list is made, and the count of children is
// known beforehand, so no step fails past the last.
template <class Visit>
void each_named_child(TSNode node, Visit&& visit) {
  std::uint32_t left = ts_node_named_child_count(node) > 0 ? ts_node_child_count(node) : 0;
  if (left == 0) return;
  syntax::Cursor cursor(node);
  TSTreeCursor* at = cursor.get();
  if (!ts_tree_cursor_goto_first_child(at)) return;
  do {
    const TSNode child = ts_tree_cursor_current_node(at);
    if (!ts_node_is_named(child)) continue;
    if constexpr (std::is_same_v<decltype(visit(child)), bool>) {
      if (!visit(child)) return;
    } else {
      visit(child);
    }
  } while (--left > 0 && ts_tree_cursor_goto_next_sibling(at));
}

// The first named child `wanted` answers true of.
template <class Wanted>
std::optional<TSNode> find_named_child(TSNode node, Wanted&& wanted) {
  std::optional<TSNode> found;
  each_named_child(node, [&](TSNode child) {
    if (wanted(child)) found = child;
    return !found;
  });
  return found;
}

// The keywords a declaration is said with, among its tokens and modifiers.
struct Said {
  bool public_ = false;
  bool private_ = false;
  bool protected_ = false;
  bool static_ = false;
  bool abstract_ = false;
};

// Where a declaration is read.
struct Within {
  std::string scope;  // the package and enclosing types, dotted
  SharedText nested;  // the enclosing types' path inside the file; none at the top
  Names type_params;  // of the enclosing types and generic method
  bool in_interface = false;
};

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using NameSet = std::unordered_set<std::string, Hash, std::equal_to<>>;

// Names of local classes in the order declared, cut back when the body that
// declared them ends; counted, so that asking stays cheap however many there are.
class LocalTypes {
 public:
  void push(std::string name) {
    ++counts_[name];
    order_.push_back(std::move(name));
  }
  std::size_t size() const { return order_.size(); }
  void resize(std::size_t mark) {
    while (order_.size() > mark) {
      if (auto found = counts_.find(order_.back()); found != counts_.end() && --found->second == 0) counts_.erase(found);
      order_.pop_back();
    }
  }
  bool has(std::string_view name) const { return counts_.find(name) != counts_.end(); }

 private:
  std::vector<std::string> order_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> counts_;
};

// The grammar's ids of the fields the reader asks for; each of them holds
// named nodes only.
struct FieldIds {
  TSFieldId name, type, body, parameters, value, left, right, object, field, arguments, declarator, type_parameters;
};
const FieldIds& field_ids();

class Reader {
 public:
  Reader(std::string_view text, Facts& facts, const syntax::Preorder& order)
      : text_(text), facts_(facts), order_(order) {}

  // The children of the root and of a top-level error node; a package
  // declaration changes the scope of what follows.
  void items(TSNode node, Within& within);
  // Hands the kept assignments of locals to fields on, once the file is read.
  std::vector<Kept> take_kept() { return std::move(kept_); }

 private:
  // Declarations (read.cpp).
  void import(TSNode node);
  void type_(TSNode node, const Within& outer);
  // Reads a type declaration unless `DEPTH_LIMIT` declarations and walks are open.
  void guarded_type(TSNode node, const Within& outer);
  std::vector<Member> members(TSNode body, const Within& within);
  Member member(TSNode name, MemberKind member_kind, Visibility visibility, bool abstract_) const;
  // Of a method with its name and parameters, if it has them.
  void arity(std::optional<TSNode> name, std::optional<TSNode> parameters, const Within& within, std::uint64_t count);
  void function(TSNode node, const Within& within, UseKind how);
  void parameters(TSNode node, const Within& within, UseKind how);
  void parts(TSNode node, const Within& within, UseKind how);
  std::string name(TSNode node) const;
  // The names of a declaration's own type parameters.
  Names generics(TSNode node) const;
  // Marked with a bare @Override.
  bool overrides(TSNode node) const;
  Visibility type_visibility(const Said& words, bool in_interface) const;

  // Code (code.cpp).
  void code(TSNode node, const Within& within, UseKind how);
  // The bindings step of the walk; the uses step answers whether to look inside.
  void bindings(TSNode node, Kind node_kind, const Within& within);
  bool uses(TSNode node, Kind node_kind, const Within& within, UseKind how);
  void bind(const Within& within, TSNode name, std::optional<TSNode> type, UseKind how);
  std::string scoped(std::string_view name) const;
  bool names_type(std::string_view name, const Names& type_params) const;
  bool is_type(std::string_view name, const Names& type_params) const;
  std::optional<std::string> binding(TSNode node, const Names& type_params) const;
  void assigned(TSNode node, const Within& within);
  void local_type(TSNode node, const Within& within);
  void use_(std::string_view name, const Within& within, TSNode node, UseKind how);
  void arguments(TSNode type, const Within& within, UseKind how);
  void annotation(TSNode node, const Within& within);
  void class_named(TSNode node, const Within& within);
  void pattern(TSNode node, const Within& within, UseKind how);
  void call(TSNode node, const Within& within);
  void reference(TSNode node, const Within& within);
  void chain(TSNode node, const Within& within, UseKind how);
  void called(const Within& within, std::string on, std::string member);
  void reach(const Within& within, std::string member);

  std::string_view text(TSNode node) const { return syntax::text(node, text_); }
  // Each named child's entry in the array, in order, until `visit` answers
  // false; false when the node is not in the array (an anonymous leaf).
  template <class Visit>
  bool each_entry(TSNode node, Visit&& visit) const {
    const auto found = locate(node);
    if (!found) return false;
    order_.each_named_child(*found, [&](std::uint32_t at) { return visit(at, order_.entries()[at]); });
    return true;
  }
  // As `each_named_child`, from the array of the file's tree rather than a cursor.
  template <class Visit>
  void each_child(TSNode node, Visit&& visit) const {
    const bool found = each_entry(node, [&](std::uint32_t at, const syntax::Preorder::Entry& entry) {
      remember(at);
      if constexpr (std::is_same_v<decltype(visit(entry.node)), bool>) {
        return visit(entry.node);
      } else {
        visit(entry.node);
        return true;
      }
    });
    if (!found) each_named_child(node, visit);
  }
  // The children in the field, in order, or the first of them only.
  std::vector<TSNode> in_fields(TSNode node, TSFieldId id) const;
  std::optional<TSNode> in_field(TSNode node, TSFieldId id) const;
  // Where the node stands in the array. The node asked about is most often
  // one just handed to a visit or found in a field, which are looked at
  // before any search.
  std::optional<std::uint32_t> locate(TSNode node) const {
    const auto entries = order_.entries();
    for (const std::uint32_t at : near_) {
      // The same test as `ts_node_eq`, without a call for each.
      if (at < entries.size() && entries[at].node.id == node.id && entries[at].node.tree == node.tree) return at;
    }
    return search(node);
  }
  void remember(std::uint32_t at) const { near_[next_near_++ % near_.size()] = at; }
  std::optional<std::uint32_t> search(TSNode node) const;
  // Pre-order over the named nodes under a node and the node itself, each
  // with its kind; where `visit` answers false nothing under that node is
  // visited. A node with no named child is not stepped into.
  template <class Visit>
  void walk(TSNode node, Visit&& visit);

  std::string package_;
  // Local classes of the bodies being read: no project type goes by their names there.
  LocalTypes local_types_;
  // The open functions, innermost last: the start byte and the names bound in it.
  std::vector<std::pair<std::size_t, NameSet>> scopes_;
  std::vector<Kept> kept_;
  std::string_view text_;
  Facts& facts_;
  const syntax::Preorder& order_;
  mutable std::array<std::uint32_t, 8> near_{};
  mutable std::uint32_t next_near_ = 0;
  const FieldIds& ids_ = field_ids();
  // Declared in the file or imported by name.
  NameSet known_types_;
  std::size_t depth_ = 0;
};

std::string_view kind(TSNode node);

// A class, interface, enum, record or annotation type declaration.
bool type_declaration(std::string_view kind);
std::string_view last_segment(std::string_view name);
std::uint64_t line_of(TSNode node);
bool same_node(TSNode node, const std::optional<TSNode>& other);
Said said(TSNode node);
// A type's name without its type arguments and annotations, qualified parts joined with ".".
std::string type_name(TSNode node, std::string_view text);
// The class a declared type names; none for primitive, array, void and "var" types.
std::optional<std::string> class_type(TSNode node, std::string_view text);
// The dotted pieces of a name, each without its white space.
std::string dotted(std::string_view text);
// Holds a lower-case letter, ASCII or not.
bool has_lower(std::string_view text);

}  // namespace qv_arch::code::java
