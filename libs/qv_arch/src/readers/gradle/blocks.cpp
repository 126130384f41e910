/*
 * Works out for given offsets in a Gradle script which blocks they stand in, whether that is a
 * dependencies block and which projects it speaks for. The walk in around keeps a stack of frames
 * for the open brace blocks and hands the text before a brace to read_head, which reads sets of
 * projects through picks_of. A set may carry a condition as plain text, which picks decides for
 * one project at a time. Both readers work on tokens of a short text, and what they cannot read
 * becomes an unknown pick or an empty answer.
 */
#include "readers/gradle/blocks.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "qv_model/utf8.hpp"

namespace qv_arch::readers::gradle {

namespace {

using qv_model::utf8::trim;

// Past these a block is walked as text only: hostile nesting, or a head too
// long to be one of the few forms that pick projects.
constexpr std::size_t DEPTH_LIMIT = 256;
constexpr std::size_t HEAD_LIMIT = 4096;
// Condition recurses no deeper than the text has tokens, so this length also bounds the stack it
// uses.
constexpr std::size_t CONDITION_LIMIT = 4096;

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n'; }
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Where a quoted text starting at `at` ends (past its closing quote): a
// triple quote runs to its match, any other to its quote or the line's end.
std::size_t past_string(std::string_view text, std::size_t at) {
  const char quote = text[at];
  // The triple quote is tested first, as its first two quotes would otherwise read as an empty
  // text.
  if (text.substr(at, 3) == std::string(3, quote)) {
    const auto close = text.find(std::string(3, quote), at + 3);
    return close == std::string_view::npos ? text.size() : close + 3;
  }
  for (auto i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // text.
      ++i;
    } else if (text[i] == quote || text[i] == '\n') {
      return i + 1;
    }
  }
  return text.size();
}

// ---- the small texts that name projects or pick among them ----

struct Token {
  enum class Kind : std::uint8_t { word, text, block, mark };
  Kind kind = Kind::mark;
  std::string_view text;  // the word, the quoted text's inside, the block's inside, the mark
  // Set for a double-quoted text holding "$", whose value is known only when the script runs; both
  // readers refuse such a text where they need a plain one.
  bool interpolated = false;
};

// Words, quoted texts, whole brace blocks and marks; none when the text holds
// something else (an open quote or brace).
std::optional<std::vector<Token>> tokens(std::string_view text) {
  // The tokens are views, so the text must outlive them.
  std::vector<Token> out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (space(c)) {
      ++i;
    } else if (word_char(c)) {
      auto end = i;
      while (end < text.size() && word_char(text[end])) ++end;
      out.push_back({Token::Kind::word, text.substr(i, end - i)});
      i = end;
    } else if (c == '\'' || c == '"') {
      const auto end = past_string(text, i);
      // A text that ran into a line break or the end of the input does not end in its own quote.
      if (end - i < 2 || text[end - 1] != c) return std::nullopt;
      const auto inside = text.substr(i + 1, end - i - 2);
      out.push_back({Token::Kind::text, inside, c == '"' && inside.find('$') != std::string_view::npos});
      i = end;
    } else if (c == '{') {
      const auto body = block(text.substr(i), '{', '}');
      if (body.back() != '}' || body.size() < 2) return std::nullopt;
      out.push_back({Token::Kind::block, body.substr(1, body.size() - 2)});
      i += body.size();
    } else {
      // Pairs are tried before single characters, so that "==" does not fall apart into two "="
      // marks. No reader accepts "=~"; kept whole, it makes the condition undecided.
      static constexpr std::string_view TWO[] = {"->", "==", "!=", "&&", "||", "=~"};
      const auto two = text.substr(i, 2);
      const auto width = std::ranges::find(TWO, two) != std::end(TWO) ? std::size_t{2} : std::size_t{1};
      out.push_back({Token::Kind::mark, text.substr(i, width)});
      i += width;
    }
  }
  return out;
}

bool is(const Token& token, Token::Kind kind, std::string_view text) { return token.kind == kind && token.text == text; }
bool mark(const Token& token, std::string_view text) { return is(token, Token::Kind::mark, text); }
bool word(const Token& token, std::string_view text) { return is(token, Token::Kind::word, text); }

// A closure's inside split into its parameter and its body.
std::pair<std::string_view, std::string_view> closure(std::string_view inside) {
  // For p: Project -> p.name == "a" this gives p and the text after the arrow. With no arrow, or
  // with something other than a name before it, the parameter is "it" and the whole inside is the
  // body.
  const auto arrow = inside.find("->");
  if (arrow != std::string_view::npos) {
    const auto before = trim(inside.substr(0, arrow));
    auto name = before.substr(0, before.find_first_of(": \t"));
    if (!name.empty() && std::ranges::all_of(name, word_char)) return {name, trim(inside.substr(arrow + 2))};
  }
  return {"it", trim(inside)};
}

// A recursive reading of the tokens of a project set, left to right.
class SetReader {
 public:
  explicit SetReader(const std::vector<Token>& list) : list_(list) {}

  // True only if all tokens were read as one set. On false, out may hold a part of it and must be
  // dropped, as picks_of does.
  bool whole(std::vector<Pick>& out) { return sum(out, false) && at_ == list_.size(); }

 private:
  // The flag says whether the set being read is itself taken away, and a minus flips it. In
  // subprojects - (project(':a') - project(':b')) the pick for :a is removed, while the one for
  // :b, flipped twice, is added.
  bool sum(std::vector<Pick>& out, bool removed) {
    if (!term(out, removed)) return false;
    while (at_ < list_.size() && (mark(list_[at_], "-") || mark(list_[at_], "+"))) {
      const bool minus = mark(list_[at_++], "-");
      if (!term(out, minus != removed)) return false;
    }
    return true;
  }

  // Reads a comma-separated list whose opening mark is already consumed, up to and including its
  // closing one. An empty list passes, but a comma right before the close fails, since a set must
  // follow it.
  bool elements(std::vector<Pick>& out, bool removed, std::string_view close) {
    if (at_ < list_.size() && mark(list_[at_], close)) {
      ++at_;
      return true;
    }
    for (;;) {
      if (!sum(out, removed) || at_ >= list_.size()) return false;
      if (mark(list_[at_], close)) {
        ++at_;
        return true;
      }
      if (!mark(list_[at_++], ",")) return false;
    }
  }

  // Reads one operand. Tokens are consumed on the way and not given back, so a false here has to
  // end the whole reading.
  bool term(std::vector<Pick>& out, bool removed) {
    if (at_ >= list_.size()) return false;
    const Token& first = list_[at_++];
    if (mark(first, "(")) return sum(out, removed) && at_ < list_.size() && mark(list_[at_++], ")");
    if (mark(first, "[")) return elements(out, removed, "]");
    if (first.kind != Token::Kind::word) return false;
    if (first.text == "listOf" || first.text == "setOf" || first.text == "arrayOf" || first.text == "mutableListOf") {
      return at_ < list_.size() && mark(list_[at_++], "(") && elements(out, removed, ")");
    }
    Pick pick{.removed = removed};
    if (first.text == "project" && at_ < list_.size() && mark(list_[at_], "(")) {
      ++at_;
      // Steps over the argument's name in project(path: ':a') and project(path = ":a").
      if (at_ + 2 < list_.size() && word(list_[at_], "path") && (mark(list_[at_ + 1], ":") || mark(list_[at_ + 1], "=")))
        at_ += 2;
      // The path must be one plain text followed at once by ")"; a further argument makes the set
      // unreadable.
      if (at_ + 1 >= list_.size() || list_[at_].kind != Token::Kind::text || list_[at_].interpolated ||
          !mark(list_[at_ + 1], ")"))
        return false;
      pick.kind = Pick::Kind::path;
      pick.path = list_[at_].text;
      at_ += 2;
      out.push_back(std::move(pick));
      return true;
    }
    std::string_view owner = first.text;
    if ((owner == "rootProject" || owner == "project") && at_ + 1 < list_.size() && mark(list_[at_], ".") &&
        (word(list_[at_ + 1], "subprojects") || word(list_[at_ + 1], "allprojects"))) {
      // The root's, or the script's own project's, set of projects.
      at_ += 2;
      pick.kind = list_[at_ - 1].text == "subprojects" ? Pick::Kind::children : Pick::Kind::all;
      // The path ":" says that the set is the root project's; left unset, the set belongs to the
      // script's own project.
      if (owner == "rootProject") pick.path = ":";
    } else if (owner == "subprojects") {
      pick.kind = Pick::Kind::children;
    } else if (owner == "allprojects") {
      pick.kind = Pick::Kind::all;
    } else if (owner == "rootProject") {
      pick.kind = Pick::Kind::root;
    } else if (owner == "project") {
      pick.kind = Pick::Kind::own;
    } else {
      return false;
    }
    // A filter is kept as text, since the projects it would run on are not known here; picks
    // judges it later for each name and path.
    if (at_ + 2 < list_.size() && mark(list_[at_], ".") &&
        (word(list_[at_ + 1], "findAll") || word(list_[at_ + 1], "filter"))) {
      // These two kinds stand for a single project, which leaves no set to filter.
      if (pick.kind == Pick::Kind::root || pick.kind == Pick::Kind::own) return false;
      at_ += 2;
      if (at_ + 1 < list_.size() && mark(list_[at_], "(") && mark(list_[at_ + 1], ")")) at_ += 2;
      if (at_ >= list_.size() || list_[at_].kind != Token::Kind::block) return false;
      const auto [parameter, body] = closure(list_[at_++].text);
      pick.parameter = parameter;
      pick.condition = body.empty() ? "true" : body;
    }
    out.push_back(std::move(pick));
    return true;
  }

  const std::vector<Token>& list_;
  std::size_t at_ = 0;
};

// ---- conditions on a project's name and path ----

struct Value {
  // A project is kept apart from a text, so that it == ':a' stays undecided instead of comparing a
  // project with a string.
  enum class Kind : std::uint8_t { text, list, truth, project };
  Kind kind = Kind::text;
  std::string text;  // a text, or a project's path
  std::vector<std::string> list;
  bool truth = false;
};

// Paths are compared as text, so "a" and ":a" must take one form first.
std::string with_colon(std::string_view path) {
  return path.starts_with(':') ? std::string(path) : ":" + std::string(path);
}

// Reads one condition for one project; every form it does not know leaves
// the answer undecided.
class Condition {
 public:
  Condition(const std::vector<Token>& list, std::string_view parameter, std::string_view name, std::string_view path)
      : list_(list), parameter_(parameter), name_(name), path_(path) {}

  // Answers only if all tokens were used and the result is a truth value, so a bare it.name or
  // leftover tokens stay undecided.
  std::optional<bool> whole() {
    if (at_ < list_.size() && word(list_[at_], "return")) ++at_;
    const auto value = either();
    if (!value || at_ != list_.size()) return std::nullopt;
    return value->kind == Value::Kind::truth ? std::optional<bool>(value->truth) : std::nullopt;
  }

 private:
  bool next(std::string_view text) {
    if (at_ < list_.size() && mark(list_[at_], text)) {
      ++at_;
      return true;
    }
    return false;
  }

  static std::optional<Value> truth(std::optional<bool> value) {
    if (!value) return std::nullopt;
    return Value{.kind = Value::Kind::truth, .truth = *value};
  }

  // The levels call down from loosest to tightest: ||, &&, comparisons and in, !, then method
  // calls on a primary. So a || b && c reads as a || (b && c).
  std::optional<Value> either() {
    auto left = both();
    while (left && next("||")) {
      // The right side is read even if the left already settles the matter, because its tokens
      // have to be consumed. An unknown form there leaves the whole undecided, even after a true.
      const auto right = both();
      if (!right || left->kind != Value::Kind::truth || right->kind != Value::Kind::truth) return std::nullopt;
      left->truth = left->truth || right->truth;
    }
    return left;
  }

  std::optional<Value> both() {
    auto left = compared();
    while (left && next("&&")) {
      const auto right = compared();
      if (!right || left->kind != Value::Kind::truth || right->kind != Value::Kind::truth) return std::nullopt;
      left->truth = left->truth && right->truth;
    }
    return left;
  }

  // Lists and values of different kinds are not compared. Projects compare by path, so for a
  // project at :a the test it == project('a') holds.
  static std::optional<bool> same(const Value& a, const Value& b) {
    if (a.kind != b.kind || a.kind == Value::Kind::list) return std::nullopt;
    if (a.kind == Value::Kind::truth) return a.truth == b.truth;
    return a.text == b.text;
  }

  static std::optional<bool> within(const Value& item, const Value& list) {
    if (item.kind != Value::Kind::text || list.kind != Value::Kind::list) return std::nullopt;
    return std::ranges::find(list.list, item.text) != list.list.end();
  }

  // Reads at most one comparison. In a == b == c the second one is left over, which makes whole
  // undecided.
  std::optional<Value> compared() {
    auto left = negated();
    if (!left) return std::nullopt;
    if (next("==")) {
      const auto right = negated();
      return right ? truth(same(*left, *right)) : std::nullopt;
    }
    if (next("!=")) {
      const auto right = negated();
      if (!right) return std::nullopt;
      const auto equal = same(*left, *right);
      return equal ? truth(!*equal) : std::nullopt;
    }
    bool inverted = false;
    // Kotlin's !in arrives as the mark "!" and the word "in", so both are checked before the first
    // is consumed.
    if (at_ + 1 < list_.size() && mark(list_[at_], "!") && word(list_[at_ + 1], "in")) {
      inverted = true;
      ++at_;
    }
    if (at_ < list_.size() && word(list_[at_], "in")) {
      ++at_;
      const auto right = negated();
      if (!right) return std::nullopt;
      const auto found = within(*left, *right);
      return found ? truth(*found != inverted) : std::nullopt;
    }
    if (inverted) return std::nullopt;
    return left;
  }

  // The operand of "!" takes its method calls with it, so !it.name.startsWith("x") negates the
  // call's result.
  std::optional<Value> negated() {
    if (next("!")) {
      const auto value = negated();
      if (!value || value->kind != Value::Kind::truth) return std::nullopt;
      return truth(!value->truth);
    }
    return called(primary());
  }

  std::optional<Value> primary() {
    if (at_ >= list_.size()) return std::nullopt;
    const Token& first = list_[at_++];
    if (first.kind == Token::Kind::text) {
      if (first.interpolated) return std::nullopt;
      return Value{.kind = Value::Kind::text, .text = std::string(first.text)};
    }
    if (mark(first, "(")) {
      auto inside = either();
      return next(")") ? inside : std::nullopt;
    }
    // Kotlin's list functions need a parenthesis after the name, Groovy's lists only the bracket.
    // Either way the items must be plain texts.
    const bool kotlin_list = first.kind == Token::Kind::word &&
                             (first.text == "listOf" || first.text == "setOf" || first.text == "arrayOf");
    if (mark(first, "[") || kotlin_list) {
      if (kotlin_list && !next("(")) return std::nullopt;
      const std::string_view close = kotlin_list ? ")" : "]";
      Value list{.kind = Value::Kind::list};
      if (next(close)) return list;
      for (;;) {
        if (at_ >= list_.size() || list_[at_].kind != Token::Kind::text || list_[at_].interpolated) return std::nullopt;
        list.list.emplace_back(list_[at_++].text);
        if (next(close)) return list;
        if (!next(",")) return std::nullopt;
      }
    }
    if (first.kind != Token::Kind::word) return std::nullopt;
    if (first.text == "true" || first.text == "false") return truth(first.text == "true");
    if (first.text == "project" && next("(")) {
      if (at_ + 1 >= list_.size() || list_[at_].kind != Token::Kind::text || list_[at_].interpolated) return std::nullopt;
      Value project{.kind = Value::Kind::project, .text = with_colon(list_[at_++].text)};
      return next(")") ? std::optional<Value>(project) : std::nullopt;
    }
    // Any word but the closure's own parameter is unknown here, so a property of the script leaves
    // the condition undecided.
    if (first.text != parameter_) return std::nullopt;
    if (at_ + 1 < list_.size() && mark(list_[at_], ".") && (word(list_[at_ + 1], "name") || word(list_[at_ + 1], "path"))) {
      at_ += 2;
      return Value{.kind = Value::Kind::text, .text = std::string(list_[at_ - 1].text == "name" ? name_ : path_)};
    }
    return Value{.kind = Value::Kind::project, .text = with_colon(path_)};
  }

  // Method calls on a value: a text's startsWith, endsWith, contains and
  // equals, a list's contains.
  std::optional<Value> called(std::optional<Value> value) {
    // The methods known here all give a truth value, so a second call in a chain finds neither
    // text nor list and gives up.
    while (value && at_ + 2 < list_.size() && mark(list_[at_], ".") && list_[at_ + 1].kind == Token::Kind::word &&
           mark(list_[at_ + 2], "(")) {
      const auto method = list_[at_ + 1].text;
      at_ += 3;
      const auto argument = either();
      if (!argument || !next(")")) return std::nullopt;
      if (value->kind == Value::Kind::list && method == "contains") {
        // The roles turn round here: the argument is the item and the value is the list.
        value = truth(within(*argument, *value));
        continue;
      }
      if (value->kind != Value::Kind::text || argument->kind != Value::Kind::text) return std::nullopt;
      const std::string_view text = value->text;
      const std::string_view other = argument->text;
      if (method == "startsWith") {
        value = truth(text.starts_with(other));
      } else if (method == "endsWith") {
        value = truth(text.ends_with(other));
      } else if (method == "contains") {
        value = truth(text.find(other) != std::string_view::npos);
      } else if (method == "equals") {
        value = truth(text == other);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  const std::vector<Token>& list_;
  std::string_view parameter_;
  std::string_view name_;
  std::string_view path_;
  std::size_t at_ = 0;
};

// ---- the walk ----

// What a block's head says.
struct Head {
  bool dependencies = false;
  bool picks = false;           // the block configures the projects in `picked`
  bool own = false;             // the block is the script's own project again
  bool each = false;            // a loop over projects: only `parameter.dependencies` is theirs
  std::vector<Pick> picked;
};

// The text before ".dependencies", or none when the head is no dependencies block.
std::optional<std::string_view> dependencies_receiver(std::string_view head) {
  // A bare "dependencies" gives an empty receiver and project(':a').dependencies gives
  // project(':a'). For "mydependencies" there is none, because no dot stands before the word.
  constexpr std::string_view WORD = "dependencies";
  if (!head.ends_with(WORD)) return std::nullopt;
  auto before = head.substr(0, head.size() - WORD.size());
  if (before.empty()) return before;
  before = qv_model::utf8::trim_end(before);
  if (!before.ends_with('.')) return std::nullopt;
  return trim(before.substr(0, before.size() - 1));
}

// The first frame is the script itself and the others are one brace block each. A new block starts
// with the picks and the dependencies mark of the one around it.
struct Frame {
  std::size_t statement = 0;       // where the statement being written inside began
  std::size_t line_break = 0;      // where a line began after the statement's last character, 0 for none
  char last = 0;                   // the last character of the statement so far
  long parens = 0;                 // "(" and "[" open at this level
  bool dependencies = false;       // inside a dependencies block
  bool picking = false;            // inside a block that picks projects
  bool each = false;               // that block loops over the projects
  std::string_view parameter;      // the name its closure gives the project
  // An index and not a pointer, as the list grows during the walk; it has a meaning only while
  // picking is set.
  std::size_t picked = 0;          // that block's place in the list of picks
  std::string_view label;          // for a block that picks nothing
  bool labelled = false;
};

// A line break after one of these leaves the statement open, as when "=" ends a line and the value
// stands on the next. The pairs && and || are covered by their last character.
bool continues(char last) {
  constexpr std::string_view MARKS = ",.=+-*/&|(:?!";
  return MARKS.find(last) != std::string_view::npos;
}

// A closure's parameter after its "{", and where its body starts.
std::pair<std::string_view, std::size_t> parameter_after(std::string_view code, std::size_t open) {
  // The arrow is looked for in the next 256 characters only, so that an open brace does not cost a
  // search through the rest of the script.
  const auto limit = std::min(code.size(), open + 1 + 256);
  const auto arrow = code.substr(open + 1, limit - open - 1).find("->");
  if (arrow == std::string_view::npos) return {"", open + 1};
  const auto before = trim(code.substr(open + 1, arrow));
  const auto name = before.substr(0, before.find_first_of(": \t,"));
  // Brackets, quotes or a line break before the arrow mean that it belongs to code in the body,
  // such as a branch of a Kotlin when, so the closure has no named parameter.
  if (name.empty() || !std::ranges::all_of(name, word_char) ||
      before.find_first_of("(){}[];\n'\"") != std::string_view::npos)
    return {"", open + 1};
  return {name, open + 1 + arrow + 2};
}

}  // namespace

// Gives no answer if the condition is too long, cannot be split into tokens or holds an unknown
// form, and callers must tell that apart from false. For it.name != "app" and the name app the
// answer is false.
std::optional<bool> picks(std::string_view condition, std::string_view parameter, std::string_view name,
                          std::string_view path) {
  if (condition.size() > CONDITION_LIMIT) return std::nullopt;
  const auto list = tokens(condition);
  if (!list) return std::nullopt;
  return Condition(*list, parameter, name, path).whole();
}

// A set read only in part is not returned: for subprojects - foo the children already read are
// dropped and a single unknown pick comes back, since half a set would name the wrong projects.
std::vector<Pick> picks_of(std::string_view text) {
  std::vector<Pick> out;
  const auto list = tokens(text);
  if (list && !list->empty() && SetReader(*list).whole(out)) return out;
  return {Pick{.kind = Pick::Kind::unknown}};
}

namespace {

// Reads a head in the light of the block around it, because the same words differ there: a bare
// dependencies belongs to the picked projects inside subprojects { }, but to the script's own
// project inside a loop.
Head read_head(std::string_view head, const Frame& around) {
  Head out;
  if (head.size() > HEAD_LIMIT) {
    // Too long to read, though it may pick projects: it picks what cannot be told.
    if (head.starts_with("configure") || head.starts_with("project")) {
      out.picks = true;
      out.picked = {Pick{.kind = Pick::Kind::unknown}};
    }
    return out;
  }
  if (const auto receiver = dependencies_receiver(head)) {
    out.dependencies = true;
    const auto by = *receiver;
    const bool ours = around.picking ? (by.empty() ? !around.each : by == "project" || by == "it" || by == around.parameter)
                                     : by.empty() || by == "project";
    if (ours) return out;
    if (around.each && by.empty()) {
      out.own = true;
      return out;
    }
    out.picks = true;
    // A receiver other than the root or one project given by path, such as a variable, becomes an
    // unknown pick, so its dependencies are not counted as the script's own.
    out.picked = by == "rootProject" ? std::vector<Pick>{Pick{.kind = Pick::Kind::root}} : picks_of(by);
    if (by != "rootProject" && (out.picked.size() != 1 || out.picked.front().kind != Pick::Kind::path))
      out.picked = {Pick{.kind = Pick::Kind::unknown}};
    return out;
  }
  if (head == "subprojects" || head == "allprojects") {
    out.picks = true;
    out.picked = {Pick{.kind = head == "subprojects" ? Pick::Kind::children : Pick::Kind::all}};
    return out;
  }
  if (head.starts_with("project") && head.ends_with(')')) {
    auto picked = picks_of(head);
    if (picked.size() == 1 && picked.front().kind == Pick::Kind::path) {
      out.picks = true;
      out.picked = std::move(picked);
    }
    return out;
  }
  if (head.starts_with("configure") && head.ends_with(')')) {
    const auto inside = trim(head.substr(9));
    // The first parenthesis must close at the very end, so configure(a).with(b) is not read as one
    // list.
    if (!inside.starts_with('(') || block(inside, '(', ')').size() != inside.size()) return out;
    out.picks = true;
    out.picked = picks_of(inside.substr(1, inside.size() - 2));
    return out;
  }
  for (const std::string_view loop : {".each", ".forEach", ".all"}) {
    if (!head.ends_with(loop)) continue;
    auto picked = picks_of(head.substr(0, head.size() - loop.size()));
    // Loops run over all sorts of things, and configurations.all is no set of projects, so an
    // unreadable receiver leaves an ordinary block. After configure, an unreadable set is kept as
    // unknown instead.
    if (picked.size() == 1 && picked.front().kind == Pick::Kind::unknown) return out;
    out.picks = true;
    out.each = true;
    out.picked = std::move(picked);
    return out;
  }
  return out;
}

}  // namespace

// The offsets must ascend, as the walk only moves forward; results stand in the same order, and an
// offset past the end of the code keeps its default entry. Each offset is noted on arrival, while
// its head mark can come later, once a brace shows that the statement around it picks projects.
std::vector<Around> around(std::string_view code, std::span<const std::size_t> offsets) {
  std::vector<Around> out(offsets.size());
  std::vector<Frame> frames(1);
  std::vector<std::vector<Pick>> picks_made;
  std::size_t deeper = 0;  // blocks past the depth limit, walked as text
  std::size_t next = 0;
  // The offsets waiting for the head they stand in to be known, with the
  // depth of the block whose statement holds them: the depths never fall
  // along the list, so those of a block that ends are at its end.
  std::vector<std::pair<std::size_t, std::size_t>> in_heads;
  const auto forget = [&](std::size_t depth) {
    while (!in_heads.empty() && in_heads.back().second >= depth) in_heads.pop_back();
  };

  const auto note = [&](std::size_t index) {
    const Frame& frame = frames.back();
    Around& at = out[index];
    at.top = frames.size() == 1 && deeper == 0;
    at.dependencies = frame.dependencies;
    if (frame.picking) at.picked = picks_made[frame.picked];
    // Labels run from the innermost block outwards. Level 0 is the script, which has none.
    for (auto level = frames.size(); level-- > 1;)
      if (frames[level].labelled) at.labels.push_back(frames[level].label);
  };

  // Runs one step past the last character, so that an offset equal to the code's size is noted
  // too.
  for (std::size_t i = 0; i <= code.size(); ++i) {
    // A skipped string moves i past the offsets inside it; the <= picks them up right after, still
    // in the same frame.
    while (next < offsets.size() && offsets[next] <= i) {
      note(next);
      in_heads.emplace_back(next, frames.size());
      ++next;
    }
    if (i == code.size()) break;
    const char c = code[i];
    Frame& frame = frames.back();
    if (c == '\n') {
      // Nothing is decided at the break itself, since only the next character tells whether the
      // statement goes on. Inside parentheses a break does not count.
      if (frame.parens == 0) frame.line_break = i + 1;
      continue;
    }
    if (space(c)) continue;
    if (frame.line_break != 0) {
      // A line that begins with a dot, "?" or "{" carries on the one above, so a .each { on its
      // own line still has its receiver in the head.
      if (frame.parens == 0 && !continues(frame.last) && c != '.' && c != '?' && c != '{') {
        frame.statement = frame.line_break;
        forget(frames.size());
      }
      frame.line_break = 0;
    }
    if (c == '"' || c == '\'') {
      // Stops on the string's last character, which the loop then steps past, so braces and
      // brackets inside a string are not counted.
      i = past_string(code, i) - 1;
      frame.last = c;
      continue;
    }
    switch (c) {
      case '(':
      case '[':
        ++frame.parens;
        break;
      case ')':
      case ']':
        // An unmatched closing bracket is passed over; a count below zero would keep later
        // statements from ending.
        if (frame.parens > 0) --frame.parens;
        break;
      case ';':
        if (frame.parens == 0) {
          frame.statement = i + 1;
          forget(frames.size());
        }
        break;
      case '{': {
        // Past the limit only the depth is counted, so that closing braces still meet their own
        // frame. The script's frame counts too, which leaves 255 nested blocks tracked.
        if (deeper > 0 || frames.size() >= DEPTH_LIMIT) {
          ++deeper;
          break;
        }
        Frame inner;
        // Copied down so that what stands in an if inside a dependencies block still counts as
        // inside it.
        inner.dependencies = frame.dependencies;
        inner.picking = frame.picking;
        inner.each = frame.each;
        inner.parameter = frame.parameter;
        inner.picked = frame.picked;
        const auto [parameter, body] = parameter_after(code, i);
        // The first statement begins after the parameter, so in { p -> p.dependencies { the inner
        // head is p.dependencies.
        inner.statement = body;
        if (frame.parens == 0) {
          const auto head = trim(code.substr(frame.statement, i - frame.statement));
          auto read = read_head(head, frame);
          if (read.picks) {
            // A text in the head, such as ':a' in project(':a') {, says which projects are picked
            // and is not part of the block's content. Offsets waiting in outer statements have a
            // smaller depth and stay unmarked.
            for (const auto& [index, depth] : in_heads)
              if (depth == frames.size()) out[index].head = true;
            picks_made.push_back(std::move(read.picked));
            inner.picking = true;
            inner.each = read.each;
            inner.parameter = parameter.empty() ? std::string_view("it") : parameter;
            inner.picked = picks_made.size() - 1;
          } else if (read.own) {
            // Only the picks are cleared; the dependencies mark is still set below, so a bare
            // dependencies block in a loop counts for the script's own project.
            inner.picking = false;
            inner.each = false;
          } else {
            // The label the test flag reads: the text of the head's last line or statement.
            const auto before = code.substr(0, i);
            const auto cut = before.find_last_of(";{}\n");
            inner.label = trim(cut == std::string_view::npos ? before : before.substr(cut + 1));
            inner.labelled = true;
          }
          inner.dependencies = inner.dependencies || read.dependencies;
        } else {
          // A closure handed to a call, as findAll's: its inside declares nothing.
          inner.dependencies = false;
        }
        // The push may move the frames and leave the reference frame dangling, so the loop goes on
        // at once and skips the write to frame.last at its end.
        frames.push_back(inner);
        continue;
      }
      case '}':
        if (deeper > 0) {
          --deeper;
        } else if (frames.size() > 1) {
          frames.pop_back();
          // The size has already dropped by one, so this is the depth of the block just closed;
          // offsets waiting in the outer statement are kept.
          forget(frames.size() + 1);
          // The outer statement's start is left alone, so in subprojects.findAll { ... }.each {
          // the second head holds the whole chain. The popped frame can no longer be written to,
          // hence frames.back().
          frames.back().last = '}';
          continue;
        }
        break;
      default:
        break;
    }
    frame.last = c;
  }
  return out;
}

}  // namespace qv_arch::readers::gradle
