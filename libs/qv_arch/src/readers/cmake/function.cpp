#include <algorithm>
#include <iterator>

#include "qv_arch/readers/cmake/reading.hpp"
#include "words.hpp"

namespace qv_arch::readers::cmake {

namespace {

enum class Truth { no, yes, undecided };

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
  std::string_view folder;  // the calling file's, for the budget

  void steps(std::span<const Command> commands);
  Truth condition(std::span<const std::string> arguments) const;

 private:
  bool is_own(std::string_view value) const {
    return (!args.empty() && value == args[0]) || (outcome.main && value == outcome.main->first);
  }
  void dispatch(const Command& command, bool unsure);
  void parse_arguments(const Command& command);
  void nested(const Command& command, const Function& function);
};

Truth Run::condition(std::span<const std::string> arguments) const {
  auto of = [&](const std::string& name) -> std::optional<bool> {
    if (auto value = vars.known(name)) return truthy(*value);
    return std::nullopt;
  };
  std::optional<bool> answer;
  if (arguments.size() == 1) answer = of(arguments[0]);
  if (arguments.size() == 2 && arguments[0] == "NOT") {
    answer = of(arguments[1]);
    if (answer) answer = !*answer;
  }
  if (!answer) return Truth::undecided;
  return *answer ? Truth::yes : Truth::no;
}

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
      const auto state = condition(command.args);
      blocks.push_back({state == Truth::yes, state == Truth::undecided, state});
    } else if (name == "elseif") {
      if (blocks.empty()) continue;
      auto& top = blocks.back();
      if (top.taken) {
        top.state = Truth::no;
      } else {
        const auto state = condition(command.args);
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
  if (auto function = functions.find(name); function != functions.end() && depth < depth_limit)
    nested(command, function->second);
}

void Run::nested(const Command& command, const Function& function) {
  const auto& raw = command.args;
  const auto values = vars.flat(command).first;
  const bool passes_argn = std::ranges::any_of(raw, [](const auto& arg) { return words::contains(arg, "${ARGN}"); });
  const bool named_by_reference = !raw.empty() && words::contains(raw[0], "${");
  const bool first_is_own = !values.empty() && is_own(values[0]);
  if (!first_is_own && !passes_argn && !named_by_reference) return;
  auto inner = evaluate(functions, function, vars.call_args(command), depth + 1, vars, budget, folder);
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
  std::size_t first = 1;
  std::size_t prefix_at = 0;
  if (!raw.empty() && raw[0] == "PARSE_ARGV") {
    prefix_at = 2;
    first = 3;
  }
  if (raw.size() <= prefix_at) return;
  const auto& prefix = raw[prefix_at];
  std::vector<std::string> lists[3];
  for (std::size_t list = 0; list < 3 && first + list < raw.size(); ++list) lists[list] = vars.list(raw[first + list]);
  std::set<std::string_view> all;
  for (const auto& list : lists) all.insert(list.begin(), list.end());
  for (std::size_t list = 0; list < 3; ++list) {
    for (const auto& keyword : lists[list]) {
      const auto at = std::ranges::find(args, keyword);
      std::string value;
      if (list == 0) {
        value = at == args.end() ? "FALSE" : "TRUE";
      } else if (at != args.end() && !words::contains(keyword, "TEST")) {
        for (auto next = at + 1; next != args.end() && !all.contains(*next); ++next) {
          if (next != at + 1) value += ';';
          value += *next;
          if (list == 1) break;
        }
      }
      vars.insert(prefix + "_" + keyword, std::move(value));
      outcome.keywords.insert(keyword);
    }
  }
}

}  // namespace

bool truthy(std::string_view text) {
  std::string upper(text);
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  constexpr std::string_view falsy[] = {"", "0", "N", "NO", "OFF", "FALSE", "IGNORE", "NOTFOUND"};
  if (std::ranges::find(falsy, upper) != std::end(falsy)) return false;
  return !(upper.size() >= 9 && upper.ends_with("-NOTFOUND"));
}

Outcome evaluate(const Functions& functions, const Function& function, std::vector<std::string> args,
                 unsigned depth, const Vars& caller, Budget& budget, std::string_view folder) {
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
          .folder = folder};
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
