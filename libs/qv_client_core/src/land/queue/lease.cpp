/*
 * Keeps, inside this process, the end time of each queue lease a device was told it holds. claim
 * asks through the sync client and stores the answer in a locked map; works_on reads only that
 * map, so it sends no request and turns false by itself once the end time passes. lease_changes
 * exposes a counter of gains and losses.
 */
#include "qv_client_core/land/queue/lease.hpp"

#include <atomic>
#include <map>
#include <string>
#include <utility>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/land/queue/queue.hpp"
#include "qv_client_core/sync/queue.hpp"

namespace qv_client_core::land::queue {
namespace {

using Key = std::pair<std::string, std::string>;  // the device's text and the stream id as given

qv_model::Locked<std::map<Key, std::uint64_t, std::less<>>>& held() {
  // Never destroyed: the service threads may still ask while the program exits.
  static auto& map = *new qv_model::Locked<std::map<Key, std::uint64_t, std::less<>>>("held lock");
  return map;
}

std::atomic<std::uint64_t>& changes() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace

std::uint64_t lease_changes() { return changes().load(); }

engine::sync::SyncResult<qv_sync::wire::QueueLease> claim(qv_model::Locked<Engine>& engine, std::string_view stream) {
  auto made = client(engine);
  if (!made) return std::unexpected(std::move(made.error()));
  auto lease = sync::claim_queue_lease(*made, stream);
  if (!lease) return lease;
  // The engine lock ends with this statement, so it is not held while the map is locked.
  const std::string device = engine.lock()->device().to_string();
  {
    auto map = held().lock();
    Key key{device, std::string(stream)};
    const bool held_before = map->contains(key);
    if (lease->mine) {
      (*map)[key] = lease->until_ms;
    } else {
      map->erase(key);
    }
    // A renewal only moves the end time: held before and held now leaves the count alone.
    if (held_before != lease->mine) changes().fetch_add(1);
  }
  return lease;
}

bool works_on_at(const qv_model::DeviceId& device, std::string_view stream, std::uint64_t now_ms) {
  auto map = held().lock();
  auto found = map->find(Key{device.to_string(), std::string(stream)});
  return found != map->end() && now_ms < found->second;
}

bool works_on(const qv_model::DeviceId& device, std::string_view stream) { return works_on_at(device, stream, now_ms()); }

}  // namespace qv_client_core::land::queue
