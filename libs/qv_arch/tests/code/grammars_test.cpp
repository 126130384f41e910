#include "qv_arch/code/grammars.hpp"

#include "qv_arch/code/syntax.hpp"
#include "qv_testing/build_paths.hpp"

#include <tree_sitter/api.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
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
    auto tree = syntax::parse(grammar, c.text);
    ASSERT_TRUE(tree);
    TSNode root = tree->root();
    EXPECT_EQ(ts_node_type(root), c.root);
    EXPECT_FALSE(ts_node_has_error(root));
    EXPECT_EQ(ts_node_type(ts_node_named_child(root, 0)), c.first);
  }
}

// Our own samples of the languages no Debian package brings sources of are
// valid code, so that what other tests find in them is the grammar's reading.
TEST(Grammars, OwnSamplesParseWithoutErrors) {
  struct Case {
    const char* file;
    Grammar grammar;
  };
  const Case cases[] = {
      {"own/Scheduler.kt", Grammar::kotlin},
      {"own/Ledger.cs", Grammar::csharp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::string(qv_testing::build::corpora) + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto tree = syntax::parse(c.grammar, text);
    ASSERT_TRUE(tree);
    TSNode root = tree->root();
    if (ts_node_has_error(root)) {
      syntax::Cursor cursor(root);
      // The first error or missing node, for the message.
      while (true) {
        TSNode at = cursor.node();
        if (ts_node_is_error(at) || ts_node_is_missing(at)) {
          ADD_FAILURE() << "error at line " << ts_node_start_point(at).row + 1;
          break;
        }
        if (ts_node_has_error(at) && ts_tree_cursor_goto_first_child(cursor.get())) continue;
        if (!ts_tree_cursor_goto_next_sibling(cursor.get())) break;
      }
    }
  }
}

}  // namespace
}  // namespace qv_arch::code
