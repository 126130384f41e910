/*
 * Finds secrets in the events this device wrote to a stream and withholds them by recording a
 * Redact for the payloads that hold one. share_preview reads the device's chain from a remembered
 * position, gets the text of a payload from strings and scans it. withhold_secrets runs that
 * preview, asks placement where in a turn a payload sat, and records the Redacts. The positions
 * sit in one process-wide table behind a mutex, so a later call skips the leading events that gave
 * nothing.
 */
#include "qv_client_core/context/withhold.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "qv_client_core/engine/secrets.hpp"
#include "qv_model/cbor.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::context::withhold {
namespace {

using qv_model::cbor::Head;
using qv_model::cbor::Major;
using qv_model::cbor::Reader;

// Appends the content of one CBOR item to texts in document order, calling itself for nested
// values. The map {"a": "x", "b": ["y", 5]} adds x and y; its keys and the number are skipped. On
// false, texts may hold a part of the input, which strings throws away.
bool walk(Reader& reader, std::vector<std::string>& texts) {
  Head head;
  if (!reader.peek_untagged(head)) return false;
  switch (head.major) {
    case Major::text: {
      std::string text;
      if (!reader.read_text(text)) return false;
      texts.push_back(std::move(text));
      return true;
    }
    case Major::bytes: {
      qv_model::Bytes bytes;
      if (!reader.read_bytes(bytes)) return false;
      texts.push_back(qv_model::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      return true;
    }
    case Major::array:
    case Major::map: {
      qv_model::cbor::Container container;
      if (!reader.enter(head, container)) return false;
      bool more = false;
      while (reader.more(container, more) && more) {
        if (head.major == Major::map && !reader.skip()) return false;  // keys are names, not content
        if (!walk(reader, texts)) return false;
      }
      reader.leave(container);
      // The loop also ends when more itself fails, so failed tells the end of the container from a
      // broken one.
      return !reader.failed();
    }
    default: return reader.skip();
  }
}

// How many of a device's first events in a stream hold no secret left to
// withhold, so that a preview or a sync pass looks only at what follows. Kept
// in memory for the program's life; stream and device ids never repeat, so
// engines in one process do not meet here.
class ScanPositions {
 public:
  std::uint64_t get(const qv_model::StreamId& stream, const qv_model::DeviceId& device) {
    std::lock_guard lock(mutex_);
    auto found = positions_.find({stream, device});
    return found == positions_.end() ? 0 : found->second;
  }
  void set(const qv_model::StreamId& stream, const qv_model::DeviceId& device, std::uint64_t clean) {
    std::lock_guard lock(mutex_);
    positions_[{stream, device}] = clean;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<qv_model::StreamId, qv_model::DeviceId>, std::uint64_t> positions_;
};

ScanPositions& scan_positions() {
  static ScanPositions positions;
  return positions;
}

}  // namespace

nlohmann::ordered_json to_json(const Finding& finding) {
  return {{"event", finding.event}, {"kind", finding.kind}, {"what", finding.what}, {"sample", finding.sample}};
}

// A payload that is not exactly one readable CBOR item, with nothing after it, comes back as a
// single text of its raw bytes, so that it is still scanned.
std::vector<std::string> strings(qv_model::ByteView payload) {
  Reader reader(payload);
  std::vector<std::string> texts;
  if (walk(reader, texts) && reader.at_end()) return texts;
  return {qv_model::utf8::lossy(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()))};
}

// Looks only at the top level of the map. A payload that is not a map, or that breaks off part
// way, gives an empty Placement even if some fields were already found.
Placement placement(qv_model::ByteView payload) {
  Reader reader(payload);
  Head head;
  if (!reader.peek_untagged(head) || head.major != Major::map) return {};
  qv_model::cbor::Container container;
  if (!reader.enter(head, container)) return {};
  Placement found;
  bool block_seen = false, turn_seen = false, call_seen = false, more = false;
  while (reader.more(container, more) && more) {
    std::string key;
    Head key_head;
    if (!reader.peek_untagged(key_head)) return {};
    bool read = key_head.major == Major::text ? reader.read_text(key) : reader.skip();
    if (!read) return {};
    Head value;
    if (!reader.peek_untagged(value)) return {};
    bool* seen = key == "block" ? &block_seen : key == "turn_id" ? &turn_seen : key == "call_id" ? &call_seen : nullptr;
    // The first use of a name settles it, whatever the type of its value: with call_id 7 followed
    // by call_id "x", both values are skipped and call_id stays unset.
    if (seen && !*seen && key_head.major == Major::text) {
      *seen = true;
      if (key == "block" && value.major == Major::unsigned_) {
        std::uint64_t number = 0;
        if (!reader.read_u64(number)) return {};
        // A number too large for 32 bits is read past but dropped: 4294967296 leaves block unset.
        if (number <= 0xffff'ffffu) found.block = static_cast<std::uint32_t>(number);
        continue;
      }
      if (key != "block" && value.major == Major::text) {
        std::string text;
        if (!reader.read_text(text)) return {};
        (key == "turn_id" ? found.turn_id : found.call_id) = std::move(text);
        continue;
      }
    }
    if (!reader.skip()) return {};
  }
  if (reader.failed()) return {};
  return found;
}

EngineResult<std::vector<Finding>> share_preview(Engine& engine, std::string_view stream) {
  auto held = engine.withheld(stream);
  if (!held) return std::unexpected(held.error());
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  std::uint64_t clean = scan_positions().get(stream_log.stream(), engine.device());
  std::span<const Event> chain = stream_log.chain(engine.device());
  std::vector<Finding> findings;
  // clean is both a count and an index: with clean at 3 the scan begins at chain[3], taken to be
  // the event with device_seq 4.
  for (std::size_t at = clean; at < chain.size(); ++at) {
    const Event& event = chain[at];
    const qv_model::Header& header = event.header();
    bool gave = false;
    const qv_model::Payload* payload = stream_log.payload(header.payload_hash);
    // Redacts and payloads already withheld give no finding, so the position can move past them.
    if (header.kind != qv_model::KnownKind::redact && payload && !held->contains(header.payload_hash.to_hex())) {
      for (const std::string& text : strings(payload->bytes)) {
        for (engine::redact::SecretFound& secret : engine::redact::scan(text)) {
          findings.push_back({.event = event.id().to_hex(),
                              .kind = std::string(header.kind.as_str()),
                              .what = std::move(secret.label),
                              .sample = std::move(secret.preview)});
          gave = true;
        }
      }
    }
    // The position moves only over an unbroken run. From clean 3, event 4 without a secret makes
    // it 4, event 5 with one leaves it there, and event 6 cannot move it since 6 is not 5; the
    // next scan starts at event 5 again.
    if (!gave && header.device_seq == clean + 1) ++clean;
  }
  scan_positions().set(stream_log.stream(), engine.device(), clean);
  return findings;
}

EngineResult<std::size_t> withhold_secrets(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  auto findings = share_preview(engine, stream);
  if (!findings) return std::unexpected(findings.error());
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  std::vector<qv_model::Redact> queued;
  if (!findings->empty()) {
    std::map<std::string, const Event*> by_id;  // the first in log order holds an id
    for (const Event* event : stream_log.ordered()) by_id.try_emplace(event->id().to_hex(), event);
    std::set<std::string> hashes;
    for (const Finding& finding : *findings) {
      auto event = by_id.find(finding.event);
      if (event == by_id.end()) continue;
      std::string hash = event->second->header().payload_hash.to_hex();
      // Findings are per secret but a Redact is per payload: three findings in two events that
      // share a payload queue one Redact, with the first finding's label as its reason.
      if (!hashes.insert(hash).second) continue;
      const qv_model::Payload* payload = stream_log.payload(event->second->header().payload_hash);
      Placement place = payload ? placement(payload->bytes) : Placement{};
      queued.push_back({.payload_hash = std::move(hash),
                        .reason = finding.what,
                        .turn_id = std::move(place.turn_id),
                        .call_id = std::move(place.call_id),
                        .block = place.block});
    }
  }
  // Recording starts once the whole list is built, so the pointers into the log taken above are no
  // longer used by then. An error stops the loop, and Redacts recorded before it are not undone
  // here.
  for (const qv_model::Redact& body : queued) {
    auto sealed = engine.record(stream, body, qv_model::TxnId::new_(), now_ms);
    if (!sealed) return std::unexpected(sealed.error());
  }
  return queued.size();
}

}  // namespace qv_client_core::context::withhold
