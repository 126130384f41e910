#include <algorithm>
#include <iterator>
#include <map>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/cmake/reading.hpp"
#include "words.hpp"

namespace qv_arch::readers::cmake {

namespace {

// A variable an undecided branch assigns: what it held before the block, and
// what the block's branches have given it so far.
struct Prior {
  std::optional<std::string> value;  // none: unset
  bool uncertain = false;
  std::string given;  // the branches' values, joined with ";"
};

struct Block {
  bool taken = false;      // a branch was decided true
  bool undecided = false;  // a branch condition was undecided
  Truth state = Truth::undecided;
  std::map<std::string, Prior, std::less<>> changed;  // by its undecided branches
};

// Nested calls stop here, so a wrapper that calls itself is read seven times at most.
constexpr unsigned depth_limit = 6;

struct Run {
  std::vector<std::string> args;
  std::vector<Block> blocks;
  Outcome outcome;
  const Functions& functions;
  Vars vars;
  unsigned depth = 0;
  unsigned skipping = 0;
  bool returned = false;
  Budget& budget;
  std::string_view folder;  // the calling file's, for the budget and the globs
  const project::Project* project = nullptr;
  unsigned macros = 0;  // open macro calls

  void steps(std::span<const Command> commands);
  Truth condition(const Command& command) const;
  // Closes the innermost open block.
  void end_block();

 private:
  bool is_own(std::string_view value) const {
    return (!args.empty() && value == args[0]) || (outcome.main && value == outcome.main->first);
  }
  // A target of the body other than its own.
  bool is_declared(std::string_view value) const {
    return std::ranges::any_of(outcome.targets, [&](const auto& target) { return target.first == value; }) ||
           std::ranges::any_of(outcome.more, [&](const Declared& target) { return target.name == value; });
  }
  // A target named by a reference: the body's own when it is the first, one more after it.
  void declare(std::string name, graph::Kind kind, std::vector<std::string> values) {
    if (!outcome.main) {
      outcome.main.emplace(std::move(name), kind);
    } else if (!is_own(name) && !is_declared(name)) {
      outcome.more.push_back({std::move(name), kind, std::move(values)});
    }
  }
  void dispatch(const Command& command, bool unsure);
  void assign(Assignment assignment, bool unsure);
  bool note_prior(const std::string& name);
  void close_branch(Block& block);
  void parse_arguments(const Command& command);
  void nested(const Command& command, const Function& function);
  void macro(const Command& command, const Function& macro);
};

Truth Run::condition(const Command& command) const { return decide(command, vars, project, folder); }

void Run::steps(std::span<const Command> commands) {
  for (std::size_t index = 0; index < commands.size() && !returned; ++index) {
    const auto& command = commands[index];
    if (!budget.step(folder, vars, command)) {
      returned = true;
      return;
    }
    const auto& name = command.name;
    if (skipping > 0) {
      if (name == "function" || name == "macro") ++skipping;
      if (name == "endfunction" || name == "endmacro") --skipping;
      continue;
    }
    if (name == "function" || name == "macro") {
      skipping = 1;
      continue;
    }
    if (name == "endfunction" || name == "endmacro") continue;
    const bool skipped = std::ranges::any_of(blocks, [](const Block& block) { return block.state == Truth::no; });
    const bool unsure =
        std::ranges::any_of(blocks, [](const Block& block) { return block.state == Truth::undecided; });
    if (name == "foreach" && !skipped) {
      const auto end = block_end(commands, index, {"foreach"}, {"endforeach"});
      if (!command.args.empty()) {
        const auto& variable = command.args[0];
        const auto body = commands.subspan(index + 1, end - std::min(end, index + 1));
        for (auto& item : loop_items(std::span(command.args).subspan(1), vars)) {
          if (returned || !budget.spend(folder)) break;
          auto previous = vars.insert(variable, std::move(item));
          steps(body);
          vars.restore(variable, std::move(previous));
        }
      }
      index = end;
      continue;
    }
    if (name == "if") {
      const auto state = condition(command);
      blocks.push_back({state == Truth::yes, state == Truth::undecided, state});
    } else if (name == "elseif") {
      if (blocks.empty()) continue;
      auto& top = blocks.back();
      close_branch(top);
      if (top.taken) {
        top.state = Truth::no;
      } else {
        const auto state = condition(command);
        top.taken = state == Truth::yes;
        top.undecided = top.undecided || state == Truth::undecided;
        top.state = state;
      }
    } else if (name == "else") {
      if (blocks.empty()) continue;
      auto& top = blocks.back();
      close_branch(top);
      top.state = top.taken ? Truth::no : top.undecided ? Truth::undecided : Truth::yes;
    } else if (name == "endif") {
      if (!blocks.empty()) end_block();
    } else if (!skipped) {
      dispatch(command, unsure);
    }
  }
}

// Under an undecided branch the branch's own later commands see the value it
// gives, as they would when it runs; the block's end leaves the variable
// uncertain, holding what it had before and what every branch gave it.
void Run::assign(Assignment assignment, bool unsure) {
  if (!unsure || !note_prior(vars.expand(assignment.name))) {
    vars.assign(std::move(assignment), unsure);
    return;
  }
  assignment.name = vars.expand(assignment.name);
  vars.uncertain.erase(assignment.name);
  vars.assign(std::move(assignment), false);
}

// Notes what the variable holds, the first time the innermost undecided block assigns it.
bool Run::note_prior(const std::string& name) {
  const auto block = std::ranges::find(blocks.rbegin(), blocks.rend(), Truth::undecided, &Block::state);
  if (block == blocks.rend()) return false;
  if (!block->changed.contains(name)) {
    Prior prior;
    if (auto value = vars.table.find(name); value != vars.table.end()) prior.value = value->second;
    prior.uncertain = vars.uncertain.contains(name);
    block->changed.emplace(name, std::move(prior));
  }
  return true;
}

// The branch's values are set aside and the ones from before the block come back, for the next branch.
void Run::close_branch(Block& block) {
  for (auto& [name, prior] : block.changed) {
    if (auto value = vars.table.find(name); value != vars.table.end() && !value->second.empty()) {
      // Past the limit of one value the union is left out when the block ends, as a long value is.
      if (prior.given.size() <= value_limit) prior.given += (prior.given.empty() ? "" : ";") + value->second;
    }
    if (prior.value) {
      vars.insert(name, *prior.value);
    } else {
      vars.remove(name);
      vars.uncertain.erase(name);
    }
    if (prior.uncertain) vars.uncertain.insert(name);
  }
}

void Run::end_block() {
  close_branch(blocks.back());
  auto changed = std::move(blocks.back().changed);
  blocks.pop_back();
  // An enclosing undecided branch gets them back as they were before this block.
  for (auto& [name, prior] : changed) {
    note_prior(name);
    vars.assign(Assignment{name, {std::move(prior.given)}, false}, true);
  }
}

void Run::dispatch(const Command& command, bool unsure) {
  const auto& name = command.name;
  const auto& raw = command.args;
  if (name == "set" || name == "list" || name == "string" || name == "get_filename_component") {
    if (auto assignment = vars.assigned(command)) assign(std::move(*assignment), unsure);
    if (unsure || std::ranges::find(raw, "PARENT_SCOPE") == raw.end()) return;
    if (auto assignment = vars.assigned(command)) {
      auto variable = vars.expand(assignment->name);
      auto value = vars.table.find(variable);
      outcome.exports.emplace_back(variable, value == vars.table.end() ? std::string() : value->second);
    }
    return;
  }
  if (name == "file") {
    if (project == nullptr) return;
    if (auto listed = globbed(command, vars, *project, folder, budget)) assign(std::move(*listed), unsure);
    return;
  }
  if (name == "return") {
    if (!unsure) returned = true;
    return;
  }
  if (name == "target_include_directories" || name == "target_link_libraries") {
    const auto values = vars.flat(command).first;
    if (values.empty()) return;
    if (name == "target_link_libraries" && !is_own(values[0]) && is_declared(values[0])) {
      for (std::size_t index = 1; index < values.size(); ++index)
        for (auto linked_name : linked(values[index]))
          if (!words::contains(linked_name, "${")) outcome.more_links.emplace_back(values[0], linked_name);
      return;
    }
    if (!is_own(values[0])) return;
    outcome.touched = true;
    if (name == "target_include_directories") {
      outcome.includes.push_back("PUBLIC");
      outcome.includes.insert(outcome.includes.end(), values.begin() + 1, values.end());
      return;
    }
    for (std::size_t index = 1; index < values.size(); ++index)
      for (auto linked_name : linked(values[index]))
        if (!words::contains(linked_name, "${")) outcome.links.emplace_back(linked_name);
    return;
  }
  if (name == "cmake_parse_arguments") {
    parse_arguments(command);
    return;
  }
  if (auto kind = made_kind(name)) {
    if (raw.empty()) return;
    // An alias is a name of the whole build, wherever it is declared.
    if (name == "add_library" && raw.size() >= 3 && raw[1] == "ALIAS") {
      auto alias = vars.list(raw[0]);
      auto target = vars.list(raw[2]);
      if (!alias.empty() && !target.empty()) outcome.aliases.emplace_back(alias.front(), target.front());
      return;
    }
    // The words that make no target of the build may come through a reference (${ARGN}).
    const auto values = vars.flat(command).first;
    if (std::ranges::any_of(values.begin() + std::min<std::ptrdiff_t>(1, std::ssize(values)), values.end(),
                            [](const auto& arg) { return arg == "ALIAS" || arg == "IMPORTED"; }))
      return;
    // A name whose variable stays unknown holds every value it may have: as
    // CMake splits it into arguments, the first is the name.
    auto names = vars.list(raw[0]);
    if (names.empty()) return;
    auto target = std::move(names.front());
    if (!valid_name(target)) return;
    if (!words::contains(raw[0], "${")) {
      outcome.targets.emplace_back(std::move(target), *kind);
    } else {
      declare(std::move(target), *kind, values);
    }
    return;
  }
  if (auto function = functions.find(name); function != functions.end()) {
    if (function->second.macro) {
      macro(command, function->second);
    } else if (depth < depth_limit) {
      nested(command, function->second);
    }
  }
}

// The macro's body runs here, in this call's variables and branches: a
// return() in it ends the call, as it would in CMake.
void Run::macro(const Command& command, const Function& macro) {
  if (macros >= macro_depth_limit) return;
  const auto body = substituted(macro, vars.call_args(command), budget, folder);
  auto open = blocks;
  const auto skip = std::exchange(skipping, 0);
  ++macros;
  steps(body);
  --macros;
  // The body's own blocks end with it; what it assigned under the caller's stays theirs.
  while (blocks.size() > open.size()) end_block();
  for (std::size_t level = 0; level < blocks.size(); ++level) open[level].changed = std::move(blocks[level].changed);
  blocks = std::move(open);
  skipping = skip;
}

void Run::nested(const Command& command, const Function& function) {
  const auto& raw = command.args;
  const auto values = vars.flat(command).first;
  const bool passes_argn = std::ranges::any_of(raw, [](const auto& arg) { return words::contains(arg, "${ARGN}"); });
  const bool named_by_reference = !raw.empty() && words::contains(raw[0], "${");
  const bool first_is_own = !values.empty() && is_own(values[0]);
  const bool first_is_declared = !values.empty() && is_declared(values[0]);
  if (!first_is_own && !first_is_declared && !passes_argn && !named_by_reference) return;
  auto call_values = vars.call_args(command);
  auto inner = evaluate(functions, function, call_values, depth + 1, vars, budget, folder, project);
  for (auto& [variable, value] : inner.exports) vars.insert(variable, std::move(value));
  std::ranges::move(inner.aliases, std::back_inserter(outcome.aliases));
  if (passes_argn) outcome.keywords.insert(inner.keywords.begin(), inner.keywords.end());
  if (named_by_reference && inner.main) declare(inner.main->first, inner.main->second, std::move(call_values));
  if (!values.empty() && is_own(values[0])) {
    outcome.touched = outcome.touched || inner.touched;
    outcome.links.insert(outcome.links.end(), inner.links.begin(), inner.links.end());
    outcome.includes.insert(outcome.includes.end(), inner.includes.begin(), inner.includes.end());
  } else if (!values.empty() && is_declared(values[0])) {
    for (auto& link : inner.links) outcome.more_links.emplace_back(values[0], std::move(link));
  }
}

void Run::parse_arguments(const Command& command) {
  const auto& raw = command.args;
  // PARSE_ARGV reads the call's own arguments; the other form the values it is given.
  std::vector<std::string> values;
  if (!raw.empty() && raw[0] == "PARSE_ARGV") {
    values = args;
  } else {
    for (std::size_t index = 4; index < raw.size(); ++index)
      for (auto& item : vars.list(raw[index])) values.push_back(std::move(item));
  }
  auto parsed = cmake::parse_arguments(command, vars, values);
  if (!parsed) return;
  for (auto& [name, value] : parsed->values) vars.insert(name, std::move(value));
  outcome.keywords.insert(parsed->keywords.begin(), parsed->keywords.end());
}

}  // namespace

namespace {

Truth negated(Truth truth) { return truth == Truth::undecided ? truth : truth == Truth::yes ? Truth::no : Truth::yes; }

// A constant's truth, or none when the text is no constant.
std::optional<bool> constant(std::string_view text) {
  std::string upper(text);
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  constexpr std::string_view yes[] = {"1", "ON", "YES", "TRUE", "Y"};
  constexpr std::string_view no[] = {"0", "OFF", "NO", "FALSE", "N", "IGNORE", "NOTFOUND", ""};
  if (std::ranges::find(yes, upper) != std::end(yes)) return true;
  if (std::ranges::find(no, upper) != std::end(no) || upper.ends_with("-NOTFOUND")) return false;
  if (!upper.empty() && std::ranges::all_of(upper, [](char c) { return c >= '0' && c <= '9'; })) return true;
  return std::nullopt;
}

// One word of a condition: an argument, or a parenthesis.
struct Token {
  std::string_view text;
  bool quoted = false;
  char paren = 0;
};

// What if() compares: an unquoted word that names a known variable stands
// for its value; one that may name an unknown variable cannot be told. With
// `only`, no other variable counts as known, and a word that could name one is
// no string either.
struct Operands {
  const Vars& vars;
  const std::vector<std::string>* only = nullptr;

  // Whether every reference in the text names a variable that may be read.
  bool readable(std::string_view text) const {
    if (only == nullptr) return true;
    for (auto at = text.find("${"); at != std::string_view::npos; at = text.find("${", at + 2)) {
      const auto close = text.find_first_of("${}", at + 2);
      if (close == std::string_view::npos || text[close] != '}' || !may_read(text.substr(at + 2, close - at - 2)))
        return false;
    }
    return true;
  }
  bool may_read(std::string_view name) const { return only == nullptr || std::ranges::find(*only, name) != only->end(); }
  std::string expand(std::string_view text) const { return readable(text) ? vars.expand(text) : std::string("${"); }

  std::optional<std::string> value(const Token& token) const {
    auto text = expand(token.text);
    if (words::contains(text, "${")) return std::nullopt;
    if (token.quoted) return text;
    if (may_read(text))
      if (auto known = vars.known(text)) return known;
    if (vars.table.contains(text) || vars.uncertain.contains(text)) return std::nullopt;
    const bool name_like = std::ranges::all_of(text, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
    if (only != nullptr && name_like && !constant(text)) return std::nullopt;
    if (constant(text) || !words::keyword_like(text) || text.size() < 2) return text;
    return std::nullopt;
  }

  // One argument alone: the truth of the variable it names, when that is known.
  Truth alone(const Token& token) const {
    if (!may_read(token.text)) return Truth::undecided;
    if (auto known = vars.known(token.text)) return truthy(*known) ? Truth::yes : Truth::no;
    return Truth::undecided;
  }
};

// Whether a path exists, told from the checkout's own files: none for a path
// that stays unknown or lies outside the checkout, which the reader never looks at.
Truth exists(std::string text, const project::Project* project, std::string_view folder) {
  if (project == nullptr) return Truth::undecided;
  constexpr std::string_view top = "${CMAKE_SOURCE_DIR}";
  if (text == top || text.starts_with(std::string(top) + "/")) {
    text.erase(0, std::min(text.size(), top.size() + 1));
    if (text.empty()) text = ".";
    folder = "";
  }
  std::string_view relative = text;
  for (auto next = current_folder(relative); next != relative; next = current_folder(relative)) relative = next;
  while (relative.size() > 1 && relative.ends_with('/')) relative.remove_suffix(1);
  if (relative.empty() || words::contains(relative, "${")) return Truth::undecided;
  const auto path = path::join(folder, relative);
  if (!path) return Truth::undecided;
  return path->empty() || project->has(*path) || project->has_folder(*path) ? Truth::yes : Truth::no;
}

// A condition's words read as CMake reads them: parentheses first, then NOT,
// then AND, then OR.
struct Condition {
  std::span<const Token> words;
  const Operands& operands;
  const project::Project* project;
  std::string_view folder;

  static bool is(const Token& token, std::string_view word) {
    return !token.paren && !token.quoted && token.text == word;
  }

  // Where the next `separator` outside every parenthesis stands in [from, to), `to` when none does.
  std::size_t next(std::size_t from, std::size_t to, std::string_view separator) const {
    int depth = 0;
    for (std::size_t at = from; at < to; ++at) {
      if (words[at].paren) depth += words[at].paren == '(' ? 1 : -1;
      if (depth == 0 && is(words[at], separator)) return at;
    }
    return to;
  }

  Truth any(std::size_t from, std::size_t to) const {
    Truth result = Truth::no;
    for (std::size_t start = from;;) {
      const auto end = next(start, to, "OR");
      Truth all = Truth::yes;
      for (std::size_t part = start;;) {
        const auto stop = next(part, end, "AND");
        const auto truth = one(part, stop);
        if (truth == Truth::no) all = Truth::no;
        if (truth == Truth::undecided && all == Truth::yes) all = Truth::undecided;
        if (stop == end) break;
        part = stop + 1;
      }
      if (all == Truth::yes) return Truth::yes;
      if (all == Truth::undecided) result = Truth::undecided;
      if (end == to) return result;
      start = end + 1;
    }
  }

  Truth one(std::size_t from, std::size_t to) const {
    bool flip = false;
    while (from < to && is(words[from], "NOT")) {
      flip = !flip;
      ++from;
    }
    if (from == to) return Truth::undecided;
    // One group in parentheses: the words between them, when these pair.
    Truth truth = words[from].paren == '(' && words[to - 1].paren == ')' && closes(from, to - 1)
                      ? any(from + 1, to - 1)
                      : term(from, to);
    return flip ? negated(truth) : truth;
  }

  // Whether the parenthesis at `open` closes at `close`.
  bool closes(std::size_t open, std::size_t close) const {
    int depth = 0;
    for (std::size_t at = open; at <= close; ++at) {
      if (words[at].paren) depth += words[at].paren == '(' ? 1 : -1;
      if (depth == 0) return at == close;
    }
    return false;
  }

  // One test or comparison that takes all of [from, to).
  Truth term(std::size_t from, std::size_t to) const {
    const auto count = to - from;
    const auto& first = words[from];
    const auto& vars = operands.vars;
    if (count == 1 && !first.paren) return operands.alone(first);
    if (count == 2 && is(first, "DEFINED")) {
      const auto name = operands.expand(words[from + 1].text);
      return operands.may_read(name) && vars.known(name) ? Truth::yes : Truth::undecided;
    }
    if (count == 2 && is(first, "EXISTS")) return exists(operands.expand(words[from + 1].text), project, folder);
    if (count != 3 || words[from + 1].paren || words[from + 2].paren) return Truth::undecided;
    const auto& op = words[from + 1].text;
    const auto& right_word = words[from + 2];
    const auto left = operands.value(first);
    if (op == "MATCHES") {
      // The right side is the expression itself, never a variable's name.
      const auto expression = operands.expand(right_word.text);
      if (left && !words::contains(expression, "${"))
        if (auto matched = vars.matches(*left, expression)) return *matched ? Truth::yes : Truth::no;
      return Truth::undecided;
    }
    if (op != "STREQUAL") return Truth::undecided;
    const auto right = right_word.quoted ? std::optional(operands.expand(right_word.text)) : operands.value(right_word);
    if (!left || !right || words::contains(*right, "${")) return Truth::undecided;
    return *left == *right ? Truth::yes : Truth::no;
  }
};

// Parentheses nest this deep at most, and words are this many at most, in a
// condition that is decided, so that one of a million costs no reading.
constexpr std::size_t paren_depth_limit = 32;
constexpr std::size_t condition_words_limit = 1024;

}  // namespace

Truth decide(const Command& command, const Vars& vars, const project::Project* project, std::string_view folder,
             const std::vector<std::string>* only) {
  if (command.args.empty()) return Truth::no;
  // A condition of more words than a person writes is left undecided unread.
  if (command.args.size() + command.parens.size() > condition_words_limit) return Truth::undecided;
  // The arguments with the parentheses between them; one inside a word, or
  // ones that do not pair or nest too deep, leave the condition undecided.
  std::vector<Token> tokens;
  tokens.reserve(command.args.size() + command.parens.size());
  auto paren = command.parens.begin();
  std::size_t depth = 0;
  for (std::size_t at = 0; at <= command.args.size(); ++at) {
    for (; paren != command.parens.end() && paren->first == at; ++paren) {
      if (paren->second == '(' && ++depth > paren_depth_limit) return Truth::undecided;
      if (paren->second == ')' && depth-- == 0) return Truth::undecided;
      tokens.push_back({.paren = paren->second});
    }
    if (at < command.args.size())
      tokens.push_back({command.args[at], at < command.quoted.size() && command.quoted[at], 0});
  }
  if (paren != command.parens.end() || depth != 0) return Truth::undecided;
  const Operands operands{vars, only};
  return Condition{tokens, operands, project, folder}.any(0, tokens.size());
}

bool truthy(std::string_view text) {
  std::string upper(text);
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  constexpr std::string_view falsy[] = {"", "0", "N", "NO", "OFF", "FALSE", "IGNORE", "NOTFOUND"};
  if (std::ranges::find(falsy, upper) != std::end(falsy)) return false;
  return !(upper.size() >= 9 && upper.ends_with("-NOTFOUND"));
}

std::optional<Parsed> parse_arguments(const Command& command, const Vars& vars, std::span<const std::string> values) {
  const auto& raw = command.args;
  std::size_t first = 1;
  std::size_t prefix_at = 0;
  if (!raw.empty() && raw[0] == "PARSE_ARGV") {
    prefix_at = 2;
    first = 3;
  }
  if (raw.size() <= prefix_at) return std::nullopt;
  const auto& prefix = raw[prefix_at];
  std::vector<std::string> lists[3];
  for (std::size_t list = 0; list < 3 && first + list < raw.size(); ++list) lists[list] = vars.list(raw[first + list]);
  std::set<std::string_view> all;
  for (const auto& list : lists) all.insert(list.begin(), list.end());
  Parsed parsed;
  for (std::size_t list = 0; list < 3; ++list) {
    for (const auto& keyword : lists[list]) {
      const auto at = std::ranges::find(values, keyword);
      std::string value;
      if (list == 0) {
        value = at == values.end() ? "FALSE" : "TRUE";
      } else if (at != values.end() && !words::contains(keyword, "TEST")) {
        for (auto next = at + 1; next != values.end() && !all.contains(*next); ++next) {
          if (next != at + 1) value += ';';
          value += *next;
          if (list == 1) break;
        }
      }
      parsed.values.emplace_back(prefix + "_" + keyword, std::move(value));
      parsed.keywords.insert(keyword);
    }
  }
  return parsed;
}

std::vector<Command> substituted(const Function& macro, std::span<const std::string> args, Budget& budget,
                                 std::string_view folder) {
  TextMap<std::string> values;
  std::string argv, argn;
  for (std::size_t index = 0; index < args.size(); ++index) {
    if (index < macro.params.size()) values.emplace(macro.params[index], args[index]);
    values.emplace("ARGV" + std::to_string(index), args[index]);
    if (index > 0) argv += ';';
    argv += args[index];
    if (index < macro.params.size()) continue;
    if (index > macro.params.size()) argn += ';';
    argn += args[index];
  }
  for (std::size_t index = args.size(); index < macro.params.size(); ++index) values.emplace(macro.params[index], "");
  values.emplace("ARGV", std::move(argv));
  values.emplace("ARGN", std::move(argn));
  values.emplace("ARGC", std::to_string(args.size()));
  std::uint64_t written = 0;
  std::vector<Command> body = macro.body;
  for (auto& command : body) {
    for (auto& arg : command.args) {
      if (!words::contains(arg, "${")) continue;
      std::string out;
      for (std::size_t at = 0; at < arg.size(); ++at) {
        if (arg[at] == '$' && at + 1 < arg.size() && arg[at + 1] == '{') {
          const auto close = arg.find_first_of("${}", at + 2);
          if (close != std::string::npos && arg[close] == '}') {
            auto value = values.find(std::string_view(arg).substr(at + 2, close - at - 2));
            // A value that would take the text past the limit stays a reference.
            if (value != values.end() && out.size() + value->second.size() <= value_limit) {
              out += value->second;
              at = close;
              continue;
            }
          }
        }
        out += arg[at];
      }
      written += out.size();
      arg = std::move(out);
    }
  }
  if (!budget.spend(folder, body.size() + byte_units(written))) return {};
  return body;
}

Outcome evaluate(const Functions& functions, const Function& function, std::vector<std::string> args,
                 unsigned depth, const Vars& caller, Budget& budget, std::string_view folder,
                 const project::Project* project) {
  // Every call starts from a copy of its caller's variables.
  if (!budget.spend(folder, 1 + caller.table.size() / 8 + byte_units(caller.bytes) / 4)) return {};
  Run run{.args = std::move(args),
          .blocks = {},
          .outcome = {},
          .functions = functions,
          .vars = caller,
          .depth = depth,
          .skipping = 0,
          .returned = false,
          .budget = budget,
          .folder = folder,
          .project = project,
          .macros = 0};
  run.vars.expanded = 0;  // the caller's expansions are the caller's to pay
  run.vars.worked = 0;
  run.vars.capped = false;
  const auto& params = function.params;
  for (std::size_t index = 0; index < params.size(); ++index)
    run.vars.insert(params[index], index < run.args.size() ? run.args[index] : std::string());
  for (std::size_t index = 0; index < run.args.size(); ++index)
    run.vars.insert("ARGV" + std::to_string(index), run.args[index]);
  std::string rest;
  for (std::size_t index = params.size(); index < run.args.size(); ++index) {
    if (index > params.size()) rest += ';';
    rest += run.args[index];
  }
  run.vars.insert("ARGN", std::move(rest));
  run.steps(function.body);
  while (!run.blocks.empty()) run.end_block();
  budget.settle(folder, run.vars);
  return std::move(run.outcome);
}

}  // namespace qv_arch::readers::cmake
