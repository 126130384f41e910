#pragma once
// Whether one pushed event may join its stream's chain as the server holds it.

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

// Canonical padded base64 of the standard alphabet only.
std::optional<qv_model::Bytes> from_base64(const std::string& text);
std::string to_base64(const qv_model::Bytes& bytes);

}  // namespace team_server
