#pragma once
// A cache of shared values bounded by their summed weight: the oldest keys
// leave first, and the newest always stays, however heavy it is. And what
// empties the architecture's caches together once none of them was used a
// while: a reading of a large tree holds much, which a later one reads again
// from the readings store.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

// The architecture's caches are emptied once none of them was used for this long.
inline constexpr std::chrono::minutes kKeptIdle{5};

// Tells that one of the architecture's caches is used now.
void kept_used();
// Has `clear` run when the caches are emptied.
void empty_with_kept(std::function<void()> clear);

// `kept`, made once and never destroyed, set to empty with the others.
template <class T>
qv_model::Locked<T>* emptied_with_kept(qv_model::Locked<T>* kept) {
  empty_with_kept([kept] {
    T gone{};
    std::swap(*kept->lock(), gone);
  });
  return kept;
}

template <class V>
class Kept {
 public:
  explicit Kept(std::uint64_t budget) : budget_(budget) {}

  void insert(std::string_view key, V value, std::uint64_t weight) {
    auto [at, added] = map_.try_emplace(std::string(key), std::move(value), weight);
    if (added) {
      order_.emplace_back(key);
    } else {
      total_ -= at->second.second;
      at->second = {std::move(value), weight};
    }
    total_ += weight;
    while (total_ > budget_ && order_.size() >= 2) {
      auto oldest = map_.find(order_.front());
      if (oldest != map_.end()) {
        total_ -= oldest->second.second;
        map_.erase(oldest);
      }
      order_.pop_front();
    }
  }

  std::optional<V> find(std::string_view key) const {
    auto at = map_.find(std::string(key));
    if (at == map_.end()) return std::nullopt;
    return at->second.first;
  }
  const V* get(std::string_view key) const {
    auto at = map_.find(std::string(key));
    return at == map_.end() ? nullptr : &at->second.first;
  }

  std::uint64_t total() const { return total_; }
  std::size_t size() const { return map_.size(); }

 private:
  std::deque<std::string> order_;
  std::unordered_map<std::string, std::pair<V, std::uint64_t>> map_;
  std::uint64_t total_ = 0;
  std::uint64_t budget_;
};

}  // namespace qv_client_core::architecture
