/*
 * Builds two cheap values that tell whether another look at a checkout is needed: one from git's
 * folders, one from the engine's records. The first finds the git folders, submodules included,
 * and takes lstat data of chosen files and folders without opening them, in an order that stays
 * the same between looks. Two such prints are compared stamp by stamp with same_stamps, while racy
 * warns that a print may miss a change made as it was taken. The second, store_side, is a string
 * to be compared whole.
 */
#include "qv_client_core/track/fingerprint.hpp"

#include <sys/stat.h>
#include <time.h>

#include <system_error>

#include "qv_client_core/review/personal.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_git/git_folders.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track {
namespace {

namespace fs = std::filesystem;

// The files of a git folder a look reads.
constexpr const char* kStampedFiles[] = {"HEAD", "packed-refs", "config", "index", "FETCH_HEAD", "logs/HEAD"};

// A path that can't be read yields a stamp with just its path set, so a file that appears or
// vanishes changes the print instead of failing it. lstat looks at a symlink itself, not at what
// it points to.
Stamp stamp_of(const fs::path& path) {
  Stamp stamp{.path = path.string()};
  struct stat data {};
  if (::lstat(path.c_str(), &data) != 0) return stamp;
  stamp.exists = true;
  stamp.inode = data.st_ino;
  stamp.size = static_cast<std::uint64_t>(data.st_size);
  // Seconds are widened to 64 bits before the multiplication. 5 s and 20 ns give 5000000020.
  stamp.mtime_ns = std::int64_t{data.st_mtim.tv_sec} * 1'000'000'000 + data.st_mtim.tv_nsec;
  return stamp;
}

// Every folder under `top`, `top` first, in a fixed order; files are not
// looked at: a ref is written through a lock file and a rename, which changes its folder.
void stamp_folders(const fs::path& top, std::vector<Stamp>& stamps) {
  stamps.push_back(stamp_of(top));
  std::error_code error;
  std::vector<fs::path> inner;
  for (fs::directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    // is_directory follows symlinks, hence the second test: a link back to a parent folder would
    // otherwise recurse without end.
    if (it->is_directory(error) && !it->is_symlink(error)) inner.push_back(it->path());
  }
  // Directory iteration has no set order, and stamps are compared by position, so unsorted names
  // could make an unchanged tree look changed.
  std::sort(inner.begin(), inner.end());
  for (const fs::path& folder : inner) stamp_folders(folder, stamps);
}

// The git folders under a `modules/` folder, whose names may hold slashes.
void find_submodules(const fs::path& modules, std::vector<fs::path>& found) {
  std::error_code error;
  std::vector<fs::path> inner;
  for (fs::directory_iterator it(modules, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) inner.push_back(it->path());
  }
  std::sort(inner.begin(), inner.end());
  for (const fs::path& folder : inner) {
    // HEAD marks a git folder; a folder without it is taken as part of a name. For
    // modules/libs/zlib, libs has no HEAD and is entered, zlib has one and is kept, and then
    // zlib/modules is searched for nested submodules.
    if (fs::exists(folder / "HEAD", error)) {
      found.push_back(folder);
      find_submodules(folder / "modules", found);
    } else {
      find_submodules(folder, found);
    }
  }
}

std::int64_t coarse_now_ns() {
  // Linux commonly stamps files from this coarse clock. A finer clock could read slightly ahead of
  // the time given to a file written just afterwards.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::optional<GitFolders> git_folders(const fs::path& checkout) {
  auto found = qv_git::git_folders(checkout);
  if (!found) return std::nullopt;
  // In a linked worktree git_dir is the worktree's own folder and common_dir the shared one, and
  // submodules are searched under the shared one.
  GitFolders folders{.git = std::move(found->git_dir), .common = std::move(found->common_dir), .submodules = {}};
  find_submodules(folders.common / "modules", folders.submodules);
  return folders;
}

std::optional<Fingerprint> fingerprint(const fs::path& checkout) {
  // Before the stamps: a change after this tick leaves a later time.
  const std::int64_t taken = coarse_now_ns();
  auto folders = git_folders(checkout);
  if (!folders) return std::nullopt;
  Fingerprint print{.folders = *folders};
  print.stamps.push_back(stamp_of(checkout / ".git"));
  std::vector<fs::path> roots{folders->git};
  // In a plain checkout both are the same folder, which is then stamped once.
  if (folders->common != folders->git) roots.push_back(folders->common);
  roots.insert(roots.end(), folders->submodules.begin(), folders->submodules.end());
  for (const fs::path& root : roots) {
    for (const char* file : kStampedFiles) print.stamps.push_back(stamp_of(root / file));
    stamp_folders(root / "refs", print.stamps);
    stamp_folders(root / "logs", print.stamps);
    // A submodule added or removed shows here.
    print.stamps.push_back(stamp_of(root / "modules"));
  }
  for (const Stamp& stamp : print.stamps) {
    // Equal counts as racy: with taken at 1000, a file stamped 1000 could be written again in the
    // same tick and keep that time, while one stamped 999 could not.
    if (stamp.exists && stamp.mtime_ns >= taken) print.racy = true;
  }
  return print;
}

// Leaves racy and the folders out, so a caller that cares about a racy print has to check that
// itself.
bool same_stamps(const Fingerprint& a, const Fingerprint& b) { return a.stamps == b.stamps; }

std::string store_side(Engine& engine, std::string_view workspace, std::string_view project,
                       const std::vector<StreamSummary>& streams) {
  std::string side;
  // The closing NUL keeps neighbouring fields apart: without it "ab", "c" and "a", "bc" would give
  // the same string.
  auto add = [&](std::string_view text) {
    side += text;
    side.push_back('\0');
  };
  auto pending = track::pending(engine, workspace);
  // Three cases stay distinct: the pending text, "-" for none pending, and "unread" when asking
  // failed.
  add(pending && *pending ? **pending : pending ? "-" : "unread");
  if (auto folder = review::personal::personal_dir(engine, project)) {
    Stamp policy = stamp_of(*folder / "policy.toml");
    add(std::to_string(policy.inode) + " " + std::to_string(policy.size) + " " + std::to_string(policy.mtime_ns));
  }
  for (const StreamSummary& summary : streams) {
    if (summary.project != project) continue;
    auto log = engine.log(summary.id);
    add(summary.id);
    add(log ? std::to_string((*log)->generation()) : "-");
    add(summary.branch.value_or("-"));
    add(summary.target.value_or("-"));
    add(summary.repo.value_or("-"));
    // Each flag has a fixed place, so a stream that is own and landed gives "o-l-".
    std::string flags{summary.own ? 'o' : '-', summary.earlier ? 'e' : '-', summary.landed ? 'l' : '-',
                      summary.branch_gone ? 'g' : '-'};
    // A stream followed in another checkout while that one is there.
    if (summary.repo && *summary.repo != workspace) {
      std::error_code error;
      // A fifth letter, present just for streams of another checkout: "o-l-x" while that one's
      // .git exists, "o-l--" once it is gone or can't be checked.
      flags.push_back(fs::exists(fs::path(*summary.repo) / ".git", error) ? 'x' : '-');
    }
    add(flags);
  }
  return side;
}

}  // namespace qv_client_core::track
