#pragma once
// Dirty submodules inside snapshot trees. A submodule with uncommitted work is
// stored as a folder holding a marker, the changed files and their versions at
// the submodule's HEAD, all written into the superproject's own object store, so
// a snapshot needs no submodule repository to be read back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/patch.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::overlay {

// The file inside an overlay that makes it one: "commit <id>" and "deleted <path>" lines.
inline constexpr std::string_view kMarker = ".quorvell-submodule";
// The folder inside an overlay holding the HEAD versions of the changed files.
inline constexpr std::string_view kBase = ".quorvell-base";

inline constexpr std::uint32_t kFileMode = 0100644;
inline constexpr std::uint32_t kExecutableMode = 0100755;
inline constexpr std::uint32_t kLinkMode = 0120000;
inline constexpr std::uint32_t kGitlinkMode = 0160000;

// One blob of a tree.
struct Entry {
  std::uint32_t mode = kFileMode;
  Oid id;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// By path, in byte order.
using Entries = std::map<std::string, Entry>;

// Changed paths of a submodule by what lstat finds, each list in the order given.
struct Present {
  std::vector<std::string> files;
  std::vector<std::string> links;
  std::vector<std::string> gone;  // lstat failed
  static Present of(const std::filesystem::path& root, const std::vector<std::string>& paths);
};

// One snapshot's overlay, read back; paths are relative to the submodule.
struct Overlay {
  std::optional<Oid> commit;  // none when the marker names no valid one
  Entries files;
  std::set<std::string> deleted;
  Entries base;
  friend bool operator==(const Overlay&, const Overlay&) = default;
};

// What a snapshot holds at a submodule's path.
struct Side {
  enum class Kind { Absent, Gitlink, Overlay };
  Kind kind = Kind::Absent;
  std::optional<Oid> gitlink;  // of Gitlink
  Overlay overlay;             // of Overlay
  // The gitlink's commit, the overlay's, or none.
  std::optional<Oid> commit() const;
};

// The marker of an overlay whose submodule is at `head`, its `gone` paths in byte order.
std::string marker_text(const Oid& head, std::vector<std::string> gone);
// The commit and deleted paths of a marker's text; the rest of the overlay stays empty.
Overlay read_marker(std::string_view text);

// Stores `bytes` as a blob of `repo`.
Result<Oid> store_blob(const Repo& repo, ByteView bytes);
// Appends "<mode> <id>\t<folder>/<name>\0", a line of `update-index -z --index-info`.
void append_line(Bytes& lines, std::uint32_t mode, const Oid& id, std::string_view folder, std::string_view name);

// The id of `path` inside `treeish`, as "<treeish>:<path>" names it.
Result<Oid> tree_of_path(const Repo& repo, std::string_view treeish, std::string_view path);

// A throw-away index file in the git folder, removed when dropped.
class ScratchIndex {
 public:
  static Result<ScratchIndex> create(const Repo& repo);
  ScratchIndex(ScratchIndex&& other) noexcept;
  ScratchIndex& operator=(ScratchIndex&&) = delete;
  ScratchIndex(const ScratchIndex&) = delete;
  ~ScratchIndex();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchIndex(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The tree of one side's submodule content at `paths`: its current files, less its
// deleted ones, else the base version that `b`, or else `a`, recorded.
Result<Oid> overlay_trees(const Repo& repo, const Overlay& side, const Overlay& a, const Overlay& b,
                          const std::set<std::string>& paths);

// What folding the dirty submodules into an index did.
struct Folded {
  std::vector<snapshot::Skipped> skipped;  // the submodules that failed to fold
  bool changed = false;                    // the index holds overlays now
  bool markerless = false;                 // the index, as it was given, held no marker in any folder
};

// Trees known to hold no marker in any folder, so that comparing two of them needs
// no search for overlays. A tree id names its content, whatever the repository.
void note_markerless(const Oid& tree);
bool known_markerless(const Oid& tree);

// Which of `folders` are overlay roots in `a` or in `b`, asked of git in one run.
Result<std::set<std::string>> roots_among(const Repo& repo, const Oid& a, const Oid& b,
                                          const std::set<std::string>& folders);

// `Repo::add_submodule_overlays`, running `before_change` just before the index
// changes, and only when it does.
Result<Folded> add_overlays(const Repo& repo, const std::filesystem::path& index,
                            const snapshot::SnapshotOptions& options, const std::function<void()>& before_change);

// One change between two snapshots; one inside an overlay carries the two
// submodule trees it was found between and the prefix that its path adds.
using Part = patch::SnapshotItem;

}  // namespace qv_git::overlay
