#pragma once
// The files of one checkout at one commit, as the build-file readers see them:
// every path of the tree, and the texts of the files that were read.

#include <functional>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>

namespace qv_arch::project {

struct Project {
  std::set<std::string, std::less<>> files;                // every path of the tree, bytewise order
  std::map<std::string, std::string, std::less<>> texts;  // path to text, for the files read
  // Where a text that `texts` lacks is read from, when set: a tree's build
  // files can be every source of it, too many to hold at once.
  std::function<std::optional<std::string>(std::string_view path)> read;

  bool has(std::string_view path) const;
  // Whether some file lies under the folder.
  bool has_folder(std::string_view folder) const;
  // The paths under the folder (not the folder itself), in path order.
  std::ranges::subrange<std::set<std::string, std::less<>>::const_iterator> under(std::string_view folder) const;
  // None when the file's text was not read.
  std::optional<std::string> text(std::string_view path) const;
};

}  // namespace qv_arch::project
