/*
 * Finds the Go files an import path may refer to. The path is cut into clean pieces, and relative
 * or standard library paths give nothing. A root known to the file set then decides; without one,
 * ever shorter suffixes of the path are tried under each module folder, and last a package name
 * guessed from the path. Results from a folder pass through package_files, which drops tests and
 * other languages, and an empty list means no match.
 */
#include "qv_arch/code/golang/imports.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "qv_arch/code/golang/test.hpp"
#include "qv_arch/graph/path.hpp"

namespace qv_arch::code::golang {

namespace {

// The first elements of the standard library's import paths.
constexpr std::array<std::string_view, 51> STANDARD_ROOTS{
    "C",       "archive",  "bufio",   "builtin", "bytes",    "cmp",      "compress", "container", "context",
    "crypto",  "database", "debug",   "embed",   "encoding", "errors",   "expvar",   "flag",      "fmt",
    "go",      "hash",     "html",    "image",   "index",    "internal", "io",       "iter",      "log",
    "maps",    "math",     "mime",    "net",     "os",       "path",     "plugin",   "reflect",   "regexp",
    "runtime", "slices",   "sort",    "strconv", "strings",  "structs",  "sync",     "syscall",   "testing",
    "text",    "time",     "unicode", "unique",  "unsafe",   "weak"};

std::vector<std::string> package_files(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& path) { return !path.ends_with(".go") || test(path); });
  return paths;
}

// Where a module may hold the package: the top of the tree, then each folder
// above the importing file that holds a go.mod, the outermost first.
std::vector<std::string> module_folders(std::string_view path, const Files& files) {
  std::vector<std::string> folders{std::string()};
  // Climbs from the importing file's folder upwards. A slash at 0 ends the loop, since slash - 1
  // would wrap round and search the whole path again.
  for (auto slash = path.rfind('/'); slash != std::string_view::npos;
       slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1)) {
    const auto folder = path.substr(0, slash);
    const std::string module = folder.empty() ? std::string("go.mod") : std::string(folder) + "/go.mod";
    // Inserting right after the top entry reverses the climb: for a/b/c.go with a go.mod in both
    // folders, the list grows from "", "a/b" to "", "a", "a/b".
    if (files.exists(module)) folders.insert(folders.begin() + 1, std::string(folder));
  }
  return folders;
}

}  // namespace

std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files) {
  // The pieces as offsets into one normalised text, so that each suffix is a view of it.
  std::string whole;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at <= specifier.size();) {
    const auto slash = std::min(specifier.find('/', at), specifier.size());
    const auto piece = specifier.substr(at, slash - at);
    // Go refuses such paths; they could only climb out of a folder.
    if (piece == "." || piece == "..") return {};
    if (!piece.empty()) {
      // Empty pieces are dropped, so "a//b/" becomes "a/b" with starts 0 and 2.
      if (!whole.empty()) whole += '/';
      starts.push_back(whole.size());
      whole += piece;
    }
    at = slash + 1;
  }
  if (starts.empty()) return {};
  const std::string_view first = std::string_view(whole).substr(0, whole.find('/'));
  if (std::ranges::find(STANDARD_ROOTS, first) != STANDARD_ROOTS.end()) return {};

  const auto root = files.import_root(specifier);
  // A folder given here is final: even if it holds no Go files, the guesses below are not tried.
  if (const auto* folder = std::get_if<std::string>(&root)) return package_files(files.within(*folder));
  if (std::holds_alternative<NoMatch>(root)) return {};

  const auto modules = module_folders(path, files);
  // The longest suffix goes first, in every module, before a shorter one: "x/m/p", then "m/p",
  // then "p". The first folder with files wins.
  for (const auto start : starts) {
    const std::string_view suffix = std::string_view(whole).substr(start);
    for (const auto& module : modules) {
      auto found =
          package_files(files.within(module.empty() ? std::string(suffix) : module + "/" + std::string(suffix)));
      if (!found.empty()) return found;
    }
  }

  const auto name = package_name(specifier);
  if (name.empty()) return {};
  const auto declaring = files.declaring(name);
  for (const auto& module : modules) {
    for (const auto& file : declaring) {
      // Covers an import of a module's own root, whose folder need not appear in the path. The
      // parameter does not hide the namespace path, as a name before :: is looked up among
      // namespaces and types only.
      if (path::parent(file) == module) return package_files(files.within(module));
    }
  }
  return {};
}

// Guesses the package name from the last element, without reading any source.
std::string package_name(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const bool major = part.size() > 1 && part.front() == 'v' &&
                     std::ranges::all_of(part.substr(1), [](char c) { return c >= '0' && c <= '9'; });
  // A version element gives way to the one before it: "x/foo/v2" yields "foo". A lone "v2" has
  // nothing before it and is kept.
  if (major && slash != std::string_view::npos) {
    const auto before = path.substr(0, slash);
    const auto earlier = before.rfind('/');
    part = earlier == std::string_view::npos ? before : before.substr(earlier + 1);
  }
  // Order matters: "yaml.v3" is first cut to "yaml", then "redis-go" loses its ending, and only
  // then does "go-yaml" keep what follows its last dash. Taking the dash first would turn
  // "redis-go" into "go".
  part = part.substr(0, part.find('.'));
  if (part.size() > 2 && part.ends_with("-go")) part.remove_suffix(3);
  const auto dash = part.rfind('-');
  return std::string(dash == std::string_view::npos ? part : part.substr(dash + 1));
}

}  // namespace qv_arch::code::golang
