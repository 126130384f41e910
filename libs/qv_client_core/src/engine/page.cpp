/*
 * Cuts a stream's events into the page a window shows and a thinner outline of what came before
 * it. read_query checks the request, Engine::stream_page pairs it with the stream's events, and
 * view picks the first index of the page. The events before that index are filtered by kind and
 * hashed into a key; a window that sends the same key back as known gets null instead of the
 * outline. A PageView holds pointers into its StreamPage, which must outlive it.
 */
#include "qv_client_core/engine/page.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/siphash.hpp"
#include "qv_model/strict_json.hpp"
#include "engine/query_members.hpp"

namespace qv_client_core::engine::page {

namespace {

using query_members::text_member;
using query_members::unsigned_member;

constexpr std::array<std::string_view, 10> kOutlineKinds = {
    "prompt",   "detour",        "turn_start",    "turn_end",       "stream_meta",
    "file_change", "gate_result", "agent_request", "agent_question", "commit_observed",
};

bool in_outline(const EventView& event) { return std::ranges::find(kOutlineKinds, event.kind) != kOutlineKinds.end(); }

// Subtraction that stops at 0, since these unsigned values would otherwise wrap: 3 minus 5 gives
// 0.
std::size_t minus(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// A request may name a count wider than size_t on a 32-bit build; it is capped, not truncated to a
// small number.
std::size_t as_size(std::uint64_t value) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::size_t>::max()));
}

// The hasher's form of an optional text: a tag, then the text closed by 0xFF.
void write_optional(siphash::SipHasher13& hasher, const std::optional<std::string>& text) {
  hasher.write_u64_le(text ? 1 : 0);
  if (!text) return;
  hasher.write(*text);
  hasher.write_u8(0xff);
}

}  // namespace

std::expected<PageQuery, std::string> read_query(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type for `query`: expected an object"));
  PageQuery query;
  auto since = text_member(value, "since");
  if (!since) return std::unexpected(since.error());
  query.since = std::move(*since);
  auto turn = text_member(value, "turn");
  if (!turn) return std::unexpected(turn.error());
  query.turn = std::move(*turn);
  // Only the optional members take null for none.
  auto earlier = unsigned_member(value, "earlier", false);
  if (!earlier) return std::unexpected(earlier.error());
  query.earlier = earlier->value_or(0);
  auto count = unsigned_member(value, "count", true);
  if (!count) return std::unexpected(count.error());
  // Left empty when absent, so that view can tell no count from a count of 0.
  query.count = *count;
  auto known = text_member(value, "known");
  if (!known) return std::unexpected(known.error());
  query.known = std::move(*known);
  return query;
}

std::expected<PageQuery, std::string> read_query(std::string_view text) {
  auto value = qv_model::strict_json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_query(*value);
}

// Whatever the window must see change in the outline has to be hashed here, because an equal key
// keeps the outline from being sent.
std::string earlier_key(std::span<const EventView* const> outline) {
  siphash::SipHasher13 hasher;
  hasher.write_u64_le(outline.size());
  for (const EventView* event : outline) {
    hasher.write(event->id);
    // 0xFF cannot occur in UTF-8 text, so it marks where an id ends: "ab" then "c" does not hash
    // the same bytes as "a" then "bc".
    hasher.write_u8(0xff);
    hasher.write_u8(event->reverted ? 1 : 0);
    hasher.write_u8(event->withheld ? 1 : 0);
    write_optional(hasher, event->turn);
    // A request's data carries its state, which the window must see change.
    if (event->kind == "agent_request") {
      write_optional(hasher, event->data ? std::optional(event->data->dump()) : std::nullopt);
    }
  }
  return fmt::format("{:016x}", hasher.finish());
}

// Text is kept for three kinds and detail for detours, which keeps entries small. The two flags
// are written only when true, so a missing flag reads as false.
nlohmann::ordered_json outline_entry(const EventView& event) {
  nlohmann::ordered_json entry;
  entry["kind"] = event.kind;
  entry["wallMs"] = event.wall_ms;
  bool texted = event.kind == "stream_meta" || event.kind == "file_change" || event.kind == "prompt";
  if (event.text && texted) entry["text"] = *event.text;
  if (event.detail && event.kind == "detour") entry["detail"] = *event.detail;
  if (event.turn) entry["turn"] = *event.turn;
  if (event.data) entry["data"] = nlohmann::ordered_json(*event.data);
  if (event.reverted) entry["reverted"] = true;
  if (event.withheld) entry["withheld"] = true;
  return entry;
}

PageView StreamPage::view() const {
  std::vector<const EventView*> listed;
  for (const EventView& event : events) listed.push_back(&event);
  std::size_t total = listed.size();
  std::size_t size = as_size(query.count.value_or(kPageSize));

  std::size_t anchor = total;
  auto first = [&](auto matches) -> std::optional<std::size_t> {
    auto found = std::ranges::find_if(listed, matches);
    if (found == listed.end()) return std::nullopt;
    return static_cast<std::size_t>(found - listed.begin());
  };
  std::optional<std::size_t> anchored;
  // The since event is tried first; if it is absent or not in the stream, the first event of the
  // asked turn anchors the page. With neither, the anchor stays at the end.
  if (query.since) anchored = first([&](const EventView* event) { return event->id == *query.since; });
  if (!anchored && query.turn) anchored = first([&](const EventView* event) { return event->turn == query.turn; });
  if (anchored) anchor = *anchored;

  // The page runs to the end of the stream and starts at the earlier of two points. With 500
  // events, a count of 200, an anchor at 250 and earlier 20, these are 300 and 230, so it starts
  // at 230.
  std::size_t from = std::min(minus(total, size), minus(anchor, as_size(query.earlier)));
  // Start at the beginning of the first page event's turn while it lies at most a page back.
  if (from < total && listed[from]->turn) {
    // With from at 230 and a size of 200 the search covers 30 to 229 and takes the first event
    // sharing the turn. If that is at 225 the page grows by five events.
    for (std::size_t position = minus(from, size); position < from; ++position) {
      if (listed[position]->turn == listed[from]->turn) {
        from = position;
        break;
      }
    }
  }

  PageView page{.from = from, .total = total};
  page.events.assign(listed.begin() + static_cast<std::ptrdiff_t>(from), listed.end());
  std::vector<const EventView*> outline;
  for (std::size_t position = 0; position < from; ++position) {
    if (in_outline(*listed[position])) outline.push_back(listed[position]);
  }
  page.earlier_key = earlier_key(outline);
  // An absent known differs from the key as well, so a first request gets the outline, possibly an
  // empty one.
  if (query.known != page.earlier_key) page.earlier = std::move(outline);
  return page;
}

nlohmann::ordered_json to_json(const PageView& page) {
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (const EventView* event : page.events) events.push_back(to_json(*event));
  // Null tells the window that its outline still holds, while an empty array says that nothing is
  // listed before the page.
  nlohmann::ordered_json earlier = nullptr;
  if (page.earlier) {
    earlier = nlohmann::ordered_json::array();
    for (const EventView* event : *page.earlier) earlier.push_back(outline_entry(*event));
  }
  nlohmann::ordered_json out;
  out["events"] = std::move(events);
  out["earlier"] = std::move(earlier);
  out["earlierKey"] = page.earlier_key;
  out["from"] = page.from;
  out["total"] = page.total;
  return out;
}

nlohmann::ordered_json to_json(const StreamPage& page) { return to_json(page.view()); }

}  // namespace qv_client_core::engine::page

namespace qv_client_core {

EngineResult<engine::page::StreamPage> Engine::stream_page(std::string_view stream, engine::page::PageQuery query) {
  auto events = stream_events(stream);
  if (!events) return std::unexpected(events.error());
  return engine::page::StreamPage{std::move(query), std::move(*events)};
}

}  // namespace qv_client_core
