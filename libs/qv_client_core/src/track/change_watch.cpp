/*
 * Listens through inotify to the git folders and work trees of followed checkouts and notes for
 * each whether its git state, work tree or ignore rules moved. A thread sleeps in poll, lets a
 * burst settle, drains the events under lock_ and then calls the wake function; take hands over a
 * checkout's flags and clears them. folders_ maps each watch to its path and owners, checkouts_
 * maps each checkout to its watches and flags, and the two must change together. The helpers add,
 * add_tree, drop, work_ignored and read_events expect lock_ to be held already.
 */
#include "qv_client_core/track/change_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <system_error>

#include "qv_model/threads.hpp"

namespace qv_client_core::track {
namespace {

namespace fs = std::filesystem;

// A burst of events (a commit writes a dozen files) is one wake.
constexpr std::chrono::milliseconds kSettle{50};

constexpr std::uint32_t kGitMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
// The two self events carry no name and so mark the work tree as changed.
constexpr std::uint32_t kWorkMask = kGitMask | IN_DELETE_SELF | IN_MOVE_SELF;

// The files of a git folder itself that a look reads; lock files and objects come and go unheeded.
bool read_by_a_look(std::string_view name) {
  return name == "HEAD" || name == "packed-refs" || name == "config" || name == "index" || name == "FETCH_HEAD" ||
         name == "refs" || name == "logs" || name == "modules" || name == "commondir";
}

// A change made on another computer reaches no watch: a work tree on a
// network or user-space file system counts as one that cannot be watched.
bool hears_every_change(const fs::path& folder) {
  struct statfs data {};
  // A folder that cannot be asked about counts as one that cannot be watched.
  if (::statfs(folder.c_str(), &data) != 0) return false;
  // Unsigned, so that values with the top bit set, such as 0xFF534D42, also match where f_type is
  // a signed 32-bit number.
  switch (static_cast<unsigned long>(data.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
      return false;
    default:
      return true;
  }
}

}  // namespace

// Gives null when switched off by the environment, or when inotify, the eventfd or the thread
// cannot be had, so a caller must be able to work without a watch.
std::shared_ptr<ChangeWatch> ChangeWatch::start() {
  if (const char* off = std::getenv("QUORVELL_NO_INOTIFY"); off && std::string_view(off) == "1") return nullptr;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "watch: inotify is not available (%s); checkouts are looked at by their time stamps alone\n",
                 std::strerror(errno));
    return nullptr;
  }
  int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    ::close(fd);
    return nullptr;
  }
  // From here the object owns both descriptors; if the thread cannot start, its destructor closes
  // them.
  std::shared_ptr<ChangeWatch> watch(new ChangeWatch(fd, stop));
  try {
    // The thread gets a plain pointer: a shared one would keep the object alive, and the
    // destructor that stops the thread would never run.
    watch->thread_ = qv_model::spawn_named("watch-inotify", [raw = watch.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return watch;
}

ChangeWatch::ChangeWatch(int fd, int stop) : fd_(fd), stop_(stop) {}

ChangeWatch::~ChangeWatch() {
  std::uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  // The write above ends the poll. The join must come before the closes, since run may still be
  // reading these descriptors.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(stop_);
}

void ChangeWatch::set_wake(std::function<void()> wake) {
  // A wake that wake_now has already copied may still run once after it is replaced here.
  std::lock_guard guard(lock_);
  wake_ = std::move(wake);
}

void ChangeWatch::run() {
  while (true) {
    // At rest this sleeps: no time-out.
    pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is looked at first, so events still queued at the end are left unread.
    if (waits[1].revents != 0) return;
    std::this_thread::sleep_for(kSettle);
    bool news = false;
    {
      // The lock is let go before wake_now, which takes it again itself.
      std::lock_guard guard(lock_);
      news = !read_events().empty();
    }
    if (news) wake_now();
  }
}

void ChangeWatch::wake_now() {
  std::function<void()> wake;
  {
    std::lock_guard guard(lock_);
    // Called from a copy with the lock released, so the wake function may itself call take or
    // other methods that lock.
    wake = wake_;
  }
  if (wake) wake();
}

// Empties the queue and returns the checkouts for which a flag newly rose. A flag still set from
// before brings no second wake: after one ref moved, a second ref moving before take adds nothing
// to the result.
std::set<std::string> ChangeWatch::read_events() {
  std::set<std::string> news;
  auto mark = [&](const std::string& checkout, Followed& followed, auto&& set) {
    Changes before = followed.changes;
    set(followed.changes);
    if (before.git != followed.changes.git || before.work_tree != followed.changes.work_tree ||
        before.ignores != followed.changes.ignores) {
      news.insert(checkout);
    }
  };
  alignas(inotify_event) char buffer[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // The descriptor does not block, so an empty queue makes read fail, which ends the loop.
    if (got <= 0) break;
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Each event is a fixed header followed by a padded name of len bytes: HEAD padded to 16
      // bytes after a 16-byte header makes a step of 32.
      at += sizeof(inotify_event) + event->len;
      // An overflow event belongs to no watch (its wd is -1), so it must be handled before the
      // lookup below, which would skip it.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: anything may have moved anywhere.
        for (auto& [path, followed] : checkouts_) {
          mark(path, followed, [](Changes& changes) { changes = {true, true, true}; });
        }
        continue;
      }
      auto folder = folders_.find(event->wd);
      // Events queued before forget removed a watch can still arrive; they have no entry any more.
      if (folder == folders_.end()) continue;
      // The kernel has ended this watch itself, for instance because the folder was deleted, so
      // only the records are left to clear.
      if ((event->mask & IN_IGNORED) != 0) {
        drop(event->wd);
        continue;
      }
      // No name means that the event is about the watched folder itself.
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      const bool made_folder = (event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      // Path and owners are copied because add_tree below can write to folders_ and its owner sets
      // while the loop runs.
      const fs::path path = folder->second.path;
      const std::set<Owner> owners = folder->second.owners;
      for (const Owner& owner : owners) {
        auto followed = checkouts_.find(owner.checkout);
        if (followed == checkouts_.end()) continue;
        switch (owner.kind) {
          case Kind::git_top:
            if (!read_by_a_look(name)) break;
            mark(owner.checkout, followed->second, [&](Changes& changes) {
              changes.git = true;
              // The git config can name another excludes file, so it may change what is ignored.
              if (name == "config") changes.ignores = true;
            });
            break;
          case Kind::git_tree:
            mark(owner.checkout, followed->second, [](Changes& changes) { changes.git = true; });
            // inotify does not look into subfolders: without its own watch, a new refs/heads/topic
            // folder would hide the branches made in it.
            if (made_folder) add_tree(owner.checkout, path / name, Kind::git_tree);
            break;
          case Kind::git_info:
            if (name != "exclude") break;
            mark(owner.checkout, followed->second, [](Changes& changes) { changes.ignores = true; });
            break;
          case Kind::work_tree:
            // What happens in the git folder is heard through the git kinds, not as a change of
            // the work tree.
            if (name == ".git") break;
            mark(owner.checkout, followed->second, [&](Changes& changes) {
              changes.work_tree = true;
              if (name == ".gitignore") changes.ignores = true;
            });
            // A folder made in a work tree watched in part is watched while there is room.
            if (made_folder && followed->second.tried &&
                !work_ignored(followed->second, owner.checkout, path / name) &&
                !add_tree(owner.checkout, path / name, Kind::work_tree) && followed->second.work_tree) {
              // From now on work_tree() answers false and not_watched() gives the reason that add
              // left in refused_.
              followed->second.work_tree = false;
              followed->second.refused = refused_;
            }
            break;
        }
      }
    }
  }
  return news;
}

// False means refused, with the reason in refused_. A folder that is already gone counts as
// success. The checkout gets its entry in checkouts_ here if it has none.
bool ChangeWatch::add(const std::string& checkout, const fs::path& folder, Kind kind) {
  Followed& followed = checkouts_[checkout];
  if (kind == Kind::work_tree && followed.work_folders >= kWorkTreeFolders) {
    refused_ = "it has more than " + std::to_string(kWorkTreeFolders) + " folders";
    return false;
  }
  // inotify has one watch per folder, and a second call returns the same descriptor. IN_MASK_ADD
  // then widens the mask, where a plain call would replace it and could drop events another owner
  // needs.
  const std::uint32_t mask = (kind == Kind::work_tree ? kWorkMask : kGitMask) | IN_ONLYDIR | IN_DONT_FOLLOW |
                             IN_EXCL_UNLINK | IN_MASK_ADD;
  int watch = ::inotify_add_watch(fd_, folder.c_str(), mask);
  if (watch < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;  // gone meanwhile: nothing to watch
    refused_ = errno == ENOSPC ? std::string("the system lets no more folders be watched")
                              : std::string("a folder of it cannot be watched: ") + std::strerror(errno);
    return false;
  }
  Folder& entry = folders_[watch];
  entry.path = folder;
  // Counted only when the owner is new, so going over the same tree twice does not use up the
  // limit twice.
  if (entry.owners.insert(Owner{checkout, kind}).second && kind == Kind::work_tree) ++followed.work_folders;
  followed.watches.insert(watch);
  return true;
}

bool ChangeWatch::add_tree(const std::string& checkout, const fs::path& top, Kind kind) {
  // Level by level, so that a work tree too big to watch whole has its top folders watched.
  std::deque<fs::path> next{top};
  while (!next.empty()) {
    const fs::path folder = std::move(next.front());
    next.pop_front();
    // Watched before it is listed: a folder made in between shows up as an event, in the listing
    // or in both, and adding it twice does no harm. In the other order it could be missed. A
    // refusal stops the walk but keeps the watches made so far.
    if (!add(checkout, folder, kind)) return false;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      // is_directory follows links, so links are tested for as well; otherwise the walk could
      // leave the tree or go round in a circle.
      if (!it->is_directory(error) || it->is_symlink(error)) continue;
      fs::path inner = it->path();
      if (kind == Kind::work_tree) {
        if (inner.filename() == ".git" || work_ignored(checkouts_[checkout], checkout, inner)) continue;
      }
      next.push_back(std::move(inner));
    }
  }
  return true;
}

bool ChangeWatch::work_ignored(const Followed& followed, const std::string& checkout, const fs::path& folder) const {
  // Entries are relative to the checkout and end in a slash: for /w/app, the folder
  // /w/app/build/out is looked up as "build/out/". The match is exact, which is enough because
  // add_tree does not go below a match.
  std::string relative = folder.lexically_relative(checkout).generic_string() + "/";
  return followed.ignored.contains(relative);
}

void ChangeWatch::drop(int watch) {
  auto folder = folders_.find(watch);
  if (folder == folders_.end()) return;
  for (const Owner& owner : folder->second.owners) {
    auto followed = checkouts_.find(owner.checkout);
    if (followed == checkouts_.end()) continue;
    followed->second.watches.erase(watch);
    if (owner.kind != Kind::work_tree) continue;
    // Kept from going below zero, which would wrap if the count is unsigned.
    if (followed->second.work_folders > 0) --followed->second.work_folders;
    // The work tree itself went: one made again there is watched afresh by the next look.
    if (folder->second.path == fs::path(owner.checkout)) {
      followed->second.work_tree = false;
      // With tried false, work_tree() answers nullopt, as for a checkout never tried.
      followed->second.tried = false;
      followed->second.changes.work_tree = true;
    }
  }
  folders_.erase(folder);
}

void ChangeWatch::follow_git(const std::string& checkout, const GitFolders& folders) {
  std::lock_guard guard(lock_);
  std::vector<fs::path> roots{folders.git};
  // In a linked work tree the two differ: HEAD and index lie in its own git folder, branches and
  // packed-refs in the common one. Elsewhere they are the same folder, which is added once.
  if (folders.common != folders.git) roots.push_back(folders.common);
  roots.insert(roots.end(), folders.submodules.begin(), folders.submodules.end());
  // A watch refused here leaves the fingerprint to find what it would have heard.
  for (const fs::path& root : roots) {
    (void)add(checkout, root, Kind::git_top);
    (void)add_tree(checkout, root / "refs", Kind::git_tree);
    (void)add_tree(checkout, root / "logs", Kind::git_tree);
  }
  (void)add(checkout, folders.common / "info", Kind::git_info);
}

bool ChangeWatch::follow_work_tree(const std::string& checkout, std::set<std::string> ignored) {
  std::lock_guard guard(lock_);
  Followed& followed = checkouts_[checkout];
  // Set before the walk, which asks work_ignored about each folder it meets.
  followed.ignored = std::move(ignored);
  followed.tried = true;
  // Stands as the reason when hears_every_change says no, since add_tree is then not called; a
  // refusal in add writes its own over it.
  refused_ = "it is on a file system that sends no events";
  // What could be watched stays watched: what moves there is heard at once,
  // the rest when the watcher looks at the checkout. Nothing is taken back
  // either, since every watch removed queues an event of its own.
  followed.work_tree = hears_every_change(checkout) && add_tree(checkout, checkout, Kind::work_tree);
  followed.refused = followed.work_tree ? std::string() : refused_;
  // Told once for as long as the checkout is followed; forget drops this mark with the rest of the
  // entry.
  if (!followed.work_tree && !followed.told) {
    followed.told = true;
    std::fprintf(stderr,
                 "watch: the work tree of %s cannot be watched whole (%s); changes there are seen when a watched "
                 "folder, its index, HEAD or refs move, or when it is looked at\n",
                 checkout.c_str(), followed.refused.c_str());
  }
  return followed.work_tree;
}

// Nullopt means not followed or not yet tried, false that the tree is watched in part at most,
// true that it was watched whole.
std::optional<bool> ChangeWatch::work_tree(const std::string& checkout) const {
  std::lock_guard guard(lock_);
  auto found = checkouts_.find(checkout);
  if (found == checkouts_.end() || !found->second.tried) return std::nullopt;
  return found->second.work_tree;
}

std::optional<std::string> ChangeWatch::not_watched(const std::string& checkout) const {
  std::lock_guard guard(lock_);
  auto found = checkouts_.find(checkout);
  if (found == checkouts_.end() || !found->second.tried || found->second.work_tree) return std::nullopt;
  return found->second.refused;
}

void ChangeWatch::forget(const std::string& checkout) {
  std::lock_guard guard(lock_);
  auto followed = checkouts_.find(checkout);
  if (followed == checkouts_.end()) return;
  for (int watch : followed->second.watches) {
    auto folder = folders_.find(watch);
    if (folder == folders_.end()) continue;
    // Removes the checkout under each kind, since it may own one folder more than once.
    std::erase_if(folder->second.owners, [&](const Owner& owner) { return owner.checkout == checkout; });
    // A folder another checkout shares stays watched for it.
    if (folder->second.owners.empty()) {
      ::inotify_rm_watch(fd_, watch);
      // The removal queues one last event for this watch, which read_events skips because the
      // entry is gone.
      folders_.erase(folder);
    }
  }
  checkouts_.erase(followed);
}

std::vector<std::string> ChangeWatch::followed() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> paths;
  for (const auto& [path, followed] : checkouts_) paths.push_back(path);
  return paths;
}

ChangeWatch::Changes ChangeWatch::take(const std::string& checkout) {
  bool news = false;
  Changes changes;
  {
    std::lock_guard guard(lock_);
    // Reads the queue first, so the answer includes events that the thread is still letting
    // settle.
    std::set<std::string> heard = read_events();
    heard.erase(checkout);
    news = !heard.empty();
    if (auto followed = checkouts_.find(checkout); followed != checkouts_.end()) {
      changes = followed->second.changes;
      // Cleared under the same lock as the copy, so an event read later counts for the next take
      // and none is lost between the two.
      followed->second.changes = {};
    }
  }
  // What this read found for other checkouts would otherwise wait for the period;
  // this checkout's own news is taken now.
  if (news) wake_now();
  return changes;
}

}  // namespace qv_client_core::track
