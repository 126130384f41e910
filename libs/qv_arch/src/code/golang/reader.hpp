#pragma once
// The working record of the Go reader for one file, the walk every code pass
// runs, and the helpers its declarations and its code share.

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::golang {

// Where a declaration or a piece of code is read.
struct Place {
  std::vector<std::string> generics;    // type parameters in scope: never a use or a binding
  SharedText scope;                     // the type the code belongs to; the `by` of its records
  std::optional<std::string> receiver;  // the receiver variable inside a method
};

// What a visitor answers `traverse` for one node.
struct Step {
  enum class Kind : std::uint8_t { descend, descend_in, skip };
  Kind kind = Kind::descend;
  UseKind how = UseKind::code;  // for the children (of `field` alone, with descend_in)
  TSFieldId field = 0;

  static Step descend(UseKind how) { return {Kind::descend, how, {}}; }
  static Step descend_in(UseKind how, TSFieldId field) { return {Kind::descend_in, how, field}; }
  static Step skip() { return {Kind::skip, UseKind::code, {}}; }
};

// The kinds the code passes tell apart at every node, looked up by symbol.
enum class Kind : std::uint8_t {
  other,
  type_declaration,
  type_identifier,
  qualified_type,
  var_spec,
  short_var_declaration,
  func_literal,
  generic_type,
  pointer_type,
  argument_list,
  parenthesized_type,
  call_expression,
  composite_literal,
  selector_expression,
  literal_value,
  return_statement,
  assignment_statement,
  block,
  identifier,
  expression_list,
  parenthesized_expression,
  unary_expression,
  keyed_element,
  literal_element,
  type_assertion_expression,
  parameter_declaration,
  const_spec,
};

Kind kind_of(TSSymbol symbol);

// The fields the code passes ask of nearly every node, by id.
struct FieldIds {
  TSFieldId name;
  TSFieldId type;
  TSFieldId arguments;
  TSFieldId operand;
  TSFieldId field;
  TSFieldId function;
  TSFieldId left;
  TSFieldId right;
  TSFieldId value;
  TSFieldId body;
  TSFieldId key;
  TSFieldId parameters;
  TSFieldId result;
  TSFieldId type_parameters;
};
extern const FieldIds FIELDS;

// One node as `traverse` hands it to its visitor.
struct Visit {
  TSNode node;
  TSFieldId field;  // in its parent; 0 for the start node and outside any field
  UseKind how;
  bool under_block;  // a "block" above it, within the walk
  Kind known;
  std::uint32_t index;  // where it stands in the file's walk
};

namespace detail {
using Visitor = Step (*)(void* context, const Visit& visit);
void traverse(const syntax::Preorder& order, std::uint32_t start, UseKind how, Visitor visit, void* context);
}  // namespace detail

// Pre-order over the named nodes under `node` and itself, each given the
// `UseKind` its parent's step gave it, stepping through the file's walk in
// `order`. Iterative: vectors keep the path, so a tree of any depth walks on
// a small stack.
template <class F>
void traverse(const syntax::Preorder& order, std::uint32_t start, UseKind how, F&& visit) {
  detail::traverse(
      order, start, how,
      [](void* context, const Visit& at) -> Step { return (*static_cast<std::remove_reference_t<F>*>(context))(at); },
      const_cast<void*>(static_cast<const void*>(std::addressof(visit))));
}

// Type declarations met in code (a function literal in an array length of a
// type, say) are read by a call inside the walk; past this many inside one
// another a deeper one is not read, so no text can exhaust a worker's stack.
// Real code declares types in code one level deep.
inline constexpr int TYPE_DEPTH = 64;

std::uint64_t line_of(TSNode node);
std::string_view kind(TSNode node);
std::optional<TSNode> field(TSNode node, std::string_view name);
// Whether the name is one of Go's predeclared types (and nil): never a type name.
bool built_in(std::string_view name);
// Public when it begins with an upper-case letter, else internal.
Visibility exported(std::string_view name);
Member member(std::string_view name, MemberKind kind, std::uint64_t line, bool abstract_);
// The named type a type node names, without pointers, parentheses or type
// arguments; none for built-in, composite and function types.
std::optional<std::string> type_name(TSNode node, std::string_view text);
// "package.Name" of a qualified type.
std::string qualified(TSNode node, std::string_view text);
// A type's text as arities compare it: no white space, no package qualifiers,
// "interface{}" read as "any".
std::string shape(std::string_view text);
// The named children of a field, its separators left out.
std::vector<TSNode> named_fields(TSNode node, std::string_view name);

class Reader {
 public:
  Reader(std::string_view text, const syntax::Preorder& order) : text_(text), order_(order) {}

  // Of the file's top nodes, by where they stand in its walk.
  void header(std::span<const std::uint32_t> top);
  void main(std::span<const std::uint32_t> top);
  Facts finish();

  void loose_names(std::uint32_t index);
  void types(TSNode node, const Place& place, bool local);
  void function(std::uint32_t index, const Place& place);
  void signature(std::uint32_t index, const Place& place);
  void bind_parameters(std::uint32_t list, UseKind how, const Place& place);
  void bound(std::string_view name, std::string_view type_name, UseKind how, std::uint64_t line, const Place& place);
  std::vector<std::string> parameters(TSNode node) const;
  void arity(TSNode node, std::string_view name, std::string_view of);

  // The code visitor: the records of one node, and what its children get.
  Step uses(const Visit& visit, const Place& place);

 private:
  void method(std::uint32_t index);
  void code(TSNode node, UseKind how, const Place& place);
  void code_at(std::uint32_t index, UseKind how, const Place& place);
  std::vector<std::string> types_of(std::span<const TSNode> entries) const;

  Step inner(const Visit& visit, const Place& place);
  void handed_on(const Visit& visit, const Place& place);
  // A value handed on whole: a call of "*" on the variable.
  void hand_on(std::string_view identifier, const Place& place);
  // The questions the code passes ask of the node at an index of the
  // file's walk, answered by looking at the array, not at the node.
  const syntax::Preorder::Entry& entry(std::uint32_t index) const { return order_.entries()[index]; }
  Kind kind_at(std::uint32_t index) const { return kind_of(order_.entries()[index].symbol); }
  TSNode node_at(std::uint32_t index) const { return order_.entries()[index].node; }
  // As `text` of the node, without a look into the tree.
  std::string_view text_at(std::uint32_t index) const {
    const auto& at = order_.entries()[index];
    return qv_model::utf8::range(text_, ts_node_start_byte(at.node), at.end_byte);
  }
  // Each named child's index, in order.
  template <class F>
  void each_named(std::uint32_t index, F&& use) const {
    order_.each_named_child(index, use);
  }
  std::optional<std::uint32_t> first_named_at(std::uint32_t index) const;
  // The expressions of an expression list, or the node alone.
  template <class F>
  void each_expression(std::optional<std::uint32_t> index, F&& use) const {
    if (!index) return;
    if (kind_at(*index) == Kind::expression_list) {
      each_named(*index, use);
    } else {
      use(*index);
    }
  }
  std::vector<std::uint32_t> expansion(std::optional<std::uint32_t> index) const;
  // The value of one element of a composite literal.
  std::optional<std::uint32_t> element_value(std::uint32_t index) const;
  bool is_new(std::optional<std::uint32_t> function) const;
  void bind_new(std::uint32_t index, Kind kind, const Place& place);
  Step call(const Visit& visit, const Place& place);
  Step composite(std::uint32_t index, const Place& place);
  void selector(std::uint32_t index, const Place& place);
  // Where the named child in that field of the node at that index of the
  // file's walk stands in it. A look at the array, not the node's children.
  std::optional<std::uint32_t> field_at(std::uint32_t index, TSFieldId field) const;
  void named(std::string_view name, UseKind how, TSNode node, const Place& place);
  std::optional<std::uint64_t> package(TSNode node) const;
  // As `package`, of a node known to be an identifier.
  std::optional<std::uint64_t> package_of(std::string_view identifier) const;
  bool is_receiver(std::string_view name, const Place& place) const;

  std::string_view text(TSNode node) const { return syntax::text(node, text_); }

  std::string package_;
  // Each import's local name with its index in `facts_.imports`, in import order.
  std::vector<std::pair<std::string, std::uint64_t>> aliases_;
  // The first import of each local name, for `package`.
  std::unordered_map<std::string_view, std::uint64_t> first_alias_;
  Facts facts_;
  std::string_view text_;
  const syntax::Preorder& order_;  // the whole file's tree, walked once
  bool local_ = false;  // inside a type declared in a function body
  int type_depth_ = 0;
};

}  // namespace qv_arch::code::golang
