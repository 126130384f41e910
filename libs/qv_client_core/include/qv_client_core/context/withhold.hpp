#pragma once
// Events of this computer whose payloads hold secrets are withheld from the
// team server: a `Redact` event names the payload by its hash, and the event
// goes out without it. The share preview lists what is not withheld yet.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/ids.hpp"

namespace qv_client_core::context::withhold {

// One secret found in one event.
struct Finding {
  std::string event;   // the event's id, 64 hex digits
  std::string kind;    // the event's kind name
  std::string what;    // the secret's label
  std::string sample;  // its preview, never the secret
  friend bool operator==(const Finding&, const Finding&) = default;
};

// {"event", "kind", "what", "sample"}, in that order.
nlohmann::ordered_json to_json(const Finding& finding);

// Where in its turn a payload sits, from its own top-level keys.
struct Placement {
  std::optional<std::string> turn_id;
  std::optional<std::string> call_id;
  std::optional<std::uint32_t> block;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Every text of the payload, depth first, map values but not keys; the whole
// payload as lossy UTF-8 when it is no readable CBOR.
std::vector<std::string> strings(qv_model::ByteView payload);
Placement placement(qv_model::ByteView payload);

// The engine's side. The caller holds the engine lock across each call.
// Only this computer's events are examined: a teammate's were shared by them.
// The secrets the stream's events hold that are not withheld yet, in the
// order of this device's chain.
EngineResult<std::vector<Finding>> share_preview(Engine& engine, std::string_view stream);
// Seals one `Redact` per payload the preview finds, with its first finding's
// label as the reason; answers how many.
EngineResult<std::size_t> withhold_secrets(Engine& engine, std::string_view stream, std::uint64_t now_ms);

}  // namespace qv_client_core::context::withhold
