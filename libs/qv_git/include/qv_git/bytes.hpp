#pragma once
// Byte ranges of single blobs that may be very large: streamed from git, or
// read from a copy spooled once into a folder the caller chooses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::bytes {

inline constexpr std::size_t kBufferSize = 65536;
// Blobs above this size are spooled when a folder is given.
inline constexpr std::uint64_t kSpoolAbove = 1048576;

// One blob's bytes from a chosen offset on: an open spooled copy, or a running
// `git cat-file blob` whose first bytes were read and dropped.
class Source {
 public:
  static Source spooled(int fd);
  static Source streamed(process::Child child);
  Source(Source&& other) noexcept;
  Source& operator=(Source&&) = delete;
  ~Source();  // kills and reaps a streamed git

  // The bytes available now; empty at the end of the blob.
  Result<ByteView> fill();
  void consume(std::size_t count);

 private:
  Source(int fd, std::optional<process::Child> child);
  int fd_ = -1;
  std::optional<process::Child> child_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// Keeps the spool folder to its 16 newest files within 2 GiB, and always `keep`.
// A ".part" file being written, by this process or by another that still runs,
// is never touched.
void prune(const std::filesystem::path& folder, const std::filesystem::path& keep);

// The temporary name a blob is written under, unique to the writing thread.
std::string part_name(const Oid& id);

namespace detail {
// Marks a temporary file as being written for the guard's life.
class Writing {
 public:
  explicit Writing(std::filesystem::path path);
  ~Writing();
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

 private:
  std::filesystem::path path_;
};
}  // namespace detail

}  // namespace qv_git::bytes
