#pragma once
// Desktop notices, the deciding half: what is new in a changed stream since
// the notifier last looked, as the notices the page is told of. Only what
// happens after the notifier was made is told; review states that held then
// count as known.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/review/comments.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/summary.hpp"
#include "qv_client_core/engine/view.hpp"
#include "qv_client_core/notices/readers.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::notices {

// One entry of the "notices" event.
struct Notice {
  std::string stream;
  std::string kind;   // "agent", "review", "check" or "reviewing"
  std::string title;  // never cut
  std::string body;   // clipped; may be empty
  friend bool operator==(const Notice&, const Notice&) = default;
};

// {stream, kind, title, body}, and a list of them as one array.
nlohmann::ordered_json to_json(const Notice& notice);
nlohmann::ordered_json to_json(const std::vector<Notice>& notices);

// One stream's inputs, copied out of the engine under the engine lock.
struct Read {
  StreamSummary summary;
  std::vector<EventView> events;
  std::vector<engine::comments::CommentView> comments;
  std::string me;
  // The owner's handle, only for a teammate's stream that needs the author's review.
  std::optional<std::string> owner;

  // None when there is no such stream.
  static EngineResult<std::optional<Read>> of(Engine& engine, std::string_view stream);
};

// Owned by the thread that gathers notices alone.
struct Notifier {
  std::unordered_set<std::string> seen;  // event ids, and "comment:" + comment id; only grows
  std::unordered_map<std::string, std::optional<std::string>> reviews;  // by stream id, the last known state
  std::uint64_t since = 0;               // milliseconds since 1970 when it was made

  static Notifier new_(Engine& engine, std::uint64_t now_ms);

  // The stream's new notices; the engine lock is held only while the stream is read.
  // Throws `LockBroken` when the engine lock is broken.
  EngineResult<std::vector<Notice>> look_in(qv_model::Locked<Engine>& engine, std::string_view stream);
  std::vector<Notice> tell(std::string_view stream, const Read& read);
};

}  // namespace qv_client_core::notices
