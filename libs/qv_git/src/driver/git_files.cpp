/*
 * Reads small files and tests paths through plain system calls, where a failure of any kind comes
 * back as none, false or an empty path, never as an error code.
 */
#include "driver/git_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv_git::driver {

namespace fs = std::filesystem;

std::optional<std::string> small_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // A folder opens read-only but its read fails with EISDIR, so it ends here.
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > (1 << 16)) break;
  }
  ::close(fd);
  return content;
}

bool folder_exists(const fs::path& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a folder counts as one.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool file_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool git_folder(const fs::path& path) {
  return folder_exists(path / "objects") && folder_exists(path / "refs") && file_exists(path / "HEAD");
}

// With base /r/.git/worktrees/a, "../.." gives /r/.git, links resolved; an absolute text ignores
// the base.
fs::path placed(const fs::path& base, std::string_view text) {
  fs::path path{std::string(text)};
  if (path.is_relative()) path = base / path;
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  return error ? fs::path() : real;
}

// "x\n" gives "x", while "x", "\n" and "x\r\n" give none. The result points into the caller's
// buffer, which must outlive it.
std::optional<std::string_view> one_line(std::string_view content) {
  if (!content.ends_with('\n')) return std::nullopt;
  content.remove_suffix(1);
  if (content.empty() || content.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  return content;
}

}  // namespace qv_git::driver
