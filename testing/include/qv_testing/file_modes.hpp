#pragma once
// File modes that bind the calling thread even when the tests run as root:
// while a `ModesBind` lives, the thread has put aside root's power to pass
// over them, so that a file made read-only refuses it as it refuses any user.
// Threads it starts meanwhile inherit that. And the modes and owners of what
// the programs make: a user's usual umask, a file's mode, and a file given to
// another user, as one planted there by them.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace qv_testing {

class ModesBind {
 public:
  ModesBind() {
    if (::geteuid() != 0) {
      binding_ = true;
      return;
    }
    if (!capabilities(kGet)) return;
    held_ = (data_[0].effective & kOverride) != 0;
    data_[0].effective &= ~kOverride;
    binding_ = capabilities(kSet);
  }
  ~ModesBind() {
    if (!held_) return;
    data_[0].effective |= kOverride;
    capabilities(kSet);
  }
  ModesBind(const ModesBind&) = delete;
  ModesBind& operator=(const ModesBind&) = delete;

  // False when the thread runs as root and could not put the power aside.
  bool binding() const { return binding_; }

 private:
  static constexpr bool kGet = false;
  static constexpr bool kSet = true;
  static constexpr std::uint32_t kOverride = 1u << CAP_DAC_OVERRIDE;

  // The calling thread's own capabilities: pid 0 is the thread, not the process.
  bool capabilities(bool set) {
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header_, data_) == 0;
  }

  __user_cap_header_struct header_{};
  __user_cap_data_struct data_[_LINUX_CAPABILITY_U32S_3]{};
  bool held_ = false;  // whether the thread had the power before
  bool binding_ = false;
};

// The process's umask while it lives; 022 is the one most users have.
class Umask {
 public:
  explicit Umask(mode_t mask = 022) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t before_;
};

// The permission bits of `path` itself (a link is not followed); 0 when it is missing.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Another local user: nobody. Only root can give a file to them.
inline constexpr uid_t kAnotherUser = 65534;
inline bool can_give_away() { return ::geteuid() == 0; }
// Gives `path` itself (a link too) to the other user, as if they had made it.
inline bool give_to_another_user(const std::filesystem::path& path) {
  return ::lchown(path.c_str(), kAnotherUser, kAnotherUser) == 0;
}

// Opens a folder to its owner again when it goes, whatever a test made of it,
// so that the test's folder can be removed.
struct FolderReopens {
  std::filesystem::path folder;
  ~FolderReopens() {
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  }
};

}  // namespace qv_testing
