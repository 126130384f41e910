// The Go reader over texts made to break it, called directly on a reading
// worker's stack: each gives facts, with what it could read, and no crash.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "code/texts.hpp"
#include "code/rust/facts_text.hpp"
#include "code/worker_stack.hpp"
#include "qv_arch/code/golang/read.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::golang {
namespace {

using namespace qv_arch::code::testing;
using ::testing::Contains;

// Reserves the whole length first, so that even 100,000 pieces are joined without regrowing the
// string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t at = 0; at < times; ++at) out += piece;
  return out;
}

// The closing piece is repeated as it stands, so it must close one level by itself: nest("(", "1",
// ")", 2) gives "((1))". A piece may be longer than one character, as "struct{ a " is.
std::string nest(std::string_view open, std::string_view inside, std::string_view close, std::size_t depth = 100'000) {
  return repeated(open, depth) + std::string(inside) + repeated(close, depth);
}

// Every text the facts hold, which must all be valid UTF-8.
std::vector<std::string> texts_of(const Facts& facts) {
  // A text field that is added to Facts has to be added here as well, or the UTF-8 check below
  // passes it by.
  std::vector<std::string> out;
  for (const auto& type : facts.types) {
    out.push_back(type.name);
    out.push_back(type.scope);
    for (const auto& member : type.members) out.push_back(member.name);
    for (const auto& super : type.supers) out.push_back(super.name);
  }
  for (const auto& addition : facts.additions) {
    out.push_back(addition.to);
    for (const auto& member : addition.members) out.push_back(member.name);
  }
  for (const auto& import : facts.imports) out.push_back(import.spec);
  for (const auto& use : facts.uses) out.push_back(use.name);
  for (const auto& reach : facts.reached) out.push_back(reach.member);
  for (const auto& call : facts.calls) out.push_back(call.on + call.member);
  for (const auto& binding : facts.bindings) out.push_back(binding.name + binding.type_name);
  // The types of an arity are optional; where they are absent an empty string stands in, which
  // leaves the joined text as it is.
  for (const auto& arity : facts.arities) out.push_back(arity.of + arity.method + arity.types.value_or(""));
  for (const auto& through : facts.through) out.push_back(through.name);
  for (const auto& name : facts.loose_names) out.push_back(name);
  for (const auto& function : facts.functions) out.push_back(function.name);
  return out;
}

TEST(GoBadInput, EveryHostileTextGivesFactsWithoutACrash) {
  struct Case {
    const char* name;
    std::string source;
    bool kept;  // the file's type Kept is still read
  };
  std::string minified = "package p;";
  // Each round adds a little over 1,000 bytes, so the finished text ends near TEXT_LIMIT and not
  // exactly on it. The counter gives each variable its own name.
  for (int at = 0; minified.size() < TEXT_LIMIT - 64; ++at) {
    minified += "var v" + std::to_string(at) + "=\"" + std::string(1000, 'a') + "\";";
  }
  // Placed at the very end, so that it is found only if the reader gets through the whole line.
  minified += "type Kept struct{}";
  const std::string kept = "package p\ntype Kept struct{}\n";
  const Case cases[] = {
      {"invalid UTF-8", kept + "type K\xff\xfe struct{ a\xc3 int }\nfunc (r *R\xe2\x82) M\xf0\x9f() {}\n", true},
      {"a cut inside a character", kept + "var x = \xc3", true},
      {"NUL bytes", kept + "type K struct{ a\x00 int }\nvar b\x00 = 1\n", true},
      {"a byte order mark", "\xEF\xBB\xBF" + kept, true},
      {"CRLF line ends", "package p\r\ntype Kept struct{\r\n\ta int\r\n}\r\n", true},
      {"an unterminated comment", kept + "/* never closed\nfunc f() {}\n", true},
      {"an unterminated string", kept + "var s = \"never closed\nfunc f() {}\n", true},
      {"an unterminated raw string", kept + "var s = `never closed\nfunc f() {}\n", true},
      {"a 16 MiB minified line", minified, true},
      {"100,000 nested braces", kept + "func f() " + nest("{", "", "}"), true},
      {"100,000 nested parentheses", kept + "var x = " + nest("(", "1", ")"), true},
      {"100,000 nested calls", kept + "var x = " + nest("f(", "a", ")"), true},
      {"100,000 nested generic arguments", kept + "var x " + nest("List[", "Item", "]"), true},
      {"100,000 pointers in a receiver", kept + "func (r " + repeated("*", 100'000) + "T) M(a int) {}\n", true},
      {"100,000 nested struct types", kept + "type S " + nest("struct{ a ", "int", " }"), true},
      {"10,000 types declared in code in types",
       kept + "type T " + nest("[len(func(){ type U ", "int", " })]int", 10'000), true},
      {"a tree that is one error node", ")", false},
      {"random bytes", random_bytes(64 * 1024, 5), false},
      {"nothing", "", false},
  };
  // All cases share this one call, so a crash or a fatal assertion in one also ends those after
  // it.
  on_worker_stack([&] {
    for (const auto& each : cases) {
      SCOPED_TRACE(each.name);
      const auto start = std::chrono::steady_clock::now();
      const Facts facts = read("a.go", each.source);
      const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::cout << "  " << each.name << ": " << took << " s\n";
      // Where kept is false nothing is asked about the types; the checks below still apply to
      // whatever was read.
      if (each.kept) EXPECT_THAT(type_texts(facts), Contains("public struct p.Kept"));
      // Names cut from broken source must not carry the broken bytes along into the facts.
      for (const auto& text : texts_of(facts)) EXPECT_TRUE(qv_model::utf8::valid(text)) << text;
      for (const auto& through : facts.through) {
        // The import is an optional index into facts.imports. It must be set before it is
        // dereferenced, and the next line checks that it stays within the list.
        ASSERT_TRUE(through.import.has_value());
        EXPECT_LT(*through.import, facts.imports.size());
      }
      // The end is an offset just past the type, so it may equal the size of the source when a
      // type closes the text.
      for (const auto& type : facts.types) EXPECT_LE(type.span.end, each.source.size());
    }
  });
}

TEST(GoBadInput, LineEndsAndAByteOrderMarkKeepLines) {
  const Facts facts = read("a.go",
                           "\xEF\xBB\xBFpackage p\r\nimport \"fmt\"\r\ntype Kept struct{\r\n\tA int\r\n}\r\n"
                           "func f() {\r\n\tfmt.Println(x)\r\n}\r\n");
  EXPECT_THAT(import_texts(facts), ::testing::ElementsAre("fmt"));
  EXPECT_EQ(facts.imports[0].line, 2u);
  ASSERT_EQ(facts.types.size(), 1u);
  EXPECT_EQ(facts.types[0].members[0].line, 4u);
  // The one entry is the call fmt.Println, which goes through the import. The size is asserted
  // because the next line indexes into the list.
  ASSERT_EQ(facts.through.size(), 1u);
  EXPECT_EQ(facts.through[0].line, 7u);
}

}  // namespace
}  // namespace qv_arch::code::golang
