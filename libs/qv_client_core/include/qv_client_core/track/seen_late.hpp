#pragma once
// The checkouts whose work tree the branch watcher cannot watch whole, where
// a change made outside the program is seen late: the watcher reads their
// status only when what it can watch moves, or when the user looks at the
// checkout, which the window's commands tell it here.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace qv_client_core::track {

class SeenLate {
 public:
  // Set by the watcher: why the checkout's work tree is not watched whole, or none now that it is.
  void set(const std::filesystem::path& checkout, std::optional<std::string> why);
  // Why changes of the checkout are seen late; none where they are not.
  std::optional<std::string> why(const std::filesystem::path& checkout) const;
  // The user looks at the checkout: its status is to be read on the watcher's
  // next pass. Whether it is one whose changes are seen late, for which the
  // caller wakes the watcher.
  bool looked_at(const std::filesystem::path& checkout);
  // Whether the user looked at the checkout since the watcher last asked.
  bool take_look(const std::filesystem::path& checkout);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> late_;  // by checkout
  std::set<std::string> looked_;
};

// The process's one, shared by the watcher, its looks and the window's commands.
SeenLate& seen_late();

}  // namespace qv_client_core::track
