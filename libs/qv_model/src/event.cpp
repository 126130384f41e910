/*
 * Turns event headers into bytes and back, and gives each event an id that is the hash of its
 * bytes. from_bytes first tries OwnForm, a strict one-pass parser of exactly what the writer
 * makes, and falls back to the general record codec. An event holds its bytes only when it was
 * sealed, when they differ from the writer's form, or once bytes() has been asked for them; a null
 * bytes_ means that writing the header again yields them. That pointer is owned by the event and
 * is atomic, so that several threads may call bytes() on one event.
 */
#include "qv_model/event.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "qv_model/utf8.hpp"
#include "record.hpp"

namespace qv_model::record {

// The keys and their order here are matched by the chain in OwnForm::header. The two must change
// together: otherwise OwnForm could accept bytes that the writer no longer makes, and bytes()
// would then return something the id does not hash.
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
  // The length is compared first, so a payload of the wrong size is refused without being hashed.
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

// Null stays null, so a copy of an event without held bytes also writes them only on demand. The
// acquire load pairs with the exchange in bytes(), so the pointed-to bytes are seen complete.
const Bytes* copy_of(const std::atomic<const Bytes*>& bytes) {
  const Bytes* held = bytes.load(std::memory_order_acquire);
  return held ? new Bytes(*held) : nullptr;
}

// Reads a header written in this codec's own form, which nearly every stored
// header is, in one pass: every key, head and length must be exactly what the
// writer makes, so that bytes it accepts are known to be the writer's own
// without writing them again. Anything else is left to the full reader, which
// also words every failure.
class OwnForm {
 public:
  explicit OwnForm(ByteView bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  std::optional<Header> header() {
    Header h;
    std::uint64_t version = 0;
    std::uint64_t counter = 0;
    std::string_view author, kind;
    // 0xab opens a map of 11 entries and 0xa2 one of 2. The chain stops at the first mismatch, and
    // the closing test refuses trailing bytes. Version 2 or above also fails here, which leaves
    // the full path to report it.
    bool ok = byte(0xab) && key("v") && uint(version) && version < 2 && key("stream") && id(h.stream) &&
              key("device") && id(h.device) && key("device_seq") && uint(h.device_seq) && key("prev") && prev(h.prev) &&
              key("hlc") && byte(0xa2) && key("wall_ms") && uint(h.hlc.wall_ms) && key("counter") && uint(counter) &&
              counter <= UINT32_MAX && key("author") && text(author) && key("kind") && text(kind) && key("txn") &&
              id(h.txn) && key("payload_hash") && hash(h.payload_hash) && key("payload_len") && uint(h.payload_len) &&
              at_ == end_;
    if (!ok) return std::nullopt;
    h.v = static_cast<std::uint16_t>(version);
    h.hlc.counter = static_cast<std::uint32_t>(counter);
    h.author.assign(author);
    h.kind = Kind::from_name(kind);
    return h;
  }

 private:
  bool byte(std::uint8_t expected) {
    if (at_ == end_ || *at_ != expected) return false;
    ++at_;
    return true;
  }
  // A head of the major type with the shortest argument that holds its value.
  bool head(std::uint8_t major, std::uint64_t& argument) {
    if (at_ == end_ || *at_ >> 5 != major) return false;
    std::uint8_t info = *at_++ & 0x1f;
    if (info < 24) {
      argument = info;
      return true;
    }
    if (info > 27) return false;
    std::size_t width = std::size_t{1} << (info - 24);
    if (static_cast<std::size_t>(end_ - at_) < width) return false;
    argument = 0;
    for (std::size_t i = 0; i < width; ++i) argument = argument << 8 | *at_++;
    // For widths 2, 4 and 8 the least values are 2^8, 2^16 and 2^32. So 18 17 is refused, since 23
    // fits in the initial byte, while 18 18 is accepted as 24.
    std::uint64_t least = width == 1 ? 24 : std::uint64_t{1} << (4 * width);  // below it a narrower head holds the value
    return argument >= least;
  }
  bool uint(std::uint64_t& out) { return head(0, out); }
  bool key(std::string_view name) {  // every key is shorter than 24 bytes
    if (!byte(static_cast<std::uint8_t>(0x60 | name.size()))) return false;
    if (static_cast<std::size_t>(end_ - at_) < name.size() || std::memcmp(at_, name.data(), name.size()) != 0) return false;
    at_ += name.size();
    return true;
  }
  bool text(std::string_view& out) {
    std::uint64_t length = 0;
    if (!head(3, length) || static_cast<std::uint64_t>(end_ - at_) < length) return false;
    out = std::string_view(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(length));
    at_ += length;
    return utf8::valid(out);
  }
  template <std::size_t N>
  bool fixed(std::array<std::uint8_t, N>& out) {
    constexpr auto size = static_cast<std::uint8_t>(N);
    // A length below 24 sits in the initial byte, so 16 bytes start with 0x50; 32 bytes need the
    // two-byte head 58 20.
    if (N < 24 ? !byte(0x40 | size) : !(byte(0x58) && byte(size))) return false;
    if (static_cast<std::size_t>(end_ - at_) < N) return false;
    std::memcpy(out.data(), at_, N);
    at_ += N;
    return true;
  }
  template <class Tag>
  bool id(ids::TypedId<Tag>& out) {
    std::array<std::uint8_t, 16> raw;
    if (!fixed(raw)) return false;
    out = ids::TypedId<Tag>(raw);
    return true;
  }
  bool hash(Hash32& out) { return fixed(out.bytes); }
  bool prev(std::optional<Hash32>& out) {
    // A byte that does not match is not consumed, so the hash is tried at the same place when this
    // is not a null.
    if (byte(0xf6)) return true;
    return hash(out.emplace());
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

}  // namespace

std::expected<Event, CodecError> Event::seal(Header header) {
  // The id is taken from these very bytes, and the event takes ownership of them, so bytes() need
  // not write the header a second time.
  auto* bytes = new Bytes(written(header));
  Hash32 id = Hash32::of(*bytes);
  return Event(std::move(header), id, bytes);
}

std::expected<Event, CodecError> Event::from_bytes(ByteView bytes) {
  // No copy is kept: OwnForm accepts only what the writer would make, so bytes() can rebuild the
  // same bytes.
  if (auto own = OwnForm(bytes).header()) return Event(std::move(*own), Hash32::of(bytes), nullptr);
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
  // Clearing keeps the buffer's capacity for the thread's next header. It is also required,
  // because the writer appends to what is there.
  again.clear();
  write_header(again, header);
  // The header may have been read from another valid encoding, such as one with longer heads. Its
  // id covers the bytes as they came, so they are kept whenever rewriting would not give them
  // back.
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
    // The copy is made before the old bytes are deleted. References that bytes() gave out earlier
    // for this event end here, as they do on move assignment and destruction.
    delete bytes_.exchange(copy_of(other.bytes_));
  }
  return *this;
}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    header_ = std::move(other.header_);
    id_ = other.id_;
    // The source is left with null, so exactly one event owns the bytes and deletes them.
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
  // The exchange succeeds only while the pointer is still null. A thread that loses finds the
  // winner's pointer in `held`, drops its own copy and returns the winner's, so all callers get a
  // reference to the same bytes.
  if (bytes_.compare_exchange_strong(held, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
  delete made;
  return *held;
}

}  // namespace qv_model::event
