/*
 * Carries events to and from the server: events and payloads are wrapped as base64 for a push, and
 * the replies to pushes, pulls and state queries are read back into structs. Reading a reply
 * leaves header and payload as base64 strings; WireEvent::decode is the later step that turns them
 * into an event and its bytes. Reject codes travel as names, and two parallel tables link those
 * names to the enum.
 */
#include "qv_sync/wire_events.hpp"

#include <array>

#include "qv_sync/base64.hpp"
#include "wire_json.hpp"

namespace qv_sync::wire {

Status read_record(const Json& json, Accepted& record);
Status read_record(const Json& json, Rejected& record);
Status read_record(const Json& json, ServerEvent& record);
Status read_record(const Json& json, PushResponse& record);
Status read_record(const Json& json, PullResponse& record);
Status read_record(const Json& json, StreamState& record);

namespace {

// Both tables are indexed by the numeric value of RejectCode, so their order must follow the enum
// and each other. Index 2, for instance, is "bad_prev" on the wire and "BadPrev" for display. A
// new code needs an entry in both, at the same place.
constexpr std::array<std::string_view, 9> kCodeNames = {
    "gap",          "fork",         "bad_prev",    "payload_mismatch", "wrong_stream",
    "wrong_device", "wrong_author", "server_only", "malformed"};
constexpr std::array<std::string_view, 9> kCodeDisplayNames = {
    "Gap",         "Fork",        "BadPrev",    "PayloadMismatch", "WrongStream",
    "WrongDevice", "WrongAuthor", "ServerOnly", "Malformed"};

}  // namespace
}  // namespace qv_sync::wire

// Stands outside the wire namespace because a specialisation must be declared in a namespace
// enclosing its template, and ahead of the Rejected reader because that reader's "code" field uses
// it.
template <>
struct qv_model::strict_record::Value<qv_sync::wire::RejectCode> {
  static Status read(const qv_sync::wire::Json& json, qv_sync::wire::RejectCode& out) {
    using qv_sync::wire::kCodeNames;
    if (!json.is_string()) return invalid_type(json, "variant identifier");
    const auto& name = json.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kCodeNames.size(); ++i) {
      if (kCodeNames[i] == name) {
        // The position in the table is the enum value: "fork" is found at 1 and becomes the code
        // numbered 1.
        out = static_cast<qv_sync::wire::RejectCode>(i);
        return {};
      }
    }
    // An unknown name is an error, not a fallback code, so a single one fails the entire push
    // reply.
    return std::unexpected(unknown_variant(name, kCodeNames));
  }
};

namespace qv_sync::wire {

std::string WireError::text() const {
  return kind == Kind::InvalidBase64 ? "invalid base64 in " + what : "undecodable event header: " + what;
}

// Without a payload the field stays empty and is later written as null, which keeps "no payload"
// distinct from a payload of zero bytes.
WireEvent WireEvent::new_(const qv_model::Event& event, const std::optional<qv_model::Payload>& payload) {
  WireEvent wire{.header = base64::encode(event.bytes()), .payload = std::nullopt};
  if (payload) wire.payload = base64::encode(payload->bytes);
  return wire;
}

// The header is decoded first, so when both parts are bad the error names the header. Bad base64
// and bytes that form no event are reported as different kinds, and a missing payload is not an
// error.
std::expected<DecodedEvent, WireError> WireEvent::decode() const {
  auto bytes = base64::decode_canonical(header);
  if (!bytes) return std::unexpected(WireError::invalid_base64("header"));
  auto event = qv_model::Event::from_bytes(*bytes);
  if (!event) return std::unexpected(WireError::undecodable_header(event.error()));
  std::optional<qv_model::Payload> body;
  if (payload) {
    auto payload_bytes = base64::decode_canonical(*payload);
    if (!payload_bytes) return std::unexpected(WireError::invalid_base64("payload"));
    body = qv_model::Payload{std::move(*payload_bytes)};
  }
  return DecodedEvent{std::move(*event), std::move(body)};
}

nlohmann::ordered_json WireEvent::to_json() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["header"] = header;
  json["payload"] = or_null(payload);
  return json;
}

nlohmann::ordered_json PushRequest::to_json() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const WireEvent& event : events) list.push_back(event.to_json());
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["events"] = std::move(list);
  return json;
}

// The code is used as an index without a range check, so it must be one of the nine values the
// tables cover.
std::string_view wire_name(RejectCode code) { return kCodeNames[static_cast<std::size_t>(code)]; }
std::string_view display_name(RejectCode code) { return kCodeDisplayNames[static_cast<std::size_t>(code)]; }

Status read_record(const Json& json, Accepted& record) {
  static constexpr std::array<Field<Accepted>, 2> fields{{
      required<&Accepted::id>("id"),
      required<&Accepted::server_seq>("serverSeq"),
  }};
  return read_object<Accepted>(json, record, fields, "struct Accepted");
}

Status read_record(const Json& json, Rejected& record) {
  static constexpr std::array<Field<Rejected>, 3> fields{{
      required<&Rejected::id>("id"),
      required<&Rejected::code>("code"),
      required<&Rejected::message>("message"),
  }};
  return read_object<Rejected>(json, record, fields, "struct Rejected");
}

Status read_record(const Json& json, PushResponse& record) {
  static constexpr std::array<Field<PushResponse>, 3> fields{{
      required<&PushResponse::accepted>("accepted"),
      required<&PushResponse::duplicates>("duplicates"),
      required<&PushResponse::rejected>("rejected"),
  }};
  return read_object<PushResponse>(json, record, fields, "struct PushResponse");
}

// The wire event's keys sit flat beside the server's sequence.
Status read_record(const Json& json, ServerEvent& record) {
  // The header and payload live one level down, in event.wire, where a plain member pointer cannot
  // reach, so these two entries give their key, whether it is required, and a function that stores
  // the value.
  static constexpr std::array<Field<ServerEvent>, 3> fields{{
      required<&ServerEvent::server_seq>("serverSeq"),
      {"header", true,
       [](const Json& value, ServerEvent& event) {
         return strict::Value<std::string>::read(value, event.wire.header);
       }},
      {"payload", false,
       [](const Json& value, ServerEvent& event) {
         return strict::Value<std::optional<std::string>>::read(value, event.wire.payload);
       }},
  }};
  return read_object<ServerEvent>(json, record, fields, "struct ServerEvent");
}

Status read_record(const Json& json, PullResponse& record) {
  static constexpr std::array<Field<PullResponse>, 2> fields{{
      required<&PullResponse::events>("events"),
      required<&PullResponse::head>("head"),
  }};
  return read_object<PullResponse>(json, record, fields, "struct PullResponse");
}

namespace {

// A repeated device keeps its last value, as a map read from JSON does.
Status read_devices(const Json& json, StreamState& record) {
  if (!json.is_object()) return strict::invalid_type(json, "a map");
  // The result replaces whatever the record held instead of merging with it.
  record.devices.clear();
  for (const auto& [device, value] : json.items()) {
    std::uint64_t seq = 0;
    if (auto status = strict::Value<std::uint64_t>::read(value, seq); !status) return status;
    // With the keys "a": 3 and then "a": 5 the map ends with 5; a plain insert would keep 3. A
    // value that is not a valid sequence stops the loop at once and fails the record.
    record.devices.insert_or_assign(device, seq);
  }
  return {};
}

}  // namespace

Status read_record(const Json& json, StreamState& record) {
  // "devices" has its own function because its keys are data, not a fixed set of names.
  static constexpr std::array<Field<StreamState>, 2> fields{{
      required<&StreamState::head>("head"),
      {"devices", true, &read_devices},
  }};
  return read_object<StreamState>(json, record, fields, "struct StreamState");
}

std::expected<PushResponse, std::string> PushResponse::from_body(std::string_view body) {
  return read_text<PushResponse>(body);
}
std::expected<PullResponse, std::string> PullResponse::from_body(std::string_view body) {
  return read_text<PullResponse>(body);
}
std::expected<StreamState, std::string> StreamState::from_body(std::string_view body) {
  return read_text<StreamState>(body);
}

}  // namespace qv_sync::wire
