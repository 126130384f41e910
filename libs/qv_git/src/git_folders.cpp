/*
 * Finds the git folder of the checkout at `root` and its common folder from `.git` and `commondir`
 * alone, giving none as soon as either cannot be read as expected.
 */
#include "qv_git/git_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "driver/git_files.hpp"

namespace qv_git {

namespace fs = std::filesystem;

std::optional<GitFolders> git_folders(const fs::path& root) {
  using namespace driver;
  const fs::path dot_git = root / ".git";
  struct stat info;
  // lstat does not follow links, so a `.git` that is a symbolic link is neither folder nor file
  // below and gives none.
  if (::lstat(dot_git.c_str(), &info) != 0) return std::nullopt;
  GitFolders folders;
  if (S_ISDIR(info.st_mode)) {
    folders.git_dir = dot_git;
  } else if (S_ISREG(info.st_mode)) {
    auto content = small_file(dot_git);
    if (!content) return std::nullopt;
    auto line = one_line(*content);
    if (!line || !line->starts_with("gitdir: ")) return std::nullopt;
    // The prefix is 8 characters: "gitdir: ../a" leaves "../a".
    folders.git_dir = placed(root, line->substr(8));
    if (folders.git_dir.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!file_exists(folders.git_dir / "HEAD")) return std::nullopt;
  // Stands only when `commondir` is missing (ENOENT); any other lstat failure gives none rather
  // than a guess.
  folders.common_dir = folders.git_dir;
  const fs::path commondir = folders.git_dir / "commondir";
  if (::lstat(commondir.c_str(), &info) == 0) {
    auto content = small_file(commondir);
    if (!content) return std::nullopt;
    auto line = one_line(*content);
    if (!line) return std::nullopt;
    folders.common_dir = placed(folders.git_dir, *line);
    if (folders.common_dir.empty()) return std::nullopt;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  if (!git_folder(folders.common_dir)) return std::nullopt;
  return folders;
}

}  // namespace qv_git
