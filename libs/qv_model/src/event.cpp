#include "qv_model/event.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "record.hpp"

namespace qv_model::record {

template <>
struct Schema<Header> {
  static constexpr std::string_view name = "Header";
  using Fields = std::tuple<
      Req<"v", &Header::v>, Req<"stream", &Header::stream>, Req<"device", &Header::device>,
      Req<"device_seq", &Header::device_seq>, Opt<"prev", &Header::prev>, Req<"hlc", &Header::hlc>,
      Req<"author", &Header::author>, Req<"kind", &Header::kind>, Req<"txn", &Header::txn>,
      Req<"payload_hash", &Header::payload_hash>, Req<"payload_len", &Header::payload_len>>;
};

}  // namespace qv_model::record

namespace qv_model::event {

std::string CodecError::text() const {
  switch (variant_) {
    case Variant::Encode: return "header encode failed: " + detail_;
    case Variant::Decode: return "header decode failed: " + detail_;
    case Variant::UnsupportedVersion: return fmt::format("unsupported header version {}", version_);
  }
  return detail_;
}

bool Payload::matches(const Header& header) const {
  return bytes.size() == header.payload_len && hash() == header.payload_hash;
}

namespace {

void write_header(Bytes& out, const Header& header) {
  cbor::Writer writer(out);
  record::Codec<Header>::write(writer, header);
}

Bytes written(const Header& header) {
  Bytes bytes;
  bytes.reserve(160 + header.author.size() + header.kind.as_str().size());
  write_header(bytes, header);
  return bytes;
}

const Bytes* copy_of(const std::atomic<const Bytes*>& bytes) {
  const Bytes* held = bytes.load(std::memory_order_acquire);
  return held ? new Bytes(*held) : nullptr;
}

}  // namespace

std::expected<Event, CodecError> Event::seal(Header header) {
  auto* bytes = new Bytes(written(header));
  Hash32 id = Hash32::of(*bytes);
  return Event(std::move(header), id, bytes);
}

std::expected<Event, CodecError> Event::from_bytes(ByteView bytes) {
  cbor::Reader reader(bytes);
  Header header;
  if (!record::Codec<Header>::read(reader, header)) return std::unexpected(CodecError::decode(reader.error()));
  if (header.v >= 2) return std::unexpected(CodecError::unsupported_version(header.v));
  // An id must stand for one header: bytes beyond the map would give the same
  // header any number of ids.
  if (!reader.at_end()) {
    return std::unexpected(
        CodecError::decode(fmt::format("{} bytes after the header", bytes.size() - reader.offset())));
  }
  thread_local Bytes again;
  again.clear();
  write_header(again, header);
  bool own_form = std::ranges::equal(again, bytes);
  if (again.capacity() > 4096) Bytes().swap(again);  // a long author or kind need not stay with the thread
  return Event(std::move(header), Hash32::of(bytes), own_form ? nullptr : new Bytes(bytes.begin(), bytes.end()));
}

Event::Event(const Event& other) : header_(other.header_), id_(other.id_), bytes_(copy_of(other.bytes_)) {}

Event::Event(Event&& other) noexcept
    : header_(std::move(other.header_)), id_(other.id_), bytes_(other.bytes_.exchange(nullptr)) {}

Event& Event::operator=(const Event& other) {
  if (this != &other) {
    header_ = other.header_;
    id_ = other.id_;
    delete bytes_.exchange(copy_of(other.bytes_));
  }
  return *this;
}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    header_ = std::move(other.header_);
    id_ = other.id_;
    delete bytes_.exchange(other.bytes_.exchange(nullptr));
  }
  return *this;
}

Event::~Event() { delete bytes_.load(std::memory_order_relaxed); }

const Bytes& Event::bytes() const {
  if (const Bytes* held = bytes_.load(std::memory_order_acquire)) return *held;
  // Two threads may ask at once: the first to set its copy wins.
  auto* made = new Bytes(written(header_));
  const Bytes* held = nullptr;
  if (bytes_.compare_exchange_strong(held, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
  delete made;
  return *held;
}

}  // namespace qv_model::event
