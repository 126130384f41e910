// The start-up load of every stored stream, spread over the load's threads,
// each reading with a connection of its own:
//  - each stream's events, in runs of a few thousand rows, their headers
//    decoded and hashed where they are read, the runs taken into the stream's
//    log in stored order as soon as the runs before them are in;
//  - meanwhile the payloads, in ranges of their hash, each decompressed and
//    hashed where it is read; once all are in, each taken event's payload is
//    checked against its header and kept in the log, still packed.
// What is reported of a bad stream is what it was when the rows were read one
// by one in (stream, device, device_seq) order with their payloads: its first
// bad row leaves it out; a failure of the reading itself fails the load.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "qv_log/packed.hpp"
#include "qv_model/pages.hpp"
#include "qv_model/threads.hpp"
#include "qv_store/store.hpp"
#include "try.hpp"

namespace qv_store {
namespace {

using qv_log::HeldPayloads;
using qv_model::ByteView;
using qv_model::Bytes;
using qv_model::Header;
using sqlite::Statement;

// Rows in one run of a stream: enough to keep a thread busy for a while, few
// enough that one big stream spreads over every thread.
constexpr std::uint64_t kRunRows = 512;
// Small ranges even out threads that a busy machine serves unequally.
constexpr std::size_t kRangesPerThread = 4;
// No event row takes fewer bytes of the file: a stored sequence number beyond
// what the file could hold is damage, and no room is made for it.
constexpr std::uint64_t kLeastRowBytes = 128;

Hash32 hash_from(ByteView bytes) {
  Hash32 hash;
  std::ranges::copy(bytes, hash.bytes.begin());
  return hash;
}

// What a payload row gave beyond the usual, kept aside: few rows give any of it.
struct PayloadOddity {
  std::optional<StoreError> column_error;  // a column of the wrong type, worded by the statement
  std::optional<std::string> unreadable;   // the frame's failure
  std::optional<Hash32> digest;            // the hash of its bytes, when that is not its key
};

// Room for the stored frames, in blocks large enough to be mapped in large
// pages, handed to the reading threads a slice at a time. The payloads that
// the logs keep packed hold their block.
class FrameRoom {
 public:
  static constexpr std::size_t kBlock = std::size_t{8} << 20;
  static constexpr std::size_t kSlice = std::size_t{64} << 10;

  // One reading thread's slice.
  class Writer {
   public:
    explicit Writer(FrameRoom& room) : room_(room) {}
    // A copy of the frame; one too large for a slice has a buffer of its own.
    std::shared_ptr<const std::uint8_t> hold(ByteView frame) {
      if (frame.size() > kSlice / 4) {
        auto own = std::make_shared_for_overwrite<std::uint8_t[]>(frame.size());
        std::ranges::copy(frame, own.get());
        return {own, own.get()};
      }
      if (end_ - at_ < frame.size()) room_.slice(*this);
      std::uint8_t* place = block_.get() + at_;
      std::ranges::copy(frame, place);
      at_ += frame.size();
      return {block_, place};
    }

   private:
    friend class FrameRoom;
    FrameRoom& room_;
    std::shared_ptr<std::uint8_t[]> block_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
  };

 private:
  void slice(Writer& writer) {
    std::unique_lock lock(mutex_);
    if (used_ + kSlice > kBlock) {
      block_ = qv_model::pages::shared_pooled(kBlock);
      used_ = 0;
    }
    writer.block_ = block_;
    writer.at_ = used_;
    writer.end_ = used_ + kSlice;
    used_ = writer.end_;
    lock.unlock();
    qv_model::pages::map_now(writer.block_.get() + writer.at_, kSlice);
  }

  std::mutex mutex_;
  std::shared_ptr<std::uint8_t[]> block_;
  std::size_t used_ = kBlock;
};

// A stored payload as its row holds it, and what its data gave when it was read.
struct PayloadEntry {
  static constexpr std::uint32_t kUsual = UINT32_MAX;

  Hash32 hash;
  std::shared_ptr<const std::uint8_t> data;  // the stored bytes, in room that every event naming them shares
  std::size_t data_size = 0;
  std::uint32_t oddity = kUsual;  // in its range's oddities
  std::int8_t codec_type = SQLITE_NULL;
  std::int8_t data_type = SQLITE_NULL;
  bool has_len = false;
  // Its bytes were read, a frame unpacked with `len` as the length: `size` and
  // the digest are theirs, or the frame's failure is kept aside.
  bool read = false;
  std::int64_t codec = 0;
  std::uint64_t len = 0;   // the stored length, when `has_len`
  std::uint64_t size = 0;  // of its bytes, when `read`
};

// Room for the payload entries and the lists of rows read, which last only as
// long as the load, in blocks of the process's pool: a first load maps them a
// large page at a time, where the heap's small pages would fault in one by one,
// and a later load finds them mapped already. Blocks go back to the pool whole
// when the load ends.
class EntryRoom {
 public:
  static constexpr std::size_t kBlock = std::size_t{8} << 20;

  EntryRoom() = default;
  EntryRoom(const EntryRoom&) = delete;
  EntryRoom& operator=(const EntryRoom&) = delete;
  ~EntryRoom() {
    for (void* block : blocks_) qv_model::pages::give_back_pooled(block);
  }

  // At most a block; on a cache line of its own.
  void* take(std::size_t bytes) {
    bytes = (bytes + 63) & ~std::size_t{63};
    std::lock_guard lock(mutex_);
    if (blocks_.empty() || used_ + bytes > kBlock) {
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back(qv_model::pages::take_pooled(kBlock));
      used_ = 0;
    }
    void* at = static_cast<std::uint8_t*>(blocks_.back()) + used_;
    used_ += bytes;
    return at;
  }

 private:
  std::mutex mutex_;
  std::vector<void*> blocks_;
  std::size_t used_ = 0;
};

// Lists in an EntryRoom, which are made once at their full size; without a room, on the heap.
template <class T>
struct InRoom {
  using value_type = T;
  EntryRoom* room = nullptr;

  InRoom() = default;
  explicit InRoom(EntryRoom* in) : room(in) {}
  template <class U>
  InRoom(const InRoom<U>& other) noexcept : room(other.room) {}  // NOLINT: allocators convert between element types

  T* allocate(std::size_t count) {
    if (room && count * sizeof(T) <= EntryRoom::kBlock) return static_cast<T*>(room->take(count * sizeof(T)));
    return std::allocator<T>().allocate(count);
  }
  void deallocate(T* at, std::size_t count) noexcept {
    if (room && count * sizeof(T) <= EntryRoom::kBlock) return;  // the room goes back whole
    std::allocator<T>().deallocate(at, count);
  }
  template <class U>
  bool operator==(const InRoom<U>& other) const noexcept {
    return room == other.room;
  }
};

// A list that lasts only as long as the load.
template <class T>
using RoomList = std::vector<T, InRoom<T>>;

// The first eight bytes of a hash as a number, in the hashes' order.
std::uint64_t prefix_of(const Hash32& hash) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) prefix = prefix << 8 | hash.bytes[i];
  return prefix;
}

// The payloads whose hashes begin with a byte from `first` up to `end`.
struct PayloadRange {
  static constexpr std::size_t kChunk = 1024;

  std::uint8_t first = 0;
  std::uint16_t end = 256;
  EntryRoom* room = nullptr;  // where the chunks are made
  // In hash order, in chunks that never grow by copies: most entries' bytes go into the logs as they are.
  std::vector<RoomList<PayloadEntry>> chunks;
  std::vector<std::uint64_t> prefixes;  // of the entries' hashes, in the same order: what a lookup searches
  std::vector<PayloadOddity> oddities;
  std::optional<StoreError> failure;  // of the reading itself

  PayloadEntry& add(const Hash32& hash) {
    if (chunks.empty() || chunks.back().size() == kChunk) {
      chunks.emplace_back(InRoom<PayloadEntry>(room)).reserve(kChunk);
      qv_model::pages::map_room(chunks.back());
    }
    prefixes.push_back(prefix_of(hash));
    PayloadEntry& entry = chunks.back().emplace_back();
    entry.hash = hash;
    return entry;
  }
  PayloadEntry& entry(std::size_t i) { return chunks[i / kChunk][i % kChunk]; }
  PayloadOddity& oddity(PayloadEntry& entry) {
    if (entry.oddity == PayloadEntry::kUsual) {
      entry.oddity = static_cast<std::uint32_t>(oddities.size());
      oddities.emplace_back();
    }
    return oddities[entry.oddity];
  }
  const PayloadOddity* oddity_of(const PayloadEntry& entry) const {
    return entry.oddity == PayloadEntry::kUsual ? nullptr : &oddities[entry.oddity];
  }

  // Hashes spread evenly: a hash's entry sits near the share of the range its
  // prefix points at, and is found there in a few steps, where a search over
  // the whole range would miss the cache at every step.
  PayloadEntry* find(const Hash32& hash) {
    const std::size_t count = prefixes.size();
    if (count == 0) return nullptr;
    const std::uint64_t key = prefix_of(hash);
    const std::uint64_t from = std::uint64_t{first} << 56;
    const auto width = static_cast<unsigned __int128>(end - first) << 56;
    auto guess = static_cast<std::size_t>(static_cast<unsigned __int128>(key - from) * count / width);
    guess = std::min(guess, count - 1);
    // Widen [low, high) until the first prefix not below the key is within it.
    std::size_t low = guess, high = guess + 1;
    for (std::size_t step = 1; low > 0 && prefixes[low - 1] >= key; step *= 2) low = low > step ? low - step : 0;
    for (std::size_t step = 1; high < count && prefixes[high - 1] < key; step *= 2) high = std::min(count, high + step);
    auto at = static_cast<std::size_t>(std::lower_bound(prefixes.begin() + static_cast<std::ptrdiff_t>(low),
                                                        prefixes.begin() + static_cast<std::ptrdiff_t>(high), key) -
                                       prefixes.begin());
    for (; at < count && prefixes[at] == key; ++at) {
      if (entry(at).hash == hash) return &entry(at);
    }
    return nullptr;
  }
};

void read_data(PayloadRange& range, PayloadEntry& entry, Bytes& unpacked) {
  if (entry.codec_type != SQLITE_INTEGER || entry.data_type != SQLITE_BLOB) return;
  ByteView bytes(entry.data.get(), entry.data_size);
  if (entry.codec == static_cast<std::int64_t>(Codec::Zstd)) {
    if (!entry.has_len) return;
    if (auto done = qv_log::unpack_into(bytes, entry.len, unpacked); !done) {
      entry.read = true;
      range.oddity(entry).unreadable = std::move(done.error());
      return;
    }
    bytes = unpacked;
  } else if (entry.codec != static_cast<std::int64_t>(Codec::Plain)) {
    return;
  }
  entry.read = true;
  entry.size = bytes.size();
  if (Hash32 digest = Hash32::of(bytes); digest != entry.hash) range.oddity(entry).digest = digest;
}

Result<void> read_payloads(Connection& connection, PayloadRange& range, FrameRoom& frames) {
  bool last = range.end == 256;
  auto rows = QV_TRY(connection.cached(
      last ? "SELECT hash, codec, len, data FROM payloads WHERE hash >= ?1 ORDER BY hash"
           : "SELECT hash, codec, len, data FROM payloads WHERE hash >= ?1 AND hash < ?2 ORDER BY hash"));
  auto end = static_cast<std::uint8_t>(range.end);
  rows->bind_blob(1, ByteView(&range.first, 1));
  if (!last) rows->bind_blob(2, ByteView(&end, 1));
  Bytes unpacked;  // only hashed: the log keeps the frame
  FrameRoom::Writer room(frames);
  while (QV_TRY(rows->step())) {
    auto hash = rows->column_bytes(0);
    if (rows->column_type(0) != SQLITE_BLOB || hash.size() != 32) continue;  // no event can name it
    PayloadEntry& entry = range.add(hash_from(hash));
    entry.codec_type = static_cast<std::int8_t>(rows->column_type(1));
    entry.data_type = static_cast<std::int8_t>(rows->column_type(3));
    if (entry.codec_type == SQLITE_NULL) continue;  // taken as no payload row
    if (auto codec = rows->integer(1)) {
      entry.codec = *codec;
    } else {
      range.oddity(entry).column_error = codec.error();
    }
    if (auto data = rows->blob(3)) {
      entry.data = room.hold(*data);
      entry.data_size = data->size();
    } else if (!range.oddity(entry).column_error) {
      range.oddity(entry).column_error = data.error();
    }
    if (rows->column_type(2) == SQLITE_INTEGER && rows->column_int(2) >= 0) {
      entry.has_len = true;
      entry.len = static_cast<std::uint64_t>(rows->column_int(2));
    }
    read_data(range, entry, unpacked);
  }
  return {};
}

class PayloadIndex {
 public:
  explicit PayloadIndex(std::vector<PayloadRange>& ranges) : ranges_(ranges) {
    std::size_t range = 0;
    for (std::size_t byte = 0; byte < 256; ++byte) {
      while (range + 1 < ranges.size() && ranges[range + 1].first <= byte) ++range;
      range_of_[byte] = static_cast<std::uint16_t>(range);
    }
  }

  PayloadRange& range_of(const Hash32& hash) const { return ranges_[range_of_[hash.bytes[0]]]; }

 private:
  std::vector<PayloadRange>& ranges_;
  std::array<std::uint16_t, 256> range_of_{};
};

// What a taken event still needs from the payloads once they are read: what
// its header says of the payload, and its row's payload_hash. That is nearly
// always the header's, so another one is kept aside: every run's references
// wait for the payloads at once.
struct PayloadRef {
  static constexpr std::uint32_t kSame = UINT32_MAX;      // the row names the header's payload
  static constexpr std::uint32_t kNone = UINT32_MAX - 1;  // the row can name no payload

  Hash32 payload_hash;
  std::uint64_t payload_len = 0;
  std::uint32_t stored = kSame;  // else the row's payload_hash is at this place in its run's others
  bool own_stream = false;       // the header names the stream the row is stored under
  bool own_device = false;       // the event was recorded on this computer, which kept its payload
};

// The references of a run's taken events, one for each.
struct RunRefs {
  RoomList<PayloadRef> list;
  std::vector<Hash32> others;  // the rows' payload_hash where it is not the header's

  const Hash32* stored(const PayloadRef& ref) const {
    if (ref.stored == PayloadRef::kSame) return &ref.payload_hash;
    if (ref.stored == PayloadRef::kNone) return nullptr;
    return &others[ref.stored];
  }
};

// The rows of one run up to its first bad header, and that header's error.
struct RunRows {
  RoomList<Event> events;
  RunRefs refs;
  std::optional<StoreError> bad;
};

Result<Event> read_header(const Statement& row) {
  auto id = row.column_bytes(0);
  if (row.column_type(0) != SQLITE_BLOB || id.size() != 32) return std::unexpected(StoreError::malformed("events.id"));
  auto header = QV_TRY(row.blob(1));
  auto event = Event::from_bytes(header);
  if (!event) return std::unexpected(StoreError(StoreError::Unreadable{event.error()}));
  Hash32 stored_id = hash_from(id);
  if (event->id() != stored_id) return std::unexpected(StoreError(StoreError::IdMismatch{stored_id}));
  return std::move(*event);
}

void add_ref(RunRefs& refs, const Statement& row, const Header& header, const StreamId& stream, const DeviceId& device) {
  PayloadRef& ref = refs.list.emplace_back(PayloadRef{.payload_hash = header.payload_hash,
                                                      .payload_len = header.payload_len,
                                                      .own_stream = header.stream == stream,
                                                      .own_device = header.device == device});
  auto hash = row.column_bytes(2);
  if (row.column_type(2) != SQLITE_BLOB || hash.size() != 32) {
    ref.stored = PayloadRef::kNone;
  } else if (!std::ranges::equal(hash, header.payload_hash.bytes)) {
    ref.stored = static_cast<std::uint32_t>(refs.others.size());
    refs.others.push_back(hash_from(hash));
  }
}

// What the payloads gave a taken event: a payload to keep, or why its row is bad.
struct Attached {
  std::optional<qv_log::StoredPayload> payload;
  std::optional<StoreError> bad;
};

// The event's payload from the index, checked as a row's payload is: a stored
// form that does not read, then a payload that does not match the header.
// An event of another stream is refused by its log already, whatever its payload.
Attached attach(const PayloadRef& ref, const Hash32* stored_hash, const PayloadIndex& payloads,
                const StreamId& stream) {
  auto bad = [](StoreError error) { return Attached{.bad = std::move(error)}; };
  if (!stored_hash) return Attached{};
  PayloadRange& range = payloads.range_of(*stored_hash);
  PayloadEntry* entry = range.find(*stored_hash);
  if (!entry || entry->codec_type == SQLITE_NULL) return Attached{};  // no payload row: the event loads without one
  const PayloadOddity* odd = range.oddity_of(*entry);
  if (entry->codec_type != SQLITE_INTEGER) return bad(*odd->column_error);
  if (entry->codec != static_cast<std::int64_t>(Codec::Plain) && entry->codec != static_cast<std::int64_t>(Codec::Zstd)) {
    return bad(StoreError::malformed("payloads.codec"));
  }
  if (entry->data_type != SQLITE_BLOB) return bad(*odd->column_error);
  const Hash32& digest = odd && odd->digest ? *odd->digest : entry->hash;
  bool matches = entry->read && entry->size == ref.payload_len && digest == ref.payload_hash;
  // Read with the length this header names, as the frame is unpacked when first read.
  bool read_as_named = entry->read && entry->has_len && entry->len == ref.payload_len;
  if (entry->codec == static_cast<std::int64_t>(Codec::Zstd) && read_as_named && odd && odd->unreadable) {
    return bad(StoreError::Decompression{*odd->unreadable});
  }
  // Every event that names the payload shares its stored bytes.
  ByteView stored(entry->data.get(), entry->data_size);
  Bytes data;
  if (entry->codec == static_cast<std::int64_t>(Codec::Zstd)) {
    if (read_as_named && matches) {
      return Attached{.payload = qv_log::SharedFrame{entry->data, entry->data_size, entry->size}};
    }
    auto bytes = qv_log::unpack(stored, ref.payload_len);
    if (!bytes) return bad(StoreError::Decompression{std::move(bytes.error())});
    data = std::move(*bytes);
    matches = data.size() == ref.payload_len && Hash32::of(data) == ref.payload_hash;
  } else {
    data.assign(stored.begin(), stored.end());
  }
  if (matches) return Attached{.payload = Payload{std::move(data)}};
  if (!ref.own_stream) return Attached{};
  return bad(StoreError::Verification{stream, qv_log::IngestError::payload_mismatch()});
}

// Lists given back once used, so that each run does not fault in fresh memory;
// new ones are made in the load's room, in large pages.
template <class T>
class Buffers {
 public:
  explicit Buffers(EntryRoom& room) : room_(room) {}

  RoomList<T> get() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return RoomList<T>(InRoom<T>(&room_));
    auto list = std::move(free_.back());
    free_.pop_back();
    return list;
  }
  void put(RoomList<T> list) {
    list.clear();
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(list));
  }

 private:
  EntryRoom& room_;
  std::mutex mutex_;
  std::vector<RoomList<T>> free_;
};

// A place in one stream's rows, in (device, device_seq) order.
struct Bound {
  DeviceId device;
  std::uint64_t seq = 0;
};

// The rows after `after` up to and with `through`; none is the stream's start or end.
struct Run {
  std::optional<Bound> after;
  std::optional<Bound> through;
  std::size_t rows = 0;  // about
};

// A row's place in its stream: its run, and its place in the run.
using Place = std::pair<std::size_t, std::size_t>;

// One stored stream value and its way into a log. Its events are taken into
// the log run by run in stored order, without their payloads, until a header
// does not read or an event does not fit its chain: there the stream stops.
// Once the payloads are read, each run's payloads are checked and kept; a
// payload that fails before the stop is its row's first failure, and so the
// stream's.
struct StreamLoad {
  std::optional<StreamId> stream;  // none when the value is no stream id
  std::vector<Run> runs;
  std::optional<StreamLog> log;
  std::optional<StoreError> problem;  // set at once for a value that is no stream id
  std::optional<StoreError> failure;  // of the reading itself
  std::optional<StoreError> stop;     // why the taking stopped
  std::atomic<bool> stopped{false};   // later rows need not be decoded
  std::optional<std::pair<Place, StoreError>> bad_payload;  // the first
  HeldPayloads::Entries kept;                  // the payloads checked so far, in no order
  std::vector<Hash32> missing;                 // payloads of this computer's events that have no row
  std::atomic<std::size_t> runs_to_keep{0};    // runs whose payloads are not all checked yet

  // Runs read and not yet taken, by number; the runs before `taken` are in the log.
  std::mutex mutex;
  std::vector<std::optional<RunRows>> read;
  std::size_t taken = 0;
  bool taking = false;
  std::mutex log_mutex;  // taking and keeping payloads change the log, and `kept`, on different threads
};

// Takes a run into the log, and keeps of its payload references those the
// payloads must still be checked for: the rows up to the one the stream stops at.
void take_run(StreamLoad& load, RunRows& run) {
  if (load.stop) {
    run.refs.list.clear();
    return;
  }
  std::lock_guard lock(load.log_mutex);
  for (std::size_t i = 0; i < run.events.size(); ++i) {
    auto ingested = load.log->ingest_matched(std::move(run.events[i]), std::nullopt);
    if (!ingested) {
      load.stop = StoreError::Verification{*load.stream, ingested.error()};
      load.stopped.store(true, std::memory_order_relaxed);
      run.refs.list.resize(i + 1);
      return;
    }
  }
  if (run.bad) {
    load.stop = std::move(*run.bad);
    load.stopped.store(true, std::memory_order_relaxed);
  }
}

// Hands in run `number`; whoever hands in the run next in line takes it, and
// every run after it that is in already. `taken` hears of each run taken.
void hand_in(StreamLoad& load, std::size_t number, RunRows rows,
             const std::function<void(std::size_t, RunRows&)>& taken) {
  std::unique_lock lock(load.mutex);
  load.read[number] = std::move(rows);
  if (load.taking) return;
  load.taking = true;
  while (load.taken < load.read.size() && load.read[load.taken]) {
    std::size_t next = load.taken;
    RunRows run = std::move(*load.read[next]);
    load.read[next].reset();
    lock.unlock();
    take_run(load, run);
    taken(next, run);
    lock.lock();
    ++load.taken;
  }
  load.taking = false;
}

// Hears that a taken run's payloads are checked: once all are, the log keeps
// them, in hash order, in the one list they were gathered in.
void run_kept(StreamLoad& load) {
  if (load.runs_to_keep.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::lock_guard lock(load.log_mutex);
  std::ranges::sort(load.kept, {}, &HeldPayloads::Entry::first);
  auto repeated = std::ranges::unique(load.kept, {}, &HeldPayloads::Entry::first);
  load.kept.erase(repeated.begin(), repeated.end());
  load.log->keep_payloads(std::move(load.kept));
}

// Checks the payloads of a taken run's events, to be kept with the stream's others.
void keep_payloads(StreamLoad& load, std::size_t number, const RunRefs& refs, const PayloadIndex& payloads) {
  std::vector<HeldPayloads::Entry> kept;
  kept.reserve(refs.list.size());
  std::vector<Hash32> missing;
  std::optional<std::pair<Place, StoreError>> bad;
  for (std::size_t i = 0; i < refs.list.size(); ++i) {
    const PayloadRef& ref = refs.list[i];
    Attached attached = attach(ref, refs.stored(ref), payloads, *load.stream);
    if (attached.bad) {
      bad.emplace(Place{number, i}, std::move(*attached.bad));
      break;
    }
    if (attached.payload) {
      kept.emplace_back(ref.payload_hash, std::move(*attached.payload));
    } else if (ref.own_device && ref.own_stream && ref.payload_len > 0) {
      missing.push_back(ref.payload_hash);
    }
  }
  std::lock_guard lock(load.log_mutex);
  if (bad && (!load.bad_payload || bad->first < load.bad_payload->first)) load.bad_payload = std::move(bad);
  std::ranges::move(kept, std::back_inserter(load.kept));
  std::ranges::move(missing, std::back_inserter(load.missing));
}

// The stored stream values in order. A value that is no 16-byte blob is left
// out as it is, without reading its rows.
Result<void> list_streams(Connection& connection, std::deque<StreamLoad>& streams) {
  // Values of the other types, and the empty blob, sort before every other blob.
  auto odd = QV_TRY(connection.prepare("SELECT DISTINCT stream FROM events WHERE stream <= x'' ORDER BY stream"));
  while (QV_TRY(odd.step())) streams.emplace_back().problem = StoreError::malformed("events.stream");
  // Each value found with one seek from the one before.
  auto next = QV_TRY(connection.prepare("SELECT stream FROM events WHERE stream > ?1 ORDER BY stream LIMIT 1"));
  Bytes last;
  while (true) {
    next.reset();
    next.bind_blob(1, last);
    if (!QV_TRY(next.step())) break;
    auto value = next.column_bytes(0);
    last.assign(value.begin(), value.end());
    StreamLoad& load = streams.emplace_back();
    if (value.size() == 16) {
      std::array<std::uint8_t, 16> bytes;
      std::ranges::copy(value, bytes.begin());
      load.stream = StreamId(bytes);
    } else {
      load.problem = StoreError::malformed("events.stream");
    }
  }
  return {};
}

// Cuts a stream into runs by its devices' highest sequence numbers, and makes
// its log room for them. Rows that the numbers do not tell of (a device or a
// sequence number of another type) still fall into a run: only the cuts rest on them.
Result<void> plan_stream(Connection& connection, StreamLoad& load, std::uint64_t most_rows) {
  std::vector<std::pair<DeviceId, std::size_t>> chains;
  Bytes last;
  while (true) {
    auto next = QV_TRY(
        connection.cached("SELECT device FROM events WHERE stream = ?1 AND device > ?2 ORDER BY device LIMIT 1"));
    next->bind_blob(1, load.stream->bytes()).bind_blob(2, last);
    if (!QV_TRY(next->step())) break;
    auto device = next->column_bytes(0);
    last.assign(device.begin(), device.end());
    if (device.size() != 16) continue;
    auto top = QV_TRY(connection.cached(
        "SELECT device_seq FROM events WHERE stream = ?1 AND device = ?2 ORDER BY device_seq DESC LIMIT 1"));
    top->bind_blob(1, load.stream->bytes()).bind_blob(2, device);
    if (QV_TRY(top->step()) && top->column_type(0) == SQLITE_INTEGER && top->column_int(0) > 0) {
      std::array<std::uint8_t, 16> bytes;
      std::ranges::copy(device, bytes.begin());
      chains.emplace_back(DeviceId(bytes), std::min<std::uint64_t>(top->column_int(0), most_rows));
    }
  }
  std::uint64_t total = 0;
  for (const auto& [device, count] : chains) total = std::min(total + count, most_rows);
  std::uint64_t cuts = total <= kRunRows * 3 / 2 ? 1 : (total + kRunRows - 1) / kRunRows;
  std::uint64_t per_run = (total + cuts - 1) / std::max<std::uint64_t>(cuts, 1);
  Run run;
  if (cuts > 1) {
    std::uint64_t before = 0;  // rows of the devices before
    std::uint64_t cut = per_run;
    for (const auto& [device, count] : chains) {
      for (; cut < before + count; cut += per_run) {
        run.through = Bound{device, cut - before};
        run.rows = per_run;
        load.runs.push_back(run);
        run.after = run.through;
      }
      before += count;
    }
  }
  run.through.reset();
  run.rows = static_cast<std::size_t>(std::min(per_run, kRunRows * 2));
  load.runs.push_back(run);
  load.read.resize(load.runs.size());
  load.log.emplace(*load.stream);
  load.log->reserve(static_cast<std::size_t>(total), chains);
  load.kept.reserve(static_cast<std::size_t>(total));
  qv_model::pages::map_room(load.kept);
  load.runs_to_keep = load.runs.size();
  return {};
}

Result<RunRows> read_run(Connection& connection, StreamLoad& load, const Run& run, const DeviceId& device,
                         Buffers<Event>& events, Buffers<PayloadRef>& refs) {
  std::string sql = "SELECT id, header, payload_hash FROM events WHERE stream = ?1";
  // Bounds compared as pairs are checked again on every row; a run within one
  // device's chain is one plain range of the key.
  if (run.after && run.through && run.after->device == run.through->device) {
    sql += " AND device = ?2 AND device_seq > ?3 AND device_seq <= ?5";
  } else {
    if (run.after) sql += " AND (device, device_seq) > (?2, ?3)";
    if (run.through) sql += " AND (device, device_seq) <= (?4, ?5)";
  }
  sql += " ORDER BY device, device_seq";
  auto rows = QV_TRY(connection.cached(sql));
  rows->bind_blob(1, load.stream->bytes());
  if (run.after) rows->bind_blob(2, run.after->device.bytes()).bind_int(3, static_cast<std::int64_t>(run.after->seq));
  if (run.through) {
    rows->bind_blob(4, run.through->device.bytes()).bind_int(5, static_cast<std::int64_t>(run.through->seq));
  }
  RunRows read{events.get(), {refs.get(), {}}};
  read.events.reserve(run.rows);
  read.refs.list.reserve(run.rows);
  qv_model::pages::map_room(read.events);
  qv_model::pages::map_room(read.refs.list);
  // Every row is still read after a bad one: a failing read fails the load all the same.
  while (QV_TRY(rows->step())) {
    if (read.bad || load.stopped.load(std::memory_order_relaxed)) continue;
    if (auto event = read_header(*rows)) {
      add_ref(read.refs, *rows, event->header(), *load.stream, device);
      read.events.push_back(std::move(*event));
    } else {
      read.bad = std::move(event.error());
    }
  }
  return read;
}

// Maps the room the run's events will take in their chains, here rather than
// on the thread that takes them in: runs are read side by side, and taken one
// after another. Rows are in (device, device_seq) order: each device's are one stretch.
void map_chain_room(StreamLoad& load, const RoomList<Event>& events) {
  for (std::size_t i = 0; i < events.size();) {
    std::size_t end = i + 1;
    while (end < events.size() && events[end].header().device == events[i].header().device) ++end;
    // No more than the stretch's own rows, whatever its sequence numbers say.
    std::uint64_t first = events[i].header().device_seq;
    std::uint64_t last = std::min<std::uint64_t>(events[end - 1].header().device_seq, first + (end - i) - 1);
    std::span<const std::byte> room;
    {
      std::lock_guard lock(load.log_mutex);
      room = load.log->chain_room(events[i].header().device, first, last);
    }
    // Should the chain move meanwhile, mapping the room it left writes nothing all the same.
    qv_model::pages::map_now(room.data(), room.size());
    i = end;
  }
}

// What the stream's events of `device` lack, told by the hashes of their payloads that have no row.
MissingContent missing_content(const StreamLog& log, const DeviceId& device, std::vector<Hash32> hashes) {
  std::ranges::sort(hashes);
  MissingContent missing{.stream = log.stream()};
  for (const Event& event : log.chain(device)) {
    const Header& header = event.header();
    if (header.payload_len == 0 || !std::ranges::binary_search(hashes, header.payload_hash)) continue;
    ++missing.events;
    std::string kind(header.kind.as_str());
    if (std::ranges::find(missing.kinds, kind) == missing.kinds.end()) missing.kinds.push_back(std::move(kind));
  }
  return missing;
}

// The load's threads, each with a connection of its own to the store's file;
// the caller's thread works with the store's own connection.
class Workers {
 public:
  using Task = std::function<void(Connection&)>;

  // The caller's own token: the tasks cannot all be done before it has pushed them.
  Workers(Connection& own, std::size_t threads) : own_(own), unfinished_(1) {
    const char* file = sqlite3_db_filename(own.handle(), "main");
    // A store in memory has no file to open again; one opened for reading only
    // may see its file as it stands, which a second connection need not.
    if (!file || !*file || own.read_only()) return;
    std::string path = file;
    // Each names itself: the load does not wait for a thread to start before starting the next.
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        start(path);
      } catch (const std::system_error&) {
        break;  // the threads started do the work
      }
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { drain(); }

  // Events come before payloads: a stream's events go into its log one run
  // after another on one thread, which the other threads' payloads keep company.
  enum class Lane { events, payloads };

  void push(Lane lane, Task task) {
    std::lock_guard lock(mutex_);
    (lane == Lane::events ? events_ : payloads_).push_back(std::move(task));
    ++unfinished_;
    wake_.notify_one();
  }

  // Works on the caller's thread until every task is done, with those the
  // tasks pushed, then waits for the threads to end. A task's exception comes
  // out here.
  void finish() {
    drain();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void start(const std::string& path) {
    threads_.emplace_back([this, path] {
      qv_model::threads::name_current_thread("store-load");
      auto connection = Connection::open(path, sqlite::kReadOnlyFlags, sqlite::kBusyTimeout);
      if (!connection) return;
      // Each reads its share once, in order: a small cache is all it needs.
      (void)connection->execute_batch("PRAGMA cache_size = -256");
      work(*connection);
    });
  }

  void drain() {
    {
      std::lock_guard lock(mutex_);
      if (!released_) {
        released_ = true;
        if (--unfinished_ == 0) done_ = true;
      }
    }
    wake_.notify_all();
    work(own_);
    threads_.clear();
  }

  void work(Connection& connection) {
    while (true) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return done_ || !events_.empty() || !payloads_.empty(); });
        auto& lane = !events_.empty() ? events_ : payloads_;
        if (lane.empty()) return;
        task = std::move(lane.front());
        lane.pop_front();
      }
      try {
        task(connection);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (--unfinished_ == 0) {
        done_ = true;
        wake_.notify_all();
      }
    }
  }

  Connection& own_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> events_;
  std::deque<Task> payloads_;
  std::size_t unfinished_;
  bool released_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::vector<std::jthread> threads_;
};

}  // namespace

Result<LoadedStreams> Store::load_streams() {
  // A stored sequence number beyond this many rows is damage.
  std::uint64_t most_rows = 1;
  {
    auto size = QV_TRY(connection_.prepare("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"));
    if (QV_TRY(size.step())) most_rows = std::max<std::int64_t>(size.column_int(0), 0) / kLeastRowBytes + 1;
  }
  std::size_t threads = load_threads();
  EntryRoom entries;  // outlives the ranges, whose chunks it holds
  std::vector<PayloadRange> ranges(std::min<std::size_t>(threads * kRangesPerThread, 256));
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    ranges[r].room = &entries;
    ranges[r].first = static_cast<std::uint8_t>(256 * r / ranges.size());
    ranges[r].end = static_cast<std::uint16_t>(256 * (r + 1) / ranges.size());
  }
  PayloadIndex payloads(ranges);
  FrameRoom frames;
  std::atomic<bool> failed{false};
  std::deque<StreamLoad> streams;
  Buffers<Event> event_lists(entries);
  Buffers<PayloadRef> ref_lists(entries);
  std::optional<StoreError> listing;
  {
    Workers workers(connection_, threads);
    using Lane = Workers::Lane;
    auto fail = [&failed](StreamLoad& load, StoreError error) {
      std::lock_guard lock(load.mutex);
      if (!load.failure) load.failure = std::move(error);
      failed = true;
    };
    // The runs taken before the payloads are read wait for them here.
    std::mutex waiting_lock;
    std::size_t ranges_left = ranges.size();
    std::vector<Workers::Task> waiting;
    auto keep_task = [&](StreamLoad& load, std::size_t number, RunRefs refs) {
      return [&, load = &load, number, refs = std::move(refs)](Connection&) mutable {
        if (failed) return;
        keep_payloads(*load, number, refs, payloads);
        ref_lists.put(std::move(refs.list));
        run_kept(*load);
      };
    };
    auto taken = [&](StreamLoad& load) {
      return [&, load = &load](std::size_t number, RunRows& run) {
        event_lists.put(std::move(run.events));
        if (run.refs.list.empty()) return run_kept(*load);
        auto task = keep_task(*load, number, std::move(run.refs));
        std::unique_lock lock(waiting_lock);
        if (ranges_left > 0) {
          waiting.push_back(std::move(task));
        } else {
          lock.unlock();
          workers.push(Lane::events, std::move(task));
        }
      };
    };
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      workers.push(Lane::payloads, [&, r](Connection& connection) {
        if (!failed) {
          if (auto read = read_payloads(connection, ranges[r], frames); !read) {
            ranges[r].failure = std::move(read.error());
            failed = true;
          }
        }
        std::unique_lock lock(waiting_lock);
        if (--ranges_left > 0) return;
        auto ready = std::move(waiting);
        lock.unlock();
        for (auto& task : ready) workers.push(Lane::events, std::move(task));
      });
    }
    auto run_task = [&](StreamLoad& load, std::size_t number) {
      return [&, load = &load, number](Connection& connection) {
        if (failed) return;
        auto rows = read_run(connection, *load, load->runs[number], device_, event_lists, ref_lists);
        if (!rows) return fail(*load, std::move(rows.error()));
        map_chain_room(*load, rows->events);
        hand_in(*load, number, std::move(*rows), taken(*load));
      };
    };
    if (auto listed = list_streams(connection_, streams); !listed) {
      listing = std::move(listed.error());
      failed = true;
    }
    for (StreamLoad& load : streams) {
      if (!load.stream || failed) continue;
      workers.push(Lane::events, [&, load = &load](Connection& connection) {
        if (failed) return;
        if (auto planned = plan_stream(connection, *load, most_rows); !planned) return fail(*load, planned.error());
        for (std::size_t number = 0; number < load->runs.size(); ++number) {
          workers.push(Lane::events, run_task(*load, number));
        }
      });
    }
    workers.finish();
  }
  for (PayloadRange& range : ranges) {
    if (range.failure) return std::unexpected(std::move(*range.failure));
  }
  if (listing) return std::unexpected(std::move(*listing));
  LoadedStreams loaded;
  for (StreamLoad& load : streams) {
    if (load.failure) return std::unexpected(std::move(*load.failure));
    if (load.bad_payload) {
      load.problem = std::move(load.bad_payload->second);
    } else if (load.stop) {
      load.problem = std::move(load.stop);
    }
    if (load.problem) {
      loaded.problems.push_back({load.stream, std::move(*load.problem)});
    } else if (load.log) {
      if (!load.missing.empty()) loaded.missing.push_back(missing_content(*load.log, device_, std::move(load.missing)));
      loaded.logs.push_back(std::move(*load.log));
    }
  }
  return loaded;
}

}  // namespace qv_store
