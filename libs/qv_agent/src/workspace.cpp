#include "qv_agent/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qv_git/process.hpp"
#include "qv_model/utf8.hpp"

namespace qv_agent::workspace {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::error_code last_error() { return {errno, std::system_category()}; }

// The components of an absolute path as the system reads it: empty ones and
// "." dropped, ".." kept.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  if (count == 0) return "/";
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Whether `path` is `root` or lies below it, comparing whole components.
bool within(const std::string& root, const std::string& path) {
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

// `resolved` below `root`, as components; none when it does not lie there.
std::optional<std::vector<std::string>> relative_parts(const std::filesystem::path& root,
                                                       const std::filesystem::path& resolved) {
  if (!within(root.string(), resolved.string())) return std::nullopt;
  return components(std::string_view(resolved.string()).substr(root.string().size()));
}

// The git folder that `folder` holds, canonical as far as it exists: its ".git"
// folder, or the one its ".git" file names ("gitdir: ..."); none without either.
std::optional<std::string> git_folder_of(const std::string& folder) {
  std::filesystem::path dot_git = std::filesystem::path(folder) / ".git";
  struct stat status{};
  if (::stat(dot_git.c_str(), &status) != 0) return std::nullopt;
  std::filesystem::path named = dot_git;
  if (S_ISREG(status.st_mode)) {
    Fd file(::open(dot_git.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    auto text = read_all(file.get());
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!text || !text->starts_with(kPrefix)) return std::nullopt;
    // Relative to the folder; an absolute target replaces it.
    named = std::filesystem::path(folder) / qv_model::utf8::trim_end(std::string_view(*text).substr(kPrefix.size()));
  } else if (!S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(named, error);
  if (error) return std::nullopt;
  return canonical.string();
}

// ".git" in any case: git takes every one for its folder's name and records no path through it.
bool names_git_folder(std::string_view name) {
  if (name.size() != 4) return false;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == ".git";
}

// Whether `resolved`, below `root`, lies in a git folder: through a ".git" entry,
// or in the folder that a ".git" of a folder on the way is or names.
bool in_git_folder(const std::string& root, const std::string& resolved) {
  std::string folder = root;
  for (const std::string& name : components(std::string_view(resolved).substr(root.size()))) {
    if (names_git_folder(name)) return true;
    if (auto git = git_folder_of(folder); git && within(*git, resolved)) return true;
    if (!folder.ends_with('/')) folder += '/';
    folder += name;
  }
  return false;
}

bool is_link(int folder, const std::string& name) {
  struct stat status{};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// The file's leaf name and its folder, opened without following links.
struct Place {
  Fd folder;
  std::string name;
};

std::expected<Place, std::error_code> place_of(const std::filesystem::path& root, const std::filesystem::path& resolved,
                                               bool create) {
  auto parts = relative_parts(root, resolved);
  if (!parts) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // The root itself is a folder, which is neither read nor written as a file.
  if (parts->empty()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  auto folder = open_parent(root, resolved, create);
  if (!folder) return std::unexpected(folder.error());
  return Place{std::move(*folder), parts->back()};
}

// The text to write over a file that held `previous`: its line-end style
// (pairs when they outnumber bare line feeds) and its byte-order mark.
std::string adjusted(std::string_view content, std::string_view previous) {
  std::size_t pairs = 0, bare = 0;
  for (std::size_t i = 0; i < previous.size(); ++i) {
    if (previous[i] != '\n') continue;
    (i > 0 && previous[i - 1] == '\r' ? pairs : bare) += 1;
  }
  std::string text;
  text.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    if (content[i] == '\n' && pairs > bare) text += '\r';
    text += content[i];
  }
  if (previous.starts_with(kByteOrderMark) && !text.starts_with(kByteOrderMark)) {
    text.insert(0, kByteOrderMark);
  }
  return text;
}

std::string lines(std::string_view text, std::optional<std::uint32_t> line, std::optional<std::uint32_t> limit) {
  std::uint64_t skip = line && *line > 1 ? *line - 1 : 0;
  std::uint64_t keep = limit ? *limit : UINT64_MAX;
  std::size_t start = 0;
  for (; skip > 0 && start < text.size(); --skip) {
    auto end = text.find('\n', start);
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  std::size_t stop = start;
  for (; keep > 0 && stop < text.size(); --keep) {
    auto end = text.find('\n', stop);
    stop = end == std::string_view::npos ? text.size() : end + 1;
  }
  return std::string(text.substr(start, stop - start));
}

// Unique among this process's writes; O_EXCL guards against everyone else.
std::string temporary_name() {
  static std::atomic<std::uint64_t> counter{0};
  return ".quorvell-write-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Writes `text` to a new file beside `place.name` and renames it over, so a
// failure at any step leaves the old file whole. `existing` is the old file's
// status, whose mode (and owner, where allowed) the new file keeps. Unless
// `synced`, the new file comes back open, its text not yet known to be on disk.
std::expected<Fd, std::error_code> replace(const Place& place, std::string_view text, const struct stat* existing,
                                           bool synced) {
  int folder = place.folder.get();
  std::string name;
  Fd file;
  for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
    name = temporary_name();
    file = Fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       existing ? 0600 : 0666));
    if (file.get() < 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  if (file.get() < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));

  auto fail = [&](std::error_code error) {
    ::unlinkat(folder, name.c_str(), 0);
    return std::unexpected(error);
  };
  if (existing) {
    // Changing the owner clears set-id bits, so the mode follows it.
    [[maybe_unused]] int owner_kept = ::fchown(file.get(), existing->st_uid, existing->st_gid);
    if (::fchmod(file.get(), existing->st_mode & 07777) != 0) return fail(last_error());
  }
  if (auto error = write_all(file.get(), text)) return fail(error);
  if (synced) {
    if (::fsync(file.get()) != 0) return fail(last_error());
    if (::close(file.release()) != 0) return fail(last_error());
  }
  if (::renameat(folder, name.c_str(), folder, place.name.c_str()) != 0) return fail(last_error());
  return file;
}

}  // namespace

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      return last_error();
    }
  }
  return {};
}

std::expected<std::string, std::error_code> read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return std::unexpected(last_error());
    }
  }
}

std::string WorkspaceError::text() const {
  switch (kind_) {
    case Kind::NotAbsolute: return path_ + " is not an absolute path";
    case Kind::Outside: return path_ + " is outside the workspace";
    case Kind::GitFolder: return path_ + " is inside the git folder; agents may not read or write there";
    case Kind::Io: return path_ + ": " + error_;
  }
  return path_;
}

WorkspaceError io_error(std::string path, const std::error_code& error) {
  return WorkspaceError::io(std::move(path), qv_git::process::describe(error));
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Fd, std::error_code> open_parent(const std::filesystem::path& root,
                                               const std::filesystem::path& resolved, bool create) {
  auto parts = relative_parts(root, resolved);
  if (!parts) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (parts->empty()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  Fd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(last_error());
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string& name = (*parts)[i];
    int next = ::openat(folder.get(), name.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
      next = ::openat(folder.get(), name.c_str(), kFlags);
    }
    if (next < 0) {
      // O_DIRECTORY meets a link as "not a directory"; say what stopped it.
      if (errno == ENOTDIR && is_link(folder.get(), name)) errno = ELOOP;
      return std::unexpected(last_error());
    }
    folder = Fd(next);
  }
  return folder;
}

std::expected<std::filesystem::path, WorkspaceError> Workspace::resolve(std::string_view path) const {
  std::string asked(path);
  if (!path.starts_with('/')) return std::unexpected(WorkspaceError::not_absolute(asked));

  auto parts = components(path);
  std::size_t existing = parts.size();
  std::vector<std::string> missing;  // innermost first
  for (;;) {
    struct stat status{};
    if (::lstat(joined(parts, existing).c_str(), &status) == 0) break;
    if (existing == 0 || parts[existing - 1] == "..") break;
    missing.push_back(parts[existing - 1]);
    --existing;
  }

  char* canonical = ::realpath(joined(parts, existing).c_str(), nullptr);
  if (!canonical) return std::unexpected(io_error(asked, last_error()));
  std::string resolved(canonical);
  std::free(canonical);
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    if (!plain_name(*name)) return std::unexpected(WorkspaceError::outside(asked));
    if (!resolved.ends_with('/')) resolved += '/';
    resolved += *name;
  }
  if (!within(root.string(), resolved)) return std::unexpected(WorkspaceError::outside(asked));
  if (in_git_folder(root.string(), resolved)) return std::unexpected(WorkspaceError::git_folder(asked));
  return std::filesystem::path(resolved);
}

std::expected<std::string, WorkspaceError> Workspace::read(std::string_view path, std::optional<std::uint32_t> line,
                                                           std::optional<std::uint32_t> limit) const {
  auto resolved = resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  std::string asked(path);

  auto place = place_of(root, *resolved, /*create=*/false);
  if (!place) return std::unexpected(io_error(asked, place.error()));
  // O_NONBLOCK: a FIFO planted in the workspace must not hang the request.
  Fd file(::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(io_error(asked, last_error()));
  auto text = read_all(file.get());
  if (!text) return std::unexpected(io_error(asked, text.error()));
  if (!qv_model::utf8::valid(*text)) {
    return std::unexpected(WorkspaceError::io(asked, "stream did not contain valid UTF-8"));
  }
  if (!line && !limit) return std::move(*text);
  return lines(*text, line, limit);
}

std::expected<Written, WorkspaceError> Workspace::write(std::string_view path, std::string_view content,
                                                        bool synced) const {
  auto resolved = resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  std::string asked(path);

  auto place = place_of(root, *resolved, /*create=*/true);
  if (!place) return std::unexpected(io_error(asked, place.error()));

  // Opened for writing too, so that a file the user may not write is refused
  // here rather than replaced by the rename.
  Fd old(::openat(place->folder.get(), place->name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  std::optional<std::string> previous;
  struct stat status{};
  if (old.get() >= 0) {
    if (::fstat(old.get(), &status) != 0) return std::unexpected(io_error(asked, last_error()));
    auto bytes = read_all(old.get());
    if (!bytes) return std::unexpected(io_error(asked, bytes.error()));
    previous = qv_model::utf8::lossy(*bytes);
  } else if (errno != ENOENT) {
    return std::unexpected(io_error(asked, last_error()));
  }

  std::string text = previous ? adjusted(content, *previous) : std::string(content);
  auto file = replace(*place, text, previous ? &status : nullptr, synced);
  if (!file) return std::unexpected(io_error(asked, file.error()));
  return Written{.path = std::move(*resolved),
                 .content = std::move(text),
                 .previous = std::move(previous),
                 .file = std::move(*file),
                 .replaced = synced ? Fd() : std::move(old)};
}

}  // namespace qv_agent::workspace
