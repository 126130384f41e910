/*
 * Maps tree-sitter nodes of the C and C++ grammars to one shared set of kinds and to the field
 * numbers of their grammar. The names in the table are matched against each grammar's symbols
 * once, at first use, and kept as an array indexed by symbol. After that kind_of is an index into
 * the array, with a search by name only for symbols the array does not cover. The arrays live in
 * one static object that is not changed once built.
 */
#include "code/c/kinds.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::c {

namespace {

// Pairs the name a grammar gives a node with its Kind. The name must be spelled exactly as in the
// grammar, or the symbol falls to Kind::other and the walks pass over such nodes. A name that only
// one of the two grammars knows does no harm to the other.
constexpr syntax::KindTable::Numbered KINDS[]{
    {"identifier", syntax::kind_number(Kind::identifier)},
    {"field_identifier", syntax::kind_number(Kind::field_identifier)},
    {"type_identifier", syntax::kind_number(Kind::type_identifier)},
    {"qualified_identifier", syntax::kind_number(Kind::qualified_identifier)},
    {"template_function", syntax::kind_number(Kind::template_function)},
    {"template_type", syntax::kind_number(Kind::template_type)},
    {"template_method", syntax::kind_number(Kind::template_method)},
    {"operator_name", syntax::kind_number(Kind::operator_name)},
    {"destructor_name", syntax::kind_number(Kind::destructor_name)},
    {"namespace_identifier", syntax::kind_number(Kind::namespace_identifier)},
    {"statement_identifier", syntax::kind_number(Kind::statement_identifier)},
    {"this", syntax::kind_number(Kind::this_)},
    {"comment", syntax::kind_number(Kind::comment)},
    {"preproc_arg", syntax::kind_number(Kind::preproc_arg)},
    {"char_literal", syntax::kind_number(Kind::char_literal)},
    {"primitive_type", syntax::kind_number(Kind::primitive_type)},
    {"number_literal", syntax::kind_number(Kind::number_literal)},
    {"string_literal", syntax::kind_number(Kind::string_literal)},
    {"raw_string_literal", syntax::kind_number(Kind::raw_string_literal)},
    {"concatenated_string", syntax::kind_number(Kind::concatenated_string)},
    {"sized_type_specifier", syntax::kind_number(Kind::sized_type_specifier)},
    {"ms_declspec_modifier", syntax::kind_number(Kind::ms_declspec_modifier)},
    {"attribute_declaration", syntax::kind_number(Kind::attribute_declaration)},
    {"lambda_capture_specifier", syntax::kind_number(Kind::lambda_capture_specifier)},
    {"placeholder_type_specifier", syntax::kind_number(Kind::placeholder_type_specifier)},
    {"namespace_alias_definition", syntax::kind_number(Kind::namespace_alias_definition)},
    {"preproc_if", syntax::kind_number(Kind::preproc_if)},
    {"preproc_elif", syntax::kind_number(Kind::preproc_elif)},
    {"preproc_ifdef", syntax::kind_number(Kind::preproc_ifdef)},
    {"preproc_elifdef", syntax::kind_number(Kind::preproc_elifdef)},
    {"preproc_defined", syntax::kind_number(Kind::preproc_defined)},
    {"preproc_else", syntax::kind_number(Kind::preproc_else)},
    {"preproc_include", syntax::kind_number(Kind::preproc_include)},
    {"preproc_def", syntax::kind_number(Kind::preproc_def)},
    {"preproc_function_def", syntax::kind_number(Kind::preproc_function_def)},
    {"init_declarator", syntax::kind_number(Kind::init_declarator)},
    {"pointer_declarator", syntax::kind_number(Kind::pointer_declarator)},
    {"reference_declarator", syntax::kind_number(Kind::reference_declarator)},
    {"array_declarator", syntax::kind_number(Kind::array_declarator)},
    {"function_declarator", syntax::kind_number(Kind::function_declarator)},
    {"parenthesized_declarator", syntax::kind_number(Kind::parenthesized_declarator)},
    {"attributed_declarator", syntax::kind_number(Kind::attributed_declarator)},
    {"operator_cast", syntax::kind_number(Kind::operator_cast)},
    {"declaration", syntax::kind_number(Kind::declaration)},
    {"field_declaration", syntax::kind_number(Kind::field_declaration)},
    {"parameter_declaration", syntax::kind_number(Kind::parameter_declaration)},
    {"optional_parameter_declaration", syntax::kind_number(Kind::optional_parameter_declaration)},
    {"for_range_loop", syntax::kind_number(Kind::for_range_loop)},
    {"parameter_list", syntax::kind_number(Kind::parameter_list)},
    {"call_expression", syntax::kind_number(Kind::call_expression)},
    {"field_expression", syntax::kind_number(Kind::field_expression)},
    {"using_declaration", syntax::kind_number(Kind::using_declaration)},
    {"argument_list", syntax::kind_number(Kind::argument_list)},
    {"return_statement", syntax::kind_number(Kind::return_statement)},
    {"assignment_expression", syntax::kind_number(Kind::assignment_expression)},
    {"enumerator", syntax::kind_number(Kind::enumerator)},
    {"type_definition", syntax::kind_number(Kind::type_definition)},
    {"alias_declaration", syntax::kind_number(Kind::alias_declaration)},
    {"new_expression", syntax::kind_number(Kind::new_expression)},
    {"compound_literal_expression", syntax::kind_number(Kind::compound_literal_expression)},
    {"enum_specifier", syntax::kind_number(Kind::enum_specifier)},
    {"class_specifier", syntax::kind_number(Kind::class_specifier)},
    {"union_specifier", syntax::kind_number(Kind::union_specifier)},
    {"struct_specifier", syntax::kind_number(Kind::struct_specifier)},
    {"catch_clause", syntax::kind_number(Kind::catch_clause)},
    {"lambda_expression", syntax::kind_number(Kind::lambda_expression)},
    {"field_initializer", syntax::kind_number(Kind::field_initializer)},
    {"ERROR", syntax::kind_number(Kind::error)},
    {"declaration_list", syntax::kind_number(Kind::declaration_list)},
    {"linkage_specification", syntax::kind_number(Kind::linkage_specification)},
    {"access_specifier", syntax::kind_number(Kind::access_specifier)},
    {"function_definition", syntax::kind_number(Kind::function_definition)},
    {"namespace_definition", syntax::kind_number(Kind::namespace_definition)},
    {"template_declaration", syntax::kind_number(Kind::template_declaration)},
    {"friend_declaration", syntax::kind_number(Kind::friend_declaration)},
    {"static_assert_declaration", syntax::kind_number(Kind::static_assert_declaration)},
    {"expression_statement", syntax::kind_number(Kind::expression_statement)},
    {"try_statement", syntax::kind_number(Kind::try_statement)},
    {"compound_statement", syntax::kind_number(Kind::compound_statement)},
    {"field_initializer_list", syntax::kind_number(Kind::field_initializer_list)},
    {"parenthesized_expression", syntax::kind_number(Kind::parenthesized_expression)},
    {"pointer_expression", syntax::kind_number(Kind::pointer_expression)},
};
// Works because the kinds are numbered without gaps and pointer_expression has the highest number.
// A kind added before it without a row stops the build; a kind added after it has to take its
// place in this line.
static_assert(std::size(KINDS) == syntax::kind_number(Kind::pointer_expression), "every kind is named once");

TSFieldId field_id(const TSLanguage* grammar, std::string_view name) {
  return syntax::field_id_of(grammar, name);
}

// A linear search through the table, affordable because it runs once per symbol while the arrays
// are built and later only for symbols outside them. An unknown name is no error and gives
// Kind::other.
Kind number_of(std::string_view name) {
  const auto found = std::ranges::find(KINDS, name, &syntax::KindTable::Numbered::first);
  return found == std::end(KINDS) ? Kind::other : static_cast<Kind>(found->second);
}

// Holds both grammars side by side, because each numbers its symbols and fields in its own way:
// the same number can mean different things in C and in C++.
struct Grammars {
  // What is known of one grammar: its pointer, by which nodes are matched to it, the kind of each
  // symbol and the numbers of the fields the reader asks for.
  struct One {
    explicit One(const TSLanguage* grammar)
        : grammar(grammar),
          fields{.body = field_id(grammar, "body"), .value = field_id(grammar, "value"),
                 .type = field_id(grammar, "type"), .declarator = field_id(grammar, "declarator"),
                 .name = field_id(grammar, "name"), .default_value = field_id(grammar, "default_value"),
                 .scope = field_id(grammar, "scope"), .parameters = field_id(grammar, "parameters")} {
      // The kind of every symbol, by the name `Syntax::kind_name` gives it.
      const std::uint32_t count = ts_language_symbol_count(grammar);
      // The place in the vector is the symbol number, so every symbol needs its entry in order,
      // also those that end up as Kind::other. Skipping one would shift the kinds of all that
      // follow. Several symbols may share a name and then get the same kind.
      numbers.reserve(count);
      for (std::uint32_t symbol = 0; symbol < count; ++symbol)
        numbers.push_back(number_of(syntax::Syntax::kind_name(grammar, static_cast<TSSymbol>(symbol))));
    }
    const TSLanguage* grammar;
    std::vector<Kind> numbers;
    Fields fields;
  };
  One c{language(Grammar::c)};
  One cpp{language(Grammar::cpp)};
};

// Inline, as every node the walks meet asks for its kind: a call per ask
// costs more than the lookup.
inline const Grammars& grammars() {
  // Built on the first call and then shared. The language makes this initialisation happen once
  // even if several threads arrive together, and the references handed out stay valid while the
  // program runs.
  static const Grammars GRAMMARS;
  return GRAMMARS;
}

}  // namespace

// Gives the same Kind for a construct whichever of the two grammars parsed it, so the walks need
// no case for the language.
Kind kind_of(TSNode node) {
  // Tested first, because a null node has no tree from which a language or symbol could be taken.
  // Callers can pass a missing child and get Kind::other.
  if (ts_node_is_null(node)) return Kind::other;
  const Grammars& all = grammars();
  const TSLanguage* grammar = ts_node_language(node);
  // Whatever is not C is tried as C++. The comparison two lines on confirms the guess, so a node
  // of a third grammar is never looked up in an array that does not belong to it.
  const auto& one = grammar == all.c.grammar ? all.c : all.cpp;
  const TSSymbol symbol = ts_node_symbol(node);
  if (grammar == one.grammar && symbol < one.numbers.size()) [[likely]] return one.numbers[symbol];
  // A symbol past the grammar's own, as the error node's is.
  return number_of(syntax::Syntax::kind_name(node));
}

// Field numbers hold only for the grammar they came from, so they have to be taken from the node
// at hand and not kept for nodes of another language. Expects a node of the C or C++ grammar:
// anything that is not C gets the C++ numbers.
const Fields& fields_of(TSNode node) {
  // Static, because the function returns a reference, which must outlive the call for a null node
  // as well.
  static const Fields NONE;
  if (ts_node_is_null(node)) return NONE;
  const Grammars& all = grammars();
  return ts_node_language(node) == all.c.grammar ? all.c.fields : all.cpp.fields;
}

}  // namespace qv_arch::code::c
