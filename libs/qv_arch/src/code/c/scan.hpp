#pragma once
// The byte-level steps the scans of C and C++ text share: character classes,
// literals and preprocessor lines.

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv_arch::code::c::scan {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_word(char c) { return is_alnum(c) || c == '_'; }
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Past a quoted literal opened at `at`: just after the closing quote, at a
// line end (not taken) or at the end of the text; a backslash skips a byte.
inline std::size_t past_literal(std::string_view text, std::size_t at) {
  const char quote = text[at];
  std::size_t i = at + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == '\n') return i;
    if (text[i] == quote) return i + 1;
    ++i;
  }
  return text.size();
}

// The end of the line holding `at`, a backslash taking the byte after it, so
// that a directive's continued lines belong to it.
inline std::size_t line_end(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] != '\n') at += text[at] == '\\' ? 2 : 1;
  return std::min(at, text.size());
}

// Past the blanks (spaces and tabs) from `at`.
inline std::size_t past_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// The "#" of a directive when the line starting at `line` is one (blanks may
// stand before it); npos otherwise.
inline std::size_t directive_at(std::string_view text, std::size_t line) {
  line = past_blanks(text, line);
  return line < text.size() && text[line] == '#' ? line : std::string_view::npos;
}

// Past a comment that starts at `at`: a "//" one up to its line end, a "/*"
// one past its "*/" or to the end of the text; `at` when none starts there.
inline std::size_t past_comment(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '/') return at;
  if (text[at + 1] == '/') return std::min(text.find('\n', at), text.size());
  if (text[at + 1] != '*') return at;
  const auto close = text.find("*/", at + 2);
  return close == std::string_view::npos ? text.size() : close + 2;
}

// Past a literal or a comment that starts at `at`; `at` when none does.
inline std::size_t past_skipped(std::string_view text, std::size_t at) {
  if (text[at] == '"' || text[at] == '\'') return past_literal(text, at);
  return past_comment(text, at);
}

inline std::uint64_t line_of(TSNode node) { return ts_node_start_point(node).row + 1; }

inline bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

}  // namespace qv_arch::code::c::scan
