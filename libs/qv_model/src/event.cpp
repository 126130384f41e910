#include "qv_model/event.hpp"

#include <fmt/format.h>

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

std::expected<Event, CodecError> Event::seal(Header header) {
  Bytes bytes;
  bytes.reserve(160 + header.author.size() + header.kind.as_str().size());
  cbor::Writer writer(bytes);
  record::Codec<Header>::write(writer, header);
  return Event(std::move(header), std::move(bytes));
}

std::expected<Event, CodecError> Event::from_bytes(Bytes bytes) {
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
  return Event(std::move(header), std::move(bytes));
}

}  // namespace qv_model::event
