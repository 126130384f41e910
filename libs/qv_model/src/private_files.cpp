/*
 * Creates folders and files with exact permission bits and takes group and other access away from
 * those that already exist. In keep_folder, make_folder first ensures the folder is there, then
 * its owner is checked, its own mode is narrowed, and last its direct entries; the result lists
 * each change or names the stranger that stopped the walk. own_temporary_folder applies the same
 * narrowing to a per-user folder and falls back to a fresh one. Failures travel as error codes
 * taken from errno, so last_error has to run before any other call can overwrite it.
 */
#include "qv_model/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

namespace qv_model::private_files {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// stat follows links, so a link that leads to a folder counts as one.
bool a_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Climbs to the nearest folder that exists and makes the missing ones on the way back: with only a
// present, a/b/c gets b before c. Folders already there keep their mode.
std::error_code make_folder(const fs::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  }
  if (errno != ENOENT) return last_error();
  // The root is its own parent, so the comparison is what ends the recursion there.
  if (fs::path parent = folder.parent_path(); !parent.empty() && parent != folder) {
    if (auto failed = make_folder(parent)) return failed;
  }
  if (::mkdir(folder.c_str(), kFolderMode) != 0) {
    // Made meanwhile by another thread or program: it stands as it was made.
    if (errno == EEXIST && a_folder(folder)) return {};
    return last_error();
  }
  // mkdir's mode passes through the umask, which may take the owner's own bits too.
  if (::chmod(folder.c_str(), kFolderMode) != 0) return last_error();
  return {};
}

int open(const fs::path& file, int flags, mode_t mode) { return ::open(file.c_str(), flags | O_CLOEXEC, mode); }

std::error_code write_file(const fs::path& file, std::string_view bytes, mode_t mode) {
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return last_error();
  std::error_code failed;
  // open applies its mode only to a file it creates, and through the umask; setting it here,
  // before the first byte, covers a file that was already there.
  if (::fchmod(fd, mode) != 0) failed = last_error();
  while (!failed && !bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) failed = last_error();
    // A write may take only part of the bytes, so the loop goes on with the rest.
    if (wrote > 0) bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // close can report a late write error, but an earlier failure is the one kept.
  if (::close(fd) != 0 && !failed) failed = last_error();
  return failed;
}

// None means there is nothing to take away: 0600 gives none, 0644 gives 0600 and 0750 gives 0700.
// The file type bits of st_mode are dropped too.
std::optional<mode_t> narrowed(mode_t mode) {
  if ((mode & 077) == 0) return std::nullopt;
  return mode & 0700;
}

std::expected<std::optional<Narrowed>, std::error_code> narrow(int fd, const struct stat& info, std::string name) {
  auto to = narrowed(info.st_mode);
  if (!to) return std::nullopt;
  if (::fchmod(fd, *to) != 0) return std::unexpected(last_error());
  return Narrowed{std::move(name), static_cast<mode_t>(info.st_mode & 07777), *to};
}

std::expected<Kept, std::error_code> keep_folder(const fs::path& folder) {
  if (auto failed = make_folder(folder)) return std::unexpected(failed);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(dir, &info) != 0) {
    auto failed = last_error();
    ::close(dir);
    return std::unexpected(failed);
  }
  Kept kept;
  // Another user's folder is a result, not an error, and is left unchanged.
  if (info.st_uid != ::geteuid()) {
    ::close(dir);
    kept.stranger = Stranger{folder, info.st_uid};
    return kept;
  }
  // The folder first: once it is the owner's alone, no one else can put anything in it
  // or take anything out, so what its entries are stays what is seen of them below.
  auto own = narrow(dir, info);
  if (!own) {
    ::close(dir);
    return std::unexpected(own.error());
  }
  if (*own) kept.narrowed.push_back(std::move(**own));
  // closedir closes the descriptor given to fdopendir, while dir is still needed to reach entries
  // by name; hence a duplicate.
  int listed = ::dup(dir);
  DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!listing) {
    auto failed = last_error();
    if (listed >= 0) ::close(listed);
    ::close(dir);
    return std::unexpected(failed);
  }
  std::vector<Narrowed> entries;
  std::error_code failed;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat found {};
    if (::fstatat(dir, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    // Ends the walk, but entries narrowed so far are still reported.
    if (found.st_uid != info.st_uid) {
      kept.stranger = Stranger{folder / entry->d_name, found.st_uid};
      break;
    }
    // A link's own mode means nothing, and what it names is not this folder's.
    if (!S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode)) continue;
    auto to = narrowed(found.st_mode);
    if (!to) continue;
    if (::fchmodat(dir, entry->d_name, *to, 0) != 0) {
      failed = last_error();
      break;
    }
    entries.push_back(Narrowed{std::string(name), static_cast<mode_t>(found.st_mode & 07777), *to});
  }
  ::closedir(listing);
  ::close(dir);
  if (failed) return std::unexpected(failed);
  // readdir gives no fixed order; sorting makes the report stable, with the folder itself still
  // first.
  std::ranges::sort(entries, {}, &Narrowed::name);
  for (Narrowed& entry : entries) kept.narrowed.push_back(std::move(entry));
  return kept;
}

std::expected<fs::path, std::error_code> own_temporary_folder(std::string_view name) {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return std::unexpected(error);
  const fs::path folder = base / fmt::format("{}-{}", name, ::getuid());
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(last_error());
  // O_NOFOLLOW refuses a link planted under this guessable name, and the checks below look at the
  // opened folder itself, not at the path again.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat info {};
    bool own = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    if (own && !narrow(fd, info)) own = false;
    ::close(fd);
    if (own) return folder;
  }
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the real path.
  std::string pattern = (base / fmt::format("{}-{}-XXXXXX", name, ::getuid())).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(last_error());
  return fs::path(pattern);
}

std::string mode_text(mode_t mode) { return fmt::format("{:04o}", mode & 07777); }

}  // namespace qv_model::private_files
