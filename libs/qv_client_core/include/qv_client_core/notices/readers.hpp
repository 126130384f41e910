#pragma once
// The readers of desktop notices: what one event of the author's own stream
// tells them, and how a body is shortened for a notice.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/view.hpp"

namespace qv_client_core::notices {

// What a reader tells of one event, before it becomes a `Notice`.
struct Told {
  std::string title;
  std::string_view kind;
  std::string body;
  friend bool operator==(const Told&, const Told&) = default;
};

// What every reader is given besides the event.
struct ReaderContext {
  std::string_view title;            // the stream's display title
  std::string_view me;               // the author name of this installation
  std::span<const EventView> events; // all the stream's events, in order
};

// `data` is the event's data, or null when it has none.
using Reader = std::optional<Told> (*)(const ReaderContext& context, const EventView& event,
                                       const nlohmann::json& data);

std::optional<Told> agent_finished(const ReaderContext& context, const EventView& event, const nlohmann::json& data);
std::optional<Told> agent_asks(const ReaderContext& context, const EventView& event, const nlohmann::json& data);
std::optional<Told> reviewed(const ReaderContext& context, const EventView& event, const nlohmann::json& data);
std::optional<Told> asked(const ReaderContext& context, const EventView& event, const nlohmann::json& data);
std::optional<Told> check_reported(const ReaderContext& context, const EventView& event, const nlohmann::json& data);
std::optional<Told> left_queue(const ReaderContext& context, const EventView& event, const nlohmann::json& data);
std::optional<Told> landed(const ReaderContext& context, const EventView& event, const nlohmann::json& data);
std::optional<Told> landing(const ReaderContext& context, const EventView& event, const nlohmann::json& data);

struct ReaderRow {
  std::string_view kind;
  Reader reader;
};

// The event kinds that can tell the author something, each with its reader.
inline constexpr std::array<ReaderRow, 8> READERS = {{
    {"turn_end", agent_finished},
    {"agent_question", agent_asks},
    {"review", reviewed},
    {"agent_request", asked},
    {"gate_result", check_reported},
    {"queue", left_queue},
    {"landed", landed},
    {"land_intent", landing},
}};

// A body as a notice shows it: at most three non-empty lines joined by
// spaces, without markdown's bold and code marks, at most 200 characters.
std::string clip(std::string_view body);

}  // namespace qv_client_core::notices
