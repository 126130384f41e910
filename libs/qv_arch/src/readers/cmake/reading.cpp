/*
 * Walks the parsed commands of a CMake list file in order and records the targets, links, calls,
 * aliases, sources and include folders they declare. run() drives it: it follows if() blocks,
 * repeats foreach() bodies for their items, updates the Scope's variables and hands other commands
 * to include(), find_package() or declare(). declare() writes a record itself, or passes a
 * project's own macro or function to macro_call() or user_call(); macros and included files come
 * back into run() with the same Scope. The Budget is charged before each command, so nested or
 * repeated bodies stop once a file's share is spent.
 */
#include "qv_arch/readers/cmake/reading.hpp"
#include "words.hpp"

#include <algorithm>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/skipped.hpp"

namespace qv_arch::readers::cmake {

namespace {

bool any_is(std::span<const std::string> texts, std::string_view word) {
  return std::ranges::find(texts, word) != texts.end();
}

// Command names reach this point already lower-cased by commands(), so plain comparison is enough.
bool is_assignment(std::string_view name) {
  return name == "set" || name == "list" || name == "string" || name == "get_filename_component";
}

// Whether an if() or elseif() tests a test switch such as BUILD_TESTING.
bool tests_switch(std::span<const std::string> args) {
  // A NOT anywhere among the arguments gives false, so if(NOT BUILD_TESTING) counts as an ordinary
  // branch.
  return !any_is(args, "NOT") && std::ranges::any_of(args, [](const auto& arg) { return words::contains(arg, "TEST"); });
}

// The line of a linked name among the call's values, as close to its own
// argument as can be told.
std::uint32_t link_line(const std::vector<std::string>& values, const std::vector<std::uint32_t>& lines,
                        std::string_view name, std::uint32_t fallback) {
  // Three attempts follow, from the surest to the weakest: the first value, a value that no
  // condition word precedes, then any equal value.
  if (values.empty()) return fallback;
  if (values[0] == name) return lines[0];
  // A name after TARGET, NOT and the like is part of a condition, not the link itself. For the
  // values "x TARGET Foo Foo" the third is passed over because TARGET stands before it, and the
  // line of the fourth is returned.
  for (std::size_t index = 1; index < values.size(); ++index) {
    const auto& before = values[index - 1];
    if (values[index] == name && before != "OR" && before != "NOT" && before != "AND" && before != "TARGET" &&
        before != "DEFINED")
      return lines[index];
  }
  for (std::size_t index = 0; index < values.size(); ++index)
    if (values[index] == name) return lines[index];
  // The name is not among the values, for example because the function's body names it, so the
  // caller's line stands in.
  return fallback;
}

}  // namespace

// A file gets its normal share or what remains of the whole, whichever is less, but at least
// least_per_file, even when the whole is used up.
void Budget::next_file() { left = std::max(std::min(per_file, whole), least_per_file); }

bool Budget::spend(std::string_view folder, std::uint64_t units) {
  // Unsigned, so the subtraction is capped at what is left and stops at zero instead of wrapping.
  // The whole is charged even when the file's share then refuses the units.
  whole -= std::min(whole, units);
  if (left >= units) {
    left -= units;
    return true;
  }
  // Emptying the share makes a refusal final: a later charge of one unit or more fails too, until
  // next_file() refills it. That is what lets nested run() calls unwind one after another.
  left = 0;
  if (!cut.contains(folder)) cut.emplace(folder);
  return false;
}

// The folder goes into the set once, however many of its values were left out for length.
void Budget::settle(std::string_view folder, const Vars& vars) {
  if (vars.take_capped() && !capped.contains(folder)) capped.emplace(folder);
}

// Called before the next command runs, so the expansion and pattern work it charges for is that of
// the commands before it. The division drops fractions: a command with fewer arguments than
// words_per_unit costs one unit plus that earlier work.
bool Budget::step(std::string_view folder, const Vars& vars, const Command& next) {
  settle(folder, vars);
  return spend(folder, 1 + next.args.size() / words_per_unit + byte_units(vars.take_expanded()) + vars.take_worked());
}

// Takes text that has been through expand(), which leaves a reference to an unset variable as it
// stands; that is why these two names can still be seen here. The result is a view into the
// argument and must not outlive it.
std::string_view current_folder(std::string_view text) {
  if (text == "${CMAKE_CURRENT_SOURCE_DIR}" || text == "${CMAKE_CURRENT_LIST_DIR}") return ".";
  // 28 and 26 are the lengths of the two prefixes with their closing slash, so
  // "${CMAKE_CURRENT_SOURCE_DIR}/lib" becomes "lib". They must change together with the literals.
  if (text.starts_with("${CMAKE_CURRENT_SOURCE_DIR}/")) text.remove_prefix(28);
  if (text.starts_with("${CMAKE_CURRENT_LIST_DIR}/")) text.remove_prefix(26);
  return text;
}

// Turns a path from the project's root into one relative to the folder, by climbing one level for
// each part of the folder: "a/b" and "cmake/x.cmake" give "../../cmake/x.cmake". An empty folder
// leaves the path as it is.
std::string from_folder(std::string_view folder, std::string_view path) {
  std::string seen;
  for (std::size_t start = 0; start <= folder.size();) {
    auto end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    // Empty parts, as from a doubled or trailing slash, add no step up.
    if (end > start) seen += "../";
    start = end + 1;
  }
  seen += path;
  return seen;
}

// Gives the items a foreach() goes through, after its loop variable. An empty result means the
// body is not walked at all.
std::vector<std::string> loop_items(std::span<const std::string> arguments, const Vars& vars) {
  std::vector<std::string> items;
  bool lists = false;
  for (const auto& argument : arguments) {
    // Neither form is worked out here, so such a loop yields no items.
    if (argument == "RANGE" || argument == "ZIP_LISTS") return {};
    if (argument == "IN" || argument == "ITEMS") {
      lists = false;
    } else if (argument == "LISTS") {
      lists = true;
    } else {
      // After LISTS an argument is a variable's name and is wrapped to be expanded; elsewhere it
      // is a value. "IN LISTS SRCS ITEMS main.cpp" thus gives the items of ${SRCS} and then
      // main.cpp.
      for (auto& item : vars.list(lists ? "${" + argument + "}" : argument)) items.push_back(std::move(item));
    }
  }
  // An item that still names an unset variable is dropped.
  std::erase_if(items, [](const std::string& item) {
    // The two folder references are taken out of a copy before the check, since later path
    // handling understands them. "${CMAKE_CURRENT_SOURCE_DIR}/a.cpp" stays an item, while
    // "${FOO}/a.cpp" is dropped when FOO is unset.
    std::string rest = item;
    for (std::string_view known : {"${CMAKE_CURRENT_SOURCE_DIR}", "${CMAKE_CURRENT_LIST_DIR}"}) {
      // The search resumes at the same place, because erasing moves the following text there.
      for (auto at = rest.find(known); at != std::string::npos; at = rest.find(known, at)) rest.erase(at, known.size());
    }
    return item.empty() || words::contains(rest, "${");
  });
  return items;
}

void Reading::file(std::string_view path, Scope& scope) {
  // A file whose text cannot be had is read as an empty one and records nothing.
  const auto text = project.text(path);
  const auto list = commands(text ? *text : std::string_view());
  run(list, scope);
}

// Walks one list: a whole file, a loop's body or a macro's body. The branch stack belongs to this
// list alone, while scope.tests is carried into nested lists, so a loop inside a test branch still
// knows where it stands.
void Reading::run(std::span<const Command> list, Scope& scope) {
  // The if() blocks of this list: decided where a macro's body opens them or
  // where a loop's items alone decide them (which no configuration changes),
  // walked both ways everywhere else.
  struct Branch {
    // taken: an arm of this block was surely chosen. undecided: an arm may or may not have been.
    // state: the verdict on the arm being walked now.
    bool taken = false;
    bool undecided = false;
    Truth state = Truth::undecided;
  };
  std::vector<Branch> branches;
  auto decided = [&](const Command& command) {
    if (scope.macros > 0) return decide(command, scope.vars, &project, scope.folder);
    if (scope.loops.empty()) return Truth::undecided;
    return decide(command, scope.vars, &project, scope.folder, &scope.loops);
  };
  for (std::size_t index = 0; index < list.size(); ++index) {
    const auto& command = list[index];
    // Once the share is spent the rest of the list is left unread; the outer run() calls meet the
    // same refusal at their own next step.
    if (!budget.step(scope.folder, scope.vars, command)) return;
    const auto& name = command.name;
    const auto& args = command.args;
    // Commands are passed over for a firm no. An undecided arm is walked like a chosen one.
    auto no = [](const Branch& branch) { return branch.state == Truth::no; };
    if (name == "if") {
      // An if() inside a refused arm is not evaluated but still pushed, so that its endif() pops
      // the right entry. These block commands then go on to the second chain below, which keeps
      // scope.tests in step.
      const auto state = std::ranges::any_of(branches, no) ? Truth::no : decided(command);
      branches.push_back({state == Truth::yes, state == Truth::undecided, state});
    } else if ((name == "elseif" || name == "else") && !branches.empty()) {
      auto& top = branches.back();
      // The block's own entry is left out of this test: its state belongs to the arm just ended
      // and must not decide the next one. A refused outer block refuses the new arm whatever its
      // condition says.
      if (std::any_of(branches.begin(), branches.end() - 1, no)) {
        top.state = Truth::no;
      } else if (name == "else") {
        // else() is refused after a sure arm, undecided after a doubtful one, and chosen when each
        // earlier arm was refused. After if(no) and elseif(undecided) it is therefore undecided
        // and gets walked.
        top.state = top.taken ? Truth::no : top.undecided ? Truth::undecided : Truth::yes;
      } else {
        // Once an arm is sure, later conditions are not evaluated.
        const auto state = top.taken ? Truth::no : decided(command);
        top.taken = top.taken || state == Truth::yes;
        top.undecided = top.undecided || state == Truth::undecided;
        top.state = state;
      }
    } else if (name == "endif" && !branches.empty()) {
      branches.pop_back();
    } else if (std::ranges::any_of(branches, no)) {
      // A branch a macro's values decide against.
      if (name == "foreach") index = block_end(list, index, {"foreach"}, {"endforeach"});
      // The definition is jumped over whole, so that if() and endif() inside its body do not
      // disturb the stack of this list.
      if (name == "function" || name == "macro")
        index = block_end(list, index, {"function", "macro"}, {"endfunction", "endmacro"});
      continue;
    }
    if (name == "foreach") {
      // For a loop that is never closed this is the list's size, so the rest of the list is its
      // body.
      const auto end = block_end(list, index, {"foreach"}, {"endforeach"});
      if (!args.empty()) {
        const auto& variable = args[0];
        // The body lies strictly between the two commands: with foreach at 3 and endforeach at 6
        // it is subspan(4, 2), commands 4 and 5. The min() keeps the unsigned difference from
        // wrapping.
        const auto body = list.subspan(index + 1, end - std::min(end, index + 1));
        scope.loops.push_back(variable);
        bool spent = false;
        // The items are worked out once before the first pass, so a body that changes the list
        // does not change the loop.
        for (auto& item : loop_items(std::span(args).subspan(1), scope.vars)) {
          // Each item is charged for by itself, so a long loop with an empty body also uses up the
          // budget.
          if ((spent = !budget.spend(scope.folder))) break;
          // The former value, or its absence, is kept and put back after the pass, so the loop
          // variable does not leak into the commands that follow.
          auto previous = scope.vars.insert(variable, std::move(item));
          run(body, scope);
          scope.vars.restore(variable, std::move(previous));
        }
        scope.loops.pop_back();
        if (spent) return;
      }
      index = end;
    } else if (name == "function" || name == "macro") {
      // A body does nothing where it is defined; it takes effect when a call reaches declare().
      index = block_end(list, index, {"function", "macro"}, {"endfunction", "endmacro"});
    } else if (name == "if") {
      // One entry for each open if(), telling whether the current arm is a test branch.
      // Assignments and options are ignored while any entry is true, so an if() nested in a test
      // branch is covered too.
      scope.tests.push_back(tests_switch(args));
    } else if (name == "elseif") {
      if (!scope.tests.empty()) scope.tests.back() = tests_switch(args);
    } else if (name == "else") {
      if (!scope.tests.empty()) scope.tests.back() = false;
    } else if (name == "endif") {
      if (!scope.tests.empty()) scope.tests.pop_back();
    } else if (name == "option" && !args.empty()) {
      // An option has its default until the build is configured otherwise;
      // a variable already set keeps its value, as in CMake.
      if (std::ranges::find(scope.tests, true) != scope.tests.end()) continue;
      // option(X "doc" ON) gives ON, from the third argument; option(X "doc") gives OFF.
      auto variable = scope.vars.expand(args[0]);
      if (!scope.vars.table.contains(variable))
        scope.vars.insert(variable, args.size() >= 3 ? scope.vars.expand(args[2]) : std::string("OFF"));
    } else if (is_assignment(name) || name == "file" || name == "cmake_parse_arguments") {
      // A test branch's assignments are for a build this reading never makes.
      if (std::ranges::find(scope.tests, true) != scope.tests.end()) continue;
      if (name == "cmake_parse_arguments") {
        // Met here in a macro's body, whose ${ARGN} is the call's values.
        std::vector<std::string> values;
        // The first four arguments are the prefix and the three keyword lists; the values to parse
        // come after them.
        for (std::size_t at = 4; at < args.size(); ++at)
          for (auto& item : scope.vars.list(args[at])) values.push_back(std::move(item));
        if (auto parsed = parse_arguments(command, scope.vars, values))
          for (auto& [variable, value] : parsed->values) scope.vars.insert(variable, std::move(value));
        continue;
      }
      auto assignment = name == "file" ? globbed(command, scope.vars, project, scope.folder, budget)
                                       : scope.vars.assigned(command);
      // Inside an if() block, an assignment of nothing, or of nothing but
      // references to unset variables, leaves the value the other branch may keep.
      auto unset = [](const std::string& value) { return words::contains(value, "${"); };
      // all_of() also holds for no values, which covers a bare set(X). With EXTRA unset, set(LIBS
      // ${EXTRA}) expands to the text "${EXTRA}" and leaves LIBS alone when inside an if().
      if (!assignment || (!scope.tests.empty() && std::ranges::all_of(assignment->values, unset))) continue;
      // False makes this a plain assignment and not a merge with the old value: when both arms of
      // an undecided if() set a variable, the later one stands.
      scope.vars.assign(std::move(*assignment), false);
    } else {
      std::optional<std::string> first;
      if (!args.empty()) first = scope.vars.expand(args[0]);
      if (name == "project") {
        if (first) scope.vars.insert("PROJECT_NAME", *first);
      } else if (name == "include") {
        // Resolving and looking up the path costs as much as a few commands.
        if (!budget.spend(scope.folder, 4)) return;
        include(first, scope);
      } else if (name == "add_subdirectory") {
        if (!first) continue;
        auto folder = path::join(scope.folder, current_folder(*first));
        // The first folder to add a subfolder stays its parent. A folder that adds itself is
        // ignored, which would otherwise make it its own parent.
        if (folder && *folder != scope.folder) parents.try_emplace(*folder, scope.folder);
      } else if (name == "find_package") {
        find_package(command, scope);
      } else if (name == "add_test") {
        // Two forms are read: in add_test(NAME t COMMAND prog) the program follows COMMAND, in
        // add_test(t prog) it is the second value. A COMMAND with nothing after it records
        // nothing.
        const auto values = scope.vars.flat(command).first;
        auto program = std::ranges::find(values, "COMMAND");
        if (program != values.end()) {
          if (++program != values.end()) test_programs.insert(*program);
        } else if (!values.empty() && values[0] != "NAME" && values.size() > 1) {
          test_programs.insert(values[1]);
        }
      } else {
        declare(command, scope);
      }
    }
  }
}

// Runs an included file in the including file's scope: its variables stay set afterwards, while
// the current file, the depth and the list folder are put back.
void Reading::include(const std::optional<std::string>& text, Scope& scope) {
  if (!text) return;
  const auto path = path::join(scope.folder, current_folder(*text));
  // Module names without the extension, as in include(CTest), are not followed here.
  if (!path || !path->ends_with(".cmake") || skipped(*path)) return;
  // A file that includes itself is stopped by name, a longer circle by the depth.
  if (scope.depth > 3 || *path == scope.file || !project.has(*path)) return;
  auto cut = included.find(*path);
  if (cut == included.end()) {
    const auto body = project.text(*path);
    // Reading and parsing are paid for by size the first time; later includes reuse the parsed
    // list. A failure is not stored, so another include tries again.
    if (!body || !budget.spend(scope.folder, 1 + byte_units(body->size()))) return;
    cut = included.emplace(*path, commands(*body)).first;
  }
  // This views the entry kept in the map, and nested includes may add entries while run() walks
  // it. The entry itself must not be erased or assigned to in the meantime.
  const std::span<const Command> list = cut->second;
  if (list.empty()) return;
  auto saved_file = std::exchange(scope.file, *path);
  const auto folder = path::parent(*path);
  // The outer optional tells whether the variable was replaced, the inner one whether it had a
  // value before.
  std::optional<std::optional<std::string>> list_dir;
  // Written relative to the scope's folder, because paths are joined to that folder later: from
  // "src/app", a file in "cmake" gets "../../cmake".
  if (folder != scope.folder) list_dir = scope.vars.insert("CMAKE_CURRENT_LIST_DIR", from_folder(scope.folder, folder));
  ++scope.depth;
  run(list, scope);
  --scope.depth;
  if (list_dir) scope.vars.restore("CMAKE_CURRENT_LIST_DIR", std::move(*list_dir));
  scope.file = std::move(saved_file);
}

void Reading::find_package(const Command& command, Scope& scope) {
  const auto values = scope.vars.flat(command).first;
  // CONFIG and NO_MODULE ask for a package's own configuration file, so no Find module is looked
  // for.
  if (values.empty() || any_is(values, "NO_MODULE") || any_is(values, "CONFIG")) return;
  const auto file_name = "Find" + values[0] + ".cmake";
  auto in = [&](std::string_view folder) { return folder.empty() ? file_name : std::string(folder) + "/" + file_name; };
  std::vector<std::string> candidates;
  // Folders from CMAKE_MODULE_PATH go first, so they win over the recorded module folders.
  for (const auto& item : scope.vars.list("${CMAKE_MODULE_PATH}"))
    if (auto folder = path::join(scope.folder, current_folder(item))) candidates.push_back(in(*folder));
  std::vector<const std::pair<std::string, std::string>*> searched;
  for (const auto& pair : module_dirs) {
    const auto& [folder, directory] = pair;
    // A recorded folder serves itself and what lies below it. The added slash keeps "src/app" from
    // matching "src/application".
    if (folder.empty() || folder == scope.folder || scope.folder.starts_with(folder + "/")) searched.push_back(&pair);
  }
  // The nearest enclosing folder comes first, by the longest path: "a/b", then "a", then the root.
  // The sort is stable, so entries of one folder keep their recorded order.
  std::ranges::stable_sort(searched, std::greater<>(), [](auto* pair) { return pair->first.size(); });
  for (const auto* pair : searched) candidates.push_back(in(pair->second));
  for (const auto& candidate : candidates) {
    if (project.has(candidate) && project.text(candidate)) {
      // include() joins its text to the scope's folder, so the candidate, a path from the root, is
      // first turned into one relative to that folder. The search ends with the first candidate
      // that can be read.
      include(from_folder(scope.folder, candidate), scope);
      return;
    }
  }
}

void Reading::make(const std::string& name, graph::Kind kind, const Scope& scope) {
  // Names that still hold a reference or look like a file or flag are dropped silently. Repeated
  // names are not filtered here.
  if (valid_name(name)) targets.push_back({name, scope.folder, scope.file, kind});
}

void Reading::link(const std::string& target, const std::string& name, std::uint32_t line, const Scope& scope) {
  // The link starts out as not public; declare() changes that on the last entry when a keyword
  // says so.
  links.push_back({target, name, scope.folder, scope.file, line, false});
}

void Reading::call(const std::string& target, std::span<const std::string> values,
                   std::span<const std::uint32_t> lines, std::set<std::string> keywords, const Scope& scope) {
  Call record{target, scope.folder, scope.file, {}, {}, std::move(keywords)};
  // The first value and its line are both left out, so args and lines stay parallel. Empty lines
  // are accepted, as user_call() passes them for targets declared in a function's body.
  if (!values.empty()) record.args.assign(values.begin() + 1, values.end());
  if (!lines.empty()) record.lines.assign(lines.begin() + 1, lines.end());
  calls.push_back(std::move(record));
}

void Reading::declare(const Command& command, Scope& scope) {
  const auto [values, lines] = scope.vars.flat(command);
  const auto& name = command.name;
  // subspan(1) needs at least one element, hence the separate empty case.
  const std::span<const std::string> rest = values.empty() ? std::span<const std::string>() : std::span(values).subspan(1);
  if (name == "add_library" && values.size() >= 3 && values[1] == "ALIAS") {
    // For add_library(qv::core ALIAS core) this maps qv::core to core. The first meaning recorded
    // for an alias is kept.
    if (valid_name(values[0]) && valid_name(values[2])) aliases.try_emplace(values[0], values[2]);
    return;
  }
  if (name == "target_link_libraries" && !values.empty()) {
    // A visibility keyword holds until the next one: in "app PUBLIC a PRIVATE b" the link to a is
    // public and the one to b is not. Links before any keyword are not public.
    bool visible = false;
    for (std::size_t index = 1; index < values.size(); ++index) {
      const auto& value = values[index];
      if (value == "PUBLIC" || value == "INTERFACE" || value == "LINK_PUBLIC") visible = true;
      if (value == "PRIVATE" || value == "LINK_PRIVATE") visible = false;
      for (auto linked_name : linked(value)) {
        link(values[0], std::string(linked_name), lines[index], scope);
        // link() has just appended this entry, so back() is the right one.
        links.back().public_ = visible;
      }
    }
    return;
  }
  if (name == "target_include_directories" && !values.empty()) {
    includes.push_back({values[0], scope.folder, {rest.begin(), rest.end()}});
    return;
  }
  if (name == "target_sources" && !values.empty()) {
    sources.push_back({values[0], scope.folder, {rest.begin(), rest.end()}});
    return;
  }
  if (name == "target_compile_definitions" && values.size() >= 2) {
    if (any_is(rest, "INTERFACE") || any_is(rest, "PUBLIC")) definitions.emplace_back(values[0], scope.folder);
    return;
  }
  if (auto kind = made_kind(name); kind && !values.empty()) {
    // Neither form builds anything from this project's files, so no target is recorded.
    if (any_is(rest, "ALIAS") || any_is(rest, "IMPORTED")) return;
    // Exactly a name and INTERFACE, with no sources listed.
    if (name == "add_library" && values.size() == 2 && values[1] == "INTERFACE")
      interfaces.emplace_back(values[0], scope.folder);
    make(values[0], *kind, scope);
    call(values[0], values, lines, {}, scope);
    return;
  }
  // Reached when no case above has returned. The lookup uses the lower-cased name, so the keys
  // must be lower case as well.
  if (auto function = functions.find(name); function != functions.end()) {
    if (function->second.macro) {
      macro_call(command, function->second, scope);
    } else {
      user_call(command, function->second, values, lines, scope);
    }
  }
}

// A macro's body runs in the calling file's scope, as the file's own commands.
void Reading::macro_call(const Command& command, const Function& macro, Scope& scope) {
  // Ends macros that call themselves or each other.
  if (scope.macros >= macro_depth_limit) return;
  const auto body = substituted(macro, scope.vars.call_args(command), budget, scope.folder);
  // A body cut short by the budget may leave an if() open in scope.tests; the copy puts the
  // caller's blocks back.
  auto open = scope.tests;
  ++scope.macros;
  run(body, scope);
  --scope.macros;
  scope.tests = std::move(open);
}

void Reading::user_call(const Command& command, const Function& function, const std::vector<std::string>& values,
                        const std::vector<std::uint32_t>& lines, Scope& scope) {
  // Unlike a macro, the function is evaluated apart from run(), and its effects come back as one
  // outcome that is recorded below on behalf of the calling file.
  auto outcome =
      evaluate(functions, function, scope.vars.call_args(command), 0, scope.vars, budget, scope.folder, &project);
  // Values a test branch's call passes back are for a build this reading never makes.
  if (std::ranges::find(scope.tests, true) == scope.tests.end())
    for (auto& [name, value] : outcome.exports) scope.vars.insert(name, std::move(value));
  for (auto& [alias, name] : outcome.aliases)
    if (valid_name(alias) && valid_name(name)) aliases.try_emplace(std::move(alias), std::move(name));
  for (const auto& [name, kind] : outcome.targets) make(name, kind, scope);
  // The body's other targets, each with the files its own command lists and its links.
  for (const auto& declared : outcome.more) {
    // A calling command with "test" in its name, such as add_unit_test, makes these targets tests
    // whatever kind the body gave them.
    make(declared.name, words::contains(command.name, "test") ? graph::Kind::test : declared.kind, scope);
    call(declared.name, declared.values, {}, {}, scope);
  }
  for (const auto& [from, name] : outcome.more_links)
    link(from, name, link_line(values, lines, name, command.line), scope);
  // Picks the target that the remaining links, includes and keywords belong to: the one the body
  // made as its main target, or else the call's first value if the body touched it. With neither,
  // nothing more is recorded.
  std::string target;
  if (outcome.main) {
    target = outcome.main->first;
    make(target, words::contains(command.name, "test") ? graph::Kind::test : outcome.main->second, scope);
  } else if (!outcome.touched || values.empty()) {
    return;
  } else {
    target = values[0];
  }
  for (const auto& name : outcome.links) link(target, name, link_line(values, lines, name, command.line), scope);
  if (!outcome.includes.empty()) includes.push_back({target, scope.folder, std::move(outcome.includes)});
  call(target, values, lines, std::move(outcome.keywords), scope);
}

// Tells a plausible target name from a flag, a path, an unexpanded reference or a file name.
// Colons pass, so names such as qv::core are accepted.
bool valid_name(std::string_view text) {
  if (text.empty() || text.starts_with('-')) return false;
  if (text.find_first_of("@/\\ <>\"*$%;") != std::string_view::npos) return false;
  const auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return true;
  // The part after the last dot decides, in any case of letters: "main.CPP" is refused as a file,
  // while "Qt6.Core" passes because "core" is not in the list.
  const auto extension = words::lower(text.substr(dot + 1));
  constexpr std::string_view files[] = {"c",   "h",   "cc",  "hh",  "ui",  "py",  "md",  "in",
                                        "cpp", "cxx", "hpp", "hxx", "pri", "pro", "prf", "txt",
                                        "qrc", "exe", "qml", "json", "cmake", "qdocconf"};
  return std::ranges::find(files, extension) == std::end(files);
}

// Besides the visibility words this holds for generator expressions and for flags, which are no
// names either.
bool is_keyword(std::string_view text) {
  return text == "PUBLIC" || text == "PRIVATE" || text == "INTERFACE" || text == "LINK_PUBLIC" ||
         text == "LINK_PRIVATE" || text == "LINK_INTERFACE_LIBRARIES" || text.starts_with("$<") ||
         text.starts_with('-');
}

// Gives the kind of target a command creates, or none when it creates none; plugins count as
// libraries. The name must be lower case.
std::optional<graph::Kind> made_kind(std::string_view command) {
  using graph::Kind;
  if (command == "add_executable" || command == "qt_add_executable" || command == "qt6_add_executable")
    return Kind::app;
  if (command == "add_library" || command == "qt_add_library" || command == "qt6_add_library" ||
      command == "qt_add_plugin" || command == "qt6_add_plugin")
    return Kind::library;
  return std::nullopt;
}

}  // namespace qv_arch::readers::cmake
