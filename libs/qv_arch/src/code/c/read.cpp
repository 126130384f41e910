// The entry of the C and C++ reader: the scans that need no tree, the
// prepared parse with its repair passes, the walk and the finishing steps.
#include "qv_arch/code/c/read.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "code/c/prepare.hpp"
#include "code/c/reader.hpp"
#include "code/c/scan.hpp"
#include "qv_arch/code/c/includes.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::c {

namespace {

using syntax::Syntax;

// The repair passes end after this many re-parses, errors and all.
constexpr int MAX_PASSES = 4;
// How far after a broken statement's error a declaration's line is looked for.
constexpr std::size_t DECLARATION_REACH = 4096;

constexpr std::string_view LABELS[]{"slots", "public", "Q_SLOTS", "signals", "private", "Q_SIGNALS", "protected"};




// Whether the brace just closed at `at` ends a statement: not when a name,
// a declarator or an operator follows it on its line (`} x;`, `} *p`, `}, `).
bool continues_after(std::string_view text, std::size_t at) {
  const std::size_t next = scan::past_blanks(text, at + 1);
  if (next >= text.size()) return false;
  const char c = text[next];
  return scan::is_word(c) || std::string_view(";,)*&=").find(c) != std::string_view::npos;
}

// Step 1 and 2: which export macro each class is declared with.
// None when `exporting` is false, as the text then names no export macro
// (its comments blanked, it names fewer).
std::unordered_map<std::string, std::string> exporters_of(std::string_view text, const Uncommented& uncommented,
                                                          bool exporting) {
  const std::string_view code = uncommented.code(text);
  std::unordered_map<std::string, std::string> exporters;
  if (!exporting) return exporters;
  const auto& p = patterns();
  for (const auto& match : uncommented.exports) {
    for (auto word : qv_model::utf8::words(group(match, 1, code))) {
      word = word.substr(0, word.find('('));
      if (export_word(word)) {
        exporters.emplace(std::string(group(match, 2, code)), std::string(word));
        break;
      }
    }
  }
  for (const auto& match : matches(p.CLASS_HEAD, code)) {
    std::string name(group(match, 1, code));
    if (exporters.contains(name)) continue;
    int depth = 1;
    for (std::size_t at = match.end; at < code.size() && depth > 0;) {
      const char c = code[at];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      } else if (c == '"' || c == '\'') {
        at = scan::past_literal(code, at);
        continue;
      } else if (c == '\n' && depth == 1 && at + 1 < code.size()) {
        const auto end = code.find('\n', at + 1);
        const auto line = code.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
        const auto member = p.MEMBER_EXPORT.find_groups(line);
        if (member.outcome == Search::Outcome::found && export_word(group(member, 1, line))) {
          exporters.emplace(std::move(name), std::string(group(member, 1, line)));
          break;
        }
      }
      ++at;
    }
  }
  return exporters;
}

// Step 4: export macros defined (looked for only when `exporting`), and quoted
// paths outside directive lines.
void macros_and_paths(std::string_view text, Facts& facts, bool exporting) {
  const auto& p = patterns();
  if (exporting) {
    for (const auto& match : matches(p.DEFINE, text)) {
      const auto name = group(match, 1, text);
      if (export_word(name) && std::ranges::find(facts.export_macros, name) == facts.export_macros.end())
        facts.export_macros.emplace_back(name);
    }
  }
  // A quoted path never spans lines, so the whole text matches as its lines do.
  bool directive = false;
  std::size_t checked = 0;
  for (const auto& match : matches(p.STRING_PATH, text)) {
    if (match.begin >= checked) {
      const auto newline = match.begin == 0 ? std::string_view::npos : text.rfind('\n', match.begin - 1);
      directive = scan::directive_at(text, newline == std::string_view::npos ? 0 : newline + 1) !=
                  std::string_view::npos;
      const auto next = text.find('\n', match.begin);
      checked = next == std::string_view::npos ? text.size() : next;
    }
    if (directive) continue;
    const auto path = group(match, 1, text);
    if (std::ranges::find(facts.paths, path) == facts.paths.end()) facts.paths.emplace_back(path);
  }
}

struct Mark {
  std::size_t at;
  char kind;
};

// Brackets, statement ends and preprocessor lines, outside literals and comments.
std::vector<Mark> marks_of(std::string_view text) {
  std::vector<Mark> marks;
  bool line_start = true;
  for (std::size_t at = 0; at < text.size();) {
    if (line_start) {
      line_start = false;
      if (const std::size_t first = scan::directive_at(text, at); first != std::string_view::npos) {
        const auto end = scan::line_end(text, first);
        marks.push_back({first, '#'});
        marks.push_back({end, '|'});
        at = end;
        continue;
      }
    }
    const char c = text[at];
    if (const auto skipped = scan::past_skipped(text, at); skipped != at) {
      at = skipped;
    } else if (c == '\n') {
      line_start = true;
      ++at;
    } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == ';') {
      marks.push_back({at, c});
      ++at;
    } else if (c == ':') {
      std::size_t end = at;
      while (end > 0 && scan::is_space(text[end - 1])) --end;
      std::size_t start = end;
      while (start > 0 && scan::is_word(text[start - 1])) --start;
      const auto word = text.substr(start, end - start);
      const bool label = std::ranges::find(LABELS, word) != std::end(LABELS);
      if (label && (at + 1 >= text.size() || text[at + 1] != ':')) marks.push_back({at + 1, '|'});
      ++at;
    } else {
      ++at;
    }
  }
  return marks;
}

// The first byte at or after `at` that is neither white space nor in a comment.
std::size_t past_comments(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (scan::is_space(text[at])) {
      ++at;
    } else if (const auto skipped = scan::past_comment(text, at); skipped != at) {
      at = skipped;
    } else {
      break;
    }
  }
  return at;
}

struct Open {
  char kind;
  std::size_t at;    // where the current statement inside it begins
  std::size_t mark;  // the index of its opening mark; none for the file
};
constexpr std::size_t NO_MARK = static_cast<std::size_t>(-1);
// A statement that runs on over more marks than this is no statement a
// repair can mend; its errors are left as they are.
constexpr std::size_t STATEMENT_MARKS = 1u << 16;

std::uint32_t start_of(TSNode node) { return ts_node_start_byte(node); }
std::uint32_t end_of(TSNode node) { return ts_node_end_byte(node); }

// The nodes from the root down to `node`. tree-sitter finds a parent by
// descending from the root, so one descent serves a whole climb.
std::vector<TSNode> ancestors(TSNode root, TSNode node) {
  std::vector<TSNode> path{root};
  for (TSNode at = root; !ts_node_eq(at, node);) {
    at = ts_node_child_with_descendant(at, node);
    if (ts_node_is_null(at)) break;
    path.push_back(at);
  }
  return path;
}

// One repair pass's view of a text: its marks, the brace each "{" mark pairs
// with, and the bracket stack replayed up to the last error asked about.
// Errors come in the order of their starts, so the replay only moves on.
class Statements {
 public:
  Statements(std::string_view text, TSNode root) : text_(text), root_(root), marks_(marks_of(text)) {
    closing_.assign(marks_.size(), NO_MARK);
    std::vector<std::size_t> open;
    for (std::size_t index = 0; index < marks_.size(); ++index) {
      if (marks_[index].kind == '{') open.push_back(index);
      if (marks_[index].kind == '}' && !open.empty()) {
        closing_[open.back()] = index;
        open.pop_back();
      }
    }
    reset();
  }

  // The range to blank of the broken statement that holds the error starting
  // at `start`; none when the error is to be left as it is.
  std::optional<std::pair<std::size_t, std::size_t>> broken(std::size_t start);

 private:
  void reset() {
    stack_ = {{'{', 0, NO_MARK}};
    replayed_ = 0;
  }
  void replay(std::size_t k);

  std::string_view text_;
  TSNode root_;
  std::vector<Mark> marks_;
  std::vector<std::size_t> closing_;
  std::vector<Open> stack_;
  std::size_t replayed_ = 0;
};

void Statements::replay(std::size_t k) {
  if (k < replayed_) reset();
  for (; replayed_ < k; ++replayed_) {
    const auto [at, kind] = marks_[replayed_];
    switch (kind) {
      case '(':
      case '[':
      case '{':
        stack_.push_back({kind, at + 1, replayed_});
        break;
      case ')':
      case ']':
        if (stack_.size() >= 2) stack_.pop_back();
        break;
      case ';':
      case '|':
        if (stack_.back().kind == '{') stack_.back().at = at + 1;
        break;
      case '}':
        if (stack_.size() < 2) break;
        stack_.pop_back();
        if (!continues_after(text_, at) && stack_.back().kind == '{') stack_.back().at = at + 1;
        break;
      default:
        break;
    }
  }
}

std::optional<std::pair<std::size_t, std::size_t>> Statements::broken(std::size_t start) {
  const std::string_view text = text_;
  const auto& marks = marks_;
  const auto k = static_cast<std::size_t>(
      std::ranges::lower_bound(marks, start, {}, [](const Mark& mark) { return mark.at; }) - marks.begin());
  if (k > 0 && marks[k - 1].kind == '#') return std::nullopt;
  if (k < marks.size() && marks[k].kind == '#') {
    const auto between = text.substr(start, marks[k].at - start);
    if (std::ranges::all_of(between, scan::is_space)) return std::nullopt;
  }

  replay(k);
  std::size_t innermost = stack_.size() - 1;
  while (stack_[innermost].kind != '{') --innermost;
  const std::size_t statement = stack_[innermost].at;
  const std::size_t opening = stack_[innermost].mark;
  int depth = static_cast<int>(stack_.size() - 1 - innermost);

  std::optional<std::size_t> end;
  std::optional<std::size_t> body;
  for (std::size_t index = k; index < marks.size() && index - k < STATEMENT_MARKS && !end; ++index) {
    const auto [at, kind] = marks[index];
    switch (kind) {
      case '{':
        if (depth == 0 && !body) body = at;
        ++depth;
        break;
      case '(':
      case '[':
        ++depth;
        break;
      case ')':
      case ']':
        if (depth == 0) {
          end = at;
        } else {
          --depth;
        }
        break;
      case ';':
        if (depth == 0) end = at + 1;
        break;
      case '#':
      case '|':
        if (depth == 0) end = at;
        break;
      case '}':
        if (depth == 0) {
          end = at;
        } else if (--depth == 0 && !continues_after(text, at)) {
          end = at + 1;
        }
        break;
      default:
        break;
    }
  }
  if (!end || start < statement || start >= *end) return std::nullopt;

  // The block around the error, from its brace to just past the one that closes it.
  std::size_t block_start = start_of(root_);
  std::size_t block_end = end_of(root_);
  if (opening != NO_MARK && closing_[opening] != NO_MARK) {
    block_start = marks[opening].at;
    block_end = marks[closing_[opening]].at + 1;
  }
  // Already whole: the statement is one child of the block, and so is what follows it.
  const auto within = ancestors(root_, ts_node_descendant_for_byte_range(root_, static_cast<std::uint32_t>(block_start),
                                                                       static_cast<std::uint32_t>(block_end)));
  for (auto node = within.rbegin(); node != within.rend(); ++node) {
    if (start_of(*node) < block_start || end_of(*node) > block_end) break;
    if (start_of(*node) != block_start || end_of(*node) != block_end || ts_node_is_error(*node)) continue;
    const auto first = in_group(root_, *node, past_comments(text, statement));
    if (first && end_of(*first) == *end) {
      const auto next = past_comments(text, *end);
      if (!(next + 1 < block_end && !in_group(root_, *node, next))) return std::nullopt;
    }
    break;
  }

  std::pair<std::size_t, std::size_t> range{statement, *end};
  if (body) {
    const auto head = text.substr(statement, *body - statement);
    if (patterns().HEAD.find(head).outcome == Search::Outcome::found) {
      int open = 0;
      bool even = true;
      for (std::size_t index = k; index < marks.size() && marks[index].at < *body; ++index) {
        const char kind = marks[index].kind;
        if (kind == '(' || kind == '[' || kind == '{') ++open;
        if ((kind == ')' || kind == ']' || kind == '}') && --open < 0) even = false;
      }
      if (!even || open != 0 || !declares_type(text.substr(statement, start - statement))) return std::nullopt;
      range = {start, *body};
    } else {
      for (std::size_t x = start; x < std::min(start + DECLARATION_REACH, *body); ++x) {
        if (x == 0 || text[x - 1] != '\n') continue;
        std::size_t y = x;
        while (y < text.size() && scan::is_space(text[y])) ++y;
        std::size_t before = y;
        while (before > 0 && scan::is_space(text[before - 1])) --before;
        if (before > 0 && (text[before - 1] == ',' || text[before - 1] == '<')) continue;
        if (declares_type(text.substr(y, *body - std::min(y, *body)))) {
          range = {statement, y};
          break;
        }
      }
    }
  }
  if (std::ranges::all_of(text.substr(range.first, range.second - range.first), scan::is_space)) return std::nullopt;
  return range;
}

// In `int MACRO name(...)` the grammar takes the macro for the function's
// name and leaves the name alone as an error before the parameters: the
// start of that error and the macro's range, whose blanking leaves the name
// to the declarator.
std::optional<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> macro_before_name(TSNode declarator) {
  const auto word = Syntax::field(declarator, "declarator");
  const auto parameters = Syntax::field(declarator, "parameters");
  if (!word || Syntax::kind_name(*word) != "identifier" || !parameters) return std::nullopt;
  const std::uint32_t count = ts_node_child_count(declarator);
  for (std::uint32_t index = 0; index < count; ++index) {
    const TSNode error = ts_node_child(declarator, index);
    if (!ts_node_is_error(error) || start_of(error) < end_of(*word) || end_of(error) > start_of(*parameters)) continue;
    return std::pair{static_cast<std::size_t>(start_of(error)),
                     std::pair<std::size_t, std::size_t>{start_of(*word), end_of(*word)}};
  }
  return std::nullopt;
}

// In `local void f(a) int a; {...}` the grammar takes the macro before the
// return type for the type and leaves the type's keyword alone as an error
// after it: the start of that error and the macro's range. No type name
// stands before a built-in type's keyword, so the word is a macro, and its
// blanking leaves the definition to the grammar.
std::optional<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> macro_before_type(TSNode node,
                                                                                          std::string_view text) {
  static constexpr std::string_view KEYWORDS[]{"void",  "char",   "short",  "int",      "long",
                                               "float", "double", "signed", "unsigned", "_Bool"};
  const auto type = in_field(node, fields_of(node).type);
  if (!type || kind_of(*type) != Kind::type_identifier) return std::nullopt;
  const TSNode error = ts_node_next_sibling(*type);
  if (ts_node_is_null(error) || !ts_node_is_error(error)) return std::nullopt;
  const auto word = text.substr(start_of(error), end_of(error) - start_of(error));
  if (!scan::listed(KEYWORDS, word)) return std::nullopt;
  return std::pair{static_cast<std::size_t>(start_of(error)),
                   std::pair<std::size_t, std::size_t>{start_of(*type), end_of(*type)}};
}

// A word of capitals, digits and "_", holding a "_" after its first
// letter: how the macros of C and C++ are spelt, and no function's name.
bool macro_spelt(std::string_view word) {
  if (word.size() < 3 || word[0] < 'A' || word[0] > 'Z') return false;
  return word.find('_') != std::string_view::npos &&
         std::ranges::all_of(word, [](char c) { return (c >= 'A' && c <= 'Z') || scan::is_digit(c) || c == '_'; });
}

// In `void CALLBACK name(...)` the C++ grammar makes a qualified name of the
// two words with a missing "::": the range of the first, a macro, whose
// blanking leaves the name to the declarator. Asked of a function's name
// only: elsewhere (`T<A, P MACRO>`) the word before is no macro.
std::optional<std::pair<std::size_t, std::size_t>> missing_scope(TSNode node) {
  const auto scope = in_field(node, fields_of(node).scope);
  if (!scope || Syntax::kind_name(*scope) != "namespace_identifier") return std::nullopt;
  // A missing token is passed over by the sibling steps: the children are counted.
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t index = 0; index < count; ++index) {
    if (ts_node_is_missing(ts_node_child(node, index)))
      return std::pair<std::size_t, std::size_t>{start_of(*scope), end_of(*scope)};
  }
  return std::nullopt;
}

// In `void f() MACRO(mu) {` or `;` the grammar takes a macro call after a
// function's parameters (a thread-safety or attribute macro) for the
// declarator, and the function before it for an error or a declaration of
// its own: the call's range, whose blanking leaves the function whole.
std::optional<std::pair<std::size_t, std::size_t>> macro_after_parameters(TSNode root, TSNode node,
                                                                          std::string_view text) {
  static constexpr std::string_view QUALIFIERS[]{"const", "noexcept", "override", "final", "volatile"};
  const TSFieldId field = fields_of(node).declarator;
  const auto declarator = in_field(node, field);
  if (!declarator || kind_of(*declarator) != Kind::function_declarator) return std::nullopt;
  const auto word = in_field(*declarator, field);
  if (!word || (kind_of(*word) != Kind::identifier && kind_of(*word) != Kind::field_identifier) ||
      !macro_spelt(syntax::text(*word, text)))
    return std::nullopt;
  std::size_t before = start_of(*declarator);
  while (before > 0 && scan::is_space(text[before - 1])) --before;
  if (before == 0) return std::nullopt;
  std::size_t word_start = before;
  while (word_start > 0 && scan::is_word(text[word_start - 1])) --word_start;
  bool after_parameters = scan::listed(QUALIFIERS, text.substr(word_start, before - word_start));
  if (!after_parameters && text[before - 1] == ')') {
    // The ")" closes a function's parameters, or what the grammar's recovery read as a call's arguments.
    const auto at = static_cast<std::uint32_t>(before - 1);
    const TSNode list = ts_node_parent(ts_node_descendant_for_byte_range(root, at, at + 1));
    const Kind kind = kind_of(list);
    after_parameters = kind == Kind::parameter_list ||
                       (kind == Kind::argument_list && kind_of(ts_node_parent(list)) == Kind::init_declarator);
  }
  if (!after_parameters) return std::nullopt;
  return std::pair<std::size_t, std::size_t>{start_of(*declarator), end_of(*declarator)};
}

// The word of a statement that starts as a call, `NAME(`, after its leading
// blanks; empty when it starts otherwise.
std::string_view called_word(std::string_view text, std::size_t at) {
  while (at < text.size() && scan::is_space(text[at])) ++at;
  std::size_t end = at;
  while (end < text.size() && scan::is_word(text[end])) ++end;
  if (end == at || scan::is_digit(text[at])) return {};
  const std::size_t open = scan::past_blanks(text, end);
  return open < text.size() && text[open] == '(' ? text.substr(at, end - at) : std::string_view();
}

// The line ends of a text whose blanking keeps them where they are, so that a
// byte's row and column are found without counting again. They are found as
// far as a byte asked for, as most repairs mend only a few places, if any.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  TSPoint point(std::size_t byte) {
    const std::size_t limit = std::min(byte, text_.size());
    while (scanned_ < limit) {
      const auto found = text_.find('\n', scanned_);
      if (found == std::string_view::npos || found >= limit) {
        scanned_ = limit;
        break;
      }
      newlines_.push_back(found);
      scanned_ = found + 1;
    }
    const auto before = std::ranges::lower_bound(newlines_, byte);
    const auto row = static_cast<std::size_t>(before - newlines_.begin());
    const std::size_t line_start = row == 0 ? 0 : newlines_[row - 1] + 1;
    return {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(byte - line_start)};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;  // every line end before it is in `newlines_`
  std::vector<std::size_t> newlines_;
};

// The byte ranges of a tree's items, in order: those at file level, and in
// place of a conditional group (a header's guard most often) the items in it,
// so that a repair inside a guarded header parses again only what it mends.
// Groups nested deeper than this are taken whole: a file nested to hurt
// costs a larger re-parse, not a deep recursion.
constexpr std::uint32_t GROUP_DEPTH = 8;
void add_item_ranges(TSNode node, std::vector<std::pair<std::size_t, std::size_t>>& items, std::uint32_t depth) {
  syntax::each_child(node, [&](TSTreeCursor* at) {
    const TSNode child = ts_tree_cursor_current_node(at);
    const Kind kind = kind_of(child);
    if (depth < GROUP_DEPTH && (kind == Kind::preproc_ifdef || kind == Kind::preproc_if || kind == Kind::preproc_else ||
                      kind == Kind::preproc_elif)) {
      add_item_ranges(child, items, depth + 1);
    } else {
      items.emplace_back(start_of(child), end_of(child));
    }
    return true;
  });
}

std::vector<std::pair<std::size_t, std::size_t>> item_ranges(TSNode root) {
  std::vector<std::pair<std::size_t, std::size_t>> items;
  add_item_ranges(root, items, 0);
  return items;
}

// From the start of the item holding `from` to the end of the one
// holding `to`, or the range itself where no item holds an end.
std::pair<std::size_t, std::size_t> items_around(const std::vector<std::pair<std::size_t, std::size_t>>& items,
                                                 std::size_t from, std::size_t to) {
  // The first item that ends past a byte holds it, or follows it.
  const auto holding = [&](std::size_t byte) -> const std::pair<std::size_t, std::size_t>* {
    const auto found = std::ranges::upper_bound(items, byte, {}, &std::pair<std::size_t, std::size_t>::second);
    return found != items.end() && found->first <= byte ? &*found : nullptr;
  };
  std::size_t first = from;
  std::size_t last = to;
  if (const auto* item = holding(from)) first = std::min(first, item->first);
  if (const auto* item = holding(to == 0 ? 0 : to - 1)) last = std::max(last, item->second);
  return {first, last};
}

// The tree and text to walk after up to four passes that blank the statements
// the grammar could not take; none when a parse gives no tree.
std::optional<std::pair<syntax::Tree, std::string>> repaired(const TSLanguage* language, syntax::Tree tree,
                                                             std::string text) {
  std::unordered_set<std::size_t> handled;
  Lines lines(text);
  for (int pass = 1;; ++pass) {
    const TSNode root = tree.root();
    // Only an error that is not a lone word asks for the statements, and the
    // last pass, with every error handled, asks for none.
    std::optional<Statements> statements;
    const auto broken = [&](std::size_t start) {
      if (!statements) statements.emplace(text, root);
      return statements->broken(start);
    };
    std::vector<TSNode> errors;
    std::unordered_map<std::size_t, std::pair<std::size_t, std::size_t>> macro_words;
    // Macro words the tree shows by their place alone, with no error node of their own.
    std::vector<std::pair<std::size_t, std::size_t>> placed;
    syntax::walk(root, [&](TSNode node) {
      if (ts_node_is_error(node) && !handled.contains(start_of(node))) {
        errors.push_back(node);
        return false;
      }
      const Kind kind = kind_of(node);
      if (kind == Kind::declaration || kind == Kind::field_declaration || kind == Kind::function_definition) {
        if (const auto call = macro_after_parameters(root, node, text)) placed.push_back(*call);
      }
      if (!ts_node_has_error(node)) return false;
      if (kind == Kind::function_declarator) {
        if (const auto word = macro_before_name(node)) macro_words.insert(*word);
        const auto name = in_field(node, fields_of(node).declarator);
        if (name && kind_of(*name) == Kind::qualified_identifier) {
          if (const auto word = missing_scope(*name)) placed.push_back(*word);
        }
      }
      if (kind == Kind::declaration || kind == Kind::function_definition) {
        if (const auto word = macro_before_type(node, text)) macro_words.insert(*word);
      }
      return true;
    });
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const TSNode error : errors) {
      const std::size_t start = start_of(error);
      const auto bytes = std::string_view(text).substr(start, std::min<std::size_t>(end_of(error), text.size()) - start);
      std::optional<std::pair<std::size_t, std::size_t>> range;
      if (bytes.empty()) {
        range = std::nullopt;
      } else if (!std::ranges::all_of(bytes, scan::is_word)) {
        range = broken(start);
      } else if (const auto word = macro_words.find(start); word != macro_words.end()) {
        range = word->second;
      }
      if (!range) {
        handled.insert(start);
        continue;
      }
      if (!ranges.empty() && range->first < ranges.back().second) continue;
      ranges.push_back(*range);
      // The grammar's recovery takes a run of calls of one macro into one
      // error; each call of the run that the error holds is mended with it,
      // not one per pass.
      const auto macro = called_word(text, range->first);
      if (macro.empty()) continue;
      for (std::size_t next = past_comments(text, range->second); next < end_of(error);
           next = past_comments(text, ranges.back().second)) {
        if (called_word(text, next) != macro) break;
        const auto more = broken(next);
        if (!more || more->first < ranges.back().second) break;
        ranges.push_back(*more);
      }
    }
    if (!placed.empty()) {
      // A broken statement around a placed word is read again once the word is gone.
      std::erase_if(ranges, [&](const auto& range) {
        return std::ranges::any_of(placed, [&](const auto& word) {
          return range.first < word.second && word.first < range.second;
        });
      });
      ranges.insert(ranges.end(), placed.begin(), placed.end());
      std::ranges::sort(ranges);
      const auto overlapping = std::ranges::unique(ranges, [](const auto& kept, const auto& next) {
        return next.first < kept.second;
      });
      ranges.erase(overlapping.begin(), overlapping.end());
    }
    if (ranges.empty()) return std::pair{std::move(tree), std::move(text)};
    // Blanks in place of bytes, line ends kept: nothing after a range moves.
    // An edit spans the items around its ranges, so that what the parser
    // takes again is read as a fresh parse reads it, and only the items the
    // repair leaves alone are kept from the old tree; the ranges come in
    // order, and those of one item make one edit.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    const auto items = item_ranges(root);
    for (const auto& [from, to] : ranges) {
      for (std::size_t at = from; at < to; ++at) {
        if (text[at] != '\n' && text[at] != '\r') text[at] = ' ';
      }
      const auto around = items_around(items, from, to);
      if (!spans.empty() && around.first <= spans.back().second) {
        spans.back().second = std::max(spans.back().second, around.second);
      } else {
        spans.push_back(around);
      }
    }
    std::vector<TSInputEdit> edits;
    edits.reserve(spans.size());
    for (const auto& [first, last] : spans) {
      const auto start = lines.point(first);
      const auto end = lines.point(last);
      edits.push_back({.start_byte = static_cast<std::uint32_t>(first),
                       .old_end_byte = static_cast<std::uint32_t>(last),
                       .new_end_byte = static_cast<std::uint32_t>(last), .start_point = start, .old_end_point = end,
                       .new_end_point = end});
    }
    auto next = syntax::reparse(language, text, tree, edits);
    if (!next) return std::nullopt;
    tree = std::move(*next);
    if (!ts_node_has_error(tree.root()) || pass == MAX_PASSES) return std::pair{std::move(tree), std::move(text)};
  }
}

bool kind_is(TSNode node, std::string_view kind) { return Syntax::kind_name(node) == kind; }

// An old-style parameter list: names alone, which the grammar takes for types.
bool names_only(TSNode list) {
  const auto names = syntax::children(list);
  return !names.empty() && std::ranges::all_of(names, [](TSNode name) {
    const Kind kind = kind_of(name);
    if (kind == Kind::identifier) return true;
    return kind == Kind::parameter_declaration && ts_node_named_child_count(name) == 1 &&
           kind_of(ts_node_named_child(name, 0)) == Kind::type_identifier;
  });
}

// The "*" of old-style definitions that return a pointer. The grammar takes
// `char *f(a) int a; { ... }` for a declaration and a block at file level, as
// its old-style definition has no room for a pointer; without the "*" it reads
// the definition, with the parameter declarations and the body.
std::vector<std::size_t> old_style_stars(TSNode root) {
  std::vector<std::size_t> stars;
  std::vector<TSNode> containers{root};
  while (!containers.empty()) {
    const TSNode container = containers.back();
    containers.pop_back();
    const auto items = syntax::children(container);
    std::vector<Kind> kinds(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) kinds[index] = kind_of(items[index]);
    // Whether a block follows each item after declarations only, from the end
    // back, so that a long run of declarations is gone through once.
    std::vector<bool> block_follows(items.size() + 1, false);
    for (std::size_t index = items.size(); index-- > 1;) {
      const Kind kind = kinds[index];
      block_follows[index - 1] =
          kind == Kind::compound_statement || (kind == Kind::declaration && block_follows[index]);
    }
    for (std::size_t index = 0; index < items.size(); ++index) {
      const TSNode item = items[index];
      const Kind kind = kinds[index];
      if (kind == Kind::preproc_if || kind == Kind::preproc_ifdef || kind == Kind::preproc_else ||
          kind == Kind::preproc_elif || (kind == Kind::other && Syntax::kind_name(item).starts_with("preproc_if"))) {
        containers.push_back(item);
        continue;
      }
      if (kind != Kind::declaration || !block_follows[index]) continue;
      const auto declarator = Syntax::field(item, "declarator");
      if (!declarator || kind_of(*declarator) != Kind::pointer_declarator) continue;
      std::vector<std::size_t> found;
      std::optional<TSNode> at = declarator;
      while (at && kind_of(*at) == Kind::pointer_declarator) {
        const std::uint32_t count = ts_node_child_count(*at);
        for (std::uint32_t child = 0; child < count; ++child) {
          const TSNode token = ts_node_child(*at, child);
          if (!ts_node_is_named(token) && kind_is(token, "*")) found.push_back(start_of(token));
        }
        at = Syntax::field(*at, "declarator");
      }
      if (!at || kind_of(*at) != Kind::function_declarator) continue;
      const auto parameters = Syntax::field(*at, "parameters");
      if (!parameters || !names_only(*parameters)) continue;
      stars.insert(stars.end(), found.begin(), found.end());
    }
  }
  return stars;
}

struct BraceEntry {
  bool region;
  std::size_t index;
};

// The namespace regions of a text by its braces alone, for a tree whose
// errors may have lost its namespaces.
std::vector<Space> namespace_scan(std::string_view text) {
  std::vector<Space> spaces;
  std::vector<BraceEntry> stack;
  std::optional<std::vector<std::string>> pending;
  bool after_inline = false;
  bool pending_inline = false;
  bool line_start = true;
  std::size_t word_start = 0;
  std::size_t word_end = static_cast<std::size_t>(-1);
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (scan::is_space(c)) {
      if (c == '\n') line_start = true;
      ++at;
      continue;
    }
    if (c == '#' && line_start) {
      at = scan::line_end(text, at);
      continue;
    }
    line_start = false;
    if (const auto skipped = scan::past_comment(text, at); skipped != at) {
      // An unclosed block comment ends the scan with it.
      at = skipped;
      continue;
    }
    if (scan::is_word(c)) {
      const std::size_t start = at;
      while (at < text.size() && scan::is_word(text[at])) ++at;
      word_start = start;
      word_end = at;
      const auto word = text.substr(start, at - start);
      if (pending) {
        if (word != "inline") pending->emplace_back(word);
      } else if (word == "namespace") {
        pending.emplace();
        pending_inline = after_inline;
      }
      after_inline = word == "inline";
      continue;
    }
    const bool adjacent = word_end == at;
    after_inline = false;
    if (c == '"') {
      if (adjacent && text[at - 1] == 'R') {
        const auto open = text.find('(', at + 1);
        if (open == std::string_view::npos) break;
        const std::string close = ")" + std::string(text.substr(at + 1, open - at - 1)) + "\"";
        const auto found = text.find(close, open + 1);
        at = found == std::string_view::npos ? text.size() : found + close.size();
      } else {
        at = scan::past_literal(text, at);
      }
      continue;
    }
    if (c == '\'') {
      if (adjacent && scan::is_digit(text[word_start])) {
        ++at;
      } else {
        at = scan::past_literal(text, at);
      }
      continue;
    }
    if (c == ';') {
      pending.reset();
    } else if (c == '{') {
      if (pending) {
        std::string name;
        Visibility visibility = Visibility::public_;
        for (auto entry = stack.rbegin(); entry != stack.rend(); ++entry) {
          if (!entry->region) continue;
          name = spaces[entry->index].name;
          visibility = spaces[entry->index].visibility;
          break;
        }
        for (const auto& part : *pending) {
          if (!pending_inline) name = name.empty() ? part : name + "." + part;
          if (c::internal(part) && (visibility == Visibility::public_ || visibility == Visibility::hidden))
            visibility = Visibility::hidden;
        }
        if (pending->empty()) visibility = Visibility::private_;
        spaces.push_back({std::move(name), at + 1, text.size(), visibility});
        stack.push_back({true, spaces.size() - 1});
        pending.reset();
      } else {
        stack.push_back({false, 0});
      }
    } else if (c == '}') {
      if (!stack.empty()) {
        if (stack.back().region) spaces[stack.back().index].end = at;
        stack.pop_back();
      }
    }
    ++at;
  }
  return spaces;
}

// Step 9: the calls made through a private-implementation variable, on the
// type that variable holds.
void pimpl_calls(const std::vector<ReceiverCall>& kept, Facts& facts) {
  auto named = [&](std::string_view name) {
    return std::ranges::find_if(facts.types, [&](const TypeFact& type) { return type.name == name; }) !=
           facts.types.end();
  };
  auto last_part = [](std::string_view text) {
    const auto dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
  };
  auto named_in = [&](std::string_view name, std::string_view owner) {
    return std::ranges::find_if(facts.types, [&](const TypeFact& type) {
             return type.name == name && last_part(type.scope) == owner;
           }) != facts.types.end();
  };
  for (const auto& call : kept) {
    const auto binding = std::ranges::find_if(facts.bindings, [&](const Binding& bound) {
      return bound.how == UseKind::field && bound.by && *bound.by == call.by && bound.name == call.variable;
    });
    const auto last = last_part(call.by);
    const std::string private_type = std::string(last) + "Private";
    std::string by;
    if (binding != facts.bindings.end() && !binding->type_name.empty()) {
      by = named_in(binding->type_name, last) ? call.by + "." + binding->type_name : binding->type_name;
    } else if (named(private_type)) {
      by = private_type;
    } else if (named_in("Private", last)) {
      by = call.by + ".Private";
    } else {
      continue;
    }
    facts.calls.push_back({.by = shared_text(by), .on = call.on, .member = call.member});
  }
}

// Every function of C has a braced body, and so has every lambda of C++; a
// C++ definition without one is defaulted, deleted or pure: "=" and then
// "default", "delete" or "0". A node whose text holds none of these marks,
// with no error below it, holds no function, and the measuring walk need not
// look under it. Inside a function a node adds to its measure only by a
// nested function or by a branch's or case's word, a "?", "&&", "||", "and"
// or "or", so a node holding none of these either is not looked under.
class Unmarked final : public functions::Barren {
 public:
  Unmarked(std::string_view text, bool cpp)
      : brace_(text, &next_brace), equals_(text, cpp ? &next_clause : &nowhere), counted_(text, &next_counted) {}

  bool holds_none(TSNode node) override {
    if (ts_node_has_error(node)) return false;
    const std::size_t start = ts_node_start_byte(node);
    const std::size_t end = ts_node_end_byte(node);
    return brace_.next(start) >= end && equals_.next(start) >= end;
  }

  bool adds_nothing(TSNode node) override {
    if (ts_node_has_error(node)) return false;
    const std::size_t start = ts_node_start_byte(node);
    const std::size_t end = ts_node_end_byte(node);
    return counted_.next(start) >= end && brace_.next(start) >= end && equals_.next(start) >= end;
  }

  std::uint32_t barren_until(std::uint32_t byte, bool inside) override {
    std::size_t until = std::min(brace_.next(byte), equals_.next(byte));
    if (inside) until = std::min(until, counted_.next(byte));
    return static_cast<std::uint32_t>(until);
  }

 private:
  using Find = std::size_t (*)(std::string_view text, std::size_t from);

  static std::size_t nowhere(std::string_view text, std::size_t) { return text.size(); }
  static std::size_t next_brace(std::string_view text, std::size_t from) {
    return std::min(text.find('{', from), text.size());
  }
  // An "=" that a word starting with "d" (default, delete), a "0" or what
  // may stand between tokens (a comment, a continued line) follows.
  static std::size_t next_clause(std::string_view text, std::size_t from) {
    for (auto at = text.find('=', from); at != std::string_view::npos; at = text.find('=', at + 1)) {
      std::size_t after = at + 1;
      while (after < text.size() && scan::is_space(text[after])) ++after;
      if (after < text.size() && std::string_view("d0/\\").find(text[after]) != std::string_view::npos) return at;
    }
    return text.size();
  }
  // The words and operators that count. Tokens the grammar takes as words
  // are whole words of the text, so a scan by words finds every one.
  static bool counts(std::string_view word) {
    switch (word.size()) {
      case 2:
        return word == "if" || word == "do" || word == "or";
      case 3:
        return word == "for" || word == "and";
      case 4:
        return word == "case";
      case 5:
        return word == "while" || word == "catch";
      default:
        return false;
    }
  }
  // What each byte is to the scan for counted marks: most are nothing, and
  // a word is passed whole.
  enum Byte : std::uint8_t { other, word_start, word_rest, mark, doubled };
  static constexpr std::array<Byte, 256> BYTES = [] {
    std::array<Byte, 256> bytes{};
    for (int c = 0; c < 256; ++c) {
      const char as = static_cast<char>(c);
      if (scan::is_alpha(as) || as == '_') {
        bytes[c] = word_start;
      } else if (scan::is_digit(as)) {
        bytes[c] = word_rest;
      }
    }
    bytes['?'] = mark;
    bytes['&'] = doubled;
    bytes['|'] = doubled;
    return bytes;
  }();
  static Byte byte_of(char c) { return BYTES[static_cast<unsigned char>(c)]; }
  static std::size_t next_counted(std::string_view text, std::size_t from) {
    for (std::size_t at = from; at < text.size();) {
      switch (byte_of(text[at])) {
        case mark:
          return at;
        case doubled:
          if (at + 1 < text.size() && text[at + 1] == text[at]) return at;
          ++at;
          break;
        case word_start: {
          const std::size_t word = at;
          ++at;
          while (at < text.size() && byte_of(text[at]) >= word_start && byte_of(text[at]) <= word_rest) ++at;
          if (counts(text.substr(word, at - word))) return word;
          break;
        }
        default:
          ++at;
      }
    }
    return text.size();
  }

  // The first place of one kind of mark at or after a byte. The walk asks in
  // the order nodes start, so the place found last serves until a node starts
  // past it, and the text is searched once.
  class Next {
   public:
    Next(std::string_view text, Find find) : text_(text), find_(find) {}
    std::size_t next(std::size_t start) {
      if (start < from_ || start > at_) {
        from_ = start;
        at_ = find_(text_, start);
      }
      return at_;
    }

   private:
    std::string_view text_;
    Find find_;
    // The mark is not in [from_, at_). Nothing is known before the first ask,
    // so a mark the walk never asks for is never searched for.
    std::size_t from_ = std::string_view::npos;
    std::size_t at_ = 0;
  };
  Next brace_;
  Next equals_;
  Next counted_;
};

bool by_less(const SharedText& a, const SharedText& b) {
  if (!a || !b) return !a && b;
  return *a < *b;
}

}  // namespace

bool internal(std::string_view name) {
  std::string low(name);
  for (auto& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view word : {"impl", "detail", "details", "private", "internal", "anonymous"}) {
    if (low == word) return true;
  }
  for (std::string_view ending : {"_detail", "_details", "_internal", "_impl", "_private"}) {
    if (low.ends_with(ending)) return true;
  }
  return false;
}

bool declares_type(std::string_view text) {
  if (!qv_model::utf8::valid(text)) return false;
  const auto found = patterns().HEAD.find_groups(text);
  return found.outcome == Search::Outcome::found && took_part(found, 1);
}

std::optional<TSNode> in_group(TSNode root, TSNode group, std::size_t position) {
  const auto at = static_cast<std::uint32_t>(position);
  const TSNode smallest = ts_node_descendant_for_byte_range(root, at, at);
  if (ts_node_is_null(smallest)) return std::nullopt;
  const auto path = ancestors(root, smallest);
  std::size_t reached = path.size() - 1;
  while (reached > 0 && start_of(path[reached - 1]) == at && !ts_node_eq(path[reached - 1], group)) --reached;
  for (std::size_t above = reached; above-- > 0;) {
    if (Syntax::kind_name(path[above]).starts_with("preproc_")) continue;
    if (ts_node_eq(path[above], group)) return path[reached];
    return std::nullopt;
  }
  return std::nullopt;
}

At At::deeper() const {
  At copy = *this;
  ++copy.depth;
  return copy;
}

Facts read_c(std::string_view path, std::string_view text) { return read(path, text, language(Grammar::c)); }

Facts read_cpp(std::string_view path, std::string_view text) { return read(path, text, language(Grammar::cpp)); }

std::optional<std::pair<syntax::Tree, std::string>> walked(std::string_view text, const TSLanguage* language) {
  return walked(text, language, uncommented_of(text));
}

std::optional<std::pair<syntax::Tree, std::string>> walked(std::string_view text, const TSLanguage* language,
                                                           const Uncommented& uncommented) {
  auto blanked = blank_macros(text, uncommented);
  std::string prepared = blanked ? std::move(*blanked) : std::string(text);
  auto first = syntax::parse(language, prepared);
  if (!first) return std::nullopt;
  if (language == code::language(Grammar::c)) {
    const auto stars = old_style_stars(first->root());
    if (!stars.empty()) {
      for (const auto star : stars) prepared[star] = ' ';
      first = syntax::parse(language, prepared);
      if (!first) return std::nullopt;
    }
  }
  if (!ts_node_has_error(first->root())) return std::pair{std::move(*first), std::move(prepared)};
  auto parsed = repaired(language, std::move(*first), std::move(prepared));
  if (!parsed || !qv_model::utf8::valid(parsed->second)) return std::nullopt;
  return parsed;
}

Facts read(std::string_view path, std::string_view text, const TSLanguage* language) {
  Facts facts;
  const auto uncommented = uncommented_of(text);
  const bool exporting = may_name_exporter(text);
  auto exporters = exporters_of(text, uncommented, exporting);
  for (const auto& [name, macro] : exporters) facts.exporters.emplace(name, macro);
  macros_and_paths(text, facts, exporting);

  const auto parsed = walked(text, language, uncommented);
  if (!parsed) return facts;
  const auto& [tree, final_text] = *parsed;
  const TSNode root = tree.root();

  const auto dot = path.rfind('.');
  const bool header =
      dot != std::string_view::npos && std::ranges::find(HEADER_EXTENSIONS, path.substr(dot + 1)) != HEADER_EXTENSIONS.end();
  const Visibility file_visibility = header ? Visibility::public_ : Visibility::private_;

  Reader reader{.text = final_text, .facts = facts, .exporters = std::move(exporters),
                .file_visibility = file_visibility};
  if (ts_node_has_error(root)) reader.spaces = namespace_scan(final_text);
  reader.items(root, At{.visibility = file_visibility});

  pimpl_calls(std::exchange(reader.receiver_calls, {}), facts);
  std::ranges::stable_sort(facts.through, [](const Through& a, const Through& b) {
    if (by_less(a.by, b.by)) return true;
    if (by_less(b.by, a.by)) return false;
    return std::tie(a.name, a.line) < std::tie(b.name, b.line);
  });
  const auto repeated = std::ranges::unique(facts.through, [](const Through& a, const Through& b) {
    return same_text(a.by, b.by) && a.name == b.name;
  });
  facts.through.erase(repeated.begin(), repeated.end());
  std::ranges::sort(facts.looked_in);
  const auto doubled = std::ranges::unique(facts.looked_in);
  facts.looked_in.erase(doubled.begin(), doubled.end());
  Unmarked barren(final_text, language != code::language(Grammar::c));
  facts.functions = functions::measure(root, final_text, functions::C_RULES, barren);
  return facts;
}

}  // namespace qv_arch::code::c
