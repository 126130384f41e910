/*
 * Turns the text of a qmake project file into an ordered list of statements and block openings and
 * closings, and splits single pieces of text further. parse first joins the lines that a backslash
 * continues, then cuts each joined line at its braces, appending to one shared list. Quotes hide a
 * separator from every splitter here, and parentheses hide braces and the separators of split.
 * This state starts afresh for each joined line or call, so an unclosed quote cannot swallow the
 * rest of the file.
 */
#include "qv_arch/readers/qmake/syntax.hpp"

#include <unicode/uchar.h>

#include <optional>
#include <utility>

#include "qv_model/utf8.hpp"

namespace qv_arch::readers::qmake::syntax {

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Needs at < text.size(). The lead byte gives the length, and each further byte adds six bits: C3
// A9 has length 2, starts from 3, and becomes (3 << 6) | 0x29 = 0xE9.
std::pair<char32_t, std::size_t> character(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // Malformed or cut-off input comes back as a single byte, so a caller that steps by the returned
  // length always moves on and never runs past the end.
  if (length == 0 || at + length > text.size()) return {lead, 1};
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

namespace {

struct Logical {
  std::uint64_t line;
  std::string text;
};

std::vector<Logical> logical_lines(std::string_view text) {
  std::vector<Logical> lines;
  std::string buffer;
  std::uint64_t first = 1;
  std::uint64_t number = 1;
  for (std::size_t pos = 0; pos < text.size(); ++number) {
    const auto end = text.find('\n', pos);
    auto piece = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    const auto before = piece.substr(0, piece.find('#'));
    const auto trimmed = qv_model::utf8::trim_end(before);
    if (!trimmed.empty() && trimmed.back() == '\\') {
      buffer.append(trimmed.substr(0, trimmed.size() - 1));
      // The newline stands in for the backslash: it keeps the words on both sides apart and lets
      // cut count the physical lines.
      buffer.push_back('\n');
      continue;
    }
    buffer.append(before);
    lines.push_back({first, std::move(buffer)});
    buffer.clear();
    first = number + 1;
  }
  // Text that ends on a continued line still has its last statement waiting here.
  if (!buffer.empty()) lines.push_back({first, std::move(buffer)});
  return lines;
}

struct Pieces {
  std::optional<std::uint64_t> start;
  std::vector<Segment>& segments;
  std::string text;
  std::uint64_t line;

  // Emits the pending text under the line of its first visible character. Blank text emits
  // nothing, but the start is reset either way, so that the next statement sets its own.
  void statement() {
    const auto at = start.value_or(line);
    start.reset();
    const auto taken = std::exchange(text, {});
    const auto trimmed = qv_model::utf8::trim(taken);
    if (!trimmed.empty()) segments.emplace_back(Statement{.text = std::string(trimmed), .line = at});
  }
};

void cut(const Logical& logical, std::vector<Segment>& segments) {
  Pieces pieces{.segments = segments, .line = logical.line};
  bool quoted = false;
  bool braced = false;
  std::size_t depth = 0;
  const std::string_view text = logical.text;
  // Text is copied into the pending statement a run at a time, up to each brace.
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = character(text, at);
    if (!pieces.start && !white(c)) pieces.start = pieces.line;
    if (c == '\n') ++pieces.line;
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '(') {
      if (!quoted) ++depth;
    } else if (c == ')') {
      if (!quoted && depth > 0) --depth;
    } else if (c == '{' || c == '}') {
      pieces.text.append(text.substr(run, at - run));
      run = at;
      // The brace of "$${NAME}" belongs to the text, and so does the next closing brace. As run
      // stays on the brace, it is copied with the following run.
      if (c == '{' && pieces.text.ends_with("$$")) {
        braced = true;
      } else if (c == '}' && braced) {
        braced = false;
      } else if (!quoted && depth == 0) {
        run = at + 1;
        if (c == '{') {
          segments.emplace_back(Open{.text = std::string(qv_model::utf8::trim(pieces.text))});
          pieces.text.clear();
          pieces.start.reset();
        } else {
          // "win32 { A = 1 }" gives Open "win32", Statement "A = 1", Close: the pending statement
          // must go in before the block ends.
          pieces.statement();
          segments.emplace_back(Close{});
        }
      }
    }
    at += length;
  }
  pieces.text.append(text.substr(run));
  pieces.statement();
}

// The pieces between top-level separators; with `at_equals`, everything from
// the first top-level "=" on stays in the piece it starts in.
std::vector<std::string> split(std::string_view text, char separator, bool at_equals) {
  // Starting with one piece keeps back() valid and makes empty text give one empty piece.
  std::vector<std::string> pieces(1);
  bool quoted = false;
  std::size_t depth = 0;
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
      if (depth > 0) --depth;
    } else if (!quoted && depth == 0) {
      // The rest is appended whole after the loop: "win32:X = c:d" splits at ':' into "win32" and
      // "X = c:d".
      if (at_equals && c == '=') break;
      if (c == separator) {
        pieces.back().append(text.substr(run, at - run));
        pieces.emplace_back();
        run = at + 1;
      }
    }
  }
  pieces.back().append(text.substr(run));
  return pieces;
}

}  // namespace

std::vector<Segment> parse(std::string_view text) {
  std::vector<Segment> segments;
  for (const auto& logical : logical_lines(text)) cut(logical, segments);
  return segments;
}

std::vector<std::string> split_top(std::string_view text, char separator) { return split(text, separator, false); }

std::vector<std::string> split_conditions(std::string_view text) {
  auto pieces = split(text, ':', true);
  for (auto& piece : pieces) piece = std::string(qv_model::utf8::trim(piece));
  return pieces;
}

// Quotes are dropped and only protect white space: a "b c"d gives the words a and b cd. An empty
// pair of quotes gives no word.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  std::string word;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = character(text, at);
    const auto bytes = text.substr(at, length);
    at += length;
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && white(c)) {
      if (!word.empty()) found.push_back(std::move(word));
      word.clear();
    } else {
      word.append(bytes);
    }
  }
  if (!word.empty()) found.push_back(std::move(word));
  return found;
}

}  // namespace qv_arch::readers::qmake::syntax
