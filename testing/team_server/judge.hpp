#pragma once
// Whether one pushed event may join its stream's chain as the server holds it.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "team.hpp"

namespace team_server {

struct Verdict {
  enum class Outcome { accepted, duplicate, rejected } outcome = Outcome::rejected;
  std::string id;               // "" when the header's bytes are unknown
  std::string code, message;    // when rejected
  std::optional<Held> held;     // when accepted: what to hold, serverSeq still unset
};

// `stream` is the chain as it stands after the elements judged before this
// one, or none for a stream the server does not hold yet. `pusher` is the
// token the push came with. `element` is one entry of "events", already known
// to be an object whose "header" is a string and "payload" a string or null.
Verdict judge(const Team& team, const std::string& stream_id, const Stream* stream, const Token& pusher,
              const nlohmann::ordered_json& element);

// The next event of `device` in the stream, sealed as that device would seal it:
// linked to the device's last event, its clock not behind any event held.
std::expected<Held, std::string> next_event(const Stream& stream, const std::string& device, const std::string& author,
                                            qv_model::Kind kind, const qv_model::Payload& payload);

// Canonical padded base64 of the standard alphabet only.
std::optional<qv_model::Bytes> from_base64(const std::string& text);
std::string to_base64(const qv_model::Bytes& bytes);

}  // namespace team_server
