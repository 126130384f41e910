/*
 * Folds uncommitted work inside submodules into an index of the superproject and reads such folds
 * back from a snapshot. For each submodule with changes, `add_overlays` replaces the gitlink by
 * ordinary entries: a marker blob with the submodule's commit and deleted paths, the changed
 * files, and their committed versions below `kBase`. The blobs must exist in the superproject's
 * object store before the index or a tree names them, so they are copied or hashed first.
 * `Repo::side` reverses the fold into an `Overlay`, from which `overlay_trees` can write a tree
 * that holds only chosen paths. A submodule that fails is noted as skipped and does not stop the
 * others.
 */
#include "qv_git/overlay.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "driver/object_reader.hpp"
#include "index_file.hpp"
#include "lines.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::overlay {
namespace fs = std::filesystem;

namespace {

// Tells apart the scratch indexes of one process; the process id in the name does so between
// processes.
std::atomic<std::uint64_t> g_scratch_counter{0};

// Submodules named to git's status on its command line, beyond which it looks at everything.
constexpr std::size_t kMostNamedSubmodules = 1000;

// The end of the path of a marker in a folder.
constexpr std::string_view kMarkerSuffix = "/.quorvell-submodule";

using repo::as_chars;
// Only a view of the same memory, so `text` must outlive it.
ByteView bytes_view(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// An octal mode that fits 32 bits; anything else reads as a plain file.
std::uint32_t read_mode(std::string_view text) {
  // The whole text must be octal digits: "100755" reads as 0100755, while "100648" stops at the 8
  // and falls back to `kFileMode`.
  std::uint32_t mode = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  if (text.empty() || failed != std::errc{} || end != text.data() + text.size()) return kFileMode;
  return mode;
}

// One record of `ls-tree -z`: "<mode> <type> <id>\t<path>"; none without the three fields.
struct TreeRecord {
  // Apart from the mode, the fields are views into the record, which has to stay alive as long as
  // they are used.
  std::uint32_t mode;
  std::string_view type;
  std::string_view id;
  std::string_view path;
};

std::optional<TreeRecord> split_record(std::string_view record) {
  // The tab is looked for first, and spaces only before it, so a path with spaces or further tabs
  // stays whole.
  auto tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view fields = record.substr(0, tab);
  auto first = fields.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = fields.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return TreeRecord{read_mode(fields.substr(0, first)), fields.substr(first + 1, second - first - 1),
                    fields.substr(second + 1), record.substr(tab + 1)};
}

}  // namespace

// Gives the commit the submodule stands at on this side. There is none for a side that is neither
// gitlink nor overlay, nor for a marker without a readable commit line.
std::optional<Oid> Side::commit() const {
  if (kind == Kind::Gitlink) return gitlink;
  if (kind == Kind::Overlay) return overlay.commit;
  return std::nullopt;
}

// Sorts paths by what stands at each one now, without following a link at its end. A folder or
// another special file lands in none of the lists, and any failure of lstat counts as gone.
Present Present::of(const fs::path& root, const std::vector<std::string>& paths) {
  Present present;
  for (const std::string& path : paths) {
    struct stat info;
    if (::lstat((root / path).c_str(), &info) != 0) {
      present.gone.push_back(path);
    } else if (S_ISREG(info.st_mode)) {
      present.files.push_back(path);
    } else if (S_ISLNK(info.st_mode)) {
      present.links.push_back(path);
    }
  }
  return present;
}

std::string marker_text(const Oid& head, std::vector<std::string> gone) {
  // Sorting makes the text depend only on the set of paths, so the same state gives the same blob
  // id.
  std::ranges::sort(gone);
  std::string text = "commit " + head.text() + "\n";
  for (const std::string& path : gone) text += "deleted " + path + "\n";
  return text;
}

// The counterpart of `marker_text`. Lines of another kind are passed over, and an id that does not
// parse leaves the commit empty instead of failing the whole marker.
Overlay read_marker(std::string_view text) {
  Overlay overlay;
  for (std::string_view line : repo::split_lines(text)) {
    if (line.starts_with("commit ")) {
      auto id = Oid::parse(qv_model::utf8::trim(line.substr(7)));
      overlay.commit = id ? std::optional<Oid>(*id) : std::nullopt;
    } else if (line.starts_with("deleted ")) {
      // The path is taken as it stands after the 8 characters of "deleted ", without trimming, so
      // spaces at its ends survive.
      overlay.deleted.emplace(line.substr(8));
    }
  }
  return overlay;
}

// Writes the bytes into the repository's object store, not just a hash of them, since an index
// entry will refer to the blob.
Result<Oid> store_blob(const Repo& repo, ByteView bytes) {
  auto out = repo.piped({"hash-object", "-w", "--stdin"}, std::nullopt, bytes);
  if (!out) return std::unexpected(out.error());
  return Oid::parse(as_chars(*out));
}

// Writes one NUL-terminated record for `update-index -z --index-info`: mode, space, id, tab, path.
// An empty `folder` leaves out the slash, so `name` is then the whole path.
void append_line(Bytes& lines, std::uint32_t mode, const Oid& id, std::string_view folder, std::string_view name) {
  // Room enough for 32 bits in octal, which take at most 11 digits.
  char octal[12];
  auto end = std::to_chars(octal, octal + sizeof octal, mode, 8).ptr;
  lines.insert(lines.end(), octal, end);
  lines.push_back(' ');
  lines.insert(lines.end(), id.text().begin(), id.text().end());
  lines.push_back('\t');
  lines.insert(lines.end(), folder.begin(), folder.end());
  if (!folder.empty()) lines.push_back('/');
  lines.insert(lines.end(), name.begin(), name.end());
  lines.push_back(0);
}

Result<Oid> tree_of_path(const Repo& repo, std::string_view treeish, std::string_view path) {
  auto text = repo.text({"rev-parse", "--verify", "--end-of-options", std::string(treeish) + ":" + std::string(path)});
  if (!text) return std::unexpected(text.error());
  return Oid::parse(*text);
}

// Only chooses a name in the git folder; git creates the file when it first writes that index. The
// path is absolute, so it means the same from any working folder.
Result<ScratchIndex> ScratchIndex::create(const Repo& repo) {
  auto git_dir = repo.text({"rev-parse", "--path-format=absolute", "--git-dir"});
  if (!git_dir) return std::unexpected(git_dir.error());
  return ScratchIndex(fs::path(*git_dir) / ("quorvell-scratch-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(g_scratch_counter.fetch_add(1))));
}

// The moved-from object is left with an empty path, which its destructor takes as nothing to
// remove; otherwise the file would be deleted under the new owner.
ScratchIndex::ScratchIndex(ScratchIndex&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchIndex::~ScratchIndex() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

// Writes the tree of `side` restricted to `paths`, which may include paths changed only on the
// other side. Such a path gets its committed version, so that two trees made from the same set
// differ only where the sides do.
Result<Oid> overlay_trees(const Repo& repo, const Overlay& side, const Overlay& a, const Overlay& b,
                          const std::set<std::string>& paths) {
  Bytes lines;
  for (const std::string& path : paths) {
    const Entry* entry = nullptr;
    if (auto file = side.files.find(path); file != side.files.end()) {
      entry = &file->second;
    } else if (side.deleted.contains(path)) {
      // Must come before the bases are consulted: a deleted file usually has a committed version
      // too, and would otherwise come back. Leaving the path out is what records the deletion.
      continue;
    } else if (auto base = b.base.find(path); base != b.base.end()) {
      entry = &base->second;
    } else if (auto base_a = a.base.find(path); base_a != a.base.end()) {
      // A path found in none of the four places is left out of the tree without an error.
      entry = &base_a->second;
    }
    if (entry) append_line(lines, entry->mode, entry->id, "", path);
  }
  auto scratch = ScratchIndex::create(repo);
  if (!scratch) return std::unexpected(scratch.error());
  // Without lines the scratch index is never created, and write-tree on a missing index yields the
  // empty tree.
  if (!lines.empty()) {
    auto added = repo.piped({"update-index", "--add", "-z", "--index-info"}, scratch->path(), lines);
    if (!added) return std::unexpected(added.error());
  }
  auto tree = repo.piped({"write-tree"}, scratch->path(), {});
  if (!tree) return std::unexpected(tree.error());
  return Oid::parse(as_chars(*tree));
}

namespace {

// What an index holds as far as the folding cares; none where this process cannot read it.
struct Held {
  std::vector<std::string> gitlinks;
  bool markers = false;  // a path ending in "/" + the marker's name
};

// Looks into the index directly, without running git. No value means it exists but could not be
// read, and the caller then has to ask git about everything.
std::optional<Held> held_by(const fs::path& index) {
  auto image = index_file::read_image(index);
  if (!image) {
    // Tells an unreadable index from an absent one. symlink_status does not follow links, so a
    // dangling link counts as present.
    if (fs::exists(fs::symlink_status(index))) return std::nullopt;
    return Held{};  // no index at all holds nothing
  }
  Held held;
  bool read = index_file::each_entry(image->bytes, [&](std::string_view path, bool gitlink) {
    if (gitlink) held.gitlinks.emplace_back(path);
    if (path.ends_with(kMarkerSuffix)) held.markers = true;
  });
  if (!read) return std::nullopt;
  return held;
}

// Guards `g_markerless`, which the two functions below share among threads.
std::mutex g_markerless_lock;
std::deque<Oid> g_markerless;  // the newest last

std::string error_text(const GitError& error) { return error.text(); }

// The index lines of the overlay of the submodule `sub` at `folder`, appended to
// `lines`; false when it has nothing to fold.
Result<bool> fold_one(const Repo& repo, const Repo& sub, const Oid& head, const std::string& folder,
                      const ops::Status& status, const std::vector<snapshot::Skipped>& left_out, Bytes& lines) {
  std::set<std::string> changed;
  std::vector<std::string> untracked;
  for (const ops::StatusFile& file : status.files) {
    if (file.submodule) continue;  // a submodule of its own is not folded
    // The old path of a rename is a change too: it is missing from the work tree, so it normally
    // ends up as a deletion in the marker.
    if (file.orig_path) changed.insert(*file.orig_path);
    if (file.y == '?') {
      untracked.push_back(file.path);
    } else {
      changed.insert(file.path);
    }
  }
  // Status may name an untracked folder only as "dir/", so ls-files is asked for the single files
  // in it.
  if (!untracked.empty()) {
    std::vector<std::string> args = {"ls-files", "--others", "--exclude-standard", "-z", "--"};
    for (const std::string& path : untracked) args.push_back(":(literal)" + path);
    auto listed = sub.output(sub.command(std::move(args)));
    if (!listed) return std::unexpected(listed.error());
    std::set<std::string_view> out;
    for (const snapshot::Skipped& skipped : left_out) out.insert(skipped.path);
    for (std::string& path : ops::nul_records(*listed)) {
      // Files the scan left out stay out of the overlay as well.
      if (!out.contains(path)) changed.insert(std::move(path));
    }
  }
  // The paths are put to the superproject's ignore rules the way it sees them: "x.log" in the
  // submodule "sub" is asked as "sub/x.log".
  std::vector<std::string> inside;
  for (const std::string& path : changed) inside.push_back(folder + "/" + path);
  auto ignored = repo.ignored(inside);
  if (!ignored) return std::unexpected(ignored.error());
  std::vector<std::string> paths;
  for (const std::string& path : changed) {
    if (!ignored->contains(folder + "/" + path)) paths.push_back(path);
  }
  if (paths.empty()) return false;

  // The versions at the submodule's HEAD. A file that is new in the work tree has none and is
  // simply absent from the result.
  auto base = sub.entries_at(head.text(), paths);
  if (!base) return std::unexpected(base.error());
  std::vector<Oid> base_ids;
  for (const auto& [path, entry] : *base) base_ids.push_back(entry.id);
  // These blobs live in the submodule's object store, while the lines below put their ids in the
  // superproject's index, from which no tree could be written if they were missing there.
  if (auto copied = repo.copy_objects(sub, base_ids); !copied) return std::unexpected(copied.error());

  Present present = Present::of(sub.root(), paths);
  Bytes names;
  // Only regular files are listed, since hash-object would follow a link and store the contents of
  // its target.
  for (const std::string& path : present.files) {
    std::string line = folder + "/" + path + "\n";
    names.insert(names.end(), line.begin(), line.end());
  }
  auto hashed = repo.piped({"hash-object", "-w", "--stdin-paths"}, std::nullopt, names);
  if (!hashed) return std::unexpected(hashed.error());
  std::vector<Oid> ids;
  for (std::string_view line : repo::split_lines(as_chars(*hashed))) {
    auto id = Oid::parse(line);
    if (!id) return std::unexpected(id.error());
    // Git answers one id per line in the order of the names, so `ids[n]` belongs to
    // `present.files[n]`; the loop further down relies on that pairing.
    ids.push_back(*id);
  }
  auto marker = store_blob(repo, bytes_view(marker_text(head, present.gone)));
  if (!marker) return std::unexpected(marker.error());

  // Collected apart from `lines`, so that a failure halfway leaves no half overlay among those of
  // other submodules.
  Bytes own;
  append_line(own, kFileMode, *marker, folder, kMarker);
  for (std::size_t n = 0; n < std::min(ids.size(), present.files.size()); ++n) {
    struct stat info;
    // Any of the three execute bits is enough: 0755 & 0111 is not zero. A file that has vanished
    // since counts as plain.
    bool executable = ::stat((sub.root() / present.files[n]).c_str(), &info) == 0 && (info.st_mode & 0111) != 0;
    append_line(own, executable ? kExecutableMode : kFileMode, ids[n], folder, present.files[n]);
  }
  // A link is stored as git stores it, as a blob holding the target's text.
  for (const std::string& path : present.links) {
    std::error_code unread;
    fs::path target = fs::read_symlink(sub.root() / path, unread);
    if (unread) return std::unexpected(GitError::io(unread));
    auto id = store_blob(repo, bytes_view(qv_model::utf8::lossy(target.native())));
    if (!id) return std::unexpected(id.error());
    append_line(own, kLinkMode, *id, folder, path);
  }
  // The committed versions go below `kBase` inside the folder, which keeps them apart from the
  // changed file of the same name.
  for (const auto& [path, entry] : *base) append_line(own, entry.mode, entry.id, folder, std::string(kBase) + "/" + path);
  lines.insert(lines.end(), own.begin(), own.end());
  // Even when files were only deleted, at least the marker line has been added by now.
  return true;
}

}  // namespace

void note_markerless(const Oid& tree) {
  constexpr std::size_t kKept = 64;
  std::lock_guard held(g_markerless_lock);
  if (std::ranges::find(g_markerless, tree) != g_markerless.end()) return;
  g_markerless.push_back(tree);
  // Over 64 trees the oldest note is dropped. Noting a tree again does not move it to the back.
  if (g_markerless.size() > kKept) g_markerless.pop_front();
}

// False only means that no note is kept; it does not say that the tree has a marker.
bool known_markerless(const Oid& tree) {
  std::lock_guard held(g_markerless_lock);
  return std::ranges::find(g_markerless, tree) != g_markerless.end();
}

// Folds each changed submodule into the given index. `changed` is set only once that index was
// rewritten, and errors come back only from the status and the final update, since trouble within
// one submodule goes to `skipped`.
Result<Folded> add_overlays(const Repo& repo, const fs::path& index, const snapshot::SnapshotOptions& options,
                            const std::function<void()>& before_change) {
  Folded folded;
  auto held = held_by(index);
  // Describes the index as found on entry, before any overlay is put in. An unreadable index is
  // never called markerless.
  folded.markerless = held && !held->markers;
  // Only a submodule in the index can be one that git's status finds with work of its own.
  if (held && held->gitlinks.empty()) return folded;
  // The status of the submodules alone spares git a walk of the whole work tree.
  std::vector<std::string> args = {"status", "--porcelain=v2", "--branch", "-z"};
  // When the index could not be read or names too many submodules, no path is given and git looks
  // at the whole work tree.
  if (held && held->gitlinks.size() <= kMostNamedSubmodules) {
    args.push_back("--");
    for (const std::string& path : held->gitlinks) args.push_back(":(literal)" + path);
  }
  auto status_out = repo.output(repo.command(std::move(args)));
  if (!status_out) return std::unexpected(status_out.error());
  auto status = std::optional(ops::Status::parse(*status_out));
  Bytes lines;
  std::vector<std::string> overlaid;
  for (const ops::StatusFile& file : status->files) {
    if (!file.submodule) continue;
    if (std::ranges::find(*file.submodule, "modified") == file.submodule->end() &&
        std::ranges::find(*file.submodule, "untracked") == file.submodule->end()) {
      continue;  // only at another commit, which its gitlink carries
    }
    const std::string& folder = file.path;
    auto sub = Repo::open(repo.root() / folder);
    // An uninitialised submodule's folder lies in the superproject.
    if (!sub || sub->root() == repo.root()) continue;
    // The scan only reads the work tree, so it runs beside the status.
    std::optional<Result<std::pair<std::vector<snapshot::Skipped>, std::uint64_t>>> scanned;
    // The thread writes `scanned` by reference, so nothing may read it before the join below.
    std::jthread scanning([&] { scanned = sub->untracked(options); });
    auto sub_status = sub->status();
    scanning.join();
    // Gathers all failures of this submodule in one result, which becomes a skip entry below
    // instead of ending the loop.
    auto fold = [&]() -> Result<bool> {
      if (!sub_status) return std::unexpected(sub_status.error());
      if (!sub_status->head) return false;  // an unborn branch
      auto head = Oid::parse(*sub_status->head);
      if (!head) return std::unexpected(head.error());
      if (!*scanned) return std::unexpected(scanned->error());
      return fold_one(repo, *sub, *head, folder, *sub_status, (*scanned)->first, lines);
    };
    auto done = fold();
    if (!done) {
      folded.skipped.push_back(
          {folder, {.kind = snapshot::SkipReason::Kind::GitFailed, .error = error_text(done.error())}});
    } else if (*done) {
      overlaid.push_back(folder);
    }
  }
  if (overlaid.empty()) return folded;
  // One run takes the gitlinks out (mode 0, and an id as long as the repository's) and puts the overlays in.
  auto id_start = std::find(lines.begin(), lines.end(), ' ') + 1;
  const Oid none = *Oid::parse(std::string(static_cast<std::size_t>(std::find(id_start, lines.end(), '\t') - id_start), '0'));
  Bytes input;
  // The removals go first, because an index cannot hold "sub" and "sub/file" together. Mode 0
  // tells update-index to drop the path.
  for (const std::string& folder : overlaid) append_line(input, 0, none, "", folder);
  input.insert(input.end(), lines.begin(), lines.end());
  // Called just before the index is rewritten, and not at all when there is nothing to fold.
  if (before_change) before_change();
  auto updated = repo.piped({"update-index", "--add", "-z", "--index-info"}, index, input);
  if (!updated) return std::unexpected(updated.error());
  folded.changed = true;
  return folded;
}

}  // namespace qv_git::overlay

namespace qv_git::repo {

using namespace qv_git::overlay;

// Runs git with `input` on its standard input. With `index` the command works on that index file,
// and without it on the one git would choose itself.
Result<Bytes> Repo::piped(std::vector<std::string> args, const std::optional<fs::path>& index, ByteView input) const {
  auto run = command(std::move(args));
  if (index) run.set_env("GIT_INDEX_FILE", index->string());
  return output_with_stdin(std::move(run), input);
}

// Copies exactly the listed objects through a pack: ids given without --revs bring along nothing
// they refer to. That is enough for blobs, but a tree or commit would arrive without its contents.
Result<void> Repo::copy_objects(const Repo& source, const std::vector<Oid>& ids) const {
  if (ids.empty()) return {};
  Bytes list;
  for (const Oid& id : ids) {
    list.insert(list.end(), id.text().begin(), id.text().end());
    list.push_back('\n');
  }
  auto pack = source.piped({"pack-objects", "--stdout", "-q"}, std::nullopt, list);
  if (!pack) return std::unexpected(pack.error());
  auto unpacked = piped({"unpack-objects", "-q"}, std::nullopt, *pack);
  if (!unpacked) return std::unexpected(unpacked.error());
  return {};
}

namespace {

// The blobs at `paths`, read through the object reader from the folders that
// hold them, all in one exchange; none where ls-tree must judge.
std::optional<Entries> entries_by_reader(const Repo& repo, std::string_view treeish,
                                         const std::vector<std::string>& paths) {
  // An empty result is an answer, while no value sends the caller to ls-tree; the two must not be
  // confused.
  if (paths.empty()) return Entries();
  auto name = driver::ObjectName::plain(treeish);
  if (!name) return std::nullopt;
  // Groups the names by folder so that each folder is read once: "a/x", "a/y" and "b" need only
  // "a" and the top. The keys are views into `paths`.
  std::map<std::string_view, std::set<std::string_view>> by_folder;
  for (std::string_view path : paths) {
    if (!driver::is_plain_path(path)) return std::nullopt;
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
      by_folder[""].insert(path);
    } else {
      by_folder[path.substr(0, slash)].insert(path.substr(slash + 1));
    }
  }
  // The tree itself first: a folder that names nothing is then no sign of a revision that does not.
  std::vector<driver::ObjectName> names = {name->peeled("tree")};
  // The names follow the order of the map, and the second loop walks the same map, so answer n + 1
  // belongs to folder n, after the tree itself at 0.
  for (const auto& [folder, wanted] : by_folder) {
    auto at = folder.empty() ? Result<driver::ObjectName>(name->peeled("tree")) : driver::ObjectName::at(*name, folder);
    if (!at) return std::nullopt;
    names.push_back(std::move(*at));
  }
  auto read = driver::reader_contents(repo, names);
  // If even the top tree is missing, the revision names nothing usable, and ls-tree is left to
  // report that as a proper error.
  if (!read || !(*read)[0]) return std::nullopt;
  Entries entries;
  std::size_t next = 1;
  for (const auto& [folder, wanted] : by_folder) {
    const auto& object = (*read)[next++];
    // The revision is known to be good by now, so a missing folder only means that the paths in it
    // do not exist there.
    if (!object || object->info.type != "tree") continue;
    auto listed = driver::parse_tree(object->bytes, object->info.id.text().size() / 2);
    if (!listed) return std::nullopt;
    for (auto& entry : *listed) {
      // Folders and submodules are no blobs; links are, and they are kept.
      bool blob = entry.mode != 040000 && entry.mode != 0160000;
      if (!blob || !wanted.contains(entry.name)) continue;
      std::string path = folder.empty() ? entry.name : std::string(folder) + "/" + entry.name;
      entries.insert_or_assign(std::move(path), Entry{entry.mode, std::move(entry.id)});
    }
  }
  return entries;
}

}  // namespace

// Finds mode and id of the blobs at `paths`; a path without a blob is missing from the result and
// no error. The object reader is tried first, and git only when that gives no answer.
Result<Entries> Repo::entries_at(std::string_view treeish, const std::vector<std::string>& paths) const {
  if (auto entries = entries_by_reader(*this, treeish, paths)) return std::move(*entries);
  constexpr std::size_t kBatch = 500;
  Entries entries;
  // Batches keep the command line bounded: 1201 paths make runs of 500, 500 and 201.
  for (std::size_t start = 0; start < paths.size(); start += kBatch) {
    std::vector<std::string> args = {"ls-tree", "-z", "--end-of-options", std::string(treeish), "--"};
    for (std::size_t at = start; at < std::min(paths.size(), start + kBatch); ++at) {
      args.push_back(":(literal)" + paths[at]);
    }
    auto out = output(command(std::move(args)));
    if (!out) return std::unexpected(out.error());
    // A folder asked beside a path inside it lists the whole folder.
    std::set<std::string_view> asked(paths.begin() + start, paths.begin() + std::min(paths.size(), start + kBatch));
    for (const std::string& line : ops::nul_records(*out)) {
      auto record = split_record(line);
      // If "a" and "a/b" are both asked, "a/c" may be listed as well; only asked paths are let
      // through.
      if (!record || record->type != "blob" || !asked.contains(record->path)) continue;
      auto id = Oid::parse(record->id);
      if (!id) return std::unexpected(id.error());
      entries.insert_or_assign(std::string(record->path), Entry{record->mode, *id});
    }
  }
  return entries;
}

// Gives the folders that are overlays in at least one of the two snapshots, each once.
Result<std::set<std::string>> Repo::overlay_paths(std::string_view a, std::string_view b) const {
  std::set<std::string> roots;
  for (std::string_view snapshot : {a, b}) {
    auto out = output(command({"ls-tree", "-r", "-z", "--name-only", "--end-of-options", std::string(snapshot)}));
    if (!out) return std::unexpected(out.error());
    for (std::string& path : ops::nul_records(*out)) {
      // The suffix starts with a slash, so a marker at the very top has no folder and does not
      // count. From "sub/.quorvell-submodule" the part "sub" is kept.
      if (path.size() > kMarkerSuffix.size() && path.ends_with(kMarkerSuffix)) {
        roots.insert(path.substr(0, path.size() - kMarkerSuffix.size()));
      }
    }
  }
  return roots;
}

// Passes on only the skipped submodules; a caller that must know whether the index changed needs
// `add_overlays`.
Result<std::vector<snapshot::Skipped>> Repo::add_submodule_overlays(const fs::path& index,
                                                                    const snapshot::SnapshotOptions& options) const {
  auto folded = add_overlays(*this, index, options, {});
  if (!folded) return std::unexpected(folded.error());
  return std::move(folded->skipped);
}

Result<Side> Repo::side(std::string_view snapshot, std::string_view path) const {
  const std::string treeish(snapshot);
  auto listed = output(command({"ls-tree", "-z", "--end-of-options", treeish, "--", ":(literal)" + std::string(path)}));
  if (!listed) return std::unexpected(listed.error());
  auto records = ops::nul_records(*listed);
  // Nothing at the path is an answer of its own, a side with neither commit nor files.
  if (records.empty()) return Side{};
  if (auto record = split_record(records.front()); record && record->mode == kGitlinkMode) {
    auto id = Oid::parse(record->id);
    if (!id) return std::unexpected(id.error());
    return Side{.kind = Side::Kind::Gitlink, .gitlink = *id};
  }

  // Whatever is not a gitlink has to be an overlay: for a plain file or a folder without a marker
  // this command fails, and its error is returned.
  auto marker = output(command({"cat-file", "blob", treeish + ":" + std::string(path) + "/" + std::string(kMarker)}));
  if (!marker) return std::unexpected(marker.error());
  Side side{.kind = Side::Kind::Overlay, .overlay = read_marker(as_chars(*marker))};
  auto subtree = tree_of_path(*this, treeish, path);
  if (!subtree) return std::unexpected(subtree.error());
  // Listing the subtree by its own id makes the paths relative to the submodule: "sub/src/a" comes
  // out as "src/a", the form the marker uses for deletions.
  auto entries = output(command({"ls-tree", "-r", "-z", subtree->text()}));
  if (!entries) return std::unexpected(entries.error());
  const std::string base_prefix = std::string(kBase) + "/";
  for (const std::string& line : ops::nul_records(*entries)) {
    auto record = split_record(line);
    if (!record) continue;
    auto id = Oid::parse(record->id);
    if (!id) return std::unexpected(id.error());
    Entry found{record->mode, *id};
    std::string name(record->path);
    if (name == kMarker) continue;
    if (name.starts_with(base_prefix)) {
      // Undoes the layout of `fold_one`: `kBase` + "/src/a" becomes the key "src/a" in `base`,
      // beside the changed version under the same key in `files`.
      side.overlay.base.insert_or_assign(name.substr(base_prefix.size()), std::move(found));
    } else {
      side.overlay.files.insert_or_assign(std::move(name), std::move(found));
    }
  }
  return side;
}

}  // namespace qv_git::repo
