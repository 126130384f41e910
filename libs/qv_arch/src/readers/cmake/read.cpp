/*
 * Reads a project's CMake files in two loops over its file list. The first collects functions,
 * namespace prefixes and module folders from every file that is not skipped; the second reads each
 * CMakeLists.txt against those tables, so a function may be defined in a file listed after its
 * caller. A shared budget bounds the work, and files it stopped or capped are noted in
 * read_in_part before found turns the reading into the result.
 */
#include "qv_arch/readers/cmake/read.hpp"

#include <malloc.h>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/cmake/reading.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "words.hpp"

namespace qv_arch::readers::cmake {

namespace {

bool is_lists_file(std::string_view path) { return path::file_name(path) == "CMakeLists.txt"; }

// Pass 1: every user function and macro of the project, the first of a name winning.
void gather_functions(std::string_view text, Functions& functions, TextSet& namespaces) {
  const auto list = commands(text);
  for (std::size_t index = 0; index < list.size(); ++index) {
    const auto& opener = list[index];
    if (opener.name != "function" && opener.name != "macro") continue;
    std::size_t end = index + 1;
    // Depth counts nested definitions, so the body ends at the opener's own closing command. If
    // that is absent, the body runs to the end of the file.
    for (std::size_t depth = 1; end < list.size(); ++end) {
      const auto& name = list[end].name;
      if (name == "function" || name == "macro") ++depth;
      if ((name == "endfunction" || name == "endmacro") && --depth == 0) break;
    }
    Function function;
    function.body.assign(list.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                         list.begin() + static_cast<std::ptrdiff_t>(end));
    // Done before the function can be passed over for its name or as a duplicate, so its
    // namespaces count either way.
    for (const auto& command : function.body)
      if (auto prefix = namespace_of(command)) namespaces.insert(std::move(*prefix));
    // Continues after the closing command; definitions nested in the body are not gathered on
    // their own.
    index = end;
    if (opener.args.empty()) continue;
    // CMake command names ignore case, so functions are stored in lower case.
    auto name = words::lower(opener.args[0]);
    // The reader's own handling of these is what the module graph needs.
    if (name == "add_test" || name == "add_library" || name == "add_executable" || name == "add_subdirectory" ||
        name == "target_link_libraries")
      continue;
    function.params.assign(opener.args.begin() + 1, opener.args.end());
    function.macro = opener.name == "macro";
    // try_emplace leaves an existing entry alone, so with duplicates the order of project.files
    // decides which one counts.
    functions.try_emplace(std::move(name), std::move(function));
  }
}

// Pass 2: the folders a CMakeLists.txt adds to CMAKE_MODULE_PATH, for find_package.
void gather_module_dirs(std::string_view path, std::string_view text,
                        std::vector<std::pair<std::string, std::string>>& module_dirs) {
  // Only commands with CMAKE_MODULE_PATH as a whole argument are applied, in file order, so other
  // variables set in the file remain unknown here.
  Vars vars;
  for (const auto& command : commands(text))
    if (std::ranges::find(command.args, "CMAKE_MODULE_PATH") != command.args.end()) vars.assign(command, false);
  const auto folder = path::parent(path);
  for (const auto& item : vars.list("${CMAKE_MODULE_PATH}"))
    if (auto joined = path::join(folder, current_folder(item))) module_dirs.emplace_back(folder, std::move(*joined));
}

}  // namespace

bool needs(std::string_view path) { return is_lists_file(path) || path.ends_with(".cmake"); }

// Recognises an alias made from a variable: add_library(qv::${name} ALIAS ${name}) gives "qv". The
// text after "::" must equal the aliased name exactly; a literal target name, or a prefix that
// itself holds a variable, gives none.
std::optional<std::string> namespace_of(const Command& command) {
  const auto& args = command.args;
  if (command.name != "add_library" || args.size() < 3 || args[1] != "ALIAS") return std::nullopt;
  if (args[2].size() < 2 || !args[2].starts_with("${")) return std::nullopt;
  const auto colons = args[0].find("::");
  if (colons == std::string::npos || std::string_view(args[0]).substr(colons + 2) != args[2]) return std::nullopt;
  auto prefix = args[0].substr(0, colons);
  if (prefix.find('$') != std::string::npos) return std::nullopt;
  return prefix;
}

Found read(const project::Project& project) {
  Functions functions;
  TextSet namespaces;
  std::vector<std::pair<std::string, std::string>> module_dirs;
  for (const auto& path : project.files) {
    if (!needs(path) || skipped(path)) continue;
    const auto text = project.text(path);
    gather_functions(text ? *text : std::string_view(), functions, namespaces);
    // The plain text search spares most files a second parse.
    if (text && is_lists_file(path) && text->find("CMAKE_MODULE_PATH") != std::string::npos)
      gather_module_dirs(path, *text, module_dirs);
  }
  Reading reading{.project = project, .functions = functions, .namespaces = std::move(namespaces),
                  .module_dirs = std::move(module_dirs)};
  for (const auto& path : project.files) {
    if (!is_lists_file(path) || skipped(path)) continue;
    // Every file starts from an empty scope, so variables do not leak from one to the next through
    // it; the expressions are shared by the whole reading.
    Scope scope{.file = path, .folder = std::string(path::parent(path)), .tests = {}, .vars = {}, .depth = 0};
    scope.vars.expressions = &reading.expressions;
    reading.budget.next_file();
    reading.file(path, scope);
    // Settled after the file is read and before the checks below, which look the folder up in the
    // budget. A folder both cut and capped is reported once, as cut.
    reading.budget.settle(scope.folder, scope.vars);
    if (reading.budget.cut.contains(scope.folder))
      reading.read_in_part.push_back({.file = path, .why = graph::Cut::work, .modules = {}});
    else if (reading.budget.capped.contains(scope.folder))
      reading.read_in_part.push_back({.file = path, .why = graph::Cut::values, .modules = {}});
  }
  // Must be taken before reading is moved into found, after which its budget can no longer be
  // relied on.
  const bool cut = !reading.budget.cut.empty();
  auto result = found(std::move(reading));
  // A reading cut short may have held and freed much, which would otherwise
  // stay with this thread's heap.
  if (cut) ::malloc_trim(0);
  return result;
}

}  // namespace qv_arch::readers::cmake
