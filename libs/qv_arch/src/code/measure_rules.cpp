// The measure rules of each reader. A kind that a grammar lacks never matches;
// the measure tests list those kinds per grammar, so that a grammar update that
// renames one fails there instead of silently counting less.
#include "qv_arch/code/measure.hpp"

#include "qv_arch/code/c/read.hpp"

namespace qv_arch::code::functions {

namespace {

namespace rust {
constexpr std::string_view functions[] = {"function_item", "closure_expression"};
constexpr KindField owners[] = {{"impl_item", "type"}, {"trait_item", "name"}};
constexpr std::string_view branches[] = {"if_expression", "while_expression", "for_expression"};
constexpr KindField branch_fields[] = {{"let_declaration", "alternative"}, {"match_pattern", "condition"}};
constexpr std::string_view repeats[] = {"match_arm"};
constexpr std::string_view operator_kinds[] = {"binary_expression"};
constexpr std::string_view operators[] = {"&&", "||"};
constexpr std::string_view test_marks[] = {"test]", "cfg(test)]"};
constexpr std::string_view skipped[] = {"token_tree",         "use_declaration", "string_literal",
                                        "raw_string_literal", "line_comment",    "block_comment"};
}  // namespace rust

namespace javascript {
constexpr std::string_view functions[] = {
    "function_declaration", "function_expression", "function",          "generator_function_declaration",
    "generator_function",   "arrow_function",      "method_definition"};
constexpr KindField owners[] = {
    {"class_declaration", "name"}, {"class", "name"}, {"abstract_class_declaration", "name"}};
constexpr std::string_view branches[] = {"if_statement",    "ternary_expression", "for_statement",
                                         "for_in_statement", "while_statement",   "do_statement",
                                         "switch_case",      "catch_clause"};
constexpr std::string_view operator_kinds[] = {"binary_expression", "augmented_assignment_expression"};
// "?\?=" is "??=", written so that no compiler reads a trigraph in it.
constexpr std::string_view operators[] = {"&&", "||", "??", "&&=", "||=", "?\?="};
constexpr std::string_view skipped[] = {"import_statement",       "string",
                                        "comment",                "type_annotation",
                                        "type_alias_declaration", "interface_declaration",
                                        "regex"};
constexpr KindField named_by_parent[] = {{"variable_declarator", "name"}, {"assignment_expression", "left"}};
}  // namespace javascript

namespace c {
constexpr std::string_view functions[] = {"function_definition", "lambda_expression"};
constexpr KindField owners[] = {{"class_specifier", "name"}, {"struct_specifier", "name"}, {"union_specifier", "name"}};
constexpr std::string_view branches[] = {"if_statement", "for_statement", "for_range_loop",
                                         "while_statement", "do_statement", "catch_clause",
                                         "conditional_expression"};
constexpr KindWord cases[] = {{"case_statement", "default"}};
constexpr std::string_view operator_kinds[] = {"binary_expression"};
constexpr std::string_view operators[] = {"&&", "||", "and", "or"};
constexpr std::string_view skipped[] = {"preproc_include", "string_literal", "raw_string_literal", "comment"};
}  // namespace c

namespace csharp {
constexpr std::string_view functions[] = {"method_declaration",          "constructor_declaration",
                                          "local_function_statement",    "lambda_expression",
                                          "anonymous_method_expression", "operator_declaration"};
constexpr KindField owners[] = {{"class_declaration", "name"},
                                {"struct_declaration", "name"},
                                {"interface_declaration", "name"},
                                {"record_declaration", "name"}};
constexpr std::string_view branches[] = {"if_statement",    "for_statement", "foreach_statement",
                                         "while_statement", "do_statement",  "catch_clause",
                                         "conditional_expression", "switch_expression_arm"};
constexpr KindWord cases[] = {{"switch_section", "default"}};
constexpr std::string_view operator_kinds[] = {"binary_expression"};
constexpr std::string_view operators[] = {"&&", "||", "??"};
constexpr std::string_view skipped[] = {"using_directive", "string_literal", "verbatim_string_literal",
                                        "raw_string_literal", "comment"};
}  // namespace csharp

namespace java {
constexpr std::string_view functions[] = {"method_declaration", "constructor_declaration", "lambda_expression",
                                          "compact_constructor_declaration"};
constexpr KindField owners[] = {{"class_declaration", "name"},
                                {"interface_declaration", "name"},
                                {"enum_declaration", "name"},
                                {"record_declaration", "name"}};
constexpr std::string_view branches[] = {"if_statement",    "for_statement", "enhanced_for_statement",
                                         "while_statement", "do_statement",  "catch_clause",
                                         "ternary_expression"};
constexpr KindWord cases[] = {{"switch_label", "default"}};
constexpr std::string_view operator_kinds[] = {"binary_expression"};
constexpr std::string_view operators[] = {"&&", "||"};
constexpr std::string_view skipped[] = {"import_declaration", "package_declaration", "string_literal",
                                        "line_comment", "block_comment"};
}  // namespace java

namespace kotlin {
constexpr std::string_view functions[] = {"function_declaration", "anonymous_function", "lambda_literal",
                                          "secondary_constructor"};
constexpr KindField owners[] = {{"class_declaration", "name"}, {"object_declaration", "name"}};
constexpr std::string_view branches[] = {"if_expression", "for_statement", "while_statement",
                                         "do_while_statement", "catch_block"};
constexpr KindWord cases[] = {{"when_entry", "else"}};
constexpr std::string_view operator_kinds[] = {"binary_expression"};
constexpr std::string_view operators[] = {"&&", "||", "?:"};
constexpr std::string_view skipped[] = {"import", "package_header", "string_literal", "line_comment",
                                        "block_comment"};
}  // namespace kotlin

namespace go {
constexpr std::string_view functions[] = {"function_declaration", "method_declaration", "func_literal"};
constexpr std::string_view branches[] = {"if_statement", "for_statement", "expression_case", "type_case",
                                         "communication_case"};
constexpr std::string_view operator_kinds[] = {"binary_expression"};
constexpr std::string_view operators[] = {"&&", "||"};
constexpr std::string_view skipped[] = {"import_declaration", "package_clause", "interpreted_string_literal",
                                        "raw_string_literal", "comment"};
}  // namespace go

namespace python {
constexpr std::string_view functions[] = {"function_definition", "lambda"};
constexpr KindField owners[] = {{"class_definition", "name"}};
// Older grammars give `except*` a kind of its own.
constexpr std::string_view branches[] = {"if_statement",      "elif_clause",  "for_statement",
                                         "while_statement",   "except_clause", "except_group_clause",
                                         "conditional_expression", "for_in_clause", "if_clause",
                                         "case_clause"};
constexpr std::string_view operator_kinds[] = {"boolean_operator"};
constexpr std::string_view operators[] = {"and", "or"};
constexpr std::string_view skipped[] = {"import_statement", "import_from_statement", "string", "comment",
                                        "type"};
}  // namespace python

}  // namespace

constinit const MeasureRules RUST_RULES{
    .functions = rust::functions,
    .owners = rust::owners,
    .branches = rust::branches,
    .branch_fields = rust::branch_fields,
    .repeats = rust::repeats,
    .operator_kinds = rust::operator_kinds,
    .operators = rust::operators,
    .test_marks = rust::test_marks,
    .skipped = rust::skipped,
};

constinit const MeasureRules JAVASCRIPT_RULES{
    .functions = javascript::functions,
    .owners = javascript::owners,
    .branches = javascript::branches,
    .operator_kinds = javascript::operator_kinds,
    .operators = javascript::operators,
    .skipped = javascript::skipped,
    .named_by_parent = javascript::named_by_parent,
};

constinit const MeasureRules C_RULES{
    .functions = c::functions,
    .owners = c::owners,
    .branches = c::branches,
    .cases = c::cases,
    .operator_kinds = c::operator_kinds,
    .operators = c::operators,
    .skipped = c::skipped,
    .naming = code::c::function_name,
};

constinit const MeasureRules CSHARP_RULES{
    .functions = csharp::functions,
    .owners = csharp::owners,
    .branches = csharp::branches,
    .cases = csharp::cases,
    .operator_kinds = csharp::operator_kinds,
    .operators = csharp::operators,
    .skipped = csharp::skipped,
};

constinit const MeasureRules JAVA_RULES{
    .functions = java::functions,
    .owners = java::owners,
    .branches = java::branches,
    .cases = java::cases,
    .operator_kinds = java::operator_kinds,
    .operators = java::operators,
    .skipped = java::skipped,
};

constinit const MeasureRules KOTLIN_RULES{
    .functions = kotlin::functions,
    .owners = kotlin::owners,
    .branches = kotlin::branches,
    .cases = kotlin::cases,
    .operator_kinds = kotlin::operator_kinds,
    .operators = kotlin::operators,
    .skipped = kotlin::skipped,
};

constinit const MeasureRules GO_RULES{
    .functions = go::functions,
    .branches = go::branches,
    .operator_kinds = go::operator_kinds,
    .operators = go::operators,
    .skipped = go::skipped,
};

constinit const MeasureRules PYTHON_RULES{
    .functions = python::functions,
    .owners = python::owners,
    .branches = python::branches,
    .operator_kinds = python::operator_kinds,
    .operators = python::operators,
    .skipped = python::skipped,
};

}  // namespace qv_arch::code::functions
