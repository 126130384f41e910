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

// Commit log, history queries and commits
#include <functional>

#include "qv_git/log.hpp"
namespace qv_git::ops {
struct CommitFile;
struct SquashResult;
// Takes each commit of a streamed log with its full message; answers false to stop the log there.
using LogCallback = std::function<bool(CommitInfo, std::string)>;
}  // namespace qv_git::ops

namespace qv_git {

namespace ops {
struct Status;
}
namespace snapshot {
struct Snapshot;
struct SnapshotOptions;
struct Skipped;
}  // namespace snapshot
namespace ops {
struct BranchInfo;
}
namespace rework {
struct ConflictFile;
}
namespace tree {
struct TreeFile;
struct TreeLink;
struct Blob;
}  // namespace tree
namespace fingerprint {
// A change set's fingerprint (fingerprint.hpp).
using Fingerprint = qv_model::Hash32;
}
namespace bytes {
class Source;
}
namespace patch {
struct FilePatch;
struct SnapshotItem;
}  // namespace patch
namespace overlay {
struct Entry;
using Entries = std::map<std::string, Entry>;
struct Side;
}  // namespace overlay

namespace repo {

using process::ByteView;
using process::Bytes;
using process::Command;

// What a command that commits says when git knows no name or email to write.
inline constexpr std::string_view kNoIdentity =
    "Git does not know your name and email yet. Set them with `git config --global user.name \"Your Name\"` and "
    "`git config --global user.email you@example.com`, then try again.";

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

// The remote to work with and the checked-out branch's upstream, found together.
struct RemoteChoice {
  std::optional<std::string> remote;    // its name
  std::optional<std::string> upstream;  // as `Repo::upstream` gives it
};

// A branch as a remote has it ("origin/feature"), found by `Repo::remote_branch`.
struct RemoteBranch {
  std::string name;      // "feature"
  std::string tracking;  // "origin/feature"
  bool local_namesake = false;
};

// Who a repository is, to match it to a project.
struct RepoIdentity {
  std::string key;                 // "git:" + the root commit, or "path:" + the root folder
  std::string name;                // a short display name: the root folder's last part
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
  std::optional<std::uint32_t> old_mode;  // git's mode (0100644, 0160000...); none where the path is absent
  std::optional<std::uint32_t> new_mode;
  friend bool operator==(const Change&, const Change&) = default;
};

// Per path (as git prints it after "b/"), the (first, last) lines of the newer side that changed.
using ChangedLines = std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

// A compare-and-set of one ref whose git process starts before the new id is
// known, so that git's start-up overlaps the work that makes it. Dropped
// without being set, it changes nothing.
class RefUpdate {
 public:
  // Moves the ref to `new_id` only while it is at `old_id` (none: while it does not exist).
  Result<void> set(const Oid& new_id, const std::optional<Oid>& old_id) &&;

 private:
  friend class Repo;
  RefUpdate(std::string name, Command command, process::Child child)
      : name_(std::move(name)), command_(std::move(command)), child_(std::move(child)) {}
  std::string name_;
  Command command_;
  process::Child child_;
};

class Repo {
 public:
  static Result<Repo> open(const std::filesystem::path& folder);
  // `open`, with `changes(from, to)` read while the top folder is found; no
  // changes where they could not be read from `folder` itself.
  static Result<std::pair<Repo, std::optional<std::vector<Change>>>> open_with_changes(
      const std::filesystem::path& folder, std::string_view from, std::string_view to);
  static Result<void> check_version();
  // Makes `folder` (and any missing parents) a repository on "main" whose one
  // commit holds its files, less those a snapshot with `options` leaves out;
  // those are given back, by path. Without a configured e-mail address the
  // commit is made in `author`'s name.
  static Result<std::pair<Repo, std::vector<snapshot::Skipped>>> init_folder(
      const std::filesystem::path& folder, std::string_view message, std::string_view author,
      const snapshot::SnapshotOptions& options);

  const std::filesystem::path& root() const { return root_; }
  // The same repository, every command run with the file-system monitor off:
  // for reads made every few seconds, so that a monitor command written into
  // the checkout's configuration does not run as often.
  Repo without_fsmonitor() const;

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
  // Whether the object database holds `id` as a commit; false also when git cannot run.
  bool has_commit(std::string_view id) const;
  // Whether it holds every one of `ids` as a commit, asked of one git.
  bool has_commits(const std::vector<std::string>& ids) const;
  Result<Oid> tree_of(std::string_view revision) const;
  Result<Oid> empty_tree() const;
  Result<std::optional<std::string>> branch() const;
  // The checked-out branch's upstream in short form ("origin/main"), read without
  // the status's look at the work tree; none without one, or when it is gone.
  Result<std::optional<std::string>> upstream() const;
  // Both of the above, in one git run where it can.
  Result<std::pair<std::optional<Oid>, std::optional<std::string>>> head_and_branch() const;
  // The branch work here lands on: the chosen remote's default branch ("origin/main"),
  // else its "main" or "master", else "main", else "master"; none when none of them exists.
  Result<std::optional<std::string>> default_target() const;
  // The same for the remote `remote` chosen already.
  Result<std::optional<std::string>> default_target_of(const std::optional<std::string>& remote) const;
  // Switches the work tree to `branch`, made at `start` when one is given; a
  // remote branch ("origin/feature") gives its local namesake or a branch tracking it.
  // git's text of the switch.
  Result<std::string> switch_(std::string_view branch, std::optional<std::string_view> start) const;
  // `remote`'s `branch` when the repository has it, and whether a local namesake exists.
  Result<std::optional<RemoteBranch>> remote_branch(std::string_view remote, std::string_view branch) const;
  // Switches to the remote branch's local namesake, else to a new branch tracking it.
  Result<void> switch_to(const RemoteBranch& branch) const;
  Result<RepoIdentity> identity() const;
  Result<std::optional<Oid>> worktree_blob(const std::string& path) const;
  Result<std::vector<std::optional<Oid>>> worktree_blobs(const std::vector<std::string>& paths) const;
  Result<ChangedLines> changed_lines(std::string_view a, std::string_view b,
                                     const std::vector<std::string>& paths) const;
  // The paths changed from one commit or tree to another, renames detected, in git's order.
  Result<std::vector<Change>> changes(std::string_view from, std::string_view to) const;
  Result<std::vector<std::string>> tracked_files() const;
  Result<void> restore_from(std::string_view source, const std::vector<std::string>& paths) const;
  Result<std::vector<std::string>> log_oneline(std::optional<std::string_view> lower, std::string_view upper,
                                               std::uint64_t count) const;
  Result<void> update_ref(std::string_view name, const Oid& new_id, const std::optional<Oid>& old_id) const;
  Result<void> delete_ref(std::string_view name) const;

  // Commit log and history queries. A range is any revision or range git takes; it is
  // never read as an option.
  Result<std::vector<ops::CommitInfo>> log(std::string_view range, std::uint64_t limit) const;
  Result<void> log_each(std::string_view range, const ops::LogFilter& filter, const ops::LogCallback& callback) const;
  // Each commit as 0x1E and the paths it touched, one per line; merges left out, renames off.
  Result<std::string> files_log(std::string_view range, std::uint64_t limit) const;
  Result<std::optional<Oid>> merge_base(std::string_view a, std::string_view b) const;
  Result<bool> is_ancestor(std::string_view a, std::string_view b) const;
  Result<std::uint32_t> count_between(std::string_view a, std::string_view b) const;
  // The newest `limit` commits of `b` since its merge base with `a`, oldest first.
  Result<std::vector<ops::CommitInfo>> commits_since(std::string_view a, std::string_view b, std::uint64_t limit) const;
  Result<std::vector<ops::CommitInfo>> branch_commits(std::string_view target, std::uint64_t limit) const;
  // (commit id, stable patch id) of the given commits that have a patch.
  Result<std::vector<std::pair<std::string, std::string>>> patch_ids(const std::vector<std::string>& commits) const;
  // Each of the given commits as its log reads it, with its message and its
  // stable patch id when it has a patch: one show and one patch-id for them all.
  Result<std::vector<ops::CommitWithPatch>> commits_with_patch_ids(const std::vector<std::string>& commits) const;

  // Whether git knows whose name and address to commit with. git writes a
  // revert's, a pick's or a rebase's files, and a commit's chosen files to the
  // index, before it asks, and then stops half-way: those ask this first.
  Result<void> check_identity() const;
  // Commits, amends and squash on the current branch; each gives the new HEAD.
  Result<Oid> commit(std::string_view message, bool all) const;
  Result<Oid> commit_paths(std::string_view message, const std::vector<std::string>& paths) const;
  Result<Oid> amend(std::optional<std::string_view> message) const;
  // Builds the amended commit in an index of its own; the user's index changes only for the given paths.
  Result<Oid> amend_paths(std::optional<std::string_view> message, const std::vector<std::string>& take_in,
                          const std::vector<std::string>& take_out) const;
  // Moves the branch back to `target` with the work tree untouched and the undone changes unstaged.
  Result<void> undo_keeping_files(std::string_view expected_head, std::string_view target) const;
  Result<void> undo_amend(std::string_view expected_head, std::string_view target) const;
  Result<std::vector<ops::CommitFile>> commit_files(std::string_view commit) const;
  Result<std::string> message(std::string_view revision) const;
  Result<ops::SquashResult> squash(std::string_view target, std::string_view message) const;

  // Work-tree status and ignore rules
  Result<ops::Status> status() const;
  Result<std::string> status_digest() const;
  Result<std::set<std::string>> ignored(const std::vector<std::string>& paths) const;
  Result<std::vector<std::string>> new_files_in(std::string_view folder, std::size_t limit) const;
  // The untracked files, not ignored, that git would have to overwrite to check
  // out `onto` and replay the commits of `onto`..`head` over it: a path one of
  // them holds, a folder where one holds a file, or a file where one holds a folder.
  Result<std::vector<std::string>> untracked_in_the_way(std::string_view onto, std::string_view head) const;
  Result<std::vector<std::string>> with_rename_sources(std::vector<std::string> paths) const;
  Result<std::vector<std::pair<std::size_t, std::size_t>>> ignore_preview(const std::vector<std::string>& patterns) const;
  Result<std::filesystem::path> add_ignores(const std::vector<std::string>& patterns, bool local) const;

  // Snapshots, commits under the fixed identity, the system's own refs
  Result<Oid> commit_tree(const Oid& tree, const std::vector<Oid>& parents, std::string_view message) const;
  // `tree_ready` is told the snapshot's tree once it is written, before its commit is made.
  Result<snapshot::Snapshot> snapshot(const snapshot::SnapshotOptions& options, const std::optional<Oid>& parent,
                                      std::string_view message,
                                      const std::function<void(const Oid& tree)>& tree_ready = {}) const;
  Result<std::pair<std::vector<snapshot::Skipped>, std::uint64_t>> untracked(
      const snapshot::SnapshotOptions& options) const;
  Result<Oid> record_head(std::string_view ref, const Oid& head, const Oid& base) const;
  // `update_ref` in two steps: git starts now, the ids come later.
  Result<RefUpdate> start_ref_update(std::string_view name) const;
  Result<snapshot::Snapshot> adopt_snapshot(std::string_view id, const std::optional<Oid>& parent,
                                            std::string_view message) const;
  Result<std::size_t> migrate_refs() const;
  // Every ref under the given prefixes ("refs/quorvell/") with the object it
  // names, read by one git run however many there are.
  Result<std::map<std::string, Oid>> refs_under(const std::vector<std::string>& prefixes) const;
  // The same refs in git's listing order, by their names as git stores them (bytes, not text).
  Result<std::vector<std::pair<std::string, Oid>>> ref_listing(const std::vector<std::string>& prefixes) const;

  // Branches, remotes and transfers. The texts they give back are git's output
  // and error together, with the user information of any URL taken out.
  Result<std::vector<ops::BranchInfo>> branches() const;
  Result<std::string> delete_branch(std::string_view name) const;
  Result<std::string> fetch() const;
  Result<std::string> fetch_remote(std::string_view remote) const;
  Result<std::string> pull() const;
  Result<std::string> pull_rebase() const;
  // Publishes a branch that has no upstream to "origin" under its own name.
  Result<std::string> push() const;
  Result<std::string> force_push_with_lease() const;
  Result<std::string> merge_fast_forward(std::string_view revision) const;
  // Moves the remote's `branch` to `commit` only while it is still at `expected`.
  Result<std::string> push_fast_forward(std::string_view remote, std::string_view commit, std::string_view branch,
                                        std::string_view expected) const;
  // `header` is an HTTP header line for git's requests; it travels in git's environment.
  Result<std::string> push_to(std::string_view url, const std::vector<std::string>& refspecs,
                              const std::optional<std::string>& header) const;
  Result<std::string> fetch_from(std::string_view url, const std::vector<std::string>& refspecs,
                                 const std::optional<std::string>& header) const;
  // Commits only on the left, and only on the right.
  Result<std::pair<std::uint32_t, std::uint32_t>> ahead_behind(std::string_view left, std::string_view right) const;
  // The remote to work with and its URL (empty when git gives none).
  Result<std::optional<std::pair<std::string, std::string>>> remote() const;
  // The remote's name without its URL, beside the upstream, in two git runs.
  Result<RemoteChoice> remote_choice() const;
  Result<std::vector<std::string>> remote_names() const;
  // When the repository was last fetched, in milliseconds since 1970.
  Result<std::optional<std::uint64_t>> fetched_ms() const;
  // Whether the reflog of `branch` holds its rename from `old`.
  Result<bool> renamed_from(std::string_view branch, std::string_view old) const;
  // The local branches whose history holds `commit`; empty when git cannot tell.
  Result<std::vector<std::string>> branches_holding(std::string_view commit) const;

  // Operations in progress: "rebase", "merge", "cherry-pick" or "revert".
  Result<std::optional<std::string>> operation() const;
  // Stages what is settled and goes on; a step left empty is skipped.
  Result<std::string> continue_operation() const;
  Result<std::string> abort_operation() const;
  Result<std::string> skip_operation() const;
  Result<bool> has_staged_changes() const;
  // Rebases the current branch onto `onto`; on conflicts gives their paths and
  // leaves no rebase in progress.
  Result<std::vector<std::string>> rebase_onto(std::string_view onto) const;
  Result<std::vector<rework::ConflictFile>> conflicts() const;
  // git's standard output followed by its standard error, trimmed.
  Result<std::string> combined(std::vector<std::string> args) const;

  // Submodule pointers, and the steps taken inside a submodule's own repository.
  // Commits, ranges and paths are the caller's: never read as options, a path
  // matched as it stands. The pointer of a conflicted index entry is none.
  Result<std::optional<Oid>> gitlink(std::string_view path) const;
  // None also for a commit or path that names nothing: only a git that cannot run is an error.
  Result<std::optional<Oid>> gitlink_at(std::string_view commit, std::string_view path) const;
  Result<std::vector<tree::TreeLink>> gitlinks() const;
  // The pointers added or moved from one commit to the other, whatever the ignore settings say.
  Result<std::vector<tree::TreeLink>> moved_gitlinks(std::string_view from, std::string_view to) const;
  // Rebases the commits after `upstream` onto `onto`; on conflicts gives their
  // paths and leaves no rebase in progress.
  Result<std::vector<std::string>> rebase_range(std::string_view upstream, std::string_view onto) const;
  // Whether a remote-tracking branch holds `commit`; false too when git cannot tell.
  bool on_a_remote(std::string_view commit) const;
  Result<void> fast_forward_to(std::string_view commit) const;
  Result<void> checkout_detached(std::string_view commit) const;
  Result<void> reset_hard(std::string_view commit) const;
  // The local branches that point at exactly `commit`.
  Result<std::vector<std::string>> branches_at(std::string_view commit) const;
  // The files still holding conflict markers among the changes of `head` since its
  // merge base with `base`, each once; empty too when git cannot tell.
  Result<std::vector<std::string>> leftover_conflict_markers(std::string_view base, std::string_view head) const;
  Result<bool> has_merges(std::string_view range) const;
  // The commit ids of the range, oldest first.
  Result<std::vector<std::string>> rev_list(std::string_view range) const;
  // A tracked file differs from HEAD or the index; a submodule's own dirty work tree does not count.
  Result<bool> has_tracked_changes() const;

  // Trees and blob reads. A missing or non-blob id is absent from a map, not an error.
  Result<std::pair<std::vector<tree::TreeFile>, std::vector<tree::TreeLink>>> tree_entries(
      std::string_view revision) const;
  // The commit recorded for a submodule at exactly `path`.
  Result<std::optional<Oid>> link_at(std::string_view revision, std::string_view path) const;
  Result<std::map<Oid, std::uint64_t>> blob_sizes(const std::vector<Oid>& ids) const;
  // The texts of the blobs of at most `limit` bytes.
  Result<std::map<Oid, std::string>> blob_texts(const std::vector<Oid>& ids, std::uint64_t limit) const;
  Result<Bytes> batch(std::vector<std::string> args, ByteView input) const;
  Result<std::optional<std::uint64_t>> blob_size(const Oid& id) const;
  // The size of a blob, with its bytes when it is at most `limit` bytes long; none for no such blob.
  Result<std::optional<tree::Blob>> blob(const Oid& id, std::uint64_t limit) const;
  // The text (lossy UTF-8) of `path` at `revision`; none when the revision has no such file.
  Result<std::optional<std::string>> file_at(std::string_view revision, std::string_view path) const;
  // Per tracked file, submodules' files included under their path, the lines holding
  // `word` as a whole word; files git takes for binary are left out.
  Result<std::vector<std::pair<std::string, std::uint64_t>>> grep_counts(std::string_view word) const;
  // The commit that last changed line `line` (from 1) of `path` at `revision`.
  Result<std::optional<std::string>> blame_line(std::string_view revision, std::string_view path,
                                                std::uint32_t line) const;
  // (line, commit) for lines `first` to `last` of `path` as the work tree has it;
  // an uncommitted line has git's all-zero id.
  Result<std::vector<std::pair<std::uint32_t, std::string>>> blame_range(std::string_view path, std::uint32_t first,
                                                                         std::uint32_t last) const;
  // `size` is what `blob_size` told; blobs above 1 MiB are spooled into `spool` when one is given.
  Result<bytes::Source> source(const Oid& id, std::uint64_t size, std::uint64_t offset,
                               const std::optional<std::filesystem::path>& spool) const;
  Result<Bytes> blob_part(const Oid& id, std::uint64_t size, std::uint64_t offset, std::uint64_t max,
                          const std::optional<std::filesystem::path>& spool) const;
  // The first region [start, end) from `offset` on where the two blobs differ.
  Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> blob_change(
      const Oid& old_id, std::uint64_t old_size, const Oid& new_id, std::uint64_t new_size, std::uint64_t offset,
      const std::optional<std::filesystem::path>& spool) const;

  // The change from `base` to `head` (commits or trees) replayed onto `onto`:
  // the merged tree, none when the merge has conflicts.
  Result<std::optional<Oid>> replay(const Oid& base, const Oid& head, const Oid& onto) const;

  // Patches, ordered by path, each cut to `budget` bytes.
  Result<std::vector<patch::FilePatch>> patches(std::string_view from, std::string_view to,
                                                std::uint64_t budget) const;
  // With `whole`, git's diff of every file from `from` to `to` as `whole_diff`
  // gives it, the batch's patches are taken from that text.
  Result<std::vector<patch::FilePatch>> batch_patches(std::string_view from, std::string_view to,
                                                      const std::vector<Change>& batch, std::uint64_t budget,
                                                      const std::string* whole = nullptr) const;
  // The diff of every file from `from` to `to`, renames as a removal and an addition.
  Result<std::string> whole_diff(std::string_view from, std::string_view to) const;
  Result<patch::FilePatch> patch(std::string_view from, std::string_view to, Change change,
                                 std::uint64_t budget) const;
  // The hunks of the diff of two blobs; an absent side is the empty blob, which this stores.
  Result<std::string> hunks(const std::optional<Oid>& old_blob, const std::optional<Oid>& new_blob) const;

  // The fingerprint of the change set from one commit to another.
  Result<fingerprint::Fingerprint> fingerprint(const Oid& from, const Oid& to) const;
  // The fingerprint of what a submodule pointer at `path` moved over, counting only the
  // submodule's own work past its target branch; none when the submodule cannot be read.
  std::optional<fingerprint::Fingerprint> submodule_fingerprint(std::string_view path, const Oid& old_commit,
                                                                const Oid& new_commit) const;

  // Submodule overlays in snapshots, and what two snapshots (commits or trees) differ by
  // git with `args` on `index` when one is given, `input` written while the outputs are read.
  Result<Bytes> piped(std::vector<std::string> args, const std::optional<std::filesystem::path>& index,
                      ByteView input) const;
  // Copies the objects `ids` of `source` into this repository's store.
  Result<void> copy_objects(const Repo& source, const std::vector<Oid>& ids) const;
  // The blobs of `treeish` at exactly `paths`; folders and submodules are left out.
  Result<overlay::Entries> entries_at(std::string_view treeish, const std::vector<std::string>& paths) const;
  // The folders of either snapshot that are overlays, by bytes.
  Result<std::set<std::string>> overlay_paths(std::string_view a, std::string_view b) const;
  Result<overlay::Side> side(std::string_view snapshot, std::string_view path) const;
  // Writes `path` of the work tree back as `snapshot` (a commit or tree) holds it,
  // inside a submodule from the snapshot's overlay or the submodule's own commit.
  Result<void> restore_snapshot_path(const Oid& snapshot, std::string_view path) const;
  // The blob at `path` in `commit` of `source`, copied into this repository's
  // store first; none when the commit holds no blob there.
  Result<std::optional<overlay::Entry>> entry_from(const Repo& source, std::string_view commit,
                                                   std::string_view path) const;
  // Folds the submodules with uncommitted work into the temporary index `index`
  // as overlays; gives those that failed to fold.
  Result<std::vector<snapshot::Skipped>> add_submodule_overlays(const std::filesystem::path& index,
                                                                const snapshot::SnapshotOptions& options) const;
  // The changes from `a` to `b`, those inside overlays file by file under the submodule's path, by path.
  Result<std::vector<patch::SnapshotItem>> snapshot_parts(const Oid& a, const Oid& b) const;
  Result<std::vector<Change>> snapshot_changes(const Oid& a, const Oid& b) const;
  // One patch per part, in the parts' order, each cut to `budget` bytes; `found`
  // holds `changes(a, b)` where they were read already.
  Result<std::vector<patch::FilePatch>> snapshot_patches(const Oid& a, const Oid& b, std::uint64_t budget,
                                                         std::optional<std::vector<Change>> found = std::nullopt) const;

 private:
  explicit Repo(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
  bool no_fsmonitor_ = false;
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
using repo::RefUpdate;
using repo::Repo;
using repo::Result;
using process::Bytes;
using process::ByteView;

}  // namespace qv_git
