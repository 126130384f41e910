#pragma once
// What a git index file lists, read without running git: enough for a snapshot
// to compare two index files, to see flagged entries, and to tell files changed
// since git last looked at them.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv_git::index_file {

// What git noted of a file when it last hashed it, each field as the index holds it.
struct Stat {
  std::uint32_t ctime_seconds = 0, ctime_nanoseconds = 0, mtime_seconds = 0, mtime_nanoseconds = 0;
  std::uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;
  friend bool operator==(const Stat&, const Stat&) = default;
};

struct Entries {
  std::vector<std::string> paths;  // each once, in the file's order, which is by bytes
  std::vector<Stat> stats;         // of each path's first entry
  bool flagged = false;            // some entry is marked assume-unchanged or skip-worktree
  std::vector<std::string> gitlinks;  // the paths of the submodule entries
  // The tree of the whole index in hex, where git noted it and write-tree would
  // give it as it is: no conflict, no entry only intended to be added, no folded folder.
  std::optional<std::string> tree;
};

// None for bytes that are not a whole index of version 2, 3 or 4, and for a split
// index, whose entries live in another file.
std::optional<Entries> read(std::string_view bytes);
// Each entry's path and whether it is a submodule's, for bytes `read` takes, without
// keeping them; false, having called `take` for none, for bytes it refuses.
bool each_entry(std::string_view bytes, const std::function<void(std::string_view path, bool gitlink)>& take);

// A submodule entry that is no conflict's side, with its commit id in hex.
struct Gitlink {
  std::string path;
  std::string id;
};
// The submodule entries in the file's order, as `ls-files -s` lists them; none
// for bytes `read` refuses and for a sparse index, whose folded folders hide entries.
std::optional<std::vector<Gitlink>> gitlinks(std::string_view bytes);

inline std::error_code errno_code() { return {errno, std::system_category()}; }

// Reads a file to its end a piece at a time; `take` may end the reading with an error.
template <class Take>
std::error_code read_through(int source, Take&& take) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    if (auto error = take(std::string_view(buffer, static_cast<std::size_t>(got)))) return error;
  }
}

// A file's bytes with its modification time, so that a copy keeps git's stat checks true.
// The bytes go back to a few buffers this process keeps for the next read: on the
// virtual machines this runs on, a page of fresh memory costs more to touch than
// reading a page of a file that is in the cache.
struct FileImage {
  std::string bytes;
  timespec modified{};

  FileImage() = default;
  FileImage(FileImage&&) noexcept = default;
  FileImage& operator=(FileImage&&) noexcept = default;
  ~FileImage();
};

std::expected<FileImage, std::error_code> read_image(const std::filesystem::path& from);

}  // namespace qv_git::index_file
