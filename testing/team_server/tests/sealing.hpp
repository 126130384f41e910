/*
 * Builds signed-off event chains for tests without a real device. Chain::add passes its newest
 * event to seal(), which links the new header to it, hashes the payload and seals the result;
 * wire() then turns that into the JSON an upload takes. Events must be added in order, because
 * sequence numbers and links come from what the chain already holds.
 */
#pragma once
// Events sealed here as a device would seal them, and their wire form.

#include <sodium.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_model/event.hpp"
#include "qv_model/payload.hpp"

namespace sealing {

// The length libsodium reports includes a closing NUL, which is popped: two bytes need 5
// characters, of which 4 are text.
inline std::string base64(const qv_model::Bytes& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

struct Sealed {
  qv_model::Event event;
  qv_model::Bytes payload;
  nlohmann::json wire() const { return {{"header", base64(event.bytes())}, {"payload", base64(payload)}}; }
  std::string id() const { return event.id().to_hex(); }
};

// One event as a device writes it; `change` alters the header before sealing.
template <class R>
Sealed seal(const qv_model::StreamId& stream, const qv_model::DeviceId& device, std::uint64_t seq,
            const std::optional<Sealed>& prev, const std::string& author, const R& record,
            const std::function<void(qv_model::Header&)>& change = {}) {
  auto payload = qv_model::to_payload(record);
  qv_model::Header header;
  header.stream = stream;
  header.device = device;
  header.device_seq = seq;
  if (prev) header.prev = prev->event.id();
  // The time follows from the sequence number, so it rises along a chain and is the same on every
  // run.
  header.hlc = {1'800'000'000'000 + seq, 0};
  header.author = author;
  header.kind = R::KIND;
  header.txn = qv_model::TxnId::new_();
  header.payload_hash = payload->hash();
  header.payload_len = payload->bytes.size();
  // Runs after every field is set, so it can override even the payload's hash and length.
  if (change) change(header);
  return {*qv_model::Event::seal(header), payload->bytes};
}

// One device's chain in one stream.
struct Chain {
  qv_model::StreamId stream;
  qv_model::DeviceId device;
  std::string author;
  std::vector<Sealed> events;

  // The returned reference lasts only until the next add, which may move the vector's storage.
  template <class R>
  const Sealed& add(const R& record) {
    std::optional<Sealed> prev;
    if (!events.empty()) prev = events.back();
    events.push_back(seal(stream, device, events.size() + 1, prev, author, record));
    return events.back();
  }
};

}  // namespace sealing
