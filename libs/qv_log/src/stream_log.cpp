/*
 * Holds one stream's events in memory as a hash-linked chain per device and reads them back in an
 * order that does not depend on arrival. seal_next builds the next local event without adding it.
 * ingest checks the payload and hands over to ingest_matched, which checks the chain, stores the
 * event and puts its entry into the overall list and the list of its kind; readers turn entries
 * back into events through at(). Payloads sit beside the chains by hash, and a packed one is
 * unpacked on its first read.
 */
#include "qv_log/stream_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qv_model/pages.hpp"

namespace qv_log::stream_log {
namespace {

// Shared by all logs in the process, so no two calls get the same number. Relaxed order is enough:
// the counter only hands out distinct values and guards no other data.
std::atomic<std::uint64_t> g_next_generation{1};

std::uint64_t next_generation() { return g_next_generation.fetch_add(1, std::memory_order_relaxed); }

[[noreturn]] void foreign_entry() {
  std::fputs("an order entry was read from a log that did not make it\n", stderr);
  std::abort();
}

}  // namespace

IngestError IngestError::wrong_stream(StreamId stream) {
  IngestError error(Kind::WrongStream);
  error.stream_ = stream;
  return error;
}

// Expected is the sequence after the last one held: a log holding 1 and offered 3 reports expected
// 2, got 3. Sequence 0 is reported this way too.
IngestError IngestError::gap(DeviceId device, std::uint64_t expected, std::uint64_t got) {
  IngestError error(Kind::Gap);
  error.device_ = device;
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

IngestError IngestError::fork(DeviceId device, std::uint64_t seq) {
  IngestError error(Kind::Fork);
  error.device_ = device;
  error.seq_ = seq;
  return error;
}

IngestError IngestError::bad_prev(DeviceId device, std::uint64_t seq) {
  IngestError error(Kind::BadPrev);
  error.device_ = device;
  error.seq_ = seq;
  return error;
}

IngestError IngestError::payload_mismatch() { return IngestError(Kind::PayloadMismatch); }

std::string IngestError::text() const {
  switch (kind_) {
    case Kind::WrongStream: return "event belongs to stream " + stream_.to_string();
    case Kind::Gap: return fmt::format("device {} expected seq {}, got {}", device_.to_string(), expected_, got_);
    case Kind::Fork: return fmt::format("device {} seq {} already holds a different event", device_.to_string(), seq_);
    case Kind::BadPrev:
      return fmt::format("device {} seq {} does not link to the previous event", device_.to_string(), seq_);
    case Kind::PayloadMismatch: return "payload does not match its header";
  }
  return {};
}

std::string IngestError::debug() const {
  switch (kind_) {
    case Kind::WrongStream: return "WrongStream(" + stream_.debug() + ")";
    case Kind::Gap:
      return fmt::format("Gap {{ device: {}, expected: {}, got: {} }}", device_.debug(), expected_, got_);
    case Kind::Fork: return fmt::format("Fork {{ device: {}, seq: {} }}", device_.debug(), seq_);
    case Kind::BadPrev: return fmt::format("BadPrev {{ device: {}, seq: {} }}", device_.debug(), seq_);
    case Kind::PayloadMismatch: return "PayloadMismatch";
  }
  return {};
}

// Unpacks on the first call and puts the result in the frame's place, so later calls return at
// once. It changes members although const, so callers on several threads need the lock that
// HeldPayloads::find takes. A frame that does not unpack gives null and stays as it was, so the
// next call tries again.
const Payload* StoredPayload::read() const {
  if (packed_size_ != kUnpacked) {
    auto bytes = unpack(shared_ ? ByteView(shared_.get(), shared_length_) : ByteView(payload_.bytes), packed_size_);
    if (!bytes) return nullptr;
    // The frame may lie in these very bytes, so unpack fills a buffer of its own and the frame is
    // replaced only once that has worked.
    payload_.bytes = std::move(*bytes);
    shared_.reset();
    packed_size_ = kUnpacked;
  }
  return &payload_;
}

HeldPayloads::HeldPayloads(const HeldPayloads& other) {
  std::lock_guard lock(other.unpacking_);
  sorted_ = other.sorted_;
  held_ = other.held_;
}

HeldPayloads& HeldPayloads::operator=(const HeldPayloads& other) {
  if (this != &other) {
    // Takes both mutexes together, so two threads assigning a to b and b to a cannot block each
    // other. Self-assignment is ruled out above because one mutex must not be locked twice.
    std::scoped_lock lock(unpacking_, other.unpacking_);
    sorted_ = other.sorted_;
    held_ = other.held_;
  }
  return *this;
}

HeldPayloads& HeldPayloads::operator=(HeldPayloads&& other) noexcept {
  sorted_ = std::move(other.sorted_);
  held_ = std::move(other.held_);
  return *this;
}

StoredPayload* HeldPayloads::stored(const Hash32& hash) {
  return const_cast<StoredPayload*>(std::as_const(*this).stored(hash));
}

// Searches the sorted list by halves, then the map. At most one of them holds a given hash, which
// keep and keep_sorted see to.
const StoredPayload* HeldPayloads::stored(const Hash32& hash) const {
  auto at = std::ranges::lower_bound(sorted_, hash, {}, &Entry::first);
  if (at != sorted_.end() && at->first == hash) return &at->second;
  auto found = held_.find(hash);
  return found == held_.end() ? nullptr : &found->second;
}

void HeldPayloads::keep(const Hash32& hash, StoredPayload payload) {
  if (StoredPayload* held = stored(hash)) {
    *held = std::move(payload);
  } else {
    held_.emplace(hash, std::move(payload));
  }
}

// Entries must come in ascending hash order, which is not checked: stored() would miss hashes in
// an unsorted list.
void HeldPayloads::keep_sorted(Entries entries) {
  if (!sorted_.empty()) {
    // The sorted list is filled only while empty; appending a second batch would break its order,
    // so that goes through keep.
    for (auto& [hash, payload] : entries) keep(hash, std::move(payload));
    return;
  }
  // The newer payload of a hash stands, as when kept one at a time.
  if (!held_.empty()) {
    for (const auto& [hash, payload] : entries) held_.erase(hash);
  }
  sorted_ = std::move(entries);
}

// Null means the hash is not kept or its frame did not unpack. The lookup changes nothing, but
// read() may unpack in place, so readers take turns there.
const Payload* HeldPayloads::find(const Hash32& hash) const {
  const StoredPayload* held = stored(hash);
  if (!held) return nullptr;
  std::lock_guard lock(unpacking_);
  return held->read();
}

StreamLog::StreamLog(StreamId stream) : stream_(stream), generation_(next_generation()) {}

void StreamLog::keep_payloads(HeldPayloads::Entries payloads) {
  payloads_.keep_sorted(std::move(payloads));
  generation_ = next_generation();
}

// Makes room for events about to come, without adding any. Counts are on top of what a chain
// holds: with one event held, a count of 3 makes room for at least 4. Counts for a device named
// twice do not add up: 1 and then 4 on an empty chain ask for 4, not 5.
void StreamLog::reserve(std::size_t events, std::span<const std::pair<DeviceId, std::size_t>> chains) {
  order_.reserve(order_.size() + events);
  qv_model::pages::map_room(order_);
  for (const auto& [device, count] : chains) {
    Chain* chain = nullptr;
    if (auto number = device_numbers_.find(device); number != device_numbers_.end()) {
      chain = &chains_[number->second];
    } else if (auto room = std::ranges::find(chain_room_, device, &ChainRoom::first); room != chain_room_.end()) {
      chain = &room->second;
    } else {
      // Kept apart from chains_ so that a device without events gets no number and does not show
      // in version_vector; its first ingested event takes this chain over.
      chain = &chain_room_.emplace_back(device, Chain{}).second;
    }
    chain->reserve(chain->size() + count);
    // Mapped as the load reads the events; in large pages where the room is that large.
    qv_model::pages::prefer_large(chain->data(), chain->capacity() * sizeof(Event));
  }
}

// Gives the bytes where events first to last of a device lie or will lie, cut to the chain's
// capacity. With room for 5, asking for 3 to 10 gives three events' worth, starting two events in.
std::span<const std::byte> StreamLog::chain_room(const DeviceId& device, std::uint64_t first,
                                                 std::uint64_t last) const {
  const Chain* chain = nullptr;
  if (auto number = device_numbers_.find(device); number != device_numbers_.end()) {
    chain = &chains_[number->second];
  } else if (auto room = std::ranges::find(chain_room_, device, &ChainRoom::first); room != chain_room_.end()) {
    chain = &room->second;
  }
  // Sequence 0 has to be turned away before the subtraction below, where it would wrap around.
  if (!chain || first == 0 || first > last || first > chain->capacity()) return {};
  last = std::min<std::uint64_t>(last, chain->capacity());
  const auto* start = reinterpret_cast<const std::byte*>(chain->data()) + (first - 1) * sizeof(Event);
  return {start, static_cast<std::size_t>(last - first + 1) * sizeof(Event)};
}

// Leaves the log as it is. Until the result is ingested, a second call for the device gives the
// same sequence and previous id, so two different events made that way cannot both go in.
std::expected<std::pair<Event, Payload>, CodecError> StreamLog::seal_next(const DeviceId& device, Payload payload,
                                                                          const Kind& kind, std::string author,
                                                                          const TxnId& txn,
                                                                          std::uint64_t now_ms) const {
  auto chain = this->chain(device);
  // The time builds on the latest clock the log has seen: after 9000 with count 4, a now_ms of
  // 6000 gives 9000 with count 5.
  qv_model::Header header{
      .v = 1,
      .stream = stream_,
      .device = device,
      .device_seq = chain.size() + 1,
      .prev = chain.empty() ? std::nullopt : std::optional<Hash32>(chain.back().id()),
      .hlc = Hlc::next(clock_, now_ms),
      .author = std::move(author),
      .kind = kind,
      .txn = txn,
      .payload_hash = payload.hash(),
      .payload_len = payload.bytes.size(),
  };
  auto event = Event::seal(std::move(header));
  if (!event) return std::unexpected(event.error());
  return std::pair{std::move(*event), std::move(payload)};
}

// The payload is checked even for an event already held, so a wrong one is not kept. An event of
// another stream skips this and is refused for its stream instead.
std::expected<bool, IngestError> StreamLog::ingest(Event event, std::optional<Payload> payload) {
  if (event.header().stream == stream_ && payload && !payload->matches(event.header())) {
    return std::unexpected(IngestError::payload_mismatch());
  }
  return ingest_matched(std::move(event), std::move(payload));
}

// True means the event was already held, false that it was added. The payload is not compared with
// the header here; that is the caller's part. Refusals return before the first change, so a
// refused event leaves the log as it was.
std::expected<bool, IngestError> StreamLog::ingest_matched(Event event, std::optional<StoredPayload> payload) {
  const qv_model::Header& header = event.header();
  if (header.stream != stream_) return std::unexpected(IngestError::wrong_stream(header.stream));

  auto number = device_numbers_.find(header.device);
  std::uint64_t held = number == device_numbers_.end() ? 0 : chains_[number->second].size();
  std::uint64_t seq = header.device_seq;
  if (seq == 0) return std::unexpected(IngestError::gap(header.device, held + 1, 0));
  if (seq <= held) {
    if (chains_[number->second][seq - 1].id() != event.id()) return std::unexpected(IngestError::fork(header.device, seq));
    // A payload that comes after its header (the sync fetches withheld ones later) is
    // kept, or the event would stay without content until the next start.
    if (payload && !payloads_.contains(header.payload_hash)) {
      payloads_.keep(header.payload_hash, std::move(*payload));
      generation_ = next_generation();
    }
    return true;
  }
  if (seq > held + 1) return std::unexpected(IngestError::gap(header.device, held + 1, seq));
  std::optional<Hash32> expected_prev;
  if (held > 0) expected_prev = chains_[number->second].back().id();
  if (header.prev != expected_prev) return std::unexpected(IngestError::bad_prev(header.device, seq));
  // Entries are two 32-bit numbers: a chain or a device list beyond that cannot be named.
  if (seq > UINT32_MAX || (number == device_numbers_.end() && devices_.size() >= UINT32_MAX)) {
    return std::unexpected(IngestError::gap(header.device, held + 1, seq));
  }

  // No refusal follows this point. The clock takes in the event's time so that the next local
  // event is stamped after it.
  clock_ = Hlc::observe(clock_, header.hlc);
  if (payload) {
    payloads_.keep(header.payload_hash, std::move(*payload));
  }
  std::uint32_t device_number;
  if (number == device_numbers_.end()) {
    device_number = static_cast<std::uint32_t>(devices_.size());
    devices_.push_back(header.device);
    device_numbers_.emplace(header.device, device_number);
    auto room = std::ranges::find(chain_room_, header.device, &ChainRoom::first);
    if (room != chain_room_.end()) {
      // chains_ grows in step with devices_, so the number just given is this chain's index.
      // Moving the chain keeps its buffer, so an address from chain_room still stands.
      chains_.push_back(std::move(room->second));
      chain_room_.erase(room);
    } else {
      chains_.emplace_back();
    }
  } else {
    device_number = number->second;
  }
  // Copied before the move below: header refers into event and must not be read afterwards.
  Kind kind = header.kind;
  chains_[device_number].push_back(std::move(event));
  OrderEntry entry{device_number, static_cast<std::uint32_t>(seq)};
  // Must follow the push into the chain: placing the entry calls at(), which aborts for an entry
  // without an event.
  insert_in_order(*this, order_, entry);
  insert_in_order(*this, *kind_list(kind, true), entry);
  generation_ = next_generation();
  return false;
}

const Event& StreamLog::at(OrderEntry entry) const {
  if (entry.device >= chains_.size() || entry.seq == 0 || entry.seq > chains_[entry.device].size()) foreign_entry();
  return chains_[entry.device][entry.seq - 1];
}

// Device numbers follow arrival and only tell devices apart here; the ids decide, so two logs with
// the same events agree on the order.
bool StreamLog::before(OrderEntry a, OrderEntry b) const {
  const qv_model::Header& x = at(a).header();
  const qv_model::Header& y = at(b).header();
  if (x.hlc != y.hlc) return x.hlc < y.hlc;
  if (a.device != b.device) return x.device < y.device;
  return a.seq < b.seq;
}

namespace {

// Grows a full list into room mapped before it is filled: the pages of fresh
// room touched one at a time cost far more than the list's own work.
void make_room(std::vector<OrderEntry>& entries) {
  if (entries.size() < entries.capacity()) return;
  std::vector<OrderEntry> grown;
  grown.reserve(std::max<std::size_t>(entries.capacity() * 2, 64));
  qv_model::pages::map_room(grown);
  grown.insert(grown.end(), entries.begin(), entries.end());
  entries = std::move(grown);
}

}  // namespace

// Entries must already be in order and the new entry's event in the log. An event newer than the
// last is appended after one comparison; an older one is found its place by halving, so a clock of
// 5 goes before 20, 20, 30.
void insert_in_order(const StreamLog& log, std::vector<OrderEntry>& entries, OrderEntry entry) {
  make_room(entries);
  if (entries.empty() || log.before(entries.back(), entry)) {
    entries.push_back(entry);
    return;
  }
  auto place = std::partition_point(entries.begin(), entries.end(),
                                    [&](const OrderEntry& held) { return log.before(held, entry); });
  entries.insert(place, entry);
}

// Known kinds have a fixed place by their number, open ones a list under their name. With create
// set the result is never null, which ingest_matched relies on.
std::vector<OrderEntry>* StreamLog::kind_list(const Kind& kind, bool create) {
  if (auto known = kind.known()) return &named_kinds_[static_cast<std::size_t>(*known)];
  auto found = open_kinds_.find(kind.as_str());
  if (found != open_kinds_.end()) return &found->second;
  if (!create) return nullptr;
  return &open_kinds_.emplace(std::string(kind.as_str()), std::vector<OrderEntry>{}).first->second;
}

const std::vector<OrderEntry>* StreamLog::kind_list(const Kind& kind) const {
  if (auto known = kind.known()) return &named_kinds_[static_cast<std::size_t>(*known)];
  auto found = open_kinds_.find(kind.as_str());
  return found == open_kinds_.end() ? nullptr : &found->second;
}

// The pointers lead into the chains: use them before the next ingest, which may move a chain's
// events.
std::vector<const Event*> StreamLog::ordered() const {
  std::vector<const Event*> events;
  events.reserve(order_.size());
  for (OrderEntry entry : order_) events.push_back(&at(entry));
  return events;
}

std::span<const OrderEntry> StreamLog::entries_of(const Kind& kind) const {
  const auto* list = kind_list(kind);
  if (!list) return {};
  return *list;
}

std::vector<const Event*> StreamLog::ordered_of(const Kind& kind) const {
  std::vector<const Event*> events;
  for (OrderEntry entry : entries_of(kind)) events.push_back(&at(entry));
  return events;
}

std::vector<const Event*> StreamLog::ordered_of_kinds(std::span<const Kind> kinds) const {
  std::vector<OrderEntry> entries;
  for (const Kind& kind : kinds) {
    auto of_kind = entries_of(kind);
    entries.insert(entries.end(), of_kind.begin(), of_kind.end());
  }
  // Each kind's list is in order by itself, but joined end to end they are not.
  if (kinds.size() > 1) {
    std::stable_sort(entries.begin(), entries.end(), [this](OrderEntry a, OrderEntry b) { return before(a, b); });
  }
  std::vector<const Event*> events;
  events.reserve(entries.size());
  for (OrderEntry entry : entries) events.push_back(&at(entry));
  return events;
}

const Event* StreamLog::ordered_of_at(const Kind& kind, std::size_t index) const {
  auto entries = entries_of(kind);
  return index < entries.size() ? &at(entries[index]) : nullptr;
}

std::size_t StreamLog::count_of(const Kind& kind) const { return entries_of(kind).size(); }

const Event* StreamLog::ordered_at(std::size_t index) const {
  return index < order_.size() ? &at(order_[index]) : nullptr;
}

const Event* StreamLog::first() const { return order_.empty() ? nullptr : &at(order_.front()); }

const Event* StreamLog::last() const { return order_.empty() ? nullptr : &at(order_.back()); }

std::span<const Event> StreamLog::chain(const DeviceId& device) const {
  auto number = device_numbers_.find(device);
  if (number == device_numbers_.end()) return {};
  return chains_[number->second];
}

const Payload* StreamLog::payload(const Hash32& hash) const { return payloads_.find(hash); }

// Chains have no holes, so a chain's length is also its highest sequence and one number per device
// is enough.
VersionVector StreamLog::version_vector() const {
  VersionVector counts;
  for (const auto& [device, number] : device_numbers_) {
    if (!chains_[number].empty()) counts.emplace(device, chains_[number].size());
  }
  return counts;
}

// A peer holding n events of a device lacks index n and up: with 1 of 2 it gets sequence 2, and a
// count beyond the chain gives nothing. An event whose payload cannot be read goes without it.
std::vector<std::pair<Event, std::optional<Payload>>> StreamLog::missing_for(const VersionVector& peer) const {
  std::vector<std::pair<Event, std::optional<Payload>>> missing;
  for (const auto& [device, number] : device_numbers_) {
    auto has = peer.find(device);
    std::uint64_t known = has == peer.end() ? 0 : has->second;
    const auto& events = chains_[number];
    for (std::uint64_t i = known; i < events.size(); ++i) {
      const Payload* held = payload(events[i].header().payload_hash);
      missing.emplace_back(events[i], held ? std::optional<Payload>(*held) : std::nullopt);
    }
  }
  return missing;
}

}  // namespace qv_log::stream_log
