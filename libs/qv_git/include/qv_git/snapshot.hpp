#pragma once
// Snapshots of a working tree as git trees and commits, taken through a
// temporary index so that what the user's index stages never changes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::snapshot {

struct SnapshotOptions {
  // Untracked files matching these globs stay out of a snapshot.
  std::vector<std::string> exclude = {
      "**/.env",       "**/.env.*",   "**/*.pem",         "**/*.key",          "**/*.p12",
      "**/*.pfx",      "**/id_rsa*",  "**/id_ecdsa*",     "**/id_ed25519*",    "**/.netrc",
      "**/.npmrc",     "**/__pycache__/**", "**/*.pyc",   "**/node_modules/**", "**/.venv/**",
  };
  std::uint64_t max_file_bytes = 10 * 1024 * 1024;  // larger untracked files stay out
  std::uint64_t seed_min_bytes = 1024 * 1024;       // from this much untracked data on, start from the cache
  bool submodules = true;                            // fold dirty submodules in
};

struct SkipReason {
  enum class Kind { Excluded, TooLarge, GitFailed };
  Kind kind = Kind::Excluded;
  std::uint64_t size = 0;  // of TooLarge
  std::string error;       // of GitFailed
  friend bool operator==(const SkipReason&, const SkipReason&) = default;
};

// One thing a snapshot left out.
struct Skipped {
  std::string path;  // relative to the repository root
  SkipReason reason;
  friend bool operator==(const Skipped&, const Skipped&) = default;
};

struct Snapshot {
  Oid commit;
  Oid tree;
  std::vector<Skipped> skipped;  // the untracked scan's, by path; then the submodules'
};

// The temporary index of one snapshot, removed when dropped.
class TempIndex {
 public:
  static Result<TempIndex> create(const Repo& repo);
  TempIndex(TempIndex&& other) noexcept;
  TempIndex& operator=(TempIndex&&) = delete;
  TempIndex(const TempIndex&) = delete;
  ~TempIndex();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& index() const { return index_; }  // the repository's own index
  std::uint64_t serial() const { return serial_; }
  // Starts the temporary index again from the repository's index.
  std::error_code reseed() const;

 private:
  TempIndex(std::filesystem::path path, std::filesystem::path index, std::uint64_t serial)
      : path_(std::move(path)), index_(std::move(index)), serial_(serial) {}
  std::filesystem::path path_;
  std::filesystem::path index_;
  std::uint64_t serial_;
};

// "refs/quorvell/streams/" + the stream id: where a stream's snapshots are kept.
std::string stream_ref(std::string_view stream);
// "refs/quorvell/heads/" + the stream id: the records of the heads seen on its branch.
std::string heads_ref(std::string_view stream);
// "refs/quorvell/branches/" + the stream id: written by the team sync.
std::string branch_ref(std::string_view stream);

// ":(literal)" + each path + NUL.
Bytes literal_pathspecs(const std::vector<std::string>& paths);
// Everything: "." + NUL, then ":(exclude,literal)" + each left-out path + NUL.
Bytes include_all(const std::vector<Skipped>& skipped);

// Copies an index file, keeping its modification time, so that git's stat checks still hold.
std::error_code copy_index(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary index files that snapshots cut short by a kill left in
// the repository of `repo` and in each of its linked work trees' folders: only
// those of processes that are gone.
Result<void> remove_leftover_indexes(const Repo& repo);

// The identity of every commit the system makes of its own accord.
inline constexpr std::string_view kCommitName = "Quorvell";
inline constexpr std::string_view kCommitEmail = "quorvell@localhost";

}  // namespace qv_git::snapshot

namespace qv_git {
using snapshot::SkipReason;
using snapshot::Skipped;
using snapshot::Snapshot;
using snapshot::SnapshotOptions;
using snapshot::stream_ref;
}  // namespace qv_git
