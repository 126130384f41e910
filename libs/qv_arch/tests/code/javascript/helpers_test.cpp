/*
 * Checks the small helpers the JavaScript reader builds on, without running the reader itself.
 * Found parses a snippet and keeps the first node of a wanted kind; the tests hand that node and
 * its text to a helper and compare the result with a table row. Helpers that take plain strings,
 * such as is_built_in(), stem() and named(), need no parse. Text and tree are kept beside the node
 * because a node is a position in its tree and carries no source text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_arch/code/javascript/javascript.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::javascript {
namespace {

// The first node of `kind` in the parsed text; the tree stays alive with it.
struct Found {
  std::string text;
  std::optional<syntax::Tree> tree;
  TSNode node{};

  Found(Grammar grammar, std::string source, std::string_view kind) : text(std::move(source)) {
    // `source` has been moved from by now, so the parse takes the member, which is also the string
    // the helpers receive later.
    tree = syntax::parse(grammar, text);
    const std::string_view kinds[]{kind};
    auto nodes = syntax::find(tree->root(), kinds, {});
    EXPECT_FALSE(nodes.empty()) << "no " << kind << " in " << text;
    // EXPECT_FALSE records a failure without leaving the constructor, and front() of an empty list
    // is undefined, so a miss keeps the zeroed node.
    if (!nodes.empty()) node = nodes.front();
  }
};

TEST(JavascriptHelpers, KnowBuiltInNamesAndTheTypeParametersInScope) {
  const Generics generics{"T"};
  struct Case {
    const char* name;
    bool built_in;
  };
  // The part before the first dot decides, compared whole and by case: Promise.all passes through
  // Promise and T.Item through the generics, while MyMap and promise match nothing.
  const Case cases[]{{"Promise", true}, {"Promise.all", true}, {"Record", true}, {"this", true},
                     {"undefined", true}, {"T", true}, {"T.Item", true}, {"promise", false},
                     {"Foo", false}, {"MyMap", false}, {".Promise", false}, {"", false}};
  for (const auto& one : cases) EXPECT_EQ(is_built_in(one.name, generics), one.built_in) << one.name;
}

TEST(JavascriptHelpers, CollectTheTypeParametersADeclarationIntroduces) {
  struct Case {
    const char* text;
    const char* kind;
    Generics expected;
  };
  // Outer is in every expected set because the names are added to those passed in. A node gives
  // its own names: the conditional type yields E but not the alias's Q, and an `infer X` inside a
  // nested conditional stays with that inner one.
  const Case cases[]{
      {"class Box<T, U> {}", "class_declaration", {"Outer", "T", "U"}},
      {"class Box {}", "class_declaration", {"Outer"}},
      {"type X<Q> = Q extends Array<infer E> ? E : never;", "conditional_type", {"Outer", "E"}},
      {"type X<Q> = Q extends (Q extends infer X ? X : 0) ? 1 : 2;", "conditional_type", {"Outer"}},
      {"type M<T> = { [K in keyof T]: T[K] };", "index_signature", {"Outer", "K"}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.text);
    Found found(Grammar::typescript, one.text, one.kind);
    EXPECT_EQ(with_generics(found.node, Generics{"Outer"}, found.text), one.expected);
  }
}

TEST(JavascriptHelpers, CountParametersAndNameThoseOfATypeofQuery) {
  struct Case {
    Grammar grammar;
    const char* text;
    const char* kind;
    std::uint64_t arity;
    std::vector<std::pair<std::string, std::optional<std::string>>> parameters;
  };
  // A `this` parameter isn't counted but a rest parameter is, so (this, a, ...rest) has arity 2.
  // The name list is narrower: it leaves out rest, defaulted and destructured parameters, so (a, b
  // = 1, {c}) counts 3 and names just a. The second half of a pair is the path of a `typeof`
  // annotation, if there is one.
  const Case cases[]{
      {Grammar::typescript, "function f(this: Window, a: number, ...rest: string[]) {}", "function_declaration", 2,
       {{"a", std::nullopt}}},
      {Grammar::typescript, "function f(a /* one */, b) {}", "function_declaration", 2,
       {{"a", std::nullopt}, {"b", std::nullopt}}},
      {Grammar::javascript, "function f(a, b = 1, {c}) {}", "function_declaration", 3, {{"a", std::nullopt}}},
      {Grammar::typescript, "function f(a, b: typeof cfg.main, ...rest) {}", "function_declaration", 3,
       {{"a", std::nullopt}, {"b", "cfg.main"}}},
      {Grammar::typescript, "const g = x => x;", "arrow_function", 0, {{"x", std::nullopt}}},
      {Grammar::typescript, "let v = 1;", "lexical_declaration", 0, {}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.text);
    Found found(one.grammar, one.text, one.kind);
    EXPECT_EQ(arity(found.node), one.arity);
    EXPECT_EQ(parameters_of(found.node, found.text), one.parameters);
  }
}

TEST(JavascriptHelpers, FindTheInternalMarkOnlyInADocCommentRightBefore) {
  struct Case {
    const char* text;
    bool internal;
  };
  // The mark is found across `export`, though the comment then precedes the export statement and
  // not the class node. A lone `;` in between is enough to cut the link.
  const Case cases[]{
      {"/** @internal */\nexport class X {}", true},
      {"/** @internal */\nclass X {}", true},
      {"// @internal\nexport class X {}", false},
      {"/* @internal */\nexport class X {}", false},
      {"/** @internal */;\nexport class X {}", false},
      {"/** public */\nexport class X {}", false},
  };
  for (const auto& one : cases) {
    Found found(Grammar::typescript, one.text, "class_declaration");
    EXPECT_EQ(internal(found.node, found.text), one.internal) << one.text;
  }
}

TEST(JavascriptHelpers, TellModuleLoadsTestBlocksAndLiterals) {
  struct Load {
    const char* text;
    bool import;
  };
  // Member access and `await` are peeled off until a call is left, so `require('a').b` counts. The
  // callee must be the bare name: `obj.require('a')` and an uncalled `require` don't.
  const Load loads[]{{"x = require('a').b;", true},     {"x = await import('./a');", true},
                     {"x = await import('./a').b;", true}, {"x = require;", false},
                     {"x = load('a');", false},           {"x = obj.require('a');", false}};
  for (const auto& one : loads) {
    Found found(Grammar::javascript, one.text, "assignment_expression");
    auto right = syntax::Syntax::field(found.node, "right");
    // The next line dereferences the optional, so a missing right side has to end the test here.
    ASSERT_TRUE(right);
    EXPECT_EQ(is_import(*right, found.text), one.import) << one.text;
  }

  Found block(Grammar::typescript, "if (import.meta.vitest) {}", "if_statement");
  EXPECT_TRUE(is_test_block(block.node, block.text));
  Found plain(Grammar::typescript, "if (import.meta.env) {}", "if_statement");
  EXPECT_FALSE(is_test_block(plain.node, plain.text));

  struct Literal {
    const char* text;
    const char* kind;
    std::optional<std::string> value;
  };
  // A template counts as a literal while it has no substitution; `a${b}c` has no fixed value and
  // gives nullopt, as does a number.
  const Literal literals[]{{"x = \"abc\";", "string", "abc"},       {"x = 'abc';", "string", "abc"},
                           {"x = `abc`;", "template_string", "abc"}, {"x = `a${b}c`;", "template_string", std::nullopt},
                           {"x = '';", "string", ""},              {"x = 'a\"b';", "string", "a\"b"},
                           {"x = 12;", "number", std::nullopt}};
  for (const auto& one : literals) {
    Found found(Grammar::javascript, one.text, one.kind);
    EXPECT_EQ(literal(found.node, found.text), one.value) << one.text;
  }
}

TEST(JavascriptHelpers, CutStemsAndChainsAndKnowTypeLikeNames) {
  struct Stem {
    const char* path;
    const char* stem;
  };
  // The folders go first and then everything from the first dot of the file name, so
  // Button.test.tsx gives Button, and the dot in a.b/c does no harm.
  for (const Stem& one : {Stem{"src/mixins/log.ts", "log"}, Stem{"Makefile", "Makefile"},
                          Stem{"src/ui/Button.test.tsx", "Button"}, Stem{".eslintrc.js", ""},
                          Stem{"index.d.ts", "index"}, Stem{"a.b/c", "c"}}) {
    EXPECT_EQ(stem(one.path), one.stem) << one.path;
  }

  struct Chain {
    const char* text;
    bool with_this;
    std::optional<std::vector<std::string>> parts;
  };
  // A chain needs at least two names, so `this` or `a!` alone gives nullopt. A `!` is looked
  // through, but an index or a call breaks the chain, and a chain on `this` is refused unless
  // asked for.
  const Chain chains[]{
      {"x = a.b.c;", false, std::vector<std::string>{"a", "b", "c"}},
      {"x = this.a.b;", true, std::vector<std::string>{"this", "a", "b"}},
      {"x = this.a.b;", false, std::nullopt},
      {"x = this;", true, std::nullopt},
      {"x = a!.b;", false, std::vector<std::string>{"a", "b"}},
      {"x = a!;", false, std::nullopt},
      {"x = a[0].b;", false, std::nullopt},
      {"x = f().b;", false, std::nullopt},
  };
  for (const auto& one : chains) {
    Found found(Grammar::typescript, one.text, "assignment_expression");
    auto right = syntax::Syntax::field(found.node, "right");
    ASSERT_TRUE(right);
    EXPECT_EQ(chain_on(*right, found.text, one.with_this), one.parts) << one.text;
  }

  struct Name {
    const char* text;
    bool named;
  };
  // A leading capital is needed but not enough: URLParser and a single T pass, while an underscore
  // or a digit, as in FOO_BAR and X1, rules a name out.
  for (const Name& one : {Name{"Foo", true}, Name{"T", true}, Name{"URLParser", true}, Name{"FOO_BAR", false},
                          Name{"X1", false}, Name{"foo", false}, Name{"", false}}) {
    EXPECT_EQ(named(one.text), one.named) << one.text;
  }
}

}  // namespace
}  // namespace qv_arch::code::javascript
