// The C and C++ preparation: comments and the macro noise of real projects
// (export and API macros, Qt keywords, namespace macros, attribute-like
// macros, unbalanced conditional branches) overwritten at equal length, so
// that every byte, line and column still refers to the file as stored.
#include "code/c/prepare.hpp"
#include "code/c/scan.hpp"

#include <unicode/uchar.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <iterator>
#include <optional>
#include <utility>

#include "qv_arch/code/c/read.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::c {

namespace {


constexpr std::string_view WORD_CLASS = "0-9A-Za-z_";
constexpr std::string_view SPACE_CLASS = " \\t\\r\\n";
constexpr std::string_view DIGIT_CLASS = "0-9";
// PCRE's own \b follows Unicode under UCP; the patterns mean ASCII words.
constexpr std::string_view WORD_BOUNDARY =
    "(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";

}  // namespace

Pattern regex(std::string_view pattern) {
  std::string out;
  // "R": line anchors also take "\r\n" (and a lone "\r") as a line end.
  if (pattern.starts_with("(?mR)")) {
    out = "(*ANYCRLF)(?m)";
    pattern.remove_prefix(5);
  }
  bool in_class = false;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '\\' && at + 1 < pattern.size()) {
      const char escaped = pattern[++at];
      const auto cls = escaped == 'w' ? WORD_CLASS : escaped == 's' ? SPACE_CLASS : escaped == 'd' ? DIGIT_CLASS : "";
      if (!cls.empty()) {
        if (in_class) {
          out.append(cls);
        } else {
          out.append("[").append(cls).append("]");
        }
      } else if (escaped == 'b' && !in_class) {
        out.append(WORD_BOUNDARY);
      } else {
        out.push_back('\\');
        out.push_back(escaped);
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out.push_back(c);
      // A "]" first in a class (after "^") is itself.
      if (at + 1 < pattern.size() && pattern[at + 1] == '^') out.push_back(pattern[++at]);
      if (at + 1 < pattern.size() && pattern[at + 1] == ']') out.push_back(pattern[++at]);
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out.push_back(c);
  }
  auto compiled = Pattern::compile(out);
  if (!compiled) {
    std::fputs("valid\n", stderr);
    std::abort();
  }
  return std::move(*compiled);
}

// A pattern that begins at the start of a word begins with "(?<!\w)", not
// "\b": the two are the same before a word character, and with the first the
// matcher skips straight to the letters a match can begin with.
const Patterns& patterns() {
  static const Patterns compiled{
      .STRING_PATH = regex(R"re("([^" \t\r\n\\]*/[^" \t\r\n\\]*)")re"),
      .DEFINE = regex(R"re((?m)^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*))re"),
      .EXPORT = regex(
          R"re((?<!\w)(?:class|struct|union)\s+((?:[A-Z_][A-Z0-9_]*(?:[ \t]*\([^()\n]*\))?\s+)+)([A-Za-z_]\w*)\s*(?:final\b|:[^:]|\{|<))re"),
      .CLASS_HEAD = regex(
          R"re((?<!\w)(?:class|struct)\s+(?:[A-Z_][A-Z0-9_]*(?:[ \t]*\([^()\n]*\))?\s+)*([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{}()]*)?\{)re"),
      .MEMBER_EXPORT = regex(
          R"re(^[ \t]*(?:(?:public|protected|private)[ \t]*:[ \t]*)?(?:(?:static|virtual|inline|explicit|constexpr)[ \t]+)*([A-Z][A-Z0-9_]*)[ \t])re"),
      .LINE = regex(
          R"re((?mR)\G^[ \t]*([A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]*(?:\((?:[^()]|\([^()]*\))*\))?|[A-Z][A-Z0-9_]+[ \t]*\((?:[^()]|\([^()]*\))*\))[ \t]*(?://[^\n]*)?$)re"),
      .CALLED = regex(
          R"re((?m)(?:^|[^#\s])[ \t]*\bif[ \t]+([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t]*\(|\w[ \t]+([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t]*[,)])re"),
      .DECORATION = regex(
          R"re(\G(?<!\w)((?:Q_DECL_[A-Z0-9_]*|[A-Z][A-Z0-9_]*_(?:EXPORT|API|INLINE|CONSTEXPR\d*|CONSTEVAL|DEPRECATED|NODISCARD|NOEXCEPT|NORETURN|OVERRIDE|FINAL|NOINLINE|UNUSED|LIFETIMEBOUND|NO_UNIQUE_ADDRESS|INLINE_VARIABLE|VISIBLE|HIDDEN)_?)(?:[ \t]*\(((?:[^()\n]|\([^()\n]*\))*)\))?)[ \t\r\n]+[A-Za-z_~:])re"),
      .TEMPLATE_PARAMETER =
          regex(R"re(\G(,\s*[A-Z][A-Z0-9]*_[A-Z0-9_]*\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))\s*>)re"),
      .SECTION = regex(
          R"re((?m)\G^[ \t]*(?:(?:public|protected|private)[ \t]+)?(signals|slots|Q_SIGNALS|Q_SLOTS)[ \t]*:(?:[^:]|$))re"),
      .QT = regex(
          R"re(\G(?<!\w)(Q_INVOKABLE|Q_SIGNAL|Q_SLOT|Q_SCRIPTABLE|Q_EMIT|emit|Q_REVISION[ \t]*\([^()\n]*\))[ \t]+[A-Za-z_~:])re"),
      .PREFIX = regex(
          R"re(\G(?<!\w)([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t]+(?:(?:void|virtual|static|inline|explicit|constexpr|consteval|auto|bool|char|int|unsigned|signed|long|short|float|double|class|struct|union|enum|template|typename|friend|extern|operator)\b|std::))re"),
      .DECL = regex(
          R"re((?m)\G^[ \t]*([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t]+(?:::)?[A-Za-z_][\w:]*(?:<[^;{}()]*>)?[\s*&]+~?\w+[ \t]*\()re"),
      .TRY = regex(R"re(\G(?<!\w)([A-Z][A-Z0-9]*_(?:TRY|CATCH(?:_[A-Z]+)*)(?:[ \t]*\((?:[^()\n]|\([^()\n]*\))*\))?)\s*\{)re"),
      .HAS_INCLUDE = regex(R"re(__has_include(?:_next)?[ \t]*\([ \t]*(<[^>\n]*>))re"),
      .NAMESPACE = regex(
          R"re((?m)^[ \t]*(([A-Z][A-Z0-9]*)(?:_[A-Z0-9]+)*?_(?:(BEGIN_NAMESPACE|NAMESPACE_BEGIN)|END_NAMESPACE|NAMESPACE_END))[ \t]*(?://[^\n]*)?\r?$)re"),
      .HEAD = regex(
          R"re(^(?:\s|//[^\n]*|/\*(?:[^*]|\*[^/])*\*/)*(?:template\s*<[^{};]*>\s*)?(?:(?:typedef|inline|export|extern|static)\s+)*(?:class|struct|union|enum|namespace)\b(\s*\w)?)re"),
  };
  return compiled;
}

std::vector<Search> matches(const Pattern& pattern, std::string_view text) {
  auto found = pattern.find_all(text);
  if (!found.empty() && found.back().outcome == Search::Outcome::limit) found.pop_back();
  return found;
}

bool export_word(std::string_view word) {
  return word == "Q_DECL_EXPORT" || (word.size() > 7 && word.ends_with("_EXPORT")) ||
         (word.size() > 4 && word.ends_with("_API"));
}

namespace {




using Chunk = char __attribute__((vector_size(16)));

// The sixteen bytes at `at`.
Chunk chunk_at(std::string_view text, std::size_t at) {
  Chunk chunk;
  std::memcpy(&chunk, text.data() + at, sizeof chunk);
  return chunk;
}

// The first place at or after `from` where `test` holds, or the text's end.
// `hits` asks it of the sixteen places from one (a chunk's bytes compared
// at once: the compiler's vectors, the machine's own where it has them),
// reading up to `reach` bytes past them; `test` asks it of one place.
template <std::size_t reach, class Hits, class Test>
std::size_t first_where(std::string_view text, std::size_t from, Hits hits, Test test) {
  for (; from + 16 + reach <= text.size(); from += 16) {
    const auto found = hits(from);
#if defined(__SSE2__)
    // One bit a lane, in one instruction.
    const auto lanes = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(found)));
    if (lanes != 0) return from + static_cast<std::size_t>(std::countr_zero(lanes));
#else
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      return from + static_cast<std::size_t>(halves[0] != 0 ? std::countr_zero(halves[0]) / 8
                                                             : 8 + std::countr_zero(halves[1]) / 8);
    }
    break;
#endif
  }
  while (from < text.size() && !test(from)) ++from;
  return from;
}

// The bytes a scan stops at, so that it passes over all others sixteen at a time.
template <char... Bytes>
struct Stops {
  // The first stop at or after `from`, or the text's end.
  static std::size_t next(std::string_view text, std::size_t from) {
    return first_where<0>(
        text, from, [&](std::size_t at) { const Chunk chunk = chunk_at(text, at); return ((chunk == Bytes) | ...); },
        [&](std::size_t at) { return ((text[at] == Bytes) || ...); });
  }
};

// The first digit at or after `from`, or the text's end.
std::size_t next_digit(std::string_view text, std::size_t from) {
  return first_where<0>(
      text, from, [&](std::size_t at) { const Chunk chunk = chunk_at(text, at); return (chunk >= '0') & (chunk <= '9'); },
      [&](std::size_t at) { return scan::is_digit(text[at]); });
}

// The pairs of letters a scan stops at, given as first, second, first,
// second...: it passes over all other places sixteen at a time, and one pair
// stops it far less often than the first letter alone would.
template <char... Letters>
struct Pairs {
  static_assert(sizeof...(Letters) % 2 == 0);
  static constexpr std::array<char, sizeof...(Letters)> LETTERS{Letters...};

  // The first place at or after `from` where a pair begins, or the text's end.
  static std::size_t next(std::string_view text, std::size_t from) {
    return first_where<1>(
        text, from,
        [&](std::size_t at) {
          const Chunk first = chunk_at(text, at);
          const Chunk second = chunk_at(text, at + 1);
          return [&]<std::size_t... pair>(std::index_sequence<pair...>) {
            return (((first == LETTERS[2 * pair]) & (second == LETTERS[2 * pair + 1])) | ...);
          }(std::make_index_sequence<sizeof...(Letters) / 2>());
        },
        [&](std::size_t at) {
          if (at + 1 >= text.size()) return false;
          for (std::size_t pair = 0; pair < LETTERS.size(); pair += 2) {
            if (text[at] == LETTERS[pair] && text[at + 1] == LETTERS[pair + 1]) return true;
          }
          return false;
        });
  }
};

// `scan::past_skipped`, a block comment's close found by pairs.
std::size_t past_skipped(std::string_view text, std::size_t at) {
  if (text[at] == '/' && at + 1 < text.size() && text[at + 1] == '*') {
    // "/*/" opens a comment and does not close it; found by pairs, a comment's
    // close does not stop the scan at each lone "*" of a block comment's margin.
    const std::size_t close = Pairs<'*', '/'>::next(text, at + 2);
    return close == text.size() ? text.size() : close + 2;
  }
  return scan::past_skipped(text, at);
}

// `scan::line_end`, passing sixteen bytes at a time up to a line end or a backslash.
std::size_t line_end(std::string_view text, std::size_t at) {
  while (true) {
    at = Stops<'\n', '\\'>::next(text, at);
    if (at >= text.size() || text[at] == '\n') return std::min(at, text.size());
    at += 2;  // the backslash takes the byte after it
  }
}

// Whether the text is valid UTF-8: what stands before its first byte past
// ASCII, found sixteen bytes at a time, is.
bool valid_utf8(std::string_view text) {
  const std::size_t wide = first_where<0>(
      text, 0, [&](std::size_t at) { return chunk_at(text, at) < 0; },
      [&](std::size_t at) { return static_cast<unsigned char>(text[at]) >= 0x80; });
  return wide == text.size() || qv_model::utf8::valid(text.substr(wide));
}

// What can open a literal or a comment.
using SkippedStarts = Stops<'"', '\'', '/'>;
using Underscores = Stops<'_'>;

struct Range {
  std::size_t start;
  std::size_t end;
};

// The character at `at` is a letter or digit of any alphabet.
bool alphanumeric_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return scan::is_alnum(static_cast<char>(byte));
  UChar32 c = 0;
  std::int32_t offset = static_cast<std::int32_t>(at);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()), c);
  if (c < 0) return false;
  const auto type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void add_group(std::vector<Range>& ranges, const Search& search, std::size_t index) {
  if (took_part(search, index)) ranges.push_back({search.groups[index - 1].first, search.groups[index - 1].second});
}

// Whether the line starting at `line` goes on from the line before it, which ends in a backslash.
bool continued(std::string_view text, std::size_t line) {
  return (line >= 2 && text[line - 2] == '\\') || (line >= 3 && text[line - 2] == '\r' && text[line - 3] == '\\');
}

// Whether a range stands on a directive's line. A line continued from a
// directive (the line above ends in a backslash) belongs to it: blanking a
// macro word there would leave the backslash continuing the directive into
// the next line. Only the lines ranges stand on are looked at, and the last
// one is kept, so that a long line of many ranges is searched back once.
class Directives {
 public:
  explicit Directives(std::string_view text) : text_(text) {}
  bool holds(const Range& range) {
    if (range.start < begin_ || range.start > end_) {
      const auto newline_before = range.start == 0 ? std::string_view::npos : text_.rfind('\n', range.start - 1);
      begin_ = newline_before == std::string_view::npos ? 0 : newline_before + 1;
      end_ = std::min(text_.find('\n', range.start), text_.size());
      std::size_t line = begin_;
      while (continued(text_, line)) {
        const auto newline = text_.rfind('\n', line - 2);
        line = newline == std::string_view::npos ? 0 : newline + 1;
      }
      directive_ = scan::directive_at(text_, line) != std::string_view::npos;
    }
    return directive_;
  }

 private:
  std::string_view text_;
  // The line last looked at, up to its newline, and whether it belongs to a directive.
  std::size_t begin_ = 1;
  std::size_t end_ = 0;
  bool directive_ = false;
};

// How many braces and parentheses a stretch of text opens, less those it closes.
struct Balance {
  int braces = 0;
  int parentheses = 0;

  bool even() const { return braces == 0 && parentheses == 0; }
  void count(char c) {
    braces += (c == '{') - (c == '}');
    parentheses += (c == '(') - (c == ')');
  }
  Balance& operator+=(const Balance& other) {
    braces += other.braces;
    parentheses += other.parentheses;
    return *this;
  }
};

struct Conditional {
  std::vector<Range> directives;
  std::vector<Range> branches;
  std::size_t branch_start = 0;
  Balance first_balance;
  Balance balance;
  bool uneven = false;
  bool branch_opened = false;  // the current branch's first token was met
};

void close_branch(Conditional& group, std::size_t line_start) {
  if (group.branches.empty()) group.first_balance = group.balance;
  if (!group.balance.even()) group.uneven = true;
  group.branches.push_back({group.branch_start, line_start});
  group.balance = {};
  group.branch_opened = false;
}

// What can open a literal, a comment or a directive.
using GroupStops = Stops<'"', '\'', '/', '#'>;
// Those and the brackets a branch of a group counts.
using BranchStops = Stops<'"', '\'', '/', '#', '{', '}', '(', ')'>;

// Whether the word at `at` is `else`, as it stands at the start of a branch
// that holds the `else` of an `if` outside it.
bool else_at(std::string_view text, std::size_t at) {
  return text.substr(at, 4) == "else" && (at + 4 >= text.size() || !scan::is_word(text[at + 4]));
}

// The start of the line when the "#" at `at` is the first byte past its
// blanks, as a directive's is; npos otherwise. Only the directives stop a
// scan of a group: its lines need not be looked at one by one.
std::size_t directive_line(std::string_view text, std::size_t at) {
  while (at > 0 && scan::is_blank(text[at - 1])) --at;
  return at == 0 || text[at - 1] == '\n' ? at : std::string_view::npos;
}

// Whether the code before the directive line at `line` stops inside an
// expression: its last byte, past blanks, is an operator that wants an
// operand after it (`x =`, `f(a,`), on a line that is no directive. The
// grammar takes a conditional group only where a statement or a
// declaration may stand.
bool opens_in_expression(std::string_view text, std::size_t line) {
  std::size_t at = line;
  while (at > 0 && scan::is_space(text[at - 1])) --at;
  if (at == 0) return false;
  const char last = text[at - 1];
  if (std::string_view("=?,+-|^%&").find(last) == std::string_view::npos) return false;
  // A lone "&" ends a reference type as often as an operand's operator.
  if (last == '&' && (at < 2 || text[at - 2] != '&')) return false;
  const auto newline = text.rfind('\n', at - 1);
  const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
  if (scan::directive_at(text, start) != std::string_view::npos || continued(text, start)) return false;
  // A line comment ending in such a byte says nothing of the code.
  const auto slashes = text.substr(start, at - start).find("//");
  return slashes == std::string_view::npos;
}

// The branches after the first of a group whose branches open or close a
// different number of braces or parentheses (each branch starting its half of
// one `if (` or one head), with all its directive lines: the grammar then
// sees one branch of brackets that pair. A branch that starts with `else`
// continues an `if` before the group, which the grammar cannot take across
// a directive, and a group that opens inside an expression (`x =` before its
// `#ifdef`, its branches each the rest of a value) stands where the grammar
// takes no directive, so such groups are read without their directive lines too.
void uneven_branches(std::string_view text, std::vector<Range>& ranges) {
  std::vector<Conditional> open;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (const std::size_t line = c == '#' ? directive_line(text, at) : std::string_view::npos;
        line != std::string_view::npos) {
      const std::size_t end = line_end(text, at);
      std::size_t word = at + 1;
      while (word < end && scan::is_space(text[word])) ++word;
      std::size_t word_end = word;
      while (word_end < end && scan::is_alpha(text[word_end])) ++word_end;
      const auto directive = text.substr(word, word_end - word);
      const Range whole{line, end};
      if (directive == "if" || directive == "ifdef" || directive == "ifndef") {
        open.push_back({.directives = {whole}, .branch_start = end, .uneven = opens_in_expression(text, line)});
      } else if (!open.empty() && (directive == "elif" || directive == "else" || directive == "elifdef" ||
                                   directive == "elifndef")) {
        close_branch(open.back(), line);
        open.back().branch_start = end;
        open.back().directives.push_back(whole);
      } else if (!open.empty() && directive == "endif") {
        Conditional group = std::move(open.back());
        open.pop_back();
        close_branch(group, line);
        if (group.uneven) {
          ranges.insert(ranges.end(), group.branches.begin() + 1, group.branches.end());
          ranges.insert(ranges.end(), group.directives.begin(), group.directives.end());
          ranges.push_back(whole);
        }
        if (!open.empty()) open.back().balance += group.first_balance;
      }
      at = end;
      continue;
    }
    if (const auto skipped = past_skipped(text, at); skipped != at) {
      at = skipped;
      continue;
    }
    if (open.empty()) {
      at = GroupStops::next(text, at + 1);
      continue;
    }
    Conditional& group = open.back();
    if (!group.branch_opened) {
      if (scan::is_space(c)) {
        ++at;
        continue;
      }
      group.branch_opened = true;
      if (else_at(text, at)) group.uneven = true;
    }
    group.balance.count(c);
    // What lies up to the next stop changes nothing: not a literal, a comment, a directive or a bracket.
    at = BranchStops::next(text, at + 1);
  }
}

// `inline` or `constexpr` before a conversion defined outside its class
// (`inline A<T>::operator bool() const`): with no return type after the
// keyword the grammar takes `A<T>::operator` for the type and `bool()` for a
// function of its own. The keyword alone goes; the definition reads as one.
void conversion_keywords(std::string_view text, std::vector<Range>& ranges) {
  static constexpr std::string_view KEYWORDS[]{"inline", "constexpr", "consteval"};
  for (auto at = text.find("::operator"); at != std::string_view::npos; at = text.find("::operator", at + 10)) {
    if (at + 10 < text.size() && scan::is_word(text[at + 10])) continue;
    // Back over the qualified name: words, "::", and template arguments without brackets of another kind.
    std::size_t start = at;
    int angles = 0;
    while (start > 0) {
      const char c = text[start - 1];
      if (c == '>') {
        ++angles;
      } else if (c == '<') {
        if (--angles < 0) break;
      } else if (!(scan::is_word(c) || c == ':' || (angles > 0 && (c == ',' || scan::is_space(c) || c == '*' ||
                                                                   c == '&')))) {
        break;
      }
      --start;
    }
    if (angles != 0 || start == at) continue;
    std::size_t end = start;
    while (end > 0 && scan::is_space(text[end - 1])) --end;
    if (end == start) continue;
    std::size_t word = end;
    while (word > 0 && scan::is_word(text[word - 1])) --word;
    if (scan::listed(KEYWORDS, text.substr(word, end - word))) ranges.push_back({word, end});
  }
}

struct Rewrite {
  std::size_t start;
  std::string replacement;
};

// The name a begin macro's "#define" gives its namespace; none when the
// definition is no namespace opening.
std::optional<std::string> defined_namespace(std::string_view text, std::string_view macro) {
  const auto defined = text.find("define " + std::string(macro));
  if (defined == std::string_view::npos) return std::nullopt;
  std::string definition;
  std::size_t at = defined + 7 + macro.size();
  while (true) {
    const auto newline = text.find('\n', at);
    auto line = text.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && scan::is_space(line.back())) line.remove_suffix(1);
    if (line.ends_with('\\') && newline != std::string_view::npos) {
      line.remove_suffix(1);
      definition.append(line);
      at = newline + 1;
      continue;
    }
    definition.append(line);
    break;
  }
  std::string_view rest = definition;
  while (!rest.empty() && scan::is_space(rest.front())) rest.remove_prefix(1);
  if (!rest.starts_with("namespace")) return std::nullopt;
  rest.remove_prefix(9);
  while (!rest.empty() && scan::is_space(rest.front())) rest.remove_prefix(1);
  std::size_t length = 0;
  while (length < rest.size() && (scan::is_alnum(rest[length]) || rest[length] == '_')) ++length;
  if (length == 0) return std::nullopt;
  return std::string(rest.substr(0, length));
}

// The words a few patterns need and most files lack, found in one pass, each
// from two of its letters that code holds far less often than its first.
struct RareWords {
  std::vector<std::size_t> emits;  // "emit" at the start of a word, from its "em"
  bool namespaces = false;         // "NAMESPACE", from its "NA"
  bool has_include = false;        // "__has_include", from its "ud"
};

RareWords rare_words(std::string_view text) {
  static constexpr std::string_view HAS_INCLUDE = "__has_include";
  constexpr std::size_t UD = 10;  // where "ud" stands in it
  using Heads = Pairs<'e', 'm', 'N', 'A', 'u', 'd'>;
  RareWords rare;
  for (std::size_t at = Heads::next(text, 0); at < text.size(); at = Heads::next(text, at + 1)) {
    if (text[at] == 'e') {
      if (text.substr(at + 2, 2) == "it" && (at == 0 || !scan::is_word(text[at - 1]))) rare.emits.push_back(at);
    } else if (text[at] == 'N') {
      rare.namespaces = rare.namespaces || text.substr(at, 9) == "NAMESPACE";
    } else {
      rare.has_include = rare.has_include || (at >= UD && text.substr(at - UD, HAS_INCLUDE.size()) == HAS_INCLUDE);
    }
  }
  return rare;
}

// Namespace macros rewritten as the namespace they open or the brace that
// closes it, but only when every begin pairs with an end.
void namespace_macros(std::string_view text, const RareWords& rare, std::vector<Range>& ranges,
                      std::vector<Rewrite>& rewrites) {
  if (!rare.namespaces) return;
  std::vector<std::pair<Range, std::string>> found;
  std::size_t begins = 0;
  for (const auto& match : matches(patterns().NAMESPACE, text)) {
    const auto word = group(match, 1, text);
    std::string lower(group(match, 2, text));
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "qt") continue;
    const Range range{match.groups[0].first, match.groups[0].second};
    if (!took_part(match, 3)) {
      found.emplace_back(range, "}");
      continue;
    }
    // Without a definition in the file the macro's first word names the namespace.
    const bool defined = text.find("define " + std::string(word)) != std::string_view::npos;
    const std::optional<std::string> name = defined ? defined_namespace(text, word) : lower;
    if (!name) continue;
    auto replacement = "namespace " + *name + " {";
    if (replacement.size() > word.size()) continue;
    found.emplace_back(range, std::move(replacement));
    ++begins;
  }
  if (begins * 2 != found.size()) return;
  for (auto& [range, replacement] : found) {
    ranges.push_back(range);
    rewrites.push_back({range.start, std::move(replacement)});
  }
}

// Separators between the numbers of one initialiser run.
std::size_t past_separators(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (scan::is_space(c) || c == ',') {
      ++at;
    } else if (const auto skipped = scan::past_comment(text, at); skipped != at) {
      at = skipped;
    } else if ((c == '+' || c == '-') && at + 1 < text.size() && scan::is_digit(text[at + 1])) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

std::size_t past_number(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size()) {
    const char c = text[at];
    if (scan::is_alnum(c) || c == '.' || c == '_' || c == '\'') {
      ++at;
    } else if ((c == '+' || c == '-') && (text[at - 1] == 'e' || text[at - 1] == 'E' || text[at - 1] == 'p' ||
                                          text[at - 1] == 'P')) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

// Tables of 64 numbers or more: generated data that only slows the parser.
void number_runs(std::string_view text, std::vector<Range>& ranges) {
  for (std::size_t at = next_digit(text, 0); at < text.size(); at = next_digit(text, at)) {
    const bool starts = at == 0 || !(scan::is_alnum(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '_');
    if (!starts) {
      // No digit of the rest of this word or number starts one either.
      while (at < text.size() && (scan::is_alnum(text[at]) || text[at] == '.' || text[at] == '_')) ++at;
      continue;
    }
    const std::size_t start = at > 0 && (text[at - 1] == '-' || text[at - 1] == '+') ? at - 1 : at;
    std::size_t numbers = 0;
    std::size_t end = at;
    while (end < text.size() && scan::is_digit(text[end])) {
      ++numbers;
      end = past_separators(text, past_number(text, end));
    }
    if (numbers >= 64) ranges.push_back({start, end});
    at = end;
  }
}

bool capital(char c) { return c >= 'A' && c <= 'Z'; }

// Capitals, digits and "_", looked up: the scans ask it of nearly every byte around an underscore.
constexpr auto MACRO_CHARS = [] {
  std::array<bool, 256> chars{};
  for (int c = 0; c < 256; ++c) chars[c] = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return chars;
}();
bool macro_char(char c) { return MACRO_CHARS[static_cast<unsigned char>(c)]; }

// A run of capitals, digits and "_" holding a "_", that begins with a capital
// at the start of a word (the run is as long as it goes on both sides). The
// macro patterns that begin with such a word can only match where one stands.
struct MacroWord {
  std::size_t start;
  std::size_t underscore;  // its first "_"
  std::size_t end;

  std::string_view in(std::string_view text) const { return text.substr(start, end - start); }
};

// Every macro word of the text, left to right, found from its underscores.
std::vector<MacroWord> macro_words(std::string_view text) {
  std::vector<MacroWord> words;
  for (std::size_t at = Underscores::next(text, 0); at < text.size();) {
    std::size_t start = at;
    while (start > 0 && macro_char(text[start - 1])) --start;
    std::size_t end = at + 1;
    while (end < text.size() && macro_char(text[end])) ++end;
    if (capital(text[start]) && (start == 0 || !scan::is_word(text[start - 1]))) words.push_back({start, at, end});
    at = Underscores::next(text, end);
  }
  return words;
}

// The start of the line `at` stands on when only blanks stand before it on
// that line; npos otherwise. Both line end characters end a line here: a
// pattern whose line anchors take only one of them matches at fewer places.
std::size_t line_start_before(std::string_view text, std::size_t at) {
  while (at > 0 && scan::is_blank(text[at - 1])) --at;
  return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r' ? at : std::string_view::npos;
}

// Where a match of each pattern that begins with a macro word would begin,
// as that pattern's own fixed parts demand of the word and what stands
// around it; npos where none can. No match of it begins anywhere else.
using StartOf = std::size_t (*)(std::string_view text, const MacroWord& word);

// PREFIX's: blanks, then a type or declaration keyword or "std::".
std::size_t prefix_start(std::string_view text, const MacroWord& word) {
  static constexpr std::string_view KEYWORDS[]{
      "void",  "virtual", "static", "inline",   "explicit", "constexpr", "consteval", "auto",  "bool",
      "char",  "int",     "unsigned", "signed", "long",     "short",     "float",     "double", "class",
      "struct", "union",  "enum",   "template", "typename", "friend",    "extern",    "operator"};
  const std::size_t next = scan::past_blanks(text, word.end);
  // Every keyword begins with a small letter.
  if (next == word.end || next >= text.size() || text[next] < 'a' || text[next] > 'z') return std::string_view::npos;
  const auto rest = text.substr(next);
  const bool keyword = rest.starts_with("std::") || std::ranges::any_of(KEYWORDS, [&](std::string_view keyword) {
    return rest.starts_with(keyword) && (rest.size() == keyword.size() || !scan::is_word(rest[keyword.size()]));
  });
  return keyword ? word.start : std::string_view::npos;
}

// DECL's: at the start of a line, blanks after it; the match begins with the line.
std::size_t declaration_start(std::string_view text, const MacroWord& word) {
  if (word.end >= text.size() || !scan::is_blank(text[word.end])) return std::string_view::npos;
  // Past the blanks a name begins, or "::" before one.
  const std::size_t next = scan::past_blanks(text, word.end);
  if (next >= text.size() || !(scan::is_alpha(text[next]) || text[next] == '_' || text[next] == ':'))
    return std::string_view::npos;
  return line_start_before(text, word.start);
}

// TEMPLATE_PARAMETER's: after a comma and spaces, "(" right after it; the match begins with the comma.
std::size_t parameter_start(std::string_view text, const MacroWord& word) {
  if (word.end >= text.size() || text[word.end] != '(') return std::string_view::npos;
  std::size_t before = word.start;
  while (before > 0 && scan::is_space(text[before - 1])) --before;
  return before > 0 && text[before - 1] == ',' ? before - 1 : std::string_view::npos;
}

// TRY's: "TRY" or "CATCH" just after the word's first "_".
std::size_t try_start(std::string_view text, const MacroWord& word) {
  // Most words have neither first letter there.
  const char first = word.underscore + 1 < word.end ? text[word.underscore + 1] : '\0';
  if (first != 'T' && first != 'C') return std::string_view::npos;
  const auto rest = text.substr(word.underscore + 1, word.end - word.underscore - 1);
  return rest.starts_with("TRY") || rest.starts_with("CATCH") ? word.start : std::string_view::npos;
}

// DECORATION's: "Q_DECL_" first, or one of its endings after a "_" last,
// with a "_" after it or not (and digits after "CONSTEXPR").
std::size_t decoration_start(std::string_view text, const MacroWord& word) {
  static constexpr std::string_view ENDINGS[]{
      "_EXPORT",   "_API",      "_INLINE", "_CONSTEXPR", "_CONSTEVAL", "_DEPRECATED",        "_NODISCARD",
      "_NOEXCEPT", "_NORETURN", "_OVERRIDE", "_FINAL",   "_NOINLINE",  "_UNUSED", "_LIFETIMEBOUND",
      "_NO_UNIQUE_ADDRESS", "_INLINE_VARIABLE", "_VISIBLE",  "_HIDDEN"};
  // Blanks or "(" follow the word in every match: the pattern's word part can
  // take no shorter run, since a capital, digit or "_" would follow it.
  if (word.end >= text.size()) return std::string_view::npos;
  const char after = text[word.end];
  if (!scan::is_blank(after) && after != '(' && after != '\n' && after != '\r') return std::string_view::npos;
  auto name = word.in(text);
  if (name.starts_with("Q_DECL_")) return word.start;
  if (name.ends_with('_')) name.remove_suffix(1);
  // The last letters of the endings, and the digits after "CONSTEXPR".
  if (!scan::is_digit(name.back()) && std::string_view("TIERLDNS").find(name.back()) == std::string_view::npos)
    return std::string_view::npos;
  // Every ending is four letters or more: their last four are compared first, as one word.
  const auto ends = [&](std::string_view ending) {
    return name.size() > ending.size() &&
           std::memcmp(name.data() + name.size() - 4, ending.data() + ending.size() - 4, 4) == 0 &&
           name.ends_with(ending);
  };
  if (std::ranges::any_of(ENDINGS, ends)) return word.start;
  while (!name.empty() && scan::is_digit(name.back())) name.remove_suffix(1);
  return ends("_CONSTEXPR") ? word.start : std::string_view::npos;
}

template <StartOf start_of>
std::vector<std::size_t> starts_of(std::string_view text, const std::vector<MacroWord>& words) {
  std::vector<std::size_t> starts;
  for (const auto& word : words) {
    if (const std::size_t start = start_of(text, word); start != std::string_view::npos) starts.push_back(start);
  }
  return starts;
}

// The lines where a pattern that begins at a line's start can match.
struct LineStarts {
  // LINE's: the first word a capital one that blanks and then "(", a comment or the line's end follow.
  std::vector<std::size_t> macro_lines;
  // SECTION's: the first word an access or section label.
  std::vector<std::size_t> sections;
};

// Kept out of line: inlined into `blank_macros`, its step for each line is
// called instead of inlined, and a file of short lines pays for every call.
[[gnu::noinline]] LineStarts line_starts(std::string_view text) {
  static constexpr std::string_view LABELS[]{"public", "protected", "private", "signals", "slots", "Q_SIGNALS", "Q_SLOTS"};
  LineStarts lines;
  const auto consider = [&](std::size_t line) {
    const std::size_t first = scan::past_blanks(text, line);
    if (first >= text.size()) return;
    // The labels' first two letters.
    const char one = text[first];
    const char two = first + 1 < text.size() ? text[first + 1] : '\0';
    if ((one == 'p' && (two == 'u' || two == 'r')) || (one == 's' && (two == 'i' || two == 'l')) ||
        (one == 'Q' && two == '_')) {
      std::size_t end = first + 1;
      while (end < text.size() && scan::is_word(text[end])) ++end;
      if (scan::listed(LABELS, text.substr(first, end - first))) lines.sections.push_back(line);
    }
    if (!capital(text[first])) return;
    std::size_t end = first + 1;
    while (end < text.size() && macro_char(text[end])) ++end;
    const std::size_t next = scan::past_blanks(text, end);
    if (next >= text.size() || text[next] == '(' || text[next] == '/' || text[next] == '\n' || text[next] == '\r')
      lines.macro_lines.push_back(line);
  };
  consider(0);
  const bool returns = text.find('\r') != std::string_view::npos;
  for (std::size_t at = 0; at < text.size(); ++at) {
    at = returns ? Stops<'\r', '\n'>::next(text, at) : Stops<'\n'>::next(text, at);
    if (at == text.size()) break;
    consider(at + 1);
  }
  return lines;
}

// QT's: a macro word that begins with "Q_", or "emit" at the start of a word.
std::vector<std::size_t> qt_starts(std::string_view text, const std::vector<MacroWord>& words,
                                   const RareWords& rare) {
  std::vector<std::size_t> starts;
  for (const auto& word : words) {
    if (word.in(text).starts_with("Q_")) starts.push_back(word.start);
  }
  starts.insert(starts.end(), rare.emits.begin(), rare.emits.end());
  std::ranges::sort(starts);
  return starts;
}

// The matches of a pattern anchored at its start ("\G") tried at each of
// `starts`, ascending, left to right and none overlapping: what `matches`
// gives of the pattern unanchored where no match of it begins elsewhere.
std::vector<Search> matches_at(const Pattern& pattern, std::string_view text, const std::vector<std::size_t>& starts) {
  std::vector<Search> found;
  std::size_t from = 0;
  for (const std::size_t start : starts) {
    if (start < from) continue;
    auto search = pattern.find_groups(text, start);
    if (search.outcome == Search::Outcome::limit) break;
    if (search.outcome == Search::Outcome::none) continue;
    from = search.end;
    found.push_back(std::move(search));
  }
  return found;
}

// CALLED's: blanks before it and, past blanks after it, "(" with "if" before
// the blanks, or "," or ")" with a word character before them.
bool may_call(std::string_view text, const MacroWord& word) {
  std::size_t before = word.start;
  while (before > 0 && scan::is_blank(text[before - 1])) --before;
  const std::size_t next = scan::past_blanks(text, word.end);
  if (before == word.start || before == 0 || next >= text.size()) return false;
  if (text[next] == '(') return before >= 2 && text.substr(before - 2, 2) == "if";
  return (text[next] == ',' || text[next] == ')') && scan::is_word(text[before - 1]);
}

// CALLED's matches outside directive lines, left to right as `matches` gives
// them. No match holds a line end, so each line that may hold one is searched
// on its own, and the matcher never walks the many lines that cannot.
std::vector<Search> called_matches(std::string_view text, const std::vector<MacroWord>& words) {
  const Pattern& called = patterns().CALLED;
  std::vector<Search> found;
  std::size_t searched = 0;  // the end of the last line searched
  for (const auto& word : words) {
    if (word.start < searched || !may_call(text, word)) continue;
    const auto newline_before = text.rfind('\n', word.start);
    const std::size_t line = newline_before == std::string_view::npos ? 0 : newline_before + 1;
    const auto newline = text.find('\n', word.start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    searched = end;
    // What a directive's own line holds is never blanked (see `Directives`).
    if (scan::directive_at(text, line) < end && !continued(text, line)) continue;
    // The text up to the line's end: what lies before it is still there for the lookbehinds.
    const auto upto = text.substr(0, end);
    for (std::size_t from = line; from < end;) {
      auto search = called.find_groups(upto, from);
      if (search.outcome == Search::Outcome::limit) return found;
      if (search.outcome == Search::Outcome::none) break;
      from = search.end;
      found.push_back(std::move(search));
    }
  }
  return found;
}

}  // namespace

std::optional<std::string> without_comments(std::string_view text) {
  // Copied at the first comment: a text without one is never copied.
  std::optional<std::string> copy;
  auto blank = [&](std::size_t from, std::size_t to) {
    if (!copy) copy.emplace(text);
    while (from < to) {
      const std::size_t newline = std::min(text.substr(0, to).find('\n', from), to);
      std::fill(copy->begin() + static_cast<std::ptrdiff_t>(from), copy->begin() + static_cast<std::ptrdiff_t>(newline), ' ');
      from = newline + 1;
    }
  };
  for (std::size_t at = SkippedStarts::next(text, 0); at < text.size(); at = SkippedStarts::next(text, at)) {
    const std::size_t past = past_skipped(text, at);
    if (past == at) {
      ++at;  // a "/" that opens no comment
      continue;
    }
    if (text[at] == '/') blank(at, past);
    at = past;
  }
  if (!copy || !valid_utf8(*copy)) return std::nullopt;
  return copy;
}

namespace {

// Where "cl", "st" or "un" begins: the type keywords are looked for in one
// pass, which stops far less often than a search for each keyword's first letter.
using KeywordHeads = Pairs<'c', 'l', 's', 't', 'u', 'n'>;

// Whether EXPORT can match in `code`: each of its matches begins with a type
// keyword, blanks and a word of capitals, digits and underscores that a blank
// or "(" ends. Most files hold no such place, and finding that takes far less
// than the matcher's look at every keyword.
bool may_export(std::string_view code) {
  for (std::size_t at = KeywordHeads::next(code, 0); at < code.size(); at = KeywordHeads::next(code, at + 1)) {
    const auto rest = code.substr(at);
    const std::string_view keyword = rest.starts_with("class")    ? "class"
                                     : rest.starts_with("struct") ? "struct"
                                     : rest.starts_with("union")  ? "union"
                                                                  : "";
    if (keyword.empty() || (at > 0 && scan::is_word(code[at - 1]))) continue;
    std::size_t next = at + keyword.size();
    if (next >= code.size() || !scan::is_space(code[next])) continue;
    while (next < code.size() && scan::is_space(code[next])) ++next;
    if (next >= code.size() || !(capital(code[next]) || code[next] == '_')) continue;
    while (next < code.size() && (capital(code[next]) || scan::is_digit(code[next]) || code[next] == '_')) ++next;
    if (next < code.size() && (scan::is_space(code[next]) || code[next] == '(')) return true;
  }
  return false;
}

}  // namespace

bool may_name_exporter(std::string_view text) {
  // Found from their "XP" and "PI": capitals and "_" stand everywhere in C, those pairs far less.
  using Heads = Pairs<'X', 'P', 'P', 'I'>;
  for (std::size_t at = Heads::next(text, 0); at < text.size(); at = Heads::next(text, at + 1)) {
    // The word's first letter stands just before the pair, and "_" before that.
    const std::string_view word = text[at] == 'X' ? "EXPORT" : "API";
    if (at >= 2 && text[at - 2] == '_' && text.substr(at - 1, word.size()) == word) return true;
  }
  return false;
}

Uncommented uncommented_of(std::string_view text) {
  Uncommented found{.copy = without_comments(text)};
  const std::string_view code = found.code(text);
  if (may_export(code)) found.exports = matches(patterns().EXPORT, code);
  return found;
}

std::optional<std::string> blank_macros(std::string_view text) { return blank_macros(text, uncommented_of(text)); }

std::optional<std::string> blank_macros(std::string_view text, const Uncommented& uncommented) {
  const std::string_view comment_free = uncommented.code(text);
  const auto& p = patterns();
  std::vector<Range> ranges;

  for (const auto& match : uncommented.exports) {
    if (group(match, 2, comment_free) != "final") add_group(ranges, match, 1);
  }
  const auto lines = line_starts(text);
  for (const auto& match : matches_at(p.LINE, text, lines.macro_lines)) {
    std::size_t next = match.end;
    while (next < text.size() && scan::is_space(text[next])) ++next;
    if (next >= text.size() || alphanumeric_at(text, next) ||
        std::string_view("_#}~[/").find(text[next]) != std::string_view::npos)
      add_group(ranges, match, 1);
  }
  for (const auto& match : matches_at(p.SECTION, text, lines.sections)) add_group(ranges, match, 1);
  const auto words = macro_words(text);
  const auto rare = rare_words(text);
  for (const auto& match : matches_at(p.QT, text, qt_starts(text, words, rare))) add_group(ranges, match, 1);
  for (const auto& [pattern, starts] :
       {std::pair{&p.PREFIX, starts_of<prefix_start>(text, words)}, std::pair{&p.DECL, starts_of<declaration_start>(text, words)},
        std::pair{&p.TEMPLATE_PARAMETER, starts_of<parameter_start>(text, words)},
        std::pair{&p.TRY, starts_of<try_start>(text, words)}}) {
    for (const auto& match : matches_at(*pattern, text, starts)) add_group(ranges, match, 1);
  }
  for (const auto& match : matches_at(p.DECORATION, text, starts_of<decoration_start>(text, words))) {
    const auto whole = match.groups[0];
    const auto arguments = group(match, 2, text);
    const auto trimmed = qv_model::utf8::trim(arguments);
    const bool names_one = !trimmed.empty() &&
                           std::ranges::any_of(trimmed, [](char c) { return c >= 'a' && c <= 'z'; }) &&
                           std::ranges::all_of(trimmed, [](char c) { return scan::is_alnum(c) || c == ':' || c == '_'; });
    if (took_part(match, 2) && names_one) {
      ranges.push_back({whole.first, match.groups[1].first});
      ranges.push_back({match.groups[1].second, whole.second});
    } else {
      ranges.push_back({whole.first, whole.second});
    }
  }
  for (const auto& match : called_matches(text, words)) add_group(ranges, match, took_part(match, 1) ? 1 : 2);
  if (!ranges.empty()) {
    Directives directives(text);
    std::erase_if(ranges, [&](const Range& range) { return directives.holds(range); });
  }

  uneven_branches(text, ranges);
  conversion_keywords(text, ranges);
  if (rare.has_include) {
    for (const auto& match : matches(p.HAS_INCLUDE, text)) add_group(ranges, match, 1);
  }
  std::vector<Rewrite> rewrites;
  namespace_macros(text, rare, ranges, rewrites);
  number_runs(text, ranges);

  if (ranges.empty()) return std::nullopt;
  std::string copy(text);
  for (const auto& range : ranges) {
    for (std::size_t i = range.start; i < range.end && i < copy.size(); ++i) {
      if (copy[i] != '\n' && copy[i] != '\r') copy[i] = ' ';
    }
  }
  for (const auto& rewrite : rewrites) copy.replace(rewrite.start, rewrite.replacement.size(), rewrite.replacement);
  if (!valid_utf8(copy)) return std::nullopt;
  return copy;
}

}  // namespace qv_arch::code::c
