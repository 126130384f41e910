#pragma once
// Sealed event headers, payload bytes, and the one error of header and payload coding.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qv_model/hlc.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/kind.hpp"

namespace qv_model::event {

class CodecError {
 public:
  enum class Variant { Encode, Decode, UnsupportedVersion };

  static CodecError encode(std::string text) { return CodecError(Variant::Encode, std::move(text), 0); }
  static CodecError decode(std::string text) { return CodecError(Variant::Decode, std::move(text), 0); }
  static CodecError unsupported_version(std::uint16_t version) {
    return CodecError(Variant::UnsupportedVersion, {}, version);
  }

  Variant variant() const { return variant_; }
  const std::string& detail() const { return detail_; }  // the text after the variant's own words
  std::uint16_t version() const { return version_; }
  std::string text() const;

  friend bool operator==(const CodecError&, const CodecError&) = default;

 private:
  CodecError(Variant variant, std::string detail, std::uint16_t version)
      : variant_(variant), detail_(std::move(detail)), version_(version) {}
  Variant variant_;
  std::string detail_;
  std::uint16_t version_;
};

struct Header {
  std::uint16_t v = 1;                // format version; every header sealed here has 1
  StreamId stream;                    // the stream the event belongs to
  DeviceId device;                    // the device that wrote it
  std::uint64_t device_seq = 0;       // position in that device's chain in this stream, from 1
  std::optional<Hash32> prev;         // the same device's previous event; none on its first
  Hlc hlc;                            // the clock stamp
  std::string author;                 // on whose behalf the event was written
  Kind kind = KnownKind::stream_meta; // which payload record the payload holds
  TxnId txn;                          // the transaction the event belongs to
  Hash32 payload_hash;                // BLAKE3 of the payload bytes
  std::uint64_t payload_len = 0;      // length of the payload bytes

  friend bool operator==(const Header&, const Header&) = default;
};

// The payload bytes of one event: the CBOR of one payload record.
struct Payload {
  Bytes bytes;

  Hash32 hash() const { return Hash32::of(bytes); }
  // Compares the length first, so that a payload of the wrong size is never hashed.
  bool matches(const Header& header) const;

  friend bool operator==(const Payload&, const Payload&) = default;
};

class Event {
 public:
  // Writes the header's canonical bytes; the values are not judged.
  static std::expected<Event, CodecError> seal(Header header);
  // Reads stored or received header bytes; the id is the hash of exactly these bytes.
  static std::expected<Event, CodecError> from_bytes(ByteView bytes);

  Event(const Event& other);
  Event(Event&& other) noexcept;
  Event& operator=(const Event& other);
  Event& operator=(Event&& other) noexcept;
  ~Event();

  const Header& header() const { return header_; }
  // Bytes in the form this codec writes are not kept once read but written
  // again when first asked for: a loaded event rarely is, and the bytes would
  // double what it takes. Bytes in any other form are kept as they came.
  const Bytes& bytes() const;
  const Hash32& id() const { return id_; }

  // The id stands for the bytes.
  friend bool operator==(const Event& a, const Event& b) { return a.id_ == b.id_ && a.header_ == b.header_; }

 private:
  Event(Header header, const Hash32& id, const Bytes* bytes) : header_(std::move(header)), id_(id), bytes_(bytes) {}
  Header header_;
  Hash32 id_;
  mutable std::atomic<const Bytes*> bytes_;  // owned; none until asked for when they are the codec's own
};

}  // namespace qv_model::event

namespace qv_model {
using event::CodecError;
using event::Event;
using event::Header;
using event::Payload;
}
