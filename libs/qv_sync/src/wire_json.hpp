#pragma once
// How every record from the team server is read: one object per record, its
// own keys at most once and the first missing one named in field order, keys
// it does not know passed over however often they come, and one bad element
// failing the whole reply. And how records are written where they go out as
// text of their own.

#include <concepts>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_model/or_null.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

namespace qv_sync::wire {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;
using Status = strict::Status;
template <class R>
using Field = strict::Field<R, Json>;

template <auto Member>
constexpr auto required(std::string_view key) {
  return strict::required<Member, Json>(key);
}
template <auto Member>
constexpr auto defaulted(std::string_view key) {
  return strict::defaulted<Member, Json>(key);
}

// The shared reader also takes a record as the array of its values; the
// team server's records are objects only.
template <class R>
Status read_object(const Json& json, R& record, std::span<const Field<R>> fields, std::string_view expecting) {
  return strict::read_object<R, Json>(json, record, fields, expecting);
}

// A record with a reader of its own, `read_record(json, record)`, found beside the record.
template <class R>
concept Record = requires(const Json& json, R& record) {
  { read_record(json, record) } -> std::same_as<Status>;
};

template <Record R>
std::expected<R, std::string> read_value(const Json& json) {
  R record{};
  if (auto status = read_record(json, record); !status) return std::unexpected(std::move(status.error()));
  return record;
}

// A whole text: repeats are kept while parsing so that the record's reader decides on them.
template <Record R>
std::expected<R, std::string> read_text(std::string_view text) {
  auto json = qv_model::strict_json::parse_keeping_repeats(text);
  if (!json) return std::unexpected(std::move(json.error()));
  return read_value<R>(*json);
}

// Records whose readers others use: a listed stream inside search hits and browse pages.
struct RemoteStream;
Status read_record(const Json& json, RemoteStream& record);

// Compact, and unable to fail: a text that is no UTF-8 (a local name, say) is
// written with replacement characters rather than stopping the writer.
inline std::string compact(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class T>
Json or_null(const std::optional<T>& value) {
  return qv_model::or_null<Json>(value);
}

}  // namespace qv_sync::wire

template <qv_sync::wire::Record R>
struct qv_model::strict_record::Value<R> {
  static qv_sync::wire::Status read(const qv_sync::wire::Json& json, R& out) { return read_record(json, out); }
};
