// Putting one path of the working tree back as a snapshot holds it. Outside
// submodules that is git's own restore; inside one, the file comes from the
// snapshot's overlay or from the submodule's commit, and is written by hand.

#include "qv_git/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "git_run.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/overlay.hpp"

namespace qv_git {
namespace {

namespace fs = std::filesystem;
using overlay::Entry;

std::error_code errno_code() { return {errno, std::system_category()}; }

GitError refused(std::string_view path, std::string_view why) {
  return GitError::message("cannot restore " + std::string(path) + ": " + std::string(why));
}

bool is_git_folder(std::string_view part) {
  return part.size() == 4 && part[0] == '.' && (part[1] | 0x20) == 'g' && (part[2] | 0x20) == 'i' &&
         (part[3] | 0x20) == 't';
}

// Relative, "/" between names, none of them empty, "." or "..", and none a git
// folder (git refuses such paths in any case); a snapshot could hold anything.
bool inside_work_tree(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == ".." || is_git_folder(part)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The folders above `path`, deepest first.
std::vector<std::string> folders_above(std::string_view path) {
  std::vector<std::string> folders;
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    folders.emplace_back(path.substr(0, slash));
  }
  return folders;
}

// The submodule that `path` lies in: an overlay root of the snapshot, else the
// deepest folder above it that the snapshot holds as a gitlink; none outside submodules.
Result<std::optional<std::string>> submodule_of(const Repo& repo, const Oid& snapshot, std::string_view path) {
  const std::vector<std::string> folders = folders_above(path);
  if (folders.empty()) return std::nullopt;
  // Only the folders above the path can be its overlay root, so only they are asked about.
  auto roots = overlay::roots_among(repo, snapshot, snapshot, {folders.begin(), folders.end()});
  if (!roots) return std::unexpected(roots.error());
  if (!roots->empty()) return *roots->begin();
  // One listing for every folder; git prints each one that is an entry of the tree.
  std::vector<std::string> args = {"ls-tree", "-z", "--end-of-options", snapshot.text(), "--"};
  for (const std::string& folder : folders) args.push_back(":(literal)" + folder);
  auto listing = repo.output(repo.command(std::move(args)));
  if (!listing) return std::unexpected(listing.error());
  std::optional<std::string> deepest;
  for (const std::string& record : ops::nul_records(*listing)) {
    std::size_t tab = record.find('\t');
    if (tab == std::string::npos || !record.starts_with("160000 ")) continue;
    std::string found = record.substr(tab + 1);
    if (!deepest || found.size() > deepest->size()) deepest = std::move(found);
  }
  return deepest;
}

// What becomes of the path: nothing, removed, written as an entry, or looked up in a submodule commit.
struct Keep {};
struct Remove {};
struct FromCommit {
  Oid commit;
};
using Decision = std::variant<Keep, Remove, Entry, FromCommit>;

Decision decide(const overlay::Side& side, const std::string& rel) {
  using Kind = overlay::Side::Kind;
  if (side.kind == Kind::Gitlink && side.gitlink) return FromCommit{*side.gitlink};
  if (side.kind != Kind::Overlay) return Keep{};
  const overlay::Overlay& held = side.overlay;
  if (auto file = held.files.find(rel); file != held.files.end()) return file->second;
  if (held.deleted.contains(rel)) return Remove{};
  if (auto base = held.base.find(rel); base != held.base.end()) return base->second;
  if (held.commit) return FromCommit{*held.commit};
  return Keep{};
}

// A linked folder on the way could lead anywhere: nothing is written through one.
Result<void> refuse_linked_folders(const fs::path& root, std::string_view path) {
  std::vector<std::string> folders = folders_above(path);
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    struct stat info;
    if (::lstat((root / *folder).c_str(), &info) != 0) return {};  // made below as a real folder
    if (S_ISLNK(info.st_mode)) return std::unexpected(refused(path, *folder + " is a symbolic link"));
  }
  return {};
}

Result<void> write_bytes(const fs::path& target, ByteView bytes) {
  // The link that stood here is gone; one put back meanwhile is not followed.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(GitError::io(errno_code()));
  auto written = repo::write_all(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (::close(fd) != 0 && written) return std::unexpected(GitError::io(errno_code()));
  return written;
}

Result<void> write_entry(const Repo& repo, const fs::path& target, const Entry& entry) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(GitError::io(error));
  auto blob = repo.output(repo.command({"cat-file", "blob", entry.id.text()}));
  if (!blob) return std::unexpected(blob.error());
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    if (!fs::remove(target, error) && error) return std::unexpected(GitError::io(error));
  }
  if (entry.mode == overlay::kLinkMode) {
    fs::create_symlink(repo::lossy(*blob), target, error);
    if (error) return std::unexpected(GitError::io(error));
    return {};
  }
  if (auto written = write_bytes(target, *blob); !written) return written;
  restore::set_mode(target, entry.mode);
  return {};
}

}  // namespace

namespace restore {

void set_mode(const fs::path& file, std::uint32_t mode) {
  // Only ever made executable: a file restored as 100644 keeps the bits it has.
  if (mode != overlay::kExecutableMode) return;
  std::error_code ignored;
  fs::permissions(file, static_cast<fs::perms>(0755), fs::perm_options::replace, ignored);
}

}  // namespace restore

namespace repo {

Result<std::optional<overlay::Entry>> Repo::entry_from(const Repo& source, std::string_view commit,
                                                        std::string_view path) const {
  const std::string wanted(path);
  auto entries = source.entries_at(commit, {wanted});
  if (!entries) return std::unexpected(entries.error());
  auto found = entries->find(wanted);
  if (found == entries->end()) return std::nullopt;
  if (auto copied = copy_objects(source, {found->second.id}); !copied) return std::unexpected(copied.error());
  return found->second;
}

Result<void> Repo::restore_snapshot_path(const Oid& snapshot, std::string_view path) const {
  if (!inside_work_tree(path)) return std::unexpected(refused(path, "it lies outside the work tree"));
  // Every read below takes a commit as well as a tree, so the snapshot is used as it is given.
  auto submodule = submodule_of(*this, snapshot, path);
  if (!submodule) return std::unexpected(submodule.error());
  // git's restore takes a linked folder away instead of writing through it.
  if (!*submodule) return restore_from(snapshot.text(), {std::string(path)});

  const std::string& folder = **submodule;
  const std::string rel(path.substr(folder.size() + 1));
  auto side = this->side(snapshot.text(), folder);
  if (!side) return std::unexpected(side.error());
  Decision decision = decide(*side, rel);
  if (std::holds_alternative<Keep>(decision)) return {};
  if (auto linked = refuse_linked_folders(root_, path); !linked) return linked;

  if (const auto* in_commit = std::get_if<FromCommit>(&decision)) {
    auto own = Repo::open(root_ / folder);
    if (!own) return std::unexpected(own.error());
    // In an empty folder git finds the superproject around it.
    if (own->root() != root_ / folder) {
      return std::unexpected(GitError::message("the submodule " + folder + " is not checked out"));
    }
    auto entry = entry_from(*own, in_commit->commit.text(), rel);
    if (!entry) return std::unexpected(entry.error());
    if (*entry) decision = **entry;
    else decision = Remove{};
  }

  const fs::path target = root_ / std::string(path);
  if (const auto* entry = std::get_if<Entry>(&decision)) return write_entry(*this, target, *entry);
  std::error_code ignored;  // a file already gone is what was asked for
  fs::remove(target, ignored);
  return {};
}

}  // namespace repo
}  // namespace qv_git
