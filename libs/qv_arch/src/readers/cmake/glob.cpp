#include <algorithm>
#include <set>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/cmake/reading.hpp"
#include "words.hpp"

namespace qv_arch::readers::cmake {

namespace {

std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool wild(std::string_view part) { return part.find_first_of("*?") != std::string_view::npos; }

// `path` as written from the folder `from`: "../" for every part of `from` it does not share.
std::string relative_path(std::string_view from, std::string_view path) {
  const auto base = parts_of(from);
  const auto target = parts_of(path);
  std::size_t shared = 0;
  while (shared < base.size() && shared < target.size() && base[shared] == target[shared]) ++shared;
  std::string out;
  for (std::size_t up = shared; up < base.size(); ++up) out += "../";
  for (std::size_t at = shared; at < target.size(); ++at) {
    if (at > shared) out += '/';
    out += target[at];
  }
  return out;
}

// A folder-relative text as the project path it names: the current folder's
// own references and the top's; none for what stays unknown or lies outside.
std::optional<std::string> project_path(std::string_view folder, std::string text) {
  if (text.starts_with("${CMAKE_SOURCE_DIR}")) {
    text.erase(0, 19);
    while (text.starts_with('/')) text.erase(0, 1);
    folder = "";
  }
  const auto relative = current_folder(text);
  if (words::contains(relative, "${")) return std::nullopt;
  return path::join(folder, relative);
}

// The paths one expression matches among the project's files and, when
// listed, their folders, in the order CMake sorts them.
std::vector<std::string> matches(const project::Project& project, std::string_view pattern, bool recurse,
                                 bool directories, Budget& budget, std::string_view folder) {
  const auto wanted = parts_of(pattern);
  if (wanted.empty()) return {};
  std::size_t literal = 0;
  while (literal + 1 < wanted.size() && !wild(wanted[literal])) ++literal;
  std::string base;
  for (std::size_t at = 0; at < literal; ++at) base += (at > 0 ? "/" : "") + std::string(wanted[at]);
  const auto rest = std::span(wanted).subspan(literal);
  // Whether the parts below the base are what the rest of the pattern asks for.
  auto fits = [&](std::span<const std::string_view> parts) {
    if (recurse ? parts.size() < rest.size() : parts.size() != rest.size()) return false;
    for (std::size_t at = 0; at + 1 < rest.size(); ++at)
      if (!path::part_match(rest[at], parts[at])) return false;
    return path::part_match(rest.back(), parts.back());
  };
  std::set<std::string> found;
  std::set<std::string_view> folders;  // looked at already
  std::uint64_t looked = 0;
  auto consider = [&](std::string_view path, std::span<const std::string_view> below) {
    if (fits(below)) found.emplace(path);
  };
  const auto candidates = base.empty() ? std::ranges::subrange(project.files.begin(), project.files.end())
                                       : project.under(base);
  for (const auto& file : candidates) {
    ++looked;
    auto below = parts_of(std::string_view(file).substr(base.empty() ? 0 : base.size() + 1));
    consider(file, below);
    if (!directories) continue;
    // Each folder on the way, once: a file's folders follow the folders of the file before it.
    std::string_view inner = file;
    for (std::size_t depth = below.size() - 1; depth > 0; --depth) {
      inner = path::parent(inner);
      if (!folders.insert(inner).second) break;
      consider(inner, std::span(below).first(depth));
    }
  }
  budget.spend(folder, 1 + looked / 16);
  return {found.begin(), found.end()};
}

}  // namespace

std::optional<Assignment> globbed(const Command& command, const Vars& vars, const project::Project& project,
                                  std::string_view folder, Budget& budget) {
  const auto& args = command.args;
  if (command.name != "file" || args.size() < 2 || (args[0] != "GLOB" && args[0] != "GLOB_RECURSE")) return std::nullopt;
  const bool recurse = args[0] == "GLOB_RECURSE";
  bool directories = !recurse;
  std::optional<std::string> relative;
  std::vector<std::string> expressions;
  const auto items = vars.values(std::span(args).subspan(2));
  for (std::size_t at = 0; at < items.size(); ++at) {
    const auto& item = items[at];
    if (item == "CONFIGURE_DEPENDS" || item == "FOLLOW_SYMLINKS") continue;
    if ((item == "LIST_DIRECTORIES" || item == "RELATIVE") && at + 1 < items.size()) {
      if (item == "RELATIVE") {
        relative = project_path(folder, items[at + 1]);
        // A base that cannot be told gives paths that cannot be either.
        if (!relative) return Assignment{args[1], {}, false};
      } else {
        directories = truthy(items[at + 1]);
      }
      ++at;
      continue;
    }
    expressions.push_back(item);
  }
  Assignment assignment{args[1], {}, false};
  for (const auto& expression : expressions) {
    const auto pattern = project_path(folder, expression);
    if (!pattern) continue;
    for (const auto& path : matches(project, *pattern, recurse, directories, budget, folder)) {
      // Without RELATIVE, CMake lists full paths: here, from the current folder.
      assignment.values.push_back(relative ? relative_path(*relative, path)
                                           : "${CMAKE_CURRENT_SOURCE_DIR}/" + relative_path(folder, path));
    }
  }
  return assignment;
}

}  // namespace qv_arch::readers::cmake
