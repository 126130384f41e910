/*
 * Reads a compile database and lists the include folders under a root, relative to it, with the
 * most often named first. Each entry's words pass through `arguments_of` and `folders_named`, then
 * are made absolute, checked against the root and counted. Text that does not parse to an array
 * gives an empty list.
 */
#include "qv_arch/code/include_dirs.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "code/normalised.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code {

namespace {

// The entry's arguments: "arguments" when it is an array (its strings only),
// else "command" split at white space, with no quoting rules.
std::vector<std::string> arguments_of(const nlohmann::json& entry) {
  std::vector<std::string> arguments;
  if (auto found = entry.find("arguments"); found != entry.end() && found->is_array()) {
    for (const auto& argument : *found) {
      if (argument.is_string()) arguments.push_back(argument.get<std::string>());
    }
  } else if (auto command = entry.find("command"); command != entry.end() && command->is_string()) {
    for (auto word : qv_model::utf8::words(command->get_ref<const std::string&>())) arguments.emplace_back(word);
  }
  return arguments;
}

// Takes `-I inc` and `-Iinc`, but `-isystem` and `-iquote` only with the folder as the next word.
// A flag at the very end names nothing.
std::vector<std::string> folders_named(const std::vector<std::string>& arguments) {
  std::vector<std::string> folders;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const auto& argument = arguments[at];
    if (argument == "-I" || argument == "-isystem" || argument == "-iquote") {
      // Stepping `at` past the folder keeps it from being read as a flag in its turn.
      if (at + 1 < arguments.size()) folders.push_back(arguments[++at]);
    } else if (argument.size() > 2 && argument.starts_with("-I")) {
      folders.push_back(argument.substr(2));
    }
  }
  return folders;
}

}  // namespace

std::vector<std::string> include_dirs(std::string_view text, std::string_view root) {
  while (root.ends_with('/')) root.remove_suffix(1);
  // The depth-bounded reader: a database nested past its limit reads as no database.
  auto database = qv_model::strict_json::parse_message(text);
  if (!database || !database->is_array()) return {};

  // The closing slash keeps "/repo" from taking in "/repository/inc". A root of "/" has been
  // trimmed to nothing, so it gives "/" here.
  const std::string inside = std::string(root) + "/";
  std::map<std::string, std::uint64_t> counts;
  for (const auto& entry : *database) {
    if (!entry.is_object()) continue;
    // An entry without a directory string has its relative folders taken from the root.
    std::string directory(root);
    if (auto found = entry.find("directory"); found != entry.end() && found->is_string()) {
      directory = found->get<std::string>();
    }
    for (auto& folder : folders_named(arguments_of(entry))) {
      if (!folder.starts_with('/')) folder = directory + "/" + folder;
      if (!folder.starts_with(inside)) continue;
      ++counts[*normalised(std::string_view(folder).substr(inside.size()), Above::dropped)];
    }
  }

  std::vector<std::pair<std::string, std::uint64_t>> ordered(counts.begin(), counts.end());
  // The map hands folders over in name order and a stable sort keeps that on ties: a 1, b 3, c 1
  // becomes b, a, c.
  std::ranges::stable_sort(ordered, [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> folders;
  folders.reserve(ordered.size());
  for (auto& [folder, count] : ordered) folders.push_back(std::move(folder));
  return folders;
}

}  // namespace qv_arch::code
