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
#include <span>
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
#include "qv_model/utf8.hpp"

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
  // Told apart where a file's top level, a type's supertypes and a catch are read.
  error,
  comment,
  scoped_identifier,
  asterisk,
  superclass,
  super_interfaces,
  extends_interfaces,
  type_list,
  cast_expression,
  catch_type,
};
// The numbers of `Kind` by the grammar's symbols.
const syntax::KindTable& kinds();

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
  // Most bodies declare no class: no name is hashed to find that out.
  bool has(std::string_view name) const { return !counts_.empty() && counts_.find(name) != counts_.end(); }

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

std::uint64_t line_of(TSNode node);

// Where a node stands in the file's `syntax::Preorder`: the reader names
// every node it looks at by that index, and asks the array, not the tree.
using At = std::uint32_t;

class Reader {
 public:
  Reader(std::string_view text, Facts& facts, const syntax::Preorder& order)
      : text_(text), facts_(facts), order_(order), entries_(order.entries()) {}

  // The children of the root and of a top-level error node; a package
  // declaration changes the scope of what follows.
  void items(At node, Within& within);
  // Hands the kept assignments of locals to fields on, once the file is read.
  std::vector<Kept> take_kept() { return std::move(kept_); }

 private:
  // Declarations (read.cpp).
  void import(At node);
  void type_(At node, const Within& outer);
  // Reads a type declaration unless `DEPTH_LIMIT` declarations and walks are open.
  void guarded_type(At node, const Within& outer);
  void members(At body, const Within& within, std::vector<Member>& found);
  Member member(At name, MemberKind member_kind, Visibility visibility, bool abstract_) const;
  // Of a method with its name and parameters, if it has them.
  void arity(std::optional<At> name, std::optional<At> parameters, const Within& within, std::uint64_t count);
  void function(At node, const Within& within, UseKind how);
  void parameters(At node, const Within& within, UseKind how);
  void parts(At node, const Within& within, UseKind how);
  std::string name(At node) const;
  // The names of a declaration's own type parameters.
  Names generics(At node) const;
  // Marked with a bare @Override.
  bool overrides(At node) const;
  Visibility type_visibility(const Said& words, bool in_interface) const;
  // A type's name without its type arguments and annotations, qualified parts joined with ".".
  std::string type_name(At node) const;
  // The class a declared type names; none for primitive, array, void and "var" types.
  std::optional<std::string> class_type(At node) const;

  // Code (code.cpp).
  void code(At node, const Within& within, UseKind how);
  // The bindings step of the walk; the uses step answers whether to look inside.
  void bindings(At node, Kind node_kind, const Within& within);
  bool uses(At node, Kind node_kind, const Within& within, UseKind how);
  void bind(const Within& within, At name, std::optional<At> type, UseKind how);
  std::string scoped(std::string_view name) const;
  bool names_type(std::string_view name, const Names& type_params) const;
  bool is_type(std::string_view name, const Names& type_params) const;
  std::optional<std::string> binding(At node, const Names& type_params) const;
  void assigned(At node, const Within& within);
  void local_type(At node, const Within& within);
  void use_(std::string_view name, const Within& within, At node, UseKind how);
  void arguments(At type, const Within& within, UseKind how);
  void annotation(At node, const Within& within);
  void class_named(At node, const Within& within);
  void pattern(At node, const Within& within, UseKind how);
  void call(At node, const Within& within);
  void reference(At node, const Within& within);
  void chain(At node, const Within& within, UseKind how);
  void called(const Within& within, std::string on, std::string member);
  void reach(const Within& within, std::string member);

  TSNode node(At at) const { return entries_[at].node; }
  // Asked at nearly every node the walks meet, and kept out of line otherwise.
  [[gnu::always_inline]] Kind kind_at(At at) const { return static_cast<Kind>(kinds_.of(entries_[at].symbol)); }
  // As `syntax::text` of the node, its end read from the array.
  std::string_view text(At at) const {
    const auto& entry = entries_[at];
    return qv_model::utf8::range(text_, ts_node_start_byte(entry.node), entry.end_byte);
  }
  std::uint64_t line(At at) const { return line_of(entries_[at].node); }
  // Each named child in order, until `visit` answers false if it answers at all.
  template <class Visit>
  void each_child(At at, Visit&& visit) const {
    order_.each_named_child(at, visit);
  }
  // Each child in the field, in order. Both field look-ups are for the
  // kinds `FIELDED` names (read.cpp): the array holds no field under others.
  template <class Visit>
  void each_in_field(At at, TSFieldId id, Visit&& visit) const {
    order_.each_named_child(at, [&](At child) {
      if (entries_[child].field == id) visit(child);
    });
  }
  // The first child in the field.
  std::optional<At> in_field(At at, TSFieldId id) const {
    std::optional<At> found;
    order_.each_named_child(at, [&](At child) {
      if (entries_[child].field == id) found = child;
      return !found;
    });
    return found;
  }
  // The first named child of that kind.
  std::optional<At> child_of(At at, Kind wanted) const {
    std::optional<At> found;
    order_.each_named_child(at, [&](At child) {
      if (kind_at(child) == wanted) found = child;
      return !found;
    });
    return found;
  }
  // Pre-order over the named nodes under a node and the node itself, each
  // with its kind; where `visit` answers false nothing under that node is
  // visited. A node with no named child is not stepped into.
  template <class Visit>
  void walk(At node, Visit&& visit);
  // The keywords a declaration is said with.
  Said said(At node) const;

  std::string package_;
  // Local classes of the bodies being read: no project type goes by their names there.
  LocalTypes local_types_;
  // The open functions, innermost last: the start byte and the names bound in
  // it, as views of the text, which outlives the reader.
  std::vector<std::pair<std::size_t, std::unordered_set<std::string_view>>> scopes_;
  std::vector<Kept> kept_;
  std::string_view text_;
  Facts& facts_;
  const syntax::Preorder& order_;
  std::span<const syntax::Preorder::Entry> entries_;
  const FieldIds& ids_ = field_ids();
  const syntax::KindTable& kinds_ = kinds();
  // Declared in the file or imported by name.
  NameSet known_types_;
  std::size_t depth_ = 0;
};

std::string_view kind(TSNode node);

std::string_view last_segment(std::string_view name);
// The dotted pieces of a name, each without its white space.
std::string dotted(std::string_view text);
// Holds a lower-case letter, ASCII or not.
bool has_lower(std::string_view text);

}  // namespace qv_arch::code::java
