/*
 * Keeps, for each checkout, why its changes are seen late and whether someone has looked at it
 * since. The watcher sets or clears the reason and uses up the look, which looked_at notes. One
 * mutex guards both, and CheckoutLocks::key_of gives them a common key.
 */
#include "qv_client_core/track/seen_late.hpp"

#include "qv_client_core/track/checkout_lock.hpp"

namespace qv_client_core::track {

void SeenLate::set(const std::filesystem::path& checkout, std::optional<std::string> why) {
  const std::string key = CheckoutLocks::key_of(checkout);
  std::lock_guard guard(mutex_);
  if (why) {
    late_.insert_or_assign(key, std::move(*why));
  } else {
    late_.erase(key);
    // A look kept past this point could be taken later, when it no longer means anything.
    looked_.erase(key);
  }
}

std::optional<std::string> SeenLate::why(const std::filesystem::path& checkout) const {
  const std::string key = CheckoutLocks::key_of(checkout);
  std::lock_guard guard(mutex_);
  auto found = late_.find(key);
  if (found == late_.end()) return std::nullopt;
  return found->second;
}

bool SeenLate::looked_at(const std::filesystem::path& checkout) {
  const std::string key = CheckoutLocks::key_of(checkout);
  std::lock_guard guard(mutex_);
  // A checkout watched whole needs no look of the watcher's: it hears every change there.
  if (!late_.contains(key)) return false;
  looked_.insert(key);
  return true;
}

bool SeenLate::take_look(const std::filesystem::path& checkout) {
  const std::string key = CheckoutLocks::key_of(checkout);
  std::lock_guard guard(mutex_);
  // The erase is also the test, so a look counts once: a second call gives false until looked_at
  // notes another.
  return looked_.erase(key) > 0;
}

SeenLate& seen_late() {
  // Never destroyed, so a thread still running at exit can go on using it.
  static SeenLate& late = *new SeenLate;
  return late;
}

}  // namespace qv_client_core::track
