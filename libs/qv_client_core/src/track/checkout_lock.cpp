/*
 * Makes threads of this program take turns on a folder: its path becomes a key, and a set under
 * one mutex holds the keys in use. hold waits until its key is free, try_hold gives up at once,
 * and the returned Hold gives the key back when it is destroyed. The three global sets are
 * independent, so a folder held in one can be free in another.
 */
#include "qv_client_core/track/checkout_lock.hpp"

#include <system_error>

namespace qv_client_core::track {

CheckoutLocks::Hold::~Hold() {
  if (locks_) locks_->release(key_);
}

std::string CheckoutLocks::key_of(const std::filesystem::path& root) {
  std::error_code failed;
  std::filesystem::path full = std::filesystem::weakly_canonical(root, failed);
  if (failed) full = std::filesystem::absolute(root, failed).lexically_normal();
  std::string key = full.string();
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

CheckoutLocks::Hold CheckoutLocks::hold(const std::filesystem::path& root) {
  std::string key = key_of(root);
  std::unique_lock lock(mutex_);
  // A thread that already holds this folder would wait here for itself.
  released_.wait(lock, [&] { return !held_.contains(key); });
  held_.insert(key);
  return Hold(this, std::move(key));
}

std::optional<CheckoutLocks::Hold> CheckoutLocks::try_hold(const std::filesystem::path& root) {
  std::string key = key_of(root);
  std::lock_guard lock(mutex_);
  if (!held_.insert(key).second) return std::nullopt;
  return Hold(this, std::move(key));
}

bool CheckoutLocks::held(const std::filesystem::path& root) {
  std::string key = key_of(root);
  std::lock_guard lock(mutex_);
  return held_.contains(key);
}

void CheckoutLocks::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(key);
  }
  // Waiters for different keys share one condition, so waking a single one could reach the wrong
  // thread.
  released_.notify_all();
}

// Never destroyed: a detached thread may still hold or give back a checkout
// while the program ends and its statics go.
CheckoutLocks& checkout_locks() {
  static CheckoutLocks& locks = *new CheckoutLocks;
  return locks;
}

CheckoutLocks& look_locks() {
  static CheckoutLocks& locks = *new CheckoutLocks;
  return locks;
}

CheckoutLocks& snapshot_ref_locks() {
  static CheckoutLocks& locks = *new CheckoutLocks;
  return locks;
}

}  // namespace qv_client_core::track
