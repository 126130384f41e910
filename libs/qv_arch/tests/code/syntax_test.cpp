/*
 * Checks how source text becomes a syntax tree and is read back through node text, spans,
 * children, fields, walks, searches and the pre-order array. One large table parses a short text
 * per row, puts one question to the root and compares the answer as a single string, which the
 * small helpers build from nodes, spans and fields. The other tests cover grammar versions, field
 * names remembered per thread, very deep nesting, and budgets that bound the parses made while
 * they are alive. Where a fresh thread or a bounded stack matters, the body runs through
 * on_worker_stack, which joins its thread before returning, so locals captured by reference stay
 * valid.
 */
#include "qv_arch/code/syntax.hpp"

#include "code/worker_stack.hpp"
#include <tree_sitter/parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qv_arch::code::syntax {
namespace {

// The kinds and texts of nodes, "kind:text" joined by "|", so that a case's
// answer reads as one line.
std::string shown(const std::vector<TSNode>& nodes, std::string_view source) {
  std::string out;
  for (TSNode node : nodes) {
    // The separator test can rely on `out` being empty only before the first node, since every
    // node adds at least its colon.
    if (!out.empty()) out += '|';
    out += Syntax::kind_name(node);
    out += ':';
    out += text(node, source);
  }
  return out;
}

std::string shown(std::optional<TSNode> node, std::string_view source) {
  // A missing node reads "nothing", which has no colon and so cannot be confused with a node's
  // answer, nor with the empty string an empty list gives.
  return node ? shown(std::vector{*node}, source) : "nothing";
}

// Lines count from 1 and bytes from 0, with the end byte exclusive. In "int a;\nint b;" the second
// declaration starts after the 7 bytes of the first line and its break, which gives "2-2 @7..13".
std::string shown(const Span& span) {
  return std::to_string(span.line) + "-" + std::to_string(span.end_line) + " @" + std::to_string(span.start) +
         ".." + std::to_string(span.end);
}

// The named entries of a pre-order array that have a field, "kind=field"
// joined by "|".
std::string fields_of(const Preorder& order) {
  std::string out;
  for (const auto& entry : order.entries()) {
    // Tree-sitter numbers fields from 1, so 0 means that the entry has no field or that its field
    // was not read. Either way there is no name to print.
    if (entry.field == 0) continue;
    if (!out.empty()) out += '|';
    out += Syntax::kind_name(entry.node);
    out += '=';
    out += ts_language_field_name_for_id(ts_node_language(entry.node), entry.field);
  }
  return out;
}

// The table of fields read under the kinds named, in the tree's grammar.
std::vector<bool> marked(TSNode root, std::initializer_list<std::string_view> kinds) {
  // The kinds are those of the parent, not of the child that has the field. With "function_item"
  // alone, the name, parameters, return type and body of `fn f(a: u8) -> u8 { a }` are read, while
  // the pattern and type inside the parameter stay at 0 and drop out of fields_of.
  return fielded(ts_node_language(root), std::vector<std::string_view>(kinds));
}

// The first named node of a kind, in pre-order.
TSNode first(TSNode root, std::string_view kind) {
  std::optional<TSNode> found;
  // Answering false keeps the walk out of a node's children, but siblings may still be handed
  // over. The check on `found` comes first so that a later node of the same kind cannot replace
  // the first match.
  walk(root, [&](TSNode node) {
    if (found) return false;
    if (Syntax::kind_name(node) == kind) found = node;
    return !found;
  });
  // A function that returns a value cannot use ASSERT, so a missing kind is recorded as a failure
  // and the root is returned instead of reading an empty optional.
  EXPECT_TRUE(found) << "no " << kind;
  return found.value_or(root);
}

TEST(Syntax, AnswersTheEdgeCases) {
  // One row: `source` is parsed with `grammar`, and `ask` gets the root together with that same
  // source. Rows that ignore the second argument do so to pass a different text than the one
  // parsed.
  struct Case {
    const char* what;
    Grammar grammar;
    std::string_view source;
    std::function<std::string(TSNode root, std::string_view source)> ask;
    std::string_view answer;
  };
  const Case cases[] = {
      {"text of a node", Grammar::c, "int x = 1;",
       [](TSNode root, auto source) { return std::string(text(first(root, "init_declarator"), source)); },
       "x = 1"},
      {"text of a tree parsed from a longer text", Grammar::c, "int x = 1;",
       [](TSNode root, auto) { return std::string(text(first(root, "init_declarator"), "int x")); }, ""},
      {"text that would end inside a character", Grammar::c, "int x = 1;",
       [](TSNode root, auto) { return std::string(text(first(root, "init_declarator"), "int \xc3\xa9\xc3\xa9")); },
       ""},
      {"text that would start inside a character", Grammar::c, "int x = 1;",
       [](TSNode root, auto) { return std::string(text(first(root, "identifier"), "int\xc3\xa9\xc3\xa9\xc3\xa9")); },
       ""},
      {"text of a tree of another text, on a character boundary", Grammar::c, "int x = 1;",
       [](TSNode root, auto) { return std::string(text(first(root, "identifier"), "int yes")); }, "y"},
      {"uncommented without comments is the text", Grammar::c, "int x = 1;",
       [](TSNode root, auto source) { return uncommented(root, source); }, "int x = 1;"},
      {"a comment at the very start gives a leading blank", Grammar::c, "/* a */int x;",
       [](TSNode root, auto source) { return uncommented(root, source); }, " int x;"},
      {"each comment is one blank, the text between unchanged", Grammar::c, "int /* a */ x /**/ = 1; // end",
       [](TSNode root, auto source) { return uncommented(root, source); }, "int   x   = 1;  "},
      {"a comment node itself", Grammar::cpp, "int x; // note",
       [](TSNode root, auto source) { return uncommented(first(root, "comment"), source); }, " "},
      {"kinds other than \"comment\" stay", Grammar::rust, "fn f() {} // a\n/* b */",
       [](TSNode root, auto source) { return uncommented(root, source); }, "fn f() {} // a\n/* b */"},
      {"uncommented skips what lies outside the given text", Grammar::c, "int a; /* c */ int b;",
       [](TSNode root, auto) { return uncommented(root, "int a;"); }, " "},
      {"span on one line", Grammar::c, "int a;\nint b;",
       [](TSNode root, auto) { return shown(span(children(root).at(1))); }, "2-2 @7..13"},
      {"span of a node ending with its line break", Grammar::c, "#include <a.h>\nint b;",
       [](TSNode root, auto) { return shown(span(first(root, "preproc_include"))); }, "1-2 @0..15"},
      {"children are the named ones, in order", Grammar::c, "int f(int a, char b);",
       [](TSNode root, auto source) { return shown(children(first(root, "parameter_list")), source); },
       "parameter_declaration:int a|parameter_declaration:char b"},
      {"children_of keeps the kinds asked for", Grammar::rust, "fn f() {}\nstruct S;\nfn g() {}",
       [](TSNode root, auto source) {
         // The source has no enum, which shows that a kind without a match adds nothing and does
         // no harm to the others.
         return shown(children_of(root, {"function_item", "enum_item"}), source);
       },
       "function_item:fn f() {}|function_item:fn g() {}"},
      {"children_of with no kinds", Grammar::rust, "fn f() {}",
       [](TSNode root, auto source) { return shown(children_of(root, {}), source); }, ""},
      {"child_of gives the first match in child order", Grammar::rust, "struct S;\nfn f() {}\nstruct T;",
       [](TSNode root, auto source) {
         // "function_item" is listed first, yet the struct is the answer because it comes first in
         // the source: the order of the children decides, not the order of the kinds.
         static constexpr std::array<std::string_view, 2> items{"function_item", "struct_item"};
         return shown(child_of(root, items), source);
       },
       "struct_item:struct S;"},
      {"child_of with no kinds", Grammar::rust, "fn f() {}",
       [](TSNode root, auto source) { return shown(child_of(root, {}), source); }, "nothing"},
      {"child_of without a match", Grammar::rust, "fn f() {}",
       [](TSNode root, auto source) { return shown(child_of(root, {"struct_item"}), source); }, "nothing"},
      {"fields gives every child in the field", Grammar::c, "int a, *b;",
       [](TSNode root, auto source) { return shown(fields(first(root, "declaration"), "declarator"), source); },
       "identifier:a|pointer_declarator:*b"},
      {"fields holds anonymous children too", Grammar::c, "int x = 1 + 2;",
       [](TSNode root, auto source) { return shown(fields(first(root, "binary_expression"), "operator"), source); },
       "+:+"},
      {"fields with a name the grammar lacks", Grammar::c, "int x = 1 + 2;",
       [](TSNode root, auto source) { return shown(fields(first(root, "binary_expression"), "no_such"), source); },
       ""},
      {"field gives the first child in the field", Grammar::rust, "fn f(a: u8) -> u8 { a }",
       [](TSNode root, auto source) { return shown(Syntax::field(first(root, "function_item"), "name"), source); },
       "identifier:f"},
      {"field of an anonymous child", Grammar::python, "x = 1 + 2\n",
       [](TSNode root, auto source) {
         // An anonymous node's kind is its own token, hence "+:+". Reading a field must therefore
         // look beyond the named children.
         return shown(Syntax::field(first(root, "binary_operator"), "operator"), source);
       },
       "+:+"},
      {"field with no child in it", Grammar::rust, "fn f() {}",
       [](TSNode root, auto source) {
         return shown(Syntax::field(first(root, "function_item"), "return_type"), source);
       },
       "nothing"},
      {"field with a name the grammar lacks", Grammar::rust, "fn f() {}",
       [](TSNode root, auto source) { return shown(Syntax::field(first(root, "function_item"), "no_such"), source); },
       "nothing"},
      {"walk visits named nodes in pre-order", Grammar::c, "int f(a) { return a + 1; }",
       [](TSNode root, auto) {
         std::string kinds;
         // Only named nodes are handed over: the tokens `return`, `+` and `;` are absent from the
         // answer. The blank added after each kind explains the one at its end.
         walk(first(root, "return_statement"), [&](TSNode node) {
           kinds += std::string(Syntax::kind_name(node)) + " ";
           return true;
         });
         return kinds;
       },
       "return_statement binary_expression identifier number_literal "},
      {"walk answered no at once visits only the start", Grammar::c, "int f(a) { return a + 1; }",
       [](TSNode root, auto) {
         std::string kinds;
         walk(root, [&](TSNode node) {
           kinds += std::string(Syntax::kind_name(node)) + " ";
           return false;
         });
         return kinds;
       },
       "translation_unit "},
      {"find with no kinds", Grammar::rust, "fn f() { g(); }",
       [](TSNode root, auto source) { return shown(find(root, {}, {}), source); }, ""},
      {"find looks not inside what it found", Grammar::rust, "fn f() { g(h(1)); k(); }",
       [](TSNode root, auto source) { return shown(find(root, {"call_expression"}, {}), source); },
       "call_expression:g(h(1))|call_expression:k()"},
      {"find starts inside a stop kind but not in nested ones", Grammar::rust,
       "fn a() { fn b() { c(); } d(); }",
       [](TSNode root, auto source) {
         // The start is itself a function_item, the stop kind. If the stop applied to the start
         // too, the answer would be empty; if it did not apply below, c() would be listed beside
         // d().
         return shown(find(first(root, "function_item"), {"call_expression"}, {"function_item"}), source);
       },
       "call_expression:d()"},
      {"find of the start's own kind holds only the start", Grammar::rust, "fn a() { fn b() {} }",
       [](TSNode root, auto source) {
         // The start is tested like any other node, and a match ends the descent, so the inner `fn
         // b` is not listed.
         return shown(find(first(root, "function_item"), {"function_item"}, {}), source);
       },
       "function_item:fn a() { fn b() {} }"},
      {"a pre-order array reads the field of every named child", Grammar::rust, "fn f(a: u8) -> u8 { a }",
       [](TSNode root, auto) { return fields_of(Preorder(root)); },
       "identifier=name|parameters=parameters|identifier=pattern|primitive_type=type|primitive_type=return_type|"
       "block=body"},
      {"a pre-order array reads fields only under the kinds asked for", Grammar::rust, "fn f(a: u8) -> u8 { a }",
       [](TSNode root, auto) { return fields_of(Preorder(root, {}, marked(root, {"function_item"}))); },
       "identifier=name|parameters=parameters|primitive_type=return_type|block=body"},
      {"a pre-order array under several kinds asked for", Grammar::rust, "fn f(a: u8) -> u8 { a }",
       [](TSNode root, auto) { return fields_of(Preorder(root, {}, marked(root, {"parameter", "source_file"}))); },
       "identifier=pattern|primitive_type=type"},
      {"a text with syntax errors still parses", Grammar::c, "int x = ;;",
       [](TSNode root, auto) { return std::string(ts_node_has_error(root) ? "errors" : "clean"); }, "errors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = parse(c.grammar, c.source);
    // This must be an ASSERT, because the next line reads through `tree`. It also ends the whole
    // table at the first row that does not parse.
    ASSERT_TRUE(tree);
    EXPECT_EQ(c.ask(tree->root(), c.source), c.answer);
  }
}

TEST(Syntax, RefusesAGrammarOfAVersionTheRuntimeDoesNotRead) {
  // The two versions lie just outside the accepted range on either side, so a bound that is off by
  // one shows up here.
  for (std::uint32_t version : {TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION - 1, TREE_SITTER_LANGUAGE_VERSION + 1}) {
    // The struct is copied so that the version can be changed without touching the grammar the
    // other tests share. parser.h is included for its full definition.
    TSLanguage other = *language(Grammar::rust);
    other.abi_version = version;
    EXPECT_FALSE(parse(&other, "fn f() {}")) << version;
  }
}

TEST(Syntax, FieldNamesAreRememberedPerThreadMissesToo) {
  auto tree = parse(Grammar::rust, "fn f() {}");
  ASSERT_TRUE(tree);
  const TSNode function = ts_node_named_child(tree->root(), 0);
  static constexpr std::string_view known = "name";
  static constexpr std::string_view unknown = "no_such_field";
  const TSLanguage* grammar = language(Grammar::rust);
  // A new thread is needed because earlier tests may already have looked up names on this one, and
  // then the first expectation would fail. It has to stay ahead of the lookups for the same
  // reason.
  on_worker_stack([&] {
    EXPECT_FALSE(remembered_field(grammar, unknown));
    EXPECT_FALSE(Syntax::field(function, unknown));
    EXPECT_TRUE(fields(function, unknown).empty());
    // An empty answer means the name was never looked up on this thread, while 0 means it was
    // looked up and the grammar lacks it. Remembering the 0 is what spares a second search for an
    // unknown name.
    EXPECT_EQ(remembered_field(grammar, unknown), TSFieldId{0});
    ASSERT_TRUE(Syntax::field(function, known));
    EXPECT_EQ(remembered_field(grammar, known), ts_language_field_id_for_name(grammar, "name", 4));
  });
  // Another thread starts with nothing remembered.
  on_worker_stack([&] { EXPECT_FALSE(remembered_field(grammar, unknown)); });
}

// 100,000 nested brackets in every grammar: walking, finding and uncommenting
// the tree on a worker's stack must not run out of it.
TEST(Syntax, DeepNestingWalksOnAWorkersStack) {
  // The worker's stack of 8 MiB leaves about 84 bytes for each of these levels, so a step that
  // takes a call frame per level runs out of it.
  constexpr std::size_t depth = 100'000;
  struct Case {
    Grammar grammar;
    std::string_view before;
    std::string_view after;
    std::string_view comment;
    std::string_view uncommented;  // the comment as `uncommented` gives it
  };
  // Rust, Java and Kotlin keep the comment as written, since their comment nodes are not of the
  // kind "comment". Python's comment runs to the end of its line, so the break has to be there to
  // keep `y` out of it, and it stays behind after the blank.
  const Case cases[] = {
      {Grammar::rust, "fn f() { let x = ", "; }\n", "/* c */", "/* c */"},
      {Grammar::python, "x = ", "\n", "# c\n", " \n"},
      {Grammar::javascript, "x = ", ";\n", "/* c */", " "},
      {Grammar::typescript, "x = ", ";\n", "/* c */", " "},
      {Grammar::tsx, "x = ", ";\n", "/* c */", " "},
      {Grammar::c, "int x = ", ";\n", "/* c */", " "},
      {Grammar::cpp, "int x = ", ";\n", "/* c */", " "},
      {Grammar::csharp, "class A { int x = ", "; }\n", "/* c */", " "},
      {Grammar::java, "class A { int x = ", "; }\n", "/* c */", "/* c */"},
      {Grammar::go, "package p\nvar x = ", "\n", "/* c */", " "},
      {Grammar::kotlin, "val x = ", "\n", "/* c */", "/* c */"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.grammar));
    std::string source(c.before);
    // The comment and `y` sit inside the innermost bracket, so a step that gives up early misses
    // both.
    source.append(depth, '(');
    source += c.comment;
    source += "y";
    source.append(depth, ')');
    source += c.after;
    on_worker_stack([&] {
      // GoogleTest keeps traces per thread, so the one set outside does not show in failures
      // reported from this thread.
      SCOPED_TRACE(name(c.grammar));
      auto tree = parse(c.grammar, source);
      ASSERT_TRUE(tree);
      const TSNode root = tree->root();

      std::size_t nested = 0;
      walk(root, [&](TSNode node) {
        // The comparison adds 0 or 1. Reaching the exact depth shows that no level was skipped or
        // visited twice.
        nested += Syntax::kind_name(node) == "parenthesized_expression";
        return true;
      });
      EXPECT_EQ(nested, depth);

      const auto names = find(root, {"identifier"}, {});
      ASSERT_FALSE(names.empty());
      // Other identifiers, such as the `x` before the brackets, come earlier in pre-order. Nothing
      // after `y` in the source is an identifier, so it is the last one found.
      EXPECT_EQ(text(names.back(), source), "y");

      std::string expected = source;
      expected.replace(expected.find(c.comment), c.comment.size(), c.uncommented);
      expected = expected.substr(ts_node_start_byte(root), ts_node_end_byte(root) - ts_node_start_byte(root));
      const std::string got = uncommented(root, source);
      // Comparing with EXPECT_EQ would print two strings of over 200,000 characters on failure, so
      // only their sizes and the first differing offset are reported. This form of mismatch stops
      // at the shorter string.
      const auto differ = std::ranges::mismatch(got, expected).in1 - got.begin();
      EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size()
                                   << ", first difference at " << differ;
    });
  }
}

TEST(Syntax, AParseOverTheThreadsBudgetGivesNoTreeAndSaysSo) {
  const std::string text = "fn f() { let x = " + std::string(100'000, '&') + "y; }\n";
  // Parsing once without a budget proves that the text itself is acceptable, so the refusal
  // further down can only come from the budget.
  ASSERT_TRUE(parse(Grammar::rust, text)) << "no budget, no bound";
  {
    // The braces end this budget before the next one is made, so the two never overlap on the
    // thread.
    ParseBudget budget(1ull << 30);
    EXPECT_TRUE(parse(Grammar::rust, text));
    EXPECT_FALSE(budget.exceeded());
  }
  ParseBudget budget(1u << 20);
  EXPECT_TRUE(parse(Grammar::rust, "fn f() {}\n")) << "a small text fits";
  EXPECT_FALSE(budget.exceeded());
  EXPECT_FALSE(parse(Grammar::rust, text));
  EXPECT_TRUE(budget.exceeded());
  // No time was given to this budget, so `late` stays false: it tells running out of time apart
  // from the other way to exceed a budget.
  EXPECT_FALSE(budget.late());
}

TEST(Syntax, ParsesPastTheThreadsTimeGiveNoTreeAndSaySo) {
  std::string text;
  // The lines add up to 488,890 bytes, far more than can be parsed in the microsecond allowed
  // below.
  for (int line = 0; line < 20'000; ++line) text += "fn f" + std::to_string(line) + "() { g(1, 2); }\n";
  {
    // The same text and the same size bound as below, with an hour instead of a microsecond, so
    // time is the only difference between passing and failing.
    ParseBudget budget(1ull << 30, std::chrono::hours(1));
    EXPECT_TRUE(parse(Grammar::rust, text));
    EXPECT_FALSE(budget.exceeded());
  }
  // The time is for all the parses under the budget, not for each.
  ParseBudget budget(1ull << 30, std::chrono::microseconds(1));
  EXPECT_FALSE(parse(Grammar::rust, text));
  EXPECT_TRUE(budget.late());
  // `exceeded` covers both causes, so a caller can test it alone and ask `late` only to learn
  // which one it was.
  EXPECT_TRUE(budget.exceeded());
  EXPECT_FALSE(parse(Grammar::rust, text)) << "a later parse has no time left either";
}

}  // namespace
}  // namespace qv_arch::code::syntax
