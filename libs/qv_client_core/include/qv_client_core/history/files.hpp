#pragma once
// The versions of one file of a diff, read one at a time by blob id in the
// repository of the diff or of the file's submodule: the whole text, a byte
// range, the next stretch where two versions differ, and windows of whole
// lines of their hunks. None takes the engine lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_client_core::history::diff {

inline constexpr std::string_view kVersionMissing = "this version of the file is not in this checkout; fetch to see it";
inline constexpr std::uint64_t kWholeTextLimit = 2097152;
inline constexpr std::uint64_t kPartLimit = 33554432;
inline constexpr std::uint64_t kHunksWindowLimit = 1048576;

// The repository that holds every blob of `blobs` (the submodule's first,
// then the folder's), with each blob's id and size in the order asked.
qv_git::Result<std::pair<qv_git::Repo, std::vector<std::pair<qv_git::Oid, std::uint64_t>>>> blobs_in(
    const std::filesystem::path& folder, const std::optional<std::string>& submodule,
    const std::vector<std::string>& blobs);

qv_git::Result<std::string> blob_text(const std::filesystem::path& folder, const std::optional<std::string>& submodule,
                                      const std::string& blob);
// The blob's size and at most `length` (and 32 MiB) of its bytes from `start`.
qv_git::Result<std::pair<std::uint64_t, qv_git::Bytes>> blob_part(const std::filesystem::path& folder,
                                                                  const std::optional<std::string>& submodule,
                                                                  const std::string& blob, std::uint64_t start,
                                                                  std::uint64_t length,
                                                                  const std::optional<std::filesystem::path>& cache);
// The first stretch [start, end) at or after `from` where the two versions differ.
qv_git::Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> blob_change(
    const std::filesystem::path& folder, const std::optional<std::string>& submodule, const std::string& old_blob,
    const std::string& new_blob, std::uint64_t from, const std::optional<std::filesystem::path>& cache);

struct HunksWindow {
  std::string text;
  bool reached_end = false;
  friend bool operator==(const HunksWindow&, const HunksWindow&) = default;
};
// The whole lines of the two versions' hunks after the first `first_line`
// that fit `budget` (at most 1 MiB), at least one; a missing side is empty.
qv_git::Result<HunksWindow> hunks_part(const std::filesystem::path& folder, const std::optional<std::string>& submodule,
                                       const std::optional<std::string>& old_blob,
                                       const std::optional<std::string>& new_blob, std::uint64_t first_line,
                                       std::uint64_t budget);

}  // namespace qv_client_core::history::diff
