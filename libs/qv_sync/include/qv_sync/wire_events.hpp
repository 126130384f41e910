#pragma once
// The records with which stream events cross the wire to the team server and
// back: pushing this device's events, pulling the stream's events, and the
// server's state of a stream. An event travels as its sealed header bytes,
// exactly as sealed, and its payload bytes, both in base64; the receiver
// works out the id from the header bytes itself.

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_model/event.hpp"

namespace qv_sync::wire {

// Why a wire event cannot be decoded; its text is what the pull reports.
struct WireError {
  enum class Kind { InvalidBase64, UndecodableHeader };
  Kind kind;
  std::string what;  // the key whose value is not canonical base64, or the codec's text

  static WireError invalid_base64(std::string key) { return {Kind::InvalidBase64, std::move(key)}; }
  static WireError undecodable_header(const qv_model::CodecError& error) {
    return {Kind::UndecodableHeader, error.text()};
  }
  std::string text() const;
  friend bool operator==(const WireError&, const WireError&) = default;
};

// A decoded wire event: the event with its id from its own bytes, and its payload if it came with one.
struct DecodedEvent {
  qv_model::Event event;
  std::optional<qv_model::Payload> payload;
};

struct WireEvent {
  std::string header;                  // base64 of the sealed header bytes
  std::optional<std::string> payload;  // base64 of the payload bytes; none when the event goes without

  static WireEvent new_(const qv_model::Event& event, const std::optional<qv_model::Payload>& payload);
  // An empty payload text is a payload of zero bytes, apart from none.
  std::expected<DecodedEvent, WireError> decode() const;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const WireEvent&, const WireEvent&) = default;
};

struct PushRequest {
  std::vector<WireEvent> events;  // in the caller's order
  nlohmann::ordered_json to_json() const;
};

// Why the server refused one pushed event; the client only reports it.
enum class RejectCode {
  Gap,
  Fork,
  BadPrev,
  PayloadMismatch,
  WrongStream,
  WrongDevice,
  WrongAuthor,
  ServerOnly,
  Malformed
};
std::string_view wire_name(RejectCode code);
// The code as messages name it: "Gap", "BadPrev", ...
std::string_view display_name(RejectCode code);

struct Accepted {
  std::string id;  // the event's id as the server wrote it; never parsed
  std::uint64_t server_seq = 0;
  friend bool operator==(const Accepted&, const Accepted&) = default;
};

struct Rejected {
  std::string id;
  RejectCode code = RejectCode::Gap;
  std::string message;  // the server's explanation
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

struct PushResponse {
  std::vector<Accepted> accepted;
  std::vector<std::string> duplicates;  // ids the server already held
  std::vector<Rejected> rejected;
  static std::expected<PushResponse, std::string> from_body(std::string_view body);
};

struct ServerEvent {
  std::uint64_t server_seq = 0;
  WireEvent wire;
  friend bool operator==(const ServerEvent&, const ServerEvent&) = default;
};

struct PullResponse {
  std::vector<ServerEvent> events;  // in the server's order
  std::uint64_t head = 0;           // the stream's head on the server
  static std::expected<PullResponse, std::string> from_body(std::string_view body);
};

struct StreamState {
  std::uint64_t head = 0;
  // Each device's highest sequence the server holds, by the device's id as
  // the server wrote it, whatever its form.
  std::map<std::string, std::uint64_t> devices;
  static std::expected<StreamState, std::string> from_body(std::string_view body);
};

}  // namespace qv_sync::wire
