#pragma once
// One message of the live channel, a text message holding one JSON object
// tagged by "type": this computer asks to watch streams, the server says
// that one changed.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv_sync::wire {

struct LiveMessage {
  struct Subscribe {
    std::vector<std::string> streams;  // stream ids in their text form
    friend bool operator==(const Subscribe&, const Subscribe&) = default;
  };
  struct Changed {
    std::string stream;
    std::uint64_t head = 0;
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  std::variant<Subscribe, Changed> message;

  // Compact, "type" first.
  std::string to_text() const;
  // Anything but one such object, whitespace around it at most, is an error.
  static std::expected<LiveMessage, std::string> from_text(std::string_view text);
  friend bool operator==(const LiveMessage&, const LiveMessage&) = default;
};

}  // namespace qv_sync::wire
