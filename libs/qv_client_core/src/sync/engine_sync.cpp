// The engine's side of the team server: what this device still owes it, and
// what teammates' devices sent through it.

#include <algorithm>
#include <chrono>


#include "qv_client_core/context/withhold.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/history/find.hpp"
#include "qv_client_core/sync/engine_sync.hpp"

namespace qv_client_core::sync {
namespace {

qv_log::VersionVector remote_vector(const std::map<std::string, std::uint64_t>& devices) {
  qv_log::VersionVector vector;
  for (const auto& [key, seq] : devices) {
    if (auto device = DeviceId::parse(key)) vector.insert_or_assign(*device, seq);
  }
  return vector;
}

// A device's events in sequence order, the devices in the order of their id bytes.
bool device_order(const EventPair& a, const EventPair& b) {
  const auto& left = a.first.header();
  const auto& right = b.first.header();
  if (left.device != right.device) return left.device < right.device;
  return left.device_seq < right.device_seq;
}

}  // namespace

EngineResult<std::vector<EventPair>> outgoing(Engine& engine, std::string_view stream,
                                              const std::map<std::string, std::uint64_t>& devices) {
  if (auto sealed = context::withhold::withhold_secrets(engine, stream, now_ms()); !sealed) return std::unexpected(sealed.error());
  auto held_back = engine.withheld(stream);
  if (!held_back) return std::unexpected(held_back.error());
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  std::vector<EventPair> pairs;
  for (auto& [event, payload] : (*found)->missing_for(remote_vector(devices))) {
    if (event.header().device != engine.device()) continue;
    if (held_back->contains(event.header().payload_hash.to_hex())) payload.reset();
    pairs.emplace_back(std::move(event), std::move(payload));
  }
  return pairs;
}

EngineResult<std::size_t> ingest_remote(Engine& engine, std::string_view stream, std::vector<EventPair> pairs) {
  std::ranges::stable_sort(pairs, device_order);
  auto id = StreamId::parse(stream);
  if (!id) return std::unexpected(EngineError::unknown_stream(stream));
  StreamLog& into = engine.held_log(*id);

  // A page goes into the store in one transaction: one commit per event would
  // make a long stream's first pull wait on the disk thousands of times.
  auto transaction = engine.store().begin();
  if (!transaction) return std::unexpected(EngineError::store(transaction.error()));
  std::vector<qv_store::SearchEntry> entries;
  std::optional<EngineError> failed;
  std::size_t taken = 0;
  for (auto& [event, payload] : pairs) {
    // Only this device writes its own events. One it does not hold, come back
    // through the server, would take the sequence number of its next event and
    // stop it recording in this stream.
    if (event.header().device == engine.device()) continue;
    Event kept = event;
    auto ingested = into.ingest(std::move(event), std::move(payload));
    if (!ingested || *ingested) continue;
    const qv_model::Payload* body = into.payload(kept.header().payload_hash);
    if (auto saved = qv_store::insert(*transaction, kept, body); !saved) {
      failed = EngineError::store(saved.error());
      break;
    }
    entries.push_back(engine::find::entry(kept, body));
    ++taken;
  }
  // What was taken before a failure stays taken, in the store as in the log.
  if (auto committed = transaction->commit(); !committed && !failed) failed = EngineError::store(committed.error());
  if (!entries.empty()) (void)engine.store().index(entries);  // a failure is left to the next start's history indexing
  if (failed) return std::unexpected(*failed);
  return taken;
}

EngineResult<void> follow(Engine& engine, std::string_view stream) {
  auto id = StreamId::parse(stream);
  if (!id) return std::unexpected(EngineError::unknown_stream(stream));
  engine.held_log(*id);
  if (auto shared = engine.store().share_stream(*id); !shared) return std::unexpected(EngineError::store(shared.error()));
  if (auto cleared = engine.store().set_setting("removed:" + std::string(stream), std::nullopt); !cleared) {
    return std::unexpected(EngineError::store(cleared.error()));
  }
  return {};
}

}  // namespace qv_client_core::sync
