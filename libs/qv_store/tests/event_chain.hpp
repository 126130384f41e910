#pragma once
// Chains of sealed events for tests: one device's events in one stream, each
// linked to the one before and carrying a payload of its own, as a stream log
// takes them.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv_model/event.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/kind.hpp"
#include "qv_model/payload.hpp"

namespace qv_store::testing {

struct ChainedEvent {
  qv_model::Event event;
  qv_model::Payload payload;
};

// The payload record of a chat message with `body`.
inline qv_model::Payload chat_payload(std::string body) {
  auto payload = qv_model::payload::to_payload(qv_model::payload::Chat{.body = std::move(body)});
  if (!payload) throw std::runtime_error(payload.error().text());
  return std::move(*payload);
}

class EventChain {
 public:
  static constexpr std::uint64_t kStartMs = 1'700'000'000'000;

  explicit EventChain(qv_model::StreamId stream = qv_model::StreamId::new_(),
                      qv_model::DeviceId device = qv_model::DeviceId::new_())
      : stream_(stream), device_(device) {}

  const qv_model::StreamId& stream() const { return stream_; }
  const qv_model::DeviceId& device() const { return device_; }
  const std::vector<ChainedEvent>& events() const { return events_; }
  // The event with `device_seq` = seq.
  const ChainedEvent& at(std::uint64_t seq) const { return events_.at(seq - 1); }

  // Seals the chain's next event, one second after the one before, and keeps it.
  const ChainedEvent& add(qv_model::Payload payload, qv_model::Kind kind = qv_model::KnownKind::chat) {
    events_.push_back(seal_at(events_.size() + 1, std::move(payload), "me", std::move(kind)));
    return events_.back();
  }
  const ChainedEvent& add_chat(std::string body) { return add(chat_payload(std::move(body))); }

  // An event for position `seq`, linked to the kept event before it, that is not
  // kept: with another author it stands for a second, different event at `seq`.
  ChainedEvent seal_at(std::uint64_t seq, qv_model::Payload payload, std::string author = "someone else",
                       qv_model::Kind kind = qv_model::KnownKind::chat) const {
    qv_model::Header header{
        .v = 1,
        .stream = stream_,
        .device = device_,
        .device_seq = seq,
        .prev = seq > 1 ? std::optional(events_.at(seq - 2).event.id()) : std::nullopt,
        .hlc = {kStartMs + seq * 1000, 0},
        .author = std::move(author),
        .kind = std::move(kind),
        .txn = qv_model::TxnId::new_(),
        .payload_hash = payload.hash(),
        .payload_len = payload.bytes.size(),
    };
    auto event = qv_model::Event::seal(std::move(header));
    if (!event) throw std::runtime_error(event.error().text());
    return {std::move(*event), std::move(payload)};
  }

 private:
  qv_model::StreamId stream_;
  qv_model::DeviceId device_;
  std::vector<ChainedEvent> events_;
};

}  // namespace qv_store::testing
