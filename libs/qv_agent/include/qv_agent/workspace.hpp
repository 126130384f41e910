#pragma once
// An agent's file reads and writes, confined to one workspace folder and kept
// out of its git folders. Writes keep an existing file's line-end style and
// byte-order mark, and hand back what was there before so that the change can
// be recorded.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace qv_agent::workspace {

class WorkspaceError {
 public:
  enum class Kind { NotAbsolute, Outside, GitFolder, Io };

  // `path` is always the text the agent sent, never the resolved path.
  static WorkspaceError not_absolute(std::string path) { return {Kind::NotAbsolute, std::move(path), {}}; }
  static WorkspaceError outside(std::string path) { return {Kind::Outside, std::move(path), {}}; }
  static WorkspaceError git_folder(std::string path) { return {Kind::GitFolder, std::move(path), {}}; }
  static WorkspaceError io(std::string path, std::string error) {
    return {Kind::Io, std::move(path), std::move(error)};
  }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }  // of Io
  std::string text() const;

 private:
  WorkspaceError(Kind kind, std::string path, std::string error)
      : kind_(kind), path_(std::move(path)), error_(std::move(error)) {}
  Kind kind_;
  std::string path_;
  std::string error_;
};

// The Io error with the system's wording: "No such file or directory (os error 2)".
WorkspaceError io_error(std::string path, const std::error_code& error);

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The outcome of a write.
struct Written {
  std::filesystem::path path;           // the resolved path written
  std::string content;                  // the text as it went to disk
  std::optional<std::string> previous;  // the earlier content, bad UTF-8 as U+FFFD; none for a new file
  Fd file;                              // the new file, open, when the write left syncing it to the caller
  // With `file`, the file it replaced, still open: closing the last name of a
  // file can wait on the disk, so the caller closes it where that costs nothing.
  Fd replaced;
};

struct Workspace {
  // Absolute and canonical: resolved paths are compared with it component by component.
  std::filesystem::path root;

  // The absolute path inside the root that `path` names, links and ".." resolved.
  // A git folder of the root or of a repository below it (a submodule) is refused:
  // git runs what its configuration names, and our own git commands read it.
  std::expected<std::filesystem::path, WorkspaceError> resolve(std::string_view path) const;
  // The file's text, or `limit` lines of it from the 1-based `line`, line ends untouched.
  std::expected<std::string, WorkspaceError> read(std::string_view path, std::optional<std::uint32_t> line = {},
                                                  std::optional<std::uint32_t> limit = {}) const;
  // Replaces the file whole; a failed write leaves the old file as it was. With
  // `synced` the new text is on disk before it takes the old one's place;
  // without, it is in place at once and `Written::file` is left to sync.
  std::expected<Written, WorkspaceError> write(std::string_view path, std::string_view content,
                                               bool synced = true) const;
};

// The whole rest of an open file; interrupted reads are taken up again.
std::expected<std::string, std::error_code> read_all(int fd);
// All of `bytes` to an open file; interrupted writes are taken up again.
std::error_code write_all(int fd, std::string_view bytes);

// The folder holding `resolved` (an answer of `resolve`), reached from the root
// one component at a time without following any link: `resolve` checks a path
// but the tree may change before the file is opened, and a link swapped in
// meanwhile must not lead outside. A link met on the way is ELOOP. With
// `create`, missing folders are made on the way (0777 under the umask).
std::expected<Fd, std::error_code> open_parent(const std::filesystem::path& root,
                                               const std::filesystem::path& resolved, bool create);

}  // namespace qv_agent::workspace

namespace qv_agent {
using workspace::Workspace;
using workspace::WorkspaceError;
using workspace::Written;
}  // namespace qv_agent
