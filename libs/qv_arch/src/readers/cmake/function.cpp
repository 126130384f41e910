#include <algorithm>
#include <iterator>

#include "qv_arch/readers/cmake/reading.hpp"
#include "words.hpp"

namespace qv_arch::readers::cmake {

namespace {

struct Block {
  bool taken = false;      // a branch was decided true
  bool undecided = false;  // a branch condition was undecided
  Truth state = Truth::undecided;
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

 private:
  bool is_own(std::string_view value) const {
    return (!args.empty() && value == args[0]) || (outcome.main && value == outcome.main->first);
  }
  void dispatch(const Command& command, bool unsure);
  void parse_arguments(const Command& command);
  void nested(const Command& command, const Function& function);
  void macro(const Command& command, const Function& macro);
};

Truth Run::condition(const Command& command) const { return decide(command, vars); }

void Run::steps(std::span<const Command> commands) {
  for (std::size_t index = 0; index < commands.size() && !returned; ++index) {
    if (!budget.step(folder, vars)) {
      returned = true;
      return;
    }
    const auto& command = commands[index];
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
      top.state = top.taken ? Truth::no : top.undecided ? Truth::undecided : Truth::yes;
    } else if (name == "endif") {
      if (!blocks.empty()) blocks.pop_back();
    } else if (!skipped) {
      dispatch(command, unsure);
    }
  }
}

void Run::dispatch(const Command& command, bool unsure) {
  const auto& name = command.name;
  const auto& raw = command.args;
  if (name == "set" || name == "list" || name == "string" || name == "get_filename_component") {
    vars.assign(command, unsure);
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
    if (auto listed = globbed(command, vars, *project, folder, budget)) vars.assign(std::move(*listed), unsure);
    return;
  }
  if (name == "return") {
    if (!unsure) returned = true;
    return;
  }
  if (name == "target_include_directories" || name == "target_link_libraries") {
    const auto values = vars.flat(command).first;
    if (values.empty() || !is_own(values[0])) return;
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
    if (std::ranges::any_of(raw.begin() + 1, raw.end(), [](const auto& arg) { return arg == "ALIAS" || arg == "IMPORTED"; }))
      return;
    // A name whose variable stays unknown holds every value it may have: as
    // CMake splits it into arguments, the first is the name.
    auto names = vars.list(raw[0]);
    if (names.empty()) return;
    auto target = std::move(names.front());
    if (!valid_name(target)) return;
    if (!words::contains(raw[0], "${")) {
      outcome.targets.emplace_back(std::move(target), *kind);
    } else if (!outcome.main) {
      outcome.main.emplace(std::move(target), *kind);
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
  blocks = std::move(open);
  skipping = skip;
}

void Run::nested(const Command& command, const Function& function) {
  const auto& raw = command.args;
  const auto values = vars.flat(command).first;
  const bool passes_argn = std::ranges::any_of(raw, [](const auto& arg) { return words::contains(arg, "${ARGN}"); });
  const bool named_by_reference = !raw.empty() && words::contains(raw[0], "${");
  const bool first_is_own = !values.empty() && is_own(values[0]);
  if (!first_is_own && !passes_argn && !named_by_reference) return;
  auto inner = evaluate(functions, function, vars.call_args(command), depth + 1, vars, budget, folder, project);
  for (auto& [variable, value] : inner.exports) vars.insert(variable, std::move(value));
  std::ranges::move(inner.aliases, std::back_inserter(outcome.aliases));
  if (passes_argn) outcome.keywords.insert(inner.keywords.begin(), inner.keywords.end());
  if (named_by_reference && !outcome.main) outcome.main = inner.main;
  if (!values.empty() && is_own(values[0])) {
    outcome.touched = outcome.touched || inner.touched;
    outcome.links.insert(outcome.links.end(), inner.links.begin(), inner.links.end());
    outcome.includes.insert(outcome.includes.end(), inner.includes.begin(), inner.includes.end());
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

// A regular expression that is a plain text with at most a leading "^" and a trailing "$".
std::optional<bool> plain_match(std::string_view text, std::string_view expression) {
  const bool start = expression.starts_with('^');
  if (start) expression.remove_prefix(1);
  const bool end = expression.ends_with('$') && !expression.ends_with("\\$");
  if (end) expression.remove_suffix(1);
  if (expression.find_first_of("\\.[]()*+?{}|^$") != std::string_view::npos) return std::nullopt;
  if (start && end) return text == expression;
  if (start) return text.starts_with(expression);
  if (end) return text.ends_with(expression);
  return words::contains(text, expression);
}

// What if() compares: an unquoted word that names a known variable stands
// for its value; one that may name an unknown variable cannot be told.
struct Operands {
  const Command& command;
  const Vars& vars;

  std::optional<std::string> value(std::size_t at) const {
    auto text = vars.expand(command.args[at]);
    if (words::contains(text, "${")) return std::nullopt;
    if (at < command.quoted.size() && command.quoted[at]) return text;
    if (auto known = vars.known(text)) return known;
    if (vars.table.contains(text) || vars.uncertain.contains(text)) return std::nullopt;
    if (constant(text) || !words::keyword_like(text) || text.size() < 2) return text;
    return std::nullopt;
  }

  // One argument alone: the truth of the variable it names, when that is known.
  Truth alone(std::size_t at) const {
    if (auto known = vars.known(command.args[at])) return truthy(*known) ? Truth::yes : Truth::no;
    return Truth::undecided;
  }
};

}  // namespace

Truth decide(const Command& command, const Vars& vars) {
  const auto& args = command.args;
  if (args.empty()) return Truth::no;
  // Parentheses group, which this reading leaves undecided.
  if (std::ranges::any_of(args, [](const std::string& arg) { return arg == "(" || arg == ")"; })) return Truth::undecided;
  const Operands operands{command, vars};
  // One comparison or test from `at`, returning where it ends.
  auto term = [&](std::size_t at, std::size_t end) -> std::pair<Truth, std::size_t> {
    bool flip = false;
    while (at < end && args[at] == "NOT") {
      flip = !flip;
      ++at;
    }
    if (at >= end) return {Truth::undecided, end};
    auto result = [&](Truth truth, std::size_t next) { return std::pair{flip ? negated(truth) : truth, next}; };
    if (args[at] == "DEFINED" && at + 1 < end) {
      const auto name = vars.expand(args[at + 1]);
      if (vars.known(name)) return result(Truth::yes, at + 2);
      return result(Truth::undecided, at + 2);
    }
    if (args[at] == "TARGET" || args[at] == "EXISTS" || args[at] == "COMMAND" || args[at] == "POLICY" ||
        args[at] == "IS_DIRECTORY")
      return result(Truth::undecided, std::min(at + 2, end));
    if (at + 2 < end) {
      const auto& op = args[at + 1];
      if (op == "STREQUAL" || op == "MATCHES" || op == "EQUAL" || op == "VERSION_EQUAL" || op == "STRLESS" ||
          op == "STRGREATER" || op == "LESS" || op == "GREATER" || op == "IN_LIST" || op == "VERSION_LESS" ||
          op == "VERSION_GREATER" || op == "VERSION_GREATER_EQUAL" || op == "VERSION_LESS_EQUAL" ||
          op == "LESS_EQUAL" || op == "GREATER_EQUAL" || op == "STREQUAL") {
        const auto left = operands.value(at);
        const auto right = at + 2 < command.quoted.size() && command.quoted[at + 2]
                               ? std::optional(vars.expand(args[at + 2]))
                               : operands.value(at + 2);
        Truth truth = Truth::undecided;
        if (left && right && op == "STREQUAL") truth = *left == *right ? Truth::yes : Truth::no;
        if (left && right && op == "MATCHES")
          if (auto matched = plain_match(*left, vars.expand(args[at + 2]))) truth = *matched ? Truth::yes : Truth::no;
        return result(truth, at + 3);
      }
    }
    return result(operands.alone(at), at + 1);
  };
  // NOT binds first, then AND, then OR, as CMake reads them.
  Truth any = Truth::no;
  std::size_t at = 0;
  while (at < args.size()) {
    auto end = at;
    while (end < args.size() && args[end] != "OR") ++end;
    Truth all = Truth::yes;
    for (std::size_t part = at; part < end;) {
      auto [truth, next] = term(part, end);
      if (truth == Truth::no) all = Truth::no;
      if (truth == Truth::undecided && all == Truth::yes) all = Truth::undecided;
      part = next;
      if (part < end && args[part] == "AND") ++part;
      else if (part < end) {
        all = Truth::undecided;  // words this reading does not put together
        break;
      }
    }
    if (all == Truth::yes) return Truth::yes;
    if (all == Truth::undecided) any = Truth::undecided;
    at = end + 1;
  }
  return any;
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
  budget.settle(folder, run.vars);
  return std::move(run.outcome);
}

}  // namespace qv_arch::readers::cmake
