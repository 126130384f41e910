#pragma once
// A lock of its own for each checkout, keyed by the repository's top folder.
// Git work that may run long (a commit with its hooks and signing) holds it
// instead of the engine lock, which it takes only briefly before and after:
// the branch watcher passes over a checkout that is held, and a look asked
// for by the window waits for it, so nobody records what the work is about
// to record itself.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace qv_client_core::track {

class CheckoutLocks {
 public:
  // The checkout is held until this goes; moved, the new one holds it.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : locks_(other.locks_), key_(std::move(other.key_)) { other.locks_ = nullptr; }
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold();
    const std::string& key() const { return key_; }

   private:
    friend class CheckoutLocks;
    Hold(CheckoutLocks* locks, std::string key) : locks_(locks), key_(std::move(key)) {}
    CheckoutLocks* locks_;
    std::string key_;
  };

  // Waits while another holds the checkout at `root`.
  Hold hold(const std::filesystem::path& root);
  // None while another holds it.
  std::optional<Hold> try_hold(const std::filesystem::path& root);
  bool held(const std::filesystem::path& root);

  // One spelling per folder: absolute, links resolved as far as the folder exists, no trailing "/".
  static std::string key_of(const std::filesystem::path& root);

 private:
  void release(const std::string& key);

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
};

// The process's one set, shared by the watcher, the window's looks and the git commands.
CheckoutLocks& checkout_locks();
// A set of its own for the looks at a checkout, one at a time: a look reads
// the streams' recorded heads and then writes the next one, so two at once
// (the watcher's and a command's) would both write it and one would fail.
CheckoutLocks& look_locks();
// A set of its own for the streams' snapshot refs: each writer reads a
// stream's ref, makes its snapshot on what the ref holds and moves the ref
// there, so two at once (two editors' turns on one checkout, a turn and an
// undo) would both move it from the same commit and one would fail.
CheckoutLocks& snapshot_ref_locks();

}  // namespace qv_client_core::track
