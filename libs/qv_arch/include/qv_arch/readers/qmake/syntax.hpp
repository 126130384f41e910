#pragma once
// A qmake file cut into statements and scope braces, forgivingly: unbalanced
// braces, quotes or parentheses give whatever segments the cutting makes, and
// nothing here fails. Keywords such as "else" or "for" are left to the evaluator.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv_arch::readers::qmake::syntax {

struct Statement {
  std::string text;        // trimmed, never empty; joined continuation lines keep their line feeds
  std::uint64_t line = 1;  // of its first character that is not white space

  bool operator==(const Statement&) const = default;
};

// A scope's "{" and the condition written before it ("win32", "else", "defineTest(f)", or nothing).
struct Open {
  std::string text;

  bool operator==(const Open&) const = default;
};

struct Close {
  bool operator==(const Close&) const = default;
};

using Segment = std::variant<Statement, Open, Close>;

std::vector<Segment> parse(std::string_view text);

// The pieces between the separators that stand outside double quotes and
// parentheses, untrimmed; always at least one.
std::vector<std::string> split_top(std::string_view text, char separator);
// The ":"-joined conditions before a statement, trimmed; an assignment's value
// never splits, from its first "=" on.
std::vector<std::string> split_conditions(std::string_view text);
// The words of a value: split at white space outside double quotes, quotes dropped.
std::vector<std::string> words(std::string_view text);

// Whether a Unicode scalar value is white space, and the character at `at`
// (an invalid byte stands for itself) with its length in bytes.
bool white(char32_t c);
std::pair<char32_t, std::size_t> character(std::string_view text, std::size_t at);

}  // namespace qv_arch::readers::qmake::syntax
