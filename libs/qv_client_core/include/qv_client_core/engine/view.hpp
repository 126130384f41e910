#pragma once
// Event views: one sealed event of a stream as the window shows it, with the
// text, detail and data that its kind derives from its payload record.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_log/stream_log.hpp"
#include "qv_model/event.hpp"
#include "qv_model/kind.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core {

// What a renderer derives from one payload.
struct Rendered {
  std::optional<std::string> text;
  std::optional<std::string> detail;
  std::optional<std::string> turn;     // the turn the event belongs to
  std::optional<std::string> context;  // the stream context that went with a prompt
  std::optional<std::uint32_t> block;  // an agent message's or thought's block number
  std::optional<nlohmann::json> data;  // an object; its keys, nested ones too, in byte order
  friend bool operator==(const Rendered&, const Rendered&) = default;
};

// One event of a stream as the window shows it; its JSON form writes the
// members in this order, under their camelCase names.
struct EventView {
  std::string id;            // the event id, 64 hex digits
  std::string kind;          // the kind's name, an open kind's own
  std::string author;
  std::string device;        // hyphenated UUID
  std::uint64_t seq = 0;     // the header's device_seq
  std::uint64_t wall_ms = 0; // the clock stamp's wall time
  std::optional<std::string> text;
  std::optional<std::string> detail;
  std::optional<std::string> turn;
  std::optional<std::uint32_t> block;
  std::optional<std::string> context;
  bool reverted = false;     // set later by whoever knows the stream's undone turns
  bool withheld = false;     // set later by whoever knows the stream's redactions
  bool dropped = false;      // a thought or tool event whose announced payload is not held
  std::optional<nlohmann::json> data;
  friend bool operator==(const EventView&, const EventView&) = default;
};

// Reads only; an event whose payload is missing, undecodable or of a kind
// without a renderer still gets its header fields.
EventView view(const qv_log::StreamLog& log, const qv_model::Event& event);

// The rendering of one payload for one kind; none for kinds without a
// renderer, open kinds, and payloads that are not the kind's record.
std::optional<Rendered> render(const qv_model::Kind& kind, const qv_model::Payload& payload);

// The fifteen keys in declaration order, an absent value as null.
nlohmann::ordered_json to_json(const EventView& view);

// A tool's input as the agent sent it: null when absent, the parsed value when
// the text is one whole JSON value, else the text itself as a JSON string.
nlohmann::json parse_json(const std::optional<std::string>& text);

// The `data` of a prompt: who or what sent it, and the detour it does again.
std::optional<nlohmann::json> prompt_data(const qv_model::Prompt& prompt);

// One renderer per rendered kind, named after it. Each decodes its payload
// record and gives none when the payload is not that record.
namespace engine::renderers {

using qv_model::Payload;

std::optional<Rendered> chat(const Payload& payload);
std::optional<Rendered> stream_meta(const Payload& payload);
std::optional<Rendered> turn_start(const Payload& payload);
std::optional<Rendered> prompt(const Payload& payload);
std::optional<Rendered> attachment(const Payload& payload);
std::optional<Rendered> agent_message(const Payload& payload);
std::optional<Rendered> thought(const Payload& payload);
std::optional<Rendered> tool_call(const Payload& payload);
std::optional<Rendered> tool_result(const Payload& payload);
std::optional<Rendered> permission(const Payload& payload);
std::optional<Rendered> file_change(const Payload& payload);
std::optional<Rendered> redact(const Payload& payload);
std::optional<Rendered> context_summary(const Payload& payload);
std::optional<Rendered> agent_request(const Payload& payload);
std::optional<Rendered> agent_question(const Payload& payload);
std::optional<Rendered> stream_origin(const Payload& payload);
std::optional<Rendered> annotation(const Payload& payload);
std::optional<Rendered> human_edit(const Payload& payload);
std::optional<Rendered> turn_end(const Payload& payload);

// History, review and landing kinds.
std::optional<Rendered> detour(const Payload& payload);
std::optional<Rendered> turn_reverted(const Payload& payload);
std::optional<Rendered> rewrite(const Payload& payload);
std::optional<Rendered> commit_observed(const Payload& payload);
std::optional<Rendered> head_moved(const Payload& payload);
std::optional<Rendered> land_intent(const Payload& payload);
std::optional<Rendered> branch_head(const Payload& payload);
std::optional<Rendered> review(const Payload& payload);
std::optional<Rendered> gate_result(const Payload& payload);
std::optional<Rendered> queue(const Payload& payload);
std::optional<Rendered> landed(const Payload& payload);

}  // namespace engine::renderers

}  // namespace qv_client_core
