#pragma once
// Identifiers of streams, devices and transactions, and 32-byte content hashes.

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv_model {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

namespace ids {

// A UUID in its RFC 9562 byte order; the order of the bytes is the order of the ids.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh version 7 UUID; ids made by one running program strictly increase.
  static Uuid new_();
  // Accepts the simple (32 digits), hyphenated, braced and URN text forms.
  static std::optional<Uuid> parse(std::string_view text);
  std::string to_string() const;  // hyphenated, lower case
  std::uint8_t version() const { return bytes[6] >> 4; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Distinct types over one representation, so that one kind of id cannot stand in for another.
template <class Tag>
class TypedId {
 public:
  constexpr TypedId() = default;
  constexpr explicit TypedId(Uuid uuid) : uuid_(uuid) {}
  constexpr explicit TypedId(const std::array<std::uint8_t, 16>& bytes) : uuid_{bytes} {}

  static TypedId new_() { return TypedId(Uuid::new_()); }
  static std::optional<TypedId> parse(std::string_view text) {
    auto uuid = Uuid::parse(text);
    if (!uuid) return std::nullopt;
    return TypedId(*uuid);
  }

  const Uuid& uuid() const { return uuid_; }
  const std::array<std::uint8_t, 16>& bytes() const { return uuid_.bytes; }
  std::string to_string() const { return uuid_.to_string(); }
  std::string debug() const { return std::string(Tag::name) + "(" + uuid_.to_string() + ")"; }

  friend auto operator<=>(const TypedId&, const TypedId&) = default;

 private:
  Uuid uuid_;
};

struct StreamTag { static constexpr const char* name = "StreamId"; };
struct DeviceTag { static constexpr const char* name = "DeviceId"; };
struct TxnTag { static constexpr const char* name = "TxnId"; };

using StreamId = TypedId<StreamTag>;
using DeviceId = TypedId<DeviceTag>;
using TxnId = TypedId<TxnTag>;

// A BLAKE3 hash (default mode, 32 bytes of output).
struct Hash32 {
  std::array<std::uint8_t, 32> bytes{};

  static Hash32 of(ByteView data);
  std::string to_hex() const;

  friend auto operator<=>(const Hash32&, const Hash32&) = default;
};

}  // namespace ids

using ids::DeviceId;
using ids::Hash32;
using ids::StreamId;
using ids::TxnId;
using ids::Uuid;

}  // namespace qv_model

template <class Tag>
struct std::hash<qv_model::ids::TypedId<Tag>> {
  std::size_t operator()(const qv_model::ids::TypedId<Tag>& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.bytes().data() + 8, sizeof h);  // the random half of a version 7 id
    return h;
  }
};

template <>
struct std::hash<qv_model::ids::Hash32> {
  std::size_t operator()(const qv_model::ids::Hash32& hash) const noexcept {
    std::size_t h;
    std::memcpy(&h, hash.bytes.data(), sizeof h);
    return h;
  }
};
