#pragma once
// The one way to a git repository: a handle that runs the git program.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_git/process.hpp"

namespace qv_git {

namespace ops {
struct Status;
}
namespace snapshot {
struct Snapshot;
struct SnapshotOptions;
struct Skipped;
}  // namespace snapshot

namespace repo {

using process::ByteView;
using process::Bytes;
using process::Command;

class GitError {
 public:
  enum class Kind { Spawn, Failed, TooOld, Unexpected, BadOid, Message, Io };

  static GitError spawn(std::string io_text) { return GitError(Kind::Spawn, std::move(io_text)); }
  static GitError failed(std::string args, std::optional<int> code, std::string stderr_text);
  static GitError too_old(std::string version) { return GitError(Kind::TooOld, std::move(version)); }
  static GitError unexpected(std::string command) { return GitError(Kind::Unexpected, std::move(command)); }
  static GitError bad_oid(std::string text) { return GitError(Kind::BadOid, std::move(text)); }
  static GitError message(std::string text) { return GitError(Kind::Message, std::move(text)); }
  static GitError io(std::string io_text) { return GitError(Kind::Io, std::move(io_text)); }
  static GitError io(const std::error_code& error) { return io(process::describe(error)); }

  Kind kind() const { return kind_; }
  // Of `Failed`: the arguments after "-C" and the root, the exit code, git's trimmed standard error.
  const std::string& args() const { return detail_; }
  std::optional<int> code() const { return code_; }
  const std::string& stderr_text() const { return stderr_; }
  std::string text() const;

 private:
  GitError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  std::optional<int> code_;
  std::string stderr_;
};

template <class T>
using Result = std::expected<T, GitError>;

// A git object id: exactly 40 or 64 lower-case hexadecimal digits.
class Oid {
 public:
  static Result<Oid> parse(std::string_view text);
  const std::string& text() const { return text_; }
  friend auto operator<=>(const Oid&, const Oid&) = default;

 private:
  explicit Oid(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Who a repository is, to match it to a project.
struct RepoIdentity {
  std::string key;                 // "git:" + the root commit, or "path:" + the root folder
  std::string name;                // a short display name
  std::optional<std::string> url;  // the remote "origin"
  friend bool operator==(const RepoIdentity&, const RepoIdentity&) = default;
};

// One path changed between two trees.
struct Change {
  enum class Status { Added, Deleted, Modified, Renamed, TypeChanged };
  std::string path;                     // relative to the root, "/" between parts
  std::optional<std::string> old_path;  // where a rename came from
  Status status = Status::Modified;
  std::optional<Oid> old_blob;          // none on the side where the path is absent
  std::optional<Oid> new_blob;
  friend bool operator==(const Change&, const Change&) = default;
};

// Per path (as git prints it after "b/"), the (first, last) lines of the newer side that changed.
using ChangedLines = std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

class Repo {
 public:
  static Result<Repo> open(const std::filesystem::path& folder);
  static Result<void> check_version();
  // Makes `folder` (and any missing parents) a repository on "main" whose one
  // commit holds its files, less those a snapshot with `options` leaves out;
  // those are given back, by path. Without a configured e-mail address the
  // commit is made in `author`'s name.
  static Result<std::pair<Repo, std::vector<snapshot::Skipped>>> init_folder(
      const std::filesystem::path& folder, std::string_view message, std::string_view author,
      const snapshot::SnapshotOptions& options);

  const std::filesystem::path& root() const { return root_; }

  // git with "-C" and the root before `args`, in the fixed environment, standard input empty.
  Command command(std::vector<std::string> args) const;
  // Standard output of a finished run, or the error of a failed one.
  Result<Bytes> output(const Command& command) const;
  // `command` then `output`, as lossy UTF-8 without trailing white space.
  Result<std::string> text(std::vector<std::string> args) const;
  // Runs `command` with `input` on its standard input, written while the outputs are read.
  Result<Bytes> output_with_stdin(Command command, ByteView input) const;
  Result<Bytes> run_with_input(std::vector<std::string> args, ByteView input) const;

  // Queries and refs
  Result<std::optional<Oid>> head() const;
  Result<std::optional<Oid>> resolve(std::string_view revision) const;
  Result<std::optional<Oid>> resolve_commit(std::string_view revision) const;
  Result<Oid> tree_of(std::string_view revision) const;
  Result<Oid> empty_tree() const;
  Result<std::optional<std::string>> branch() const;
  // Both of the above, in one git run where it can.
  Result<std::pair<std::optional<Oid>, std::optional<std::string>>> head_and_branch() const;
  // The branch work here lands on: the remote's default branch ("origin/main"),
  // else "main", else "master"; none when none of them exists.
  Result<std::optional<std::string>> default_target() const;
  // Switches the work tree to `branch`, made at `start` when one is given.
  Result<void> switch_(std::string_view branch, std::optional<std::string_view> start) const;
  Result<RepoIdentity> identity() const;
  Result<std::optional<Oid>> worktree_blob(const std::string& path) const;
  Result<std::vector<std::optional<Oid>>> worktree_blobs(const std::vector<std::string>& paths) const;
  Result<ChangedLines> changed_lines(std::string_view a, std::string_view b,
                                     const std::vector<std::string>& paths) const;
  // The paths changed from one commit or tree to another, renames detected, in git's order.
  Result<std::vector<Change>> changes(std::string_view from, std::string_view to) const;
  // The same from a tree (or snapshot commit) to a snapshot.
  Result<std::vector<Change>> snapshot_changes(const Oid& from, const snapshot::Snapshot& to) const;
  Result<std::vector<std::string>> tracked_files() const;
  Result<void> restore_from(std::string_view source, const std::vector<std::string>& paths) const;
  Result<std::vector<std::string>> log_oneline(std::optional<std::string_view> lower, std::string_view upper,
                                               std::uint64_t count) const;
  Result<void> update_ref(std::string_view name, const Oid& new_id, const std::optional<Oid>& old_id) const;
  Result<void> delete_ref(std::string_view name) const;

  // Work-tree status and ignore rules
  Result<ops::Status> status() const;
  Result<std::string> status_digest() const;
  Result<std::set<std::string>> ignored(const std::vector<std::string>& paths) const;
  Result<std::vector<std::string>> new_files_in(std::string_view folder, std::size_t limit) const;
  Result<std::vector<std::string>> with_rename_sources(std::vector<std::string> paths) const;
  Result<std::vector<std::pair<std::size_t, std::size_t>>> ignore_preview(const std::vector<std::string>& patterns) const;
  Result<std::filesystem::path> add_ignores(const std::vector<std::string>& patterns, bool local) const;

  // Snapshots, commits under the fixed identity, the system's own refs
  Result<Oid> commit_tree(const Oid& tree, const std::vector<Oid>& parents, std::string_view message) const;
  Result<snapshot::Snapshot> snapshot(const snapshot::SnapshotOptions& options, const std::optional<Oid>& parent,
                                      std::string_view message) const;
  Result<std::pair<std::vector<snapshot::Skipped>, std::uint64_t>> untracked(
      const snapshot::SnapshotOptions& options) const;
  Result<Oid> record_head(std::string_view ref, const Oid& head, const Oid& base) const;
  Result<snapshot::Snapshot> adopt_snapshot(std::string_view id, const std::optional<Oid>& parent,
                                            std::string_view message) const;
  Result<std::size_t> migrate_refs() const;

 private:
  explicit Repo(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// The trimmed output of `git --version`, asked once per process.
Result<std::string> git_version();
// Judges a `git --version` output, the way every open does.
Result<std::string> judge_version(std::string_view found);
std::string min_git();
// git's standard error as text: lossy UTF-8, trimmed at both ends.
std::string stderr_text(ByteView bytes);
std::string lossy(ByteView bytes);

}  // namespace repo

using repo::Change;
using repo::GitError;
using repo::Oid;
using repo::Repo;
using repo::Result;
using process::Bytes;
using process::ByteView;

}  // namespace qv_git
