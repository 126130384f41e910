// Texts no Kotlin compiler takes, read directly by the Kotlin reader on a
// reading thread's stack: each gives facts, whatever they are, and every name
// in them is valid UTF-8.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "code/worker_stack.hpp"
#include "qv_arch/code/kotlin/read.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::kotlin {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  // Sizing the string once keeps the 16 MiB text from being copied again and again as it grows.
  out.reserve(piece.size() * times);
  for (std::size_t index = 0; index < times; ++index) out += piece;
  return out;
}

// The result holds views, not copies, so the facts must stay alive and unchanged while it is read.
// Empty names, such as the package of a text without one, are included and pass as valid UTF-8.
std::vector<std::string_view> names_in(const Facts& facts) {
  std::vector<std::string_view> out;
  for (const auto& type : facts.types) {
    out.push_back(type.name);
    out.push_back(type.scope);
    for (const auto& member : type.members) out.push_back(member.name);
    for (const auto& super : type.supers) out.push_back(super.name);
  }
  for (const auto& use : facts.uses) out.push_back(use.name);
  for (const auto& call : facts.calls) out.insert(out.end(), {call.on, call.member});
  for (const auto& reach : facts.reached) out.push_back(reach.member);
  for (const auto& binding : facts.bindings) out.insert(out.end(), {binding.name, binding.type_name});
  for (const auto& import : facts.imports) out.push_back(import.spec);
  for (const auto& name : facts.loose_names) out.push_back(name);
  for (const auto& function : facts.functions) out.push_back(function.name);
  out.push_back(facts.package);
  return out;
}

TEST(KotlinBadInput, EveryTextGivesFactsWithValidNames) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The text with the NUL is given its length, 26, since a plain literal would end at that byte
  // and lose the closing brace. The inputs nested 100,000 deep are there for the stack: a reader
  // that recursed once per level without a limit could exhaust it.
  const Case cases[] = {
      {"invalid UTF-8", "package p\xff\xfe\nclass A\xc3 {\n  fun f\xe2\x82() = B\xf0\x9f()\n}\n"},
      {"a NUL byte", std::string("class A {\n  fun f() = 1\0\n}\n", 26)},
      {"a BOM", "\xef\xbb\xbfpackage p\nclass A\n"},
      {"CRLF lines", "package p\r\nclass A {\r\n  fun f() = B()\r\n}\r\n"},
      {"an unterminated comment", "class A\n/* never closed\nclass B\n"},
      {"an unterminated string", "val s = \"never closed\nclass B\n"},
      {"an unterminated raw string", "val s = \"\"\"never closed\nclass B\n"},
      {"100,000 nested braces", "fun f() " + repeated("{", 100'000) + repeated("}", 100'000)},
      {"100,000 nested parentheses", "val x = " + repeated("(", 100'000) + "1" + repeated(")", 100'000)},
      {"100,000 nested generic arguments", "val x: " + repeated("A<", 100'000) + "B" + repeated(">", 100'000)},
      {"a tree of one error node", repeated(")]}", 1000)},
      {"50,000 lambdas at the top", repeated("val a = { x: Foo -> x }\n", 50'000)},
      {"only annotations", "@file:JvmName(\"A\")\n@A\n@B(1)\n@C\n"},
      {"a context receiver never closed", "context(A\nfun f() {\n"},
      {"100,000 context receivers never closed", repeated("context((", 100'000) + "\nclass B {\n"},
      {"dollars at the end", "val s = $$"},
      {"blanked stretches over multi-byte characters", "context(\xc3\xa9\xc3\xa9)\nfun f() = 1\nclass B {\n"},
  };
  on_worker_stack([&] {
    for (const auto& each : cases) {
      SCOPED_TRACE(each.what);
      const auto started = std::chrono::steady_clock::now();
      const auto facts = read("A.kt", each.text);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      // The time is only printed, so a slow read does not fail the test.
      std::printf("%s: %.3f s\n", each.what, took.count());
      // Flushing after each case keeps the finished ones in the output if a later text crashes the
      // process; the culprit is then the case after the last one printed.
      std::fflush(stdout);
      // Nothing is asked about which facts come back, only that a multi-byte character cut short
      // in the text never ends up in a name.
      for (const auto name : names_in(facts)) EXPECT_TRUE(qv_model::utf8::valid(name)) << name;
    }
  });
}

// Apart, so that a run of the tests in parallel takes it beside the others.
TEST(KotlinBadInput, ASixteenMiBMinifiedLine) {
  // The piece is 13 bytes long, so this makes 1,290,555 copies, 16,777,215 bytes in all, with no
  // line break.
  const std::string minified = repeated("val a=f(1,2);", 16'777'216 / 13);
  on_worker_stack([&] {
    const auto started = std::chrono::steady_clock::now();
    const auto facts = read("A.kt", minified);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("a 16 MiB minified line: %.3f s\n", took.count());
    // Every copy declares the same name a, and each must be kept: 1,290,555 loose names, with no
    // merging of duplicates and no part of the line skipped.
    EXPECT_EQ(facts.loose_names.size(), minified.size() / 13);
  });
}

// Unlike the table above, this asks for the right facts: line ends of two bytes and a leading byte
// order mark must not hide a declaration.
TEST(KotlinBadInput, WhatStillParsesKeepsItsFacts) {
  on_worker_stack([] {
    const auto crlf = read("A.kt", "package p\r\nclass A {\r\n  fun f() = B()\r\n}\r\n");
    ASSERT_EQ(crlf.types.size(), 1u);
    EXPECT_EQ(crlf.types[0].members.size(), 1u);
    // The carriage return before the line break must not become part of the package name.
    EXPECT_EQ(crlf.package, "p");
    const auto bom = read("A.kt", "\xef\xbb\xbfpackage p\nclass A\n");
    EXPECT_EQ(bom.types.size(), 1u);
  });
}

}  // namespace
}  // namespace qv_arch::code::kotlin
