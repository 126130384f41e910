#pragma once
// A real stream log filled with sealed events, for tests of what reads logs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qv_log/stream_log.hpp"
#include "qv_model/cbor.hpp"
#include "qv_model/event.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::testing {

using qv_model::Bytes;
using qv_model::Event;
using qv_model::Kind;
using qv_model::KnownKind;
using qv_model::Payload;

inline constexpr std::uint64_t kNow = 1'700'000'000'000;
// The turn that the events of the cases belong to.
inline const std::string kTurn = "0190a000-0000-7000-8000-0000000000f0";

// A payload with the kind it is recorded under.
struct Content {
  Kind kind;
  Payload payload;
};

template <qv_model::WritableBody R>
Content content(const R& record) {
  auto payload = qv_model::to_payload(record);
  EXPECT_TRUE(payload) << payload.error().text();
  return {R::KIND, payload ? *payload : Payload{}};
}

// A CBOR map of text fields, null where a value is absent: the form of the
// records only the team server writes (queue, landed).
inline Payload text_map(const std::vector<std::pair<std::string, std::optional<std::string>>>& fields) {
  Payload payload;
  qv_model::cbor::Writer writer(payload.bytes);
  writer.map(fields.size());
  for (const auto& [key, value] : fields) {
    writer.text(key);
    if (value) {
      writer.text(*value);
    } else {
      writer.null();
    }
  }
  return payload;
}

class LogBuilder {
 public:
  const qv_model::StreamId stream = *qv_model::StreamId::parse("0190a000-0000-7000-8000-00000000c0de");
  const qv_model::DeviceId device = *qv_model::DeviceId::parse("0190a000-0000-7000-8000-0000000000d1");
  const qv_model::TxnId txn = *qv_model::TxnId::parse("0190a000-0000-7000-8000-0000000000e5");
  const std::string author = "ana";

  qv_log::StreamLog& log() { return log_; }

  // Seals the body as this device's next event and takes it into the log,
  // payload held; `held` false keeps the payload out, as when it was withheld.
  Event record(const Content& content, std::uint64_t now_ms = kNow, bool held = true) {
    return record_by(author, content, now_ms, held);
  }

  template <qv_model::WritableBody R>
  Event record(const R& record, std::uint64_t now_ms = kNow) {
    return this->record(content(record), now_ms);
  }

  // As `record`, by another author.
  Event record_by(const std::string& by, const Content& content, std::uint64_t now_ms = kNow, bool held = true) {
    auto sealed = log_.seal_next(device, content.payload, content.kind, by, txn, now_ms);
    EXPECT_TRUE(sealed) << sealed.error().text();
    Event event = sealed->first;
    std::optional<Payload> payload;
    if (held) payload = std::move(sealed->second);
    auto ingested = log_.ingest(std::move(sealed->first), std::move(payload));
    EXPECT_TRUE(ingested) << ingested.error().text();
    return event;
  }

 private:
  qv_log::StreamLog log_{stream};
};

}  // namespace qv_client_core::testing
