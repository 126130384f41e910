#pragma once
// One reading of a CMake project: its files walked in scopes, user functions
// evaluated, and what the commands declare gathered for the module graph.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/cmake/syntax.hpp"
#include "qv_arch/readers/cmake/vars.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::cmake {

struct Target {
  std::string name;    // passes `valid_name`
  std::string folder;  // of the CMakeLists.txt read, "" for the top
  std::string file;    // the file that declared it, an included .cmake file too
  graph::Kind kind = graph::Kind::library;
};

struct Link {
  std::string target;  // the linking target, as expanded
  std::string name;    // one linked name
  std::string folder;
  std::string file;
  std::uint32_t line = 1;
  bool public_ = false;
};

// The command that declared a target, with its values after the name.
struct Call {
  std::string target;
  std::string folder;
  std::string file;
  std::vector<std::string> args;
  std::vector<std::uint32_t> lines;
  std::set<std::string> keywords;  // a user function's own keywords
};

struct Function {
  std::vector<std::string> params;
  std::vector<Command> body;
  // A macro has no scope of its own: its body, with the references to its
  // parameters replaced by the call's values, runs where it is called.
  bool macro = false;
};
using Functions = TextMap<Function>;  // by lower-case name

// (target name, folder, values) of a target_sources or a list of include folders.
struct Listed {
  std::string target;
  std::string folder;
  std::vector<std::string> values;
};

// A target a call declares by a reference after its first, with the values
// of the command that declared it (its name first).
struct Declared {
  std::string name;
  graph::Kind kind = graph::Kind::library;
  std::vector<std::string> values;
};

// What one user function call declares.
struct Outcome {
  std::vector<std::pair<std::string, graph::Kind>> targets;  // named by no reference
  std::optional<std::pair<std::string, graph::Kind>> main;   // the first named by a reference
  std::vector<Declared> more;                                 // named by a reference after `main`
  std::vector<std::string> links;
  std::vector<std::pair<std::string, std::string>> more_links;  // (target, name) of the others the body declares
  std::vector<std::string> includes;
  std::vector<std::pair<std::string, std::string>> exports;  // set with PARENT_SCOPE
  std::vector<std::pair<std::string, std::string>> aliases;  // (alias, target), of nested calls too
  std::set<std::string> keywords;
  bool touched = false;
};

// How much the reading of one CMakeLists.txt, with all it includes and calls,
// may walk: commands, loop items, calls and the bytes they expand. Past it the
// rest of that file is left out and its folder is remembered; the next file
// starts afresh, so one hostile file never costs the others their modules.
// All the files together have a larger allowance, past which each file still
// gets a little.
struct Budget {
  static constexpr std::uint64_t per_file = 2'500'000;
  static constexpr std::uint64_t least_per_file = 20'000;
  std::uint64_t left = per_file;   // of the file being read
  std::uint64_t whole = 40'000'000;  // of every file's reading together
  std::set<std::string, std::less<>> cut;     // folders whose reading was cut short
  std::set<std::string, std::less<>> capped;  // folders where a value was left out for its size

  // Starts the reading of the next CMakeLists.txt.
  void next_file();
  // Whether `units` more may be spent; a call costs more the more variables it copies.
  bool spend(std::string_view folder, std::uint64_t units = 1);
  // Notes a value the variables left out for its size since the last note.
  void settle(std::string_view folder, const Vars& vars);
  // Whether the next command may run: it pays for its words, and for what the
  // last one's expansions substituted and its regular expressions took.
  bool step(std::string_view folder, const Vars& vars, const Command& next);
};

// The units the bytes an expansion or a file's text make cost.
inline std::uint64_t byte_units(std::uint64_t bytes) { return bytes / 256; }
// A command of many words costs more each time it runs, as a loop over it multiplies them.
inline constexpr std::uint64_t words_per_unit = 8;

struct Scope {
  std::string file;
  std::string folder;       // of the CMakeLists.txt; included files keep it
  std::vector<bool> tests;  // per open if(): whether its branch tests a test switch
  Vars vars;
  unsigned depth = 0;       // open includes
  unsigned macros = 0;      // open macro calls
  std::vector<std::string> loops;  // the variables of the open foreach loops
};

struct Reading {
  const project::Project& project;
  const Functions& functions;
  TextSet namespaces;
  std::vector<std::pair<std::string, std::string>> module_dirs;  // (folder, directory find_package searches)

  std::vector<Target> targets;
  std::vector<Link> links;
  std::vector<Call> calls;
  std::vector<Listed> sources;
  std::vector<Listed> includes;
  std::vector<std::pair<std::string, std::string>> interfaces;   // (name, folder)
  std::vector<std::pair<std::string, std::string>> definitions;  // (target, folder)
  TextMap<std::string> aliases;
  TextSet test_programs;
  TextMap<std::string> parents;  // folder to the folder that added it
  Budget budget;
  TextMap<std::vector<Command>> included;  // the commands of each included file, cut once
  Expressions expressions;                 // the regular expressions the files run
  std::vector<graph::PartRead> read_in_part;  // CMakeLists.txt files read only in part, in reading order

  void file(std::string_view path, Scope& scope);
  void run(std::span<const Command> commands, Scope& scope);
  void include(const std::optional<std::string>& path, Scope& scope);
  void declare(const Command& command, Scope& scope);
  void make(const std::string& name, graph::Kind kind, const Scope& scope);
  void link(const std::string& target, const std::string& name, std::uint32_t line, const Scope& scope);
  void call(const std::string& target, std::span<const std::string> values, std::span<const std::uint32_t> lines,
            std::set<std::string> keywords, const Scope& scope);

 private:
  void find_package(const Command& command, Scope& scope);
  void macro_call(const Command& command, const Function& macro, Scope& scope);
  void user_call(const Command& command, const Function& function, const std::vector<std::string>& values,
                 const std::vector<std::uint32_t>& lines, Scope& scope);
};

// The items a foreach runs over; none for RANGE and ZIP_LISTS loops.
std::vector<std::string> loop_items(std::span<const std::string> arguments, const Vars& vars);
// "${CMAKE_CURRENT_SOURCE_DIR}" and "${CMAKE_CURRENT_LIST_DIR}", alone or leading, as the current folder.
std::string_view current_folder(std::string_view text);
// The path seen from the folder: one "../" per part of it.
std::string from_folder(std::string_view folder, std::string_view path);

// A user function call, evaluated with three-valued if() at `depth` (0 from a file).
// `project` gives the files globs list; without it a glob lists nothing.
Outcome evaluate(const Functions& functions, const Function& function, std::vector<std::string> args,
                 unsigned depth, const Vars& caller, Budget& budget, std::string_view folder,
                 const project::Project* project = nullptr);
// Macro calls nest this deep at most, so a macro that calls itself ends.
inline constexpr unsigned macro_depth_limit = 16;
// A macro's body for one call: every ${parameter}, ${ARGN}, ${ARGV}, ${ARGC}
// and ${ARGVn} replaced by the call's value, as CMake substitutes them. What
// the substitution writes is paid for from the budget.
std::vector<Command> substituted(const Function& macro, std::span<const std::string> args, Budget& budget,
                                 std::string_view folder);
// The variable and the values of cmake_parse_arguments over `values`, and the keywords it declares.
struct Parsed {
  std::vector<std::pair<std::string, std::string>> values;  // (prefix_keyword, value)
  std::set<std::string> keywords;
};
std::optional<Parsed> parse_arguments(const Command& command, const Vars& vars, std::span<const std::string> values);
// file(GLOB) and file(GLOB_RECURSE) over the project's files, as the command
// in `folder` lists them; none for any other command.
std::optional<Assignment> globbed(const Command& command, const Vars& vars, const project::Project& project,
                                  std::string_view folder, Budget& budget);
// The CMake truth of a constant.
bool truthy(std::string_view text);
enum class Truth { no, yes, undecided };
// An if() or elseif() as far as the known values decide it, and the files of
// `project` for EXISTS, with relative paths taken from `folder`. With `only`,
// the values of no other variables decide it.
Truth decide(const Command& command, const Vars& vars, const project::Project* project = nullptr,
             std::string_view folder = {}, const std::vector<std::string>* only = nullptr);

bool valid_name(std::string_view text);
bool is_keyword(std::string_view text);
std::optional<graph::Kind> made_kind(std::string_view command);
// The names one link argument stands for.
std::vector<std::string_view> linked(std::string_view text);

// The targets by name, seen from the folder a name is written in.
struct Names {
  TextMap<std::vector<const Target*>> by_name;
  const TextMap<std::string>& aliases;
  const TextSet& namespaces;

  Names(const std::vector<Target>& targets, const TextMap<std::string>& aliases, const TextSet& namespaces);
  std::optional<std::string> resolve(std::string_view name, std::string_view from) const;
  std::optional<std::string> pick(std::string_view name, std::string_view from) const;
  // The ids a name that does not resolve stands for equally well: two or more
  // when it is ambiguous, none when no target carries it.
  std::vector<std::string> rivals(std::string_view name, std::string_view from) const;
  // Whether an argument of a target's declaring command is a keyword rather than a value.
  bool is_call_keyword(const Call& call, std::string_view argument) const;
};

// "cmake:" + folder ("." for the top) + "#" + name.
std::string target_id(const Target& target);
// The one id the targets share, if they share exactly one.
std::optional<std::string> one(std::span<const Target* const> targets);

// Modules, owners, include folders and dependencies from a finished reading.
Found found(Reading reading);
bool outside_build(std::string folder, const TextMap<std::string>& parents);

}  // namespace qv_arch::readers::cmake
