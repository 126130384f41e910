#include "qv_arch/code/grammars.hpp"

#include <tree_sitter/api.h>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace qv_arch::code {
namespace {

// Each grammar is the one of its language: a small file of that language
// parses without an error node, to the root kind that grammar names.
TEST(Grammars, EachParsesItsOwnLanguage) {
  struct Case {
    Grammar grammar;
    std::string_view text;
    std::string_view root;
    std::string_view first;
  };
  const Case cases[] = {
      {Grammar::rust, "fn main() { let x = 1; }\n", "source_file", "function_item"},
      {Grammar::python, "def f(x):\n    return x\n", "module", "function_definition"},
      {Grammar::javascript, "const f = (x) => x;\n", "program", "lexical_declaration"},
      {Grammar::typescript, "let x: number = <number>y;\n", "program", "lexical_declaration"},
      {Grammar::tsx, "const a = <div>{x as number}</div>;\n", "program", "lexical_declaration"},
      {Grammar::c, "int main(void) { return 0; }\n", "translation_unit", "function_definition"},
      {Grammar::cpp, "template <class T> T f(T x) { return x; }\n", "translation_unit",
       "template_declaration"},
      {Grammar::csharp, "class A { void F() { } }\n", "compilation_unit", "class_declaration"},
      {Grammar::java, "class A { void f() { } }\n", "program", "class_declaration"},
      {Grammar::go, "package main\nfunc main() {}\n", "source_file", "package_clause"},
      {Grammar::kotlin, "fun main() { val x = when (y) { 1 -> 2; else -> 3 } }\n", "source_file",
       "function_declaration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.grammar));
    const TSLanguage* grammar = language(c.grammar);
    ASSERT_NE(grammar, nullptr);
    EXPECT_GE(ts_language_abi_version(grammar), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION);
    EXPECT_LE(ts_language_abi_version(grammar), TREE_SITTER_LANGUAGE_VERSION);
    std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
    ASSERT_TRUE(ts_parser_set_language(parser.get(), grammar));
    std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
        ts_parser_parse_string(parser.get(), nullptr, c.text.data(), c.text.size()), ts_tree_delete);
    ASSERT_NE(tree, nullptr);
    TSNode root = ts_tree_root_node(tree.get());
    EXPECT_EQ(ts_node_type(root), c.root);
    EXPECT_FALSE(ts_node_has_error(root));
    EXPECT_EQ(ts_node_type(ts_node_named_child(root, 0)), c.first);
  }
}

}  // namespace
}  // namespace qv_arch::code
