#include "qv_arch/readers/python/imports.hpp"

#include <algorithm>
#include <array>
#include <expected>
#include <optional>

#include "qv_model/pattern.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::readers::python {

namespace {

using qv_model::pattern::Pattern;
using qv_model::pattern::Search;

// Compiled on first use and shared read-only by every thread.
struct Patterns {
  std::expected<Pattern, std::string> import_ = Pattern::compile(R"(^import\s+(.+)$)");
  // The leading dots are taken whole: where the whole run gives no match, no
  // shorter one does (the rest would have to start with the same dots), and
  // trying each shorter run costs time quadratic in its length.
  std::expected<Pattern, std::string> from = Pattern::compile(R"(^from\s+(\.*+)\s*([\w.]*)\s+import\s+(.+)$)");
  std::expected<Pattern, std::string> name = Pattern::compile(R"(^[^\W\d][\w.]*$)");
  // Runs of white space, line breaks aside, longer than any of the patterns tells apart.
  std::expected<Pattern, std::string> long_space = Pattern::compile(R"([^\S\n]{4,})");
  // One non-ASCII character that may stand in a statement's leading word.
  std::expected<Pattern, std::string> word = Pattern::compile(R"(^[\p{Alphabetic}\p{N}]$)");
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool matches(const std::expected<Pattern, std::string>& pattern, std::string_view text) {
  return pattern && pattern->find(text).outcome == Search::Outcome::found;
}

// The groups of a match as texts; none when the pattern does not match, or
// gives up at its limits on a statement that is no import anyway.
std::vector<std::string_view> groups(const std::expected<Pattern, std::string>& pattern, std::string_view text) {
  if (!pattern) return {};
  auto search = pattern->find_groups(text);
  if (search.outcome != Search::Outcome::found) return {};
  std::vector<std::string_view> found;
  for (auto [begin, end] : search.groups) {
    found.push_back(begin == std::string_view::npos ? std::string_view{} : text.substr(begin, end - begin));
  }
  return found;
}

// The bytes of the character at `at`: a well-formed UTF-8 sequence, or one
// byte of anything else, so that no ASCII byte is ever taken into a character.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
  }
  if (at + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return 1;
  }
  return length;
}

// Where the character after a backslash ends: a backslash takes the next character with it.
std::size_t after_escape(std::string_view text, std::size_t backslash) {
  const std::size_t next = backslash + 1;
  return next < text.size() ? next + character_length(text, next) : text.size();
}

// The end of the string literal whose opening quote stands at `at`.
std::size_t literal_end(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const bool triple = at + 2 < text.size() && text[at + 1] == quote && text[at + 2] == quote;
  std::size_t i = at + (triple ? 3 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i = after_escape(text, i);
    } else if (triple) {
      if (c == quote && i + 2 < text.size() && text[i + 1] == quote && text[i + 2] == quote) return i + 3;
      i += character_length(text, i);
    } else if (c == '\n') {
      return i;
    } else if (c == quote) {
      return i + 1;
    } else {
      i += character_length(text, i);
    }
  }
  return text.size();
}

void write_blanks(std::string& out, std::string_view part) {
  for (std::size_t i = 0; i < part.size(); i += character_length(part, i)) out += part[i] == '\n' ? '\n' : ' ';
}

// Brackets nest; a closing one too many leaves the depth at nothing.
void bracket_depth(char c, std::size_t& depth) {
  if (c == '(' || c == '[' || c == '{') {
    ++depth;
  } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
    --depth;
  }
}

constexpr std::array<std::string_view, 11> COMPOUND_KEYWORDS{
    "if", "elif", "else", "for", "while", "with", "try", "except", "finally", "async", "match"};

bool word_character(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return matches(patterns().word, text.substr(at, character_length(text, at)));
}

// Whether the statement's leading word is a compound-statement keyword. The
// keywords are ASCII, so the word is one when it starts the text and no word
// character follows it.
bool starts_compound(std::string_view piece) {
  return std::ranges::any_of(COMPOUND_KEYWORDS, [&](std::string_view keyword) {
    return piece.starts_with(keyword) && (piece.size() == keyword.size() || !word_character(piece, keyword.size()));
  });
}

// The first ":" outside brackets, or npos.
std::size_t header_colon(std::string_view piece) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == ':' && depth == 0) return i;
    bracket_depth(piece[i], depth);
  }
  return std::string_view::npos;
}

// One piece between ";" with the compound headers in front of it taken off.
// A loop, not a call per header, so a long chain of them costs no stack.
std::string_view simple_statement(std::string_view piece) {
  piece = qv_model::utf8::trim(piece);
  while (!piece.empty() && starts_compound(piece)) {
    const auto colon = header_colon(piece);
    if (colon == std::string_view::npos) return piece;
    piece = qv_model::utf8::trim(piece.substr(colon + 1));
  }
  return piece;
}

// The item without the brackets and white space around it.
std::string_view unwrapped(std::string_view item) {
  for (;;) {
    auto trimmed = qv_model::utf8::trim(item);
    while (trimmed.starts_with('(')) trimmed.remove_prefix(1);
    while (trimmed.ends_with(')')) trimmed.remove_suffix(1);
    if (trimmed.size() == item.size()) return item;
    item = trimmed;
  }
}

// The package's dotted name with `dots` leading dots applied, or nothing when
// they climb above its top part.
std::optional<std::string> relative_base(std::string_view package, std::size_t dots, std::string_view module) {
  std::vector<std::string_view> parts;
  // A file outside any package has nothing a relative import could mean.
  if (!package.empty()) {
    for (std::size_t start = 0;;) {
      const auto dot = package.find('.', start);
      parts.push_back(package.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  for (std::size_t drop = 1; drop < dots; ++drop) {
    if (parts.empty()) return std::nullopt;
    parts.pop_back();
  }
  if (parts.empty()) return std::nullopt;
  if (!module.empty()) parts.push_back(module);
  std::string base(parts.front());
  for (std::size_t k = 1; k < parts.size(); ++k) {
    base += '.';
    base += parts[k];
  }
  return base;
}

// The statement with every run of more than three white-space characters cut
// to three blanks. No pattern here tells such a run from three blanks, and no
// name list either, while a long run would let the patterns' neighbouring
// white-space steps try every way of sharing it: time cubic in its length on
// a statement that does not match.
std::string shortened(std::string_view statement) {
  const auto& pattern = patterns().long_space;
  if (!pattern) return std::string(statement);
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const auto run = pattern->find(statement, from);
    if (run.outcome != Search::Outcome::found) break;
    out.append(statement.substr(from, run.begin - from));
    out.append("   ");
    from = run.end;
  }
  out.append(statement.substr(from));
  return out;
}

std::vector<std::string> without_star(std::vector<std::string> names) {
  std::erase(names, "*");
  return names;
}

}  // namespace

std::string blank(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const auto end = literal_end(text, i);
      write_blanks(out, text.substr(i, end - i));
      i = end;
    } else if (c == '#') {
      const auto end = std::min(text.find('\n', i), text.size());
      write_blanks(out, text.substr(i, end - i));
      i = end;
    } else {
      const auto length = character_length(text, i);
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::vector<Line> logical(std::string_view blanked) {
  std::vector<Line> lines;
  std::uint64_t counter = 0;
  std::size_t depth = 0;
  bool open = false;
  for (std::size_t start = 0; start < blanked.size();) {
    const auto newline = blanked.find('\n', start);
    const auto end = newline == std::string_view::npos ? blanked.size() : newline;
    auto line = blanked.substr(start, end - start);
    start = newline == std::string_view::npos ? blanked.size() : newline + 1;

    ++counter;
    // Takes a "\r" before the line break with it.
    line = qv_model::utf8::trim_end(line);
    const bool backslash = line.ends_with('\\');
    if (backslash) line.remove_suffix(1);
    if (lines.empty() || !open) {
      lines.push_back({counter, std::string(line)});
    } else {
      auto& last = lines.back().text;
      last += ' ';
      last += line;
    }
    for (char c : line) bracket_depth(c, depth);
    open = backslash || depth > 0;
  }
  return lines;
}

std::vector<Line> statements(const std::vector<Line>& lines) {
  std::vector<Line> found;
  for (const auto& line : lines) {
    std::string_view text = line.text;
    for (std::size_t start = 0;;) {
      const auto semicolon = text.find(';', start);
      const auto piece = text.substr(start, semicolon == std::string_view::npos ? std::string_view::npos
                                                                                 : semicolon - start);
      found.push_back({line.line, std::string(simple_statement(piece))});
      if (semicolon == std::string_view::npos) break;
      start = semicolon + 1;
    }
  }
  return found;
}

std::vector<std::string> list(std::string_view names) {
  std::vector<std::string> found;
  for (std::size_t start = 0;;) {
    const auto comma = names.find(',', start);
    const auto item = names.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto words = qv_model::utf8::words(unwrapped(item));
    std::string_view name;
    if (words.size() == 1 || (words.size() == 3 && words[1] == "as")) name = words[0];
    if (name == "*" || (!name.empty() && matches(patterns().name, name))) found.emplace_back(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return found;
}

std::vector<std::string> targets(std::string_view statement, std::string_view package) {
  const auto text = shortened(statement);
  if (auto import_ = groups(patterns().import_, text); !import_.empty()) return without_star(list(import_[0]));
  const auto from = groups(patterns().from, text);
  if (from.empty()) return {};
  const auto dots = from[0].size();
  const auto module = from[1];
  std::string base(module);
  if (dots > 0) {
    auto resolved = relative_base(package, dots, module);
    if (!resolved) return {};
    base = std::move(*resolved);
  }
  auto names = without_star(list(from[2]));
  if (names.empty()) return {base};
  for (auto& name : names) name = base + "." + name;
  return names;
}

std::vector<Target> imported(std::string_view text, std::string_view package) {
  std::vector<Target> found;
  for (const auto& statement : statements(logical(blank(text)))) {
    for (auto& target : targets(statement.text, package)) found.push_back({statement.line, std::move(target)});
  }
  return found;
}

}  // namespace qv_arch::readers::python
