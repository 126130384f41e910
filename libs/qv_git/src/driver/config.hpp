#pragma once
// git's own reading of a repository's configuration, includes and conditions
// and all, asked of git once and kept until a file or variable that can change
// it changes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_stamp.hpp"
#include "qv_git/git_folders.hpp"
#include "qv_git/repo.hpp"

namespace qv_git::driver {

using qv_git::GitFolders;

struct ConfigEntry {
  std::string key;                   // section and name in lower case, a subsection as written
  std::optional<std::string> value;  // none for a name written without "="
};

struct Config {
  std::vector<ConfigEntry> entries;  // in git's order: the last of a name wins
  std::vector<std::filesystem::path> files;  // that git read them from

  bool from_file(const std::filesystem::path& file) const;

  // The values of `key`, in order.
  std::vector<const ConfigEntry*> all(std::string_view key) const;
  // Whether any name begins with `prefix`.
  bool any_with_prefix(std::string_view prefix) const;
  // The last value of `key` as git reads a boolean, `unset` when there is none;
  // none for a value git would read as a number with a unit, or refuse.
  std::optional<bool> boolean(std::string_view key, bool unset) const;
};

// The configuration `git config --list` gives in the checkout at `root`; none
// when git could not give it, which leaves the read to git's command line.
std::optional<std::shared_ptr<const Config>> config_of(const repo::Repo& repo, const GitFolders& folders);
// Forgets every configuration read so far, so that the next read asks git
// again: for tests that take git away.
void forget_configs();

}  // namespace qv_git::driver
