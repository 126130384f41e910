#pragma once
// The branch watcher's ears: one inotify descriptor over the git folders and
// the work trees of the checkouts it looks at, and one thread that sleeps on
// it and wakes the watcher when something there moved. A work tree of more
// folders than it may watch, or on a file system that sends no events, is
// watched in part or not at all, and its changes are seen late. Without it
// (inotify refused, or QUORVELL_NO_INOTIFY=1 in the environment when the
// watcher starts, for tests) the watcher relies on its fingerprints alone and
// reads every work tree's status on each pass.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv_client_core/track/fingerprint.hpp"

namespace qv_client_core::track {

// A work tree's folders watched at most, the top ones first; past them its changes are seen late.
inline constexpr std::size_t kWorkTreeFolders = 20'000;

class ChangeWatch {
 public:
  // What moved at a checkout since it was last asked.
  struct Changes {
    bool git = false;        // its git folders
    bool work_tree = false;  // a file or folder of its work tree
    bool ignores = false;    // a .gitignore, info/exclude or the config: the folders git ignores may differ
  };

  // None when inotify is off or cannot start.
  static std::shared_ptr<ChangeWatch> start();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;
  ~ChangeWatch();

  // Called, off the lock, once for each burst of events; empty for none.
  void set_wake(std::function<void()> wake);
  // Watches the checkout's git folders; again after they changed, for the folders made since.
  void follow_git(const std::string& checkout, const GitFolders& folders);
  // Watches every folder of the work tree at `checkout` but `.git` and the
  // folders `ignored` (relative, each ending in "/"), level by level from the
  // top; false, with a line in the log the first time, when it cannot all be
  // watched, which leaves the folders it could watch watched.
  bool follow_work_tree(const std::string& checkout, std::set<std::string> ignored);
  // Whether the work tree is watched whole; none before `follow_work_tree` was tried.
  std::optional<bool> work_tree(const std::string& checkout) const;
  // Why the work tree is not watched whole, as the window says it: "it has
  // more than 20000 folders"; none while it is, or before it was tried.
  std::optional<std::string> not_watched(const std::string& checkout) const;
  // Removes every watch the checkout alone needed.
  void forget(const std::string& checkout);
  std::vector<std::string> followed() const;
  // Reads the events queued by now; what moved at the checkout since the last take.
  Changes take(const std::string& checkout);
  // The inotify descriptor, for tests that read its watches from /proc.
  int descriptor() const { return fd_; }

 private:
  enum class Kind { git_top, git_tree, git_info, work_tree };
  struct Owner {
    std::string checkout;
    Kind kind;
    friend auto operator<=>(const Owner&, const Owner&) = default;
  };
  struct Folder {
    std::filesystem::path path;
    std::set<Owner> owners;
  };
  struct Followed {
    std::set<int> watches;
    Changes changes;
    std::set<std::string> ignored;
    std::size_t work_folders = 0;
    bool work_tree = false;
    bool tried = false;
    bool told = false;  // the log said it could not watch the work tree
    std::string refused;  // why it could not, while it cannot
  };

  ChangeWatch(int fd, int stop);
  void run();
  // Under the lock: reads every queued event; the checkouts that got news.
  std::set<std::string> read_events();
  bool add(const std::string& checkout, const std::filesystem::path& folder, Kind kind);
  // `add` for `top` and the folders under it, level by level; false when a
  // watch could not be added, the folders added so far staying watched.
  bool add_tree(const std::string& checkout, const std::filesystem::path& top, Kind kind);
  void drop(int watch);
  bool work_ignored(const Followed& followed, const std::string& checkout, const std::filesystem::path& folder) const;
  void wake_now();

  int fd_;
  int stop_;
  mutable std::mutex lock_;
  std::map<int, Folder> folders_;
  std::map<std::string, Followed> checkouts_;
  std::function<void()> wake_;
  std::string refused_;  // why the last watch could not be added
  std::jthread thread_;
};

}  // namespace qv_client_core::track
