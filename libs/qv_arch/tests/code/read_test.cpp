#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv_arch/code/digest.hpp"
#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/languages.hpp"
#include "code/texts.hpp"
#include "code/worker_stack.hpp"

namespace qv_arch::code {
namespace {

using namespace std::string_literals;
using testing::random_bytes;

Span bytes(std::uint64_t start, std::uint64_t end) {
  return Span{.line = 1, .end_line = 1, .start = start, .end = end};
}

TEST(CompleteFacts, DigestsTheSpansAndTheTextOutsideThem) {
  // Ten bytes a piece, two lines each, so that a wrong cut shows in the digest.
  const std::string text = "aaaa\nbbbb\ncccc\ndddd\neeee\nffff\n";
  const std::string accent = "x\xc3\xa9y\n";  // the é takes bytes 1 and 2
  struct Case {
    const char* name;
    std::string text;
    std::vector<Span> types;
    std::vector<Span> additions;
    std::vector<std::string> digested;  // the text each digest is of, types first
    std::string outside;
  };
  const Case cases[] = {
      {"one type in the middle", text, {bytes(10, 20)}, {}, {"cccc\ndddd\n"}, "aaaa\nbbbb\neeee\nffff\n"},
      {"no spans: the whole text", text, {}, {}, {}, text},
      {"a nested span adds nothing outside", text, {bytes(5, 25), bytes(10, 20)}, {},
       {"bbbb\ncccc\ndddd\neeee\n", "cccc\ndddd\n"}, "aaaa\nffff\n"},
      {"overlapping spans are cut once", text, {bytes(5, 15)}, {bytes(10, 25)},
       {"bbbb\ncccc\n", "cccc\ndddd\neeee\n"}, "aaaa\nffff\n"},
      {"types first in the digests, text order outside", text, {bytes(20, 25)}, {bytes(0, 5)},
       {"eeee\n", "aaaa\n"}, "bbbb\ncccc\ndddd\nffff\n"},
      {"a span at the very end", text, {bytes(25, 30)}, {}, {"ffff\n"}, "aaaa\nbbbb\ncccc\ndddd\neeee\n"},
      // The cursor moves to a reversed span's end only when that is further.
      {"a reversed span is empty", text, {bytes(20, 10)}, {}, {""},
       "aaaa\nbbbb\ncccc\ndddd\n" "cccc\ndddd\neeee\nffff\n"},
      {"a span past the end is empty and hides the rest", text, {bytes(20, 40)}, {}, {""},
       "aaaa\nbbbb\ncccc\ndddd\n"},
      {"a span that starts past the end leaves no piece that fits", text, {bytes(35, 40)}, {}, {""}, ""},
      {"a span inside a character is empty", accent, {bytes(2, 4)}, {}, {""}, ""},
      {"a span around a character", accent, {bytes(1, 3)}, {}, {"\xc3\xa9"}, "xy\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facts facts;
    facts.digests = {1, 2, 3, 4, 5};  // whatever a reader left there is replaced
    for (auto span : c.types) facts.types.push_back(TypeFact{.name = "T", .span = span});
    for (auto span : c.additions) facts.additions.push_back(Addition{.to = "T", .span = span});
    complete(facts, c.text);
    std::vector<std::uint64_t> expected;
    for (const auto& piece : c.digested) expected.push_back(digest(piece));
    EXPECT_EQ(facts.digests, expected);
    EXPECT_EQ(facts.outside, digest(c.outside));
  }
}

TEST(ReadFile, AFileOfNoLanguageGivesTheEmptyRecord) {
  for (auto path : {"notes.txt", "Makefile", "x.RS", "a/b.h++"}) {
    Facts facts = read(path, "fn main() {}\nint main() { return 0; }\n");
    EXPECT_EQ(facts, Facts{}) << path;
    EXPECT_EQ(facts.outside, 0u) << path;
  }
}

TEST(ReadFile, AQtTranslationIsNoTypeScript) {
  const std::string linguist =
      "<context>\n  <name>MainWindow</name>\n  <message><source>Open</source></message>\n</context>\n</TS>\n";
  for (const std::string text : {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS>\n" + linguist,
                                 "\xEF\xBB\xBF\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n" + linguist})
    EXPECT_EQ(read("translations/app_de.ts", text), Facts{}) << text;
  // A TypeScript file may begin with a type assertion, which is no XML.
  EXPECT_NE(read("web/x.ts", "<number>f();\nfunction f() { return 1; }\n"), Facts{});
}

// One source file per row of the table (TypeScript twice, for its two grammars),
// each with one function around a hole where the bad input cases put their text.
struct Language {
  std::string_view path;
  std::string_view before;
  std::string_view after;
  std::string_view function;  // its name, qualified by its owner
  std::uint64_t line;          // where it begins
  std::string_view decision;   // an expression with one decision point
};
const Language languages[] = {
    {"src/lib.rs", "fn f() -> i32 {\n    ", "\n}\n", "f", 1, "a && b"},
    {"src/x.c", "int f(void) {\n    return ", ";\n}\n", "f", 1, "a && b"},
    {"src/x.cpp", "int f() {\n    return ", ";\n}\n", "f", 1, "a && b"},
    {"web/x.js", "function f() {\n  return ", ";\n}\n", "f", 1, "a && b"},
    {"web/x.ts", "function f(): number {\n  return ", ";\n}\n", "f", 1, "<number>a && b"},  // no TSX
    {"web/x.tsx", "function f() {\n  return ", ";\n}\n", "f", 1, "<p>it's {a && b}</p>"},  // no TypeScript
    {"tools/x.py", "def f():\n    return ", "\n", "f", 1, "a and b"},
    {"src/X.java", "int f() {\n    return ", ";\n}\n", "f", 1, "a && b"},  // a method alone declares no type
    {"src/x.kt", "fun f(): Int {\n    return ", "\n}\n", "f", 1, "a && b"},
    {"src/X.cs", "class X {\n  int f() {\n    return ", ";\n  }\n}\n", "X.f", 2, "a && b"},
    {"cmd/x.go", "package x\n\nfunc f() int {\n\treturn ", "\n}\n", "f", 3, "a && b"},
};

std::string wrapped(const Language& language, std::string_view hole) {
  return std::string(language.before) + std::string(hole) + std::string(language.after);
}

TEST(ReadFile, EveryLanguageGivesTheMeasuresOfItsFunctions) {
  for (const auto& language : languages) {
    SCOPED_TRACE(language.path);
    std::string text = wrapped(language, language.decision);
    Facts facts = read(language.path, text);
    ASSERT_EQ(facts.functions.size(), 1u);
    EXPECT_EQ(facts.functions[0].name, language.function);
    EXPECT_EQ(facts.functions[0].start, language.line);
    EXPECT_EQ(facts.functions[0].complexity, 2u);
    // A file that declares no type is all outside.
    if (facts.types.empty() && facts.additions.empty()) EXPECT_EQ(facts.outside, digest(text));
  }
}

TEST(ReadFile, BadTextsGiveFactsNeverACrash) {
  const std::string deep = std::string(100'000, '(') + "1" + std::string(100'000, ')');
  struct Case {
    const char* name;
    std::string text;  // put in the function's hole, or the whole file when `whole`
    bool whole;
  };
  const Case cases[] = {
      {"invalid UTF-8", "\"\xff\xfe\xc3\x28\xe2\x82\"", false},
      {"NUL bytes", "1\0\0" "2"s, false},
      {"a lone byte-order mark", "\xef\xbb\xbf", true},
      {"a byte-order mark before the code", "\xef\xbb\xbf", false},
      {"100,000-deep nesting", deep, false},
      {"100,000 unclosed brackets", std::string(100'000, '['), true},
      {"random bytes", random_bytes(64 * 1024, 7), true},
      {"nothing", "", true},
  };
  on_worker_stack([&] {
    for (const auto& language : languages) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(language.path) + ": " + c.name);
        std::string text = c.whole ? c.text : wrapped(language, c.text);
        Facts facts = read(language.path, text);
        // Binary and too deeply nested texts are not parsed at all.
        if (facts.types.empty() && facts.additions.empty())
          EXPECT_EQ(facts.outside, unreadable(text) ? 0 : digest(text));
        for (const auto& function : facts.functions) EXPECT_LE(function.start, function.end);
      }
    }
  });
}

TEST(ReadFile, LineEndsDoNotMoveTheFunctions) {
  for (const auto& language : languages) {
    SCOPED_TRACE(language.path);
    std::string unix_text = wrapped(language, "1");
    std::string crlf_text;
    for (char c : unix_text) crlf_text += c == '\n' ? "\r\n"s : std::string(1, c);
    Facts unix_facts = read(language.path, unix_text);
    Facts crlf_facts = read(language.path, crlf_text);
    ASSERT_EQ(crlf_facts.functions.size(), unix_facts.functions.size());
    for (std::size_t i = 0; i < unix_facts.functions.size(); ++i) {
      EXPECT_EQ(crlf_facts.functions[i].name, unix_facts.functions[i].name);
      EXPECT_EQ(crlf_facts.functions[i].start, unix_facts.functions[i].start);
      EXPECT_EQ(crlf_facts.functions[i].end, unix_facts.functions[i].end);
      EXPECT_EQ(crlf_facts.functions[i].digest, unix_facts.functions[i].digest);
    }
    EXPECT_EQ(crlf_facts.outside, unix_facts.outside);
    // A lone CR ends no line: the whole function stands on line 1.
    std::string cr_text;
    for (char c : unix_text) cr_text += c == '\n' ? '\r' : c;
    Facts cr_facts = read(language.path, cr_text);
    for (const auto& function : cr_facts.functions) EXPECT_EQ(function.end, 1u);
  }
}

TEST(ReadFile, TextsUpToTheLimitAreReadAndLargerOnesNot) {
  // A function, then a comment that fills the text to the size wanted.
  auto sized = [](std::size_t size) {
    std::string text = "fn f() {}\n/*";
    text += std::string(size - text.size() - 2, 'a');
    text += "*/";
    return text;
  };
  Facts at_limit = read("src/big.rs", sized(TEXT_LIMIT));
  ASSERT_EQ(at_limit.functions.size(), 1u);
  EXPECT_EQ(at_limit.functions[0].name, "f");
  EXPECT_EQ(read("src/big.rs", sized(TEXT_LIMIT + 1)), Facts{});
}

// Texts made to exhaust the parser, each just past its budget, beside the
// same shape just within it.
TEST(ReadFile, ATextOverABudgetIsReadAsEmptyFactsAndSaysWhy) {
  const std::string good = "def f():\n    return 1\n";
  auto nested = [&](std::size_t depth) {
    return good + "x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n";
  };
  // Many brackets side by side nest no deeper than one, and the deep run
  // after them is told by its own depth, wherever it falls among the bytes.
  auto after_pairs = [&](std::size_t pairs, std::string_view stray, std::size_t depth) {
    std::string text = good + "y = [";
    for (std::size_t i = 0; i < pairs; ++i) text += "(1), ";
    return text + "]\n" + std::string(stray) + nested(depth).substr(good.size());
  };
  // Each "&" is one more reference level, and the parser's stack keeps them all.
  auto references = [](std::size_t count) { return "fn f() { let x = " + std::string(count, '&') + "y; }\n"; };
  struct Case {
    const char* path;
    std::string text;
    std::string why;  // empty: read
  };
  const Case cases[] = {
      {"deep.py", nested(NESTING_LIMIT), ""},
      {"deeper.py", nested(NESTING_LIMIT + 1), "brackets nested deeper than 4096"},
      {"closers.py", std::string(10, ')') + nested(NESTING_LIMIT + 1), "brackets nested deeper than 4096"},
      {"open.js", std::string(NESTING_LIMIT + 1, '['), "brackets nested deeper than 4096"},
      {"pairs.py", after_pairs(3 * NESTING_LIMIT, "", 0), ""},
      {"pairs_then_deep.py", after_pairs(3 * NESTING_LIMIT, "", NESTING_LIMIT + 1), "brackets nested deeper than 4096"},
      {"pairs_then_at_limit.py", after_pairs(3 * NESTING_LIMIT, "", NESTING_LIMIT), ""},
      {"closers_then_deep.py", after_pairs(NESTING_LIMIT, "# " + std::string(300, ')') + "\n", NESTING_LIMIT + 1),
       "brackets nested deeper than 4096"},
      {"closers_then_shallow.py", after_pairs(NESTING_LIMIT, "# " + std::string(300, ')') + "\n", 2), ""},
      {"nul.rs", "fn a() {}\n" + std::string(1, '\0') + "fn b() {}\n", "binary"},
      {"latin1.py", good + "# caf\xe9\n", ""},
      {"few.rs", references(1'000), ""},
      {"many.rs", references(200'000), "its syntax tree passes 24 MiB"},
  };
  for (const auto& [path, text, why] : cases) {
    SCOPED_TRACE(path);
    auto facts = read_within_budgets(path, text);
    if (why.empty()) {
      ASSERT_TRUE(facts) << facts.error();
      EXPECT_FALSE(facts->functions.empty());
      EXPECT_EQ(read(path, text), *facts);
    } else {
      ASSERT_FALSE(facts);
      EXPECT_EQ(facts.error(), why);
      EXPECT_EQ(read(path, text), Facts{});
    }
  }
}

TEST(ReadFile, ThreadsReadingAtOnceGetWhatOneThreadGets) {
  std::vector<std::string> texts;
  std::vector<Facts> alone;
  for (const auto& language : languages) {
    texts.push_back(wrapped(language, language.decision));
    alone.push_back(read(language.path, texts.back()));
  }
  // Fresh threads, so that each starts with empty per-thread caches of kinds and fields.
  std::vector<std::vector<Facts>> found(8);
  std::vector<std::thread> threads;
  for (auto& facts : found) {
    threads.emplace_back([&] {
      for (std::size_t round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < std::size(languages); ++i) facts.push_back(read(languages[i].path, texts[i]));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& facts : found) {
    ASSERT_EQ(facts.size(), 20 * alone.size());
    for (std::size_t i = 0; i < facts.size(); ++i) {
      EXPECT_EQ(facts[i], alone[i % alone.size()]) << languages[i % alone.size()].path;
    }
  }
}

}  // namespace
}  // namespace qv_arch::code
