#pragma once
// The in-memory log of one stream: every event of every device that wrote to
// it, checked into gapless, unforked, hash-linked chains, with the orderings
// through which the rest of the system reads the stream.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_log/packed.hpp"
#include "qv_model/event.hpp"
#include "qv_model/hlc.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/kind.hpp"
#include "qv_model/pages.hpp"
#include "qv_model/payload.hpp"

namespace qv_log::stream_log {

using qv_model::CodecError;
using qv_model::DeviceId;
using qv_model::Event;
using qv_model::Hash32;
using qv_model::Hlc;
using qv_model::Kind;
using qv_model::KnownKind;
using qv_model::Payload;
using qv_model::StreamId;
using qv_model::TxnId;

// One event of this log: its device's number in the log and its sequence.
struct OrderEntry {
  std::uint32_t device = 0;
  std::uint32_t seq = 0;
  friend bool operator==(const OrderEntry&, const OrderEntry&) = default;
};

class IngestError {
 public:
  enum class Kind { WrongStream, Gap, Fork, BadPrev, PayloadMismatch };

  static IngestError wrong_stream(StreamId stream);
  static IngestError gap(DeviceId device, std::uint64_t expected, std::uint64_t got);
  static IngestError fork(DeviceId device, std::uint64_t seq);
  static IngestError bad_prev(DeviceId device, std::uint64_t seq);
  static IngestError payload_mismatch();

  Kind kind() const { return kind_; }
  std::string text() const;
  std::string debug() const;  // the variant and its fields, for internal faults
  friend bool operator==(const IngestError&, const IngestError&) = default;

 private:
  explicit IngestError(Kind kind) : kind_(kind) {}
  Kind kind_;
  StreamId stream_;
  DeviceId device_;
  std::uint64_t expected_ = 0;
  std::uint64_t got_ = 0;
  std::uint64_t seq_ = 0;
};

using VersionVector = std::map<DeviceId, std::uint64_t>;

// A payload as a log keeps it: its bytes, or the zstd frame they were stored in.
class StoredPayload {
 public:
  StoredPayload(Payload payload) : payload_(std::move(payload)) {}  // NOLINT: a payload is kept as it is
  StoredPayload(Packed packed)  // NOLINT: and a packed one as its frame
      : payload_{std::move(packed.frame)}, packed_size_(packed.size) {}
  StoredPayload(SharedFrame packed)  // NOLINT: or as its frame's place in a shared block
      : shared_(std::move(packed.frame)), shared_length_(packed.length), packed_size_(packed.size) {}

 private:
  friend class HeldPayloads;
  // No payload has this many bytes: one number tells both whether it is packed and its size.
  static constexpr std::uint64_t kUnpacked = UINT64_MAX;
  // Unpacks on first read; null when the frame could not be unpacked after all.
  const Payload* read() const;
  mutable Payload payload_;  // the frame while packed, unless it is in a shared block
  mutable std::shared_ptr<const std::uint8_t> shared_;  // the frame in its block, while packed
  std::size_t shared_length_ = 0;
  mutable std::uint64_t packed_size_ = kUnpacked;
};

// A log's payloads by hash. Reading one may unpack it, under a lock of its own,
// so that a log can still be read from several threads at once.
class HeldPayloads {
 public:
  HeldPayloads() = default;
  HeldPayloads(const HeldPayloads& other);
  HeldPayloads(HeldPayloads&& other) noexcept : sorted_(std::move(other.sorted_)), held_(std::move(other.held_)) {}
  HeldPayloads& operator=(const HeldPayloads& other);
  HeldPayloads& operator=(HeldPayloads&& other) noexcept;

  using Entry = std::pair<Hash32, StoredPayload>;
  // A load's worth of entries: its room stays with the process when a log lets go of it.
  using Entries = std::vector<Entry, qv_model::pages::Pooled<Entry>>;

  bool contains(const Hash32& hash) const { return stored(hash) != nullptr; }
  const Payload* find(const Hash32& hash) const;
  void keep(const Hash32& hash, StoredPayload payload);
  // Many at once, as a load hands them in: in hash order, each hash once. They
  // stay in this one flat list: a node for each would cost a load much of its
  // time in fresh memory.
  void keep_sorted(Entries entries);

 private:
  StoredPayload* stored(const Hash32& hash);
  const StoredPayload* stored(const Hash32& hash) const;

  mutable std::mutex unpacking_;
  Entries sorted_;                             // in hash order
  std::unordered_map<Hash32, StoredPayload> held_;  // those kept one at a time, none of them in `sorted_`
};

class StreamLog {
 public:
  explicit StreamLog(StreamId stream);

  const StreamId& stream() const { return stream_; }
  std::uint64_t generation() const { return generation_; }
  const std::vector<OrderEntry>& order() const { return order_; }
  const Hlc& clock() const { return clock_; }
  std::size_t size() const { return order_.size(); }

  // This device's next event, made so that `ingest` takes it; the log is not changed.
  std::expected<std::pair<Event, Payload>, CodecError> seal_next(const DeviceId& device, Payload payload,
                                                                 const Kind& kind, std::string author,
                                                                 const TxnId& txn, std::uint64_t now_ms) const;
  // True when the identical event was held already; its payload, when the log
  // lacked it, is kept then.
  std::expected<bool, IngestError> ingest(Event event, std::optional<Payload> payload);
  // The same, for a payload the caller has already matched against the event's
  // header (the store's load does so on its decoding threads).
  std::expected<bool, IngestError> ingest_matched(Event event, std::optional<StoredPayload> payload);
  // Keeps the payloads of events the log holds, matched against their headers
  // already, in hash order and each hash once: the store's load takes a
  // stream's events first, and their payloads once those are read.
  void keep_payloads(HeldPayloads::Entries payloads);
  // Room for `events` more events, `chains` of them by device, so that a load
  // that knows a stream's size takes it in without its lists growing by copies.
  void reserve(std::size_t events, std::span<const std::pair<DeviceId, std::size_t>> chains);
  // The room that events `first` to `last` of a device's chain will take, as
  // far as it is made already: a load maps it once it has read those events,
  // so that no more is mapped than there are events.
  std::span<const std::byte> chain_room(const DeviceId& device, std::uint64_t first, std::uint64_t last) const;

  const Event& at(OrderEntry entry) const;
  std::vector<const Event*> ordered() const;
  // The entries of one kind in log order; `at` turns each into its event.
  std::span<const OrderEntry> entries_of(const Kind& kind) const;
  std::vector<const Event*> ordered_of(const Kind& kind) const;
  std::vector<const Event*> ordered_of_kinds(std::span<const Kind> kinds) const;
  const Event* ordered_of_at(const Kind& kind, std::size_t index) const;
  std::size_t count_of(const Kind& kind) const;
  const Event* ordered_at(std::size_t index) const;
  const Event* first() const;
  const Event* last() const;
  std::span<const Event> chain(const DeviceId& device) const;
  const Payload* payload(const Hash32& hash) const;
  VersionVector version_vector() const;
  std::vector<std::pair<Event, std::optional<Payload>>> missing_for(const VersionVector& peer) const;

  // The log-order key of an entry: clock, device id, sequence.
  bool before(OrderEntry a, OrderEntry b) const;

 private:
  std::vector<OrderEntry>* kind_list(const Kind& kind, bool create);
  const std::vector<OrderEntry>* kind_list(const Kind& kind) const;

  StreamId stream_;
  std::vector<DeviceId> devices_;                       // by device number, in order of first event
  // A device's events; a long one's room stays with the process when the log lets go of it.
  using Chain = std::vector<Event, qv_model::pages::Pooled<Event>>;
  std::vector<Chain> chains_;                           // by device number; seq n at n - 1
  std::map<DeviceId, std::uint32_t> device_numbers_;    // in device byte order
  std::vector<OrderEntry> order_;
  std::array<std::vector<OrderEntry>, qv_model::kind::kKnownKindCount> named_kinds_;
  std::map<std::string, std::vector<OrderEntry>, std::less<>> open_kinds_;
  HeldPayloads payloads_;
  using ChainRoom = std::pair<DeviceId, Chain>;
  std::vector<ChainRoom> chain_room_;  // made for chains not yet begun
  Hlc clock_;
  std::uint64_t generation_;
};

// Places `entry` into `entries`, kept in the log's order.
void insert_in_order(const StreamLog& log, std::vector<OrderEntry>& entries, OrderEntry entry);

// The event's payload read as record R; none when the log lacks the payload or
// it does not read, which every reader treats as an event without content.
template <class R>
std::optional<R> decoded(const StreamLog& log, const Event& event) {
  const Payload* payload = log.payload(event.header().payload_hash);
  if (!payload) return std::nullopt;
  auto body = qv_model::from_payload<R>(*payload);
  if (!body) return std::nullopt;
  return std::move(*body);
}

}  // namespace qv_log::stream_log

namespace qv_log {
using stream_log::HeldPayloads;
using stream_log::IngestError;
using stream_log::OrderEntry;
using stream_log::StoredPayload;
using stream_log::StreamLog;
using stream_log::VersionVector;
using stream_log::decoded;
}  // namespace qv_log
