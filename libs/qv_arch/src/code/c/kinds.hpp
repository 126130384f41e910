#pragma once
// The node kinds and grammar fields the C and C++ reader tells apart, by
// number: its walks ask at nearly every node, and a look-up by the node's
// symbol costs less than comparing kind names one by one.

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>

namespace qv_arch::code::c {

enum class Kind : std::uint8_t {
  other = 0,
  // names
  identifier,
  field_identifier,
  type_identifier,
  qualified_identifier,
  template_function,
  template_type,
  template_method,
  operator_name,
  destructor_name,
  namespace_identifier,
  statement_identifier,
  // what the code walk passes over
  this_,
  comment,
  preproc_arg,
  char_literal,
  primitive_type,
  number_literal,
  string_literal,
  raw_string_literal,
  concatenated_string,
  sized_type_specifier,
  ms_declspec_modifier,
  attribute_declaration,
  lambda_capture_specifier,
  placeholder_type_specifier,
  namespace_alias_definition,
  // preprocessor
  preproc_if,
  preproc_elif,
  preproc_ifdef,
  preproc_elifdef,
  preproc_defined,
  preproc_else,
  preproc_include,
  preproc_def,
  preproc_function_def,
  // declarators
  init_declarator,
  pointer_declarator,
  reference_declarator,
  array_declarator,
  function_declarator,
  parenthesized_declarator,
  attributed_declarator,
  operator_cast,
  // declarations and the rest
  declaration,
  field_declaration,
  parameter_declaration,
  optional_parameter_declaration,
  for_range_loop,
  parameter_list,
  call_expression,
  field_expression,
  using_declaration,
  argument_list,
  return_statement,
  assignment_expression,
  enumerator,
  type_definition,
  alias_declaration,
  new_expression,
  compound_literal_expression,
  enum_specifier,
  class_specifier,
  union_specifier,
  struct_specifier,
  catch_clause,
  lambda_expression,
  field_initializer,
  error,
  declaration_list,
  linkage_specification,
  access_specifier,
  function_definition,
  namespace_definition,
  template_declaration,
  friend_declaration,
  static_assert_declaration,
  expression_statement,
  try_statement,
  compound_statement,
  field_initializer_list,
  parenthesized_expression,
  pointer_expression,
};

// The kind of the node as `Syntax::kind_name` names it; `other` for a kind
// the reader does not tell apart and for the null node.
Kind kind_of(TSNode node);

// The ids of the grammar fields the walks ask for, in the node's grammar; 0
// for a field the grammar lacks.
struct Fields {
  TSFieldId body = 0;
  TSFieldId value = 0;
  TSFieldId type = 0;
  TSFieldId declarator = 0;
  TSFieldId name = 0;
  TSFieldId default_value = 0;
  TSFieldId scope = 0;
  TSFieldId parameters = 0;
};
const Fields& fields_of(TSNode node);

// The child in a field by the field's number; none for field 0.
inline std::optional<TSNode> in_field(TSNode node, TSFieldId field) {
  if (field == 0) return std::nullopt;
  const TSNode child = ts_node_child_by_field_id(node, field);
  return ts_node_is_null(child) ? std::nullopt : std::optional<TSNode>(child);
}

// A name a declarator declares, or a name the code uses.
constexpr bool is_name(Kind kind) {
  switch (kind) {
    case Kind::identifier:
    case Kind::field_identifier:
    case Kind::type_identifier:
    case Kind::qualified_identifier:
    case Kind::template_function:
    case Kind::operator_name:
    case Kind::destructor_name:
      return true;
    default:
      return false;
  }
}

constexpr bool is_declarator(Kind kind) {
  switch (kind) {
    case Kind::init_declarator:
    case Kind::pointer_declarator:
    case Kind::reference_declarator:
    case Kind::array_declarator:
    case Kind::function_declarator:
    case Kind::parenthesized_declarator:
    case Kind::attributed_declarator:
    case Kind::operator_cast:
      return true;
    default:
      return false;
  }
}

}  // namespace qv_arch::code::c
