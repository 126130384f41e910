#pragma once
// What a file looked like when it was read, so that an answer drawn from it is
// kept until the file changes and not a moment longer.

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qv_git::driver {

// A file's size, change time to the nanosecond and inode, or that there was no
// file; git replaces the files it writes, so any write gives a new stamp.
struct FileStamp {
  bool present = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

inline FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  return {.present = true,
          .size = static_cast<std::uint64_t>(info.st_size),
          .mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          .inode = static_cast<std::uint64_t>(info.st_ino),
          .device = static_cast<std::uint64_t>(info.st_dev)};
}

inline std::int64_t now_ns() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A file written in place within a tick of its file system's clock of the
// read can change again with the same size and time: its stamp proves nothing
// yet, so an answer read from it is used once and read again. The tick is the
// kernel's coarse clock's (at most 10 ms, kept at 100) where a time has a
// fraction of a second; a time without one may come from a file system that
// keeps whole seconds, or FAT's two.
inline bool settled(const FileStamp& stamp, std::int64_t read_at_ns) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t tick = stamp.mtime_ns % kSecond == 0 ? 2 * kSecond : 100'000'000;
  return !stamp.present || stamp.mtime_ns + tick < read_at_ns;
}

// The stamps of a set of files, in a fixed order.
struct Stamps {
  std::vector<std::filesystem::path> paths;
  std::vector<FileStamp> stamps;

  static Stamps of(std::vector<std::filesystem::path> paths) {
    Stamps taken{.paths = std::move(paths), .stamps = {}};
    for (const auto& path : taken.paths) taken.stamps.push_back(stamp_of(path));
    return taken;
  }
  // Whether every file is as it was.
  bool unchanged() const {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (stamp_of(paths[i]) != stamps[i]) return false;
    }
    return true;
  }
  bool settled_at(std::int64_t read_at_ns) const {
    for (const auto& stamp : stamps) {
      if (!settled(stamp, read_at_ns)) return false;
    }
    return true;
  }
};

// What was read, by the path or root it was read for, for the whole process.
template <class Kept>
struct KeptReads {
  std::mutex lock;
  std::map<std::string, Kept, std::less<>> by_key;

  static KeptReads& instance() {
    // Never destroyed: a background thread may still read while the program exits.
    static KeptReads& kept = *new KeptReads;
    return kept;
  }
};

}  // namespace qv_git::driver
