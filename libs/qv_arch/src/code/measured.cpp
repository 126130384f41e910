/*
 * Parses a text with one language's grammar and measures its functions by that language's rules,
 * filling no other part of the facts. C and C++ parse with different grammars but share one set of
 * rules.
 */
#include "code/measured.hpp"

#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::measured {

namespace {

// A text the parser gives no tree for has no functions to measure.
Facts measures_of(Grammar grammar, const functions::MeasureRules& rules, std::string_view text) {
  // Starts empty, so a text that gives no tree leaves the functions empty and the caller is told
  // of no failure.
  Facts facts;
  if (auto tree = syntax::parse(grammar, text)) facts.functions = functions::measure(tree->root(), text, rules);
  return facts;
}

}  // namespace

Facts c(std::string_view, std::string_view text) { return measures_of(Grammar::c, functions::C_RULES, text); }

Facts cpp(std::string_view, std::string_view text) { return measures_of(Grammar::cpp, functions::C_RULES, text); }

Facts java(std::string_view, std::string_view text) {
  return measures_of(Grammar::java, functions::JAVA_RULES, text);
}

Facts kotlin(std::string_view, std::string_view text) {
  return measures_of(Grammar::kotlin, functions::KOTLIN_RULES, text);
}

Facts csharp(std::string_view, std::string_view text) {
  return measures_of(Grammar::csharp, functions::CSHARP_RULES, text);
}

Facts go(std::string_view, std::string_view text) { return measures_of(Grammar::go, functions::GO_RULES, text); }

}  // namespace qv_arch::code::measured
