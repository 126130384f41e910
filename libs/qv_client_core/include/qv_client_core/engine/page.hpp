#pragma once
// A page of a stream's transcript: the newest events in full and, for all
// before them, a compact outline of the turns with a fingerprint, so that the
// window can say which outline it holds already and the reply can leave it out.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/shown.hpp"
#include "qv_client_core/engine/view.hpp"

namespace qv_client_core::engine::page {

inline constexpr std::uint64_t kPageSize = 200;

struct PageQuery {
  std::optional<std::string> since;   // an event id to anchor the page at
  std::optional<std::string> turn;    // a turn to anchor at when `since` is absent or not found
  std::uint64_t earlier = 0;          // events before the anchor the page reaches back at least
  std::optional<std::uint64_t> count; // the page holds at least the last `count` events; 200 when none
  std::optional<std::string> known;   // the `earlierKey` of the outline the window holds
  friend bool operator==(const PageQuery&, const PageQuery&) = default;
};

// The window's query object; keys of no field are ignored, a value of the
// wrong type is refused naming its key.
std::expected<PageQuery, std::string> read_query(const nlohmann::ordered_json& value);
// The same from JSON text, where a key given twice is refused too.
std::expected<PageQuery, std::string> read_query(std::string_view text);

// A cut page; the views point into the `StreamPage` it was cut from.
struct PageView {
  std::vector<const EventView*> events;
  std::optional<std::vector<const EventView*>> earlier;  // none when the window holds this outline
  std::string earlier_key;                               // 16 hex digits
  std::size_t from = 0;                                  // position of the first page event
  std::size_t total = 0;                                 // shown events of the stream
};

// What `Engine::stream_page` answers under the engine lock; it owns what it
// refers to, so the page is cut after the lock is let go.
struct StreamPage {
  PageQuery query;
  shown::StreamEvents events;

  PageView view() const;
};

// The outline's fingerprint: SipHash-1-3 with zero keys over each entry's id,
// marks, turn and (for requests) data.
std::string earlier_key(std::span<const EventView* const> outline);

// One outline entry: the kind, time and only the fields that apply.
nlohmann::ordered_json outline_entry(const EventView& event);

// "events", "earlier", "earlierKey", "from", "total".
nlohmann::ordered_json to_json(const PageView& page);
nlohmann::ordered_json to_json(const StreamPage& page);

}  // namespace qv_client_core::engine::page
