#pragma once
// The full-text search over every recorded event (which events carry words:
// engine/words.hpp): the index kept complete (each event as it is saved, the
// older ones by a background pass at start-up), and searches by the index or
// by a scan.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/words.hpp"
#include "qv_model/event.hpp"
#include "qv_model/locked.hpp"
#include "qv_store/store.hpp"

namespace qv_client_core::history::find {

// Indexes one just-saved event; a failing index is left for the history
// indexing of the next start, which takes every event the index has not seen.
void index_saved(qv_store::Store& store, const qv_model::Event& event, const qv_model::Payload& payload);

// One answer of `find`.
struct SearchFound {
  std::string stream;  // id text
  std::string event;   // 64 hex digits
  std::string kind;
  std::int64_t at = 0;  // milliseconds since 1970
  std::string snippet;
  friend bool operator==(const SearchFound&, const SearchFound&) = default;
};

// The batch the "search-index" thread works in, and its pause between batches.
inline constexpr std::size_t kHistoryBatch = 400;
inline constexpr int kHistoryPauseMs = 30;

// The "search-index" thread's work: a batch under the engine lock, a pause
// without it, until nothing waits or indexing fails (the next start tries again).
void index_backlog(qv_model::Locked<Engine>& engine);

// The events recorded before this run that the index has not seen; absent
// until the first `index_history`.
struct Backlog {
  std::optional<std::vector<std::pair<qv_model::StreamId, qv_model::Hash32>>> events;
};

// Indexes the next `batch` of the events recorded before this run that the
// index has not seen; how many wait still.
EngineResult<std::size_t> index_history(Engine& engine, std::size_t batch);
// Newest first. By the index once the history is indexed, else by a scan of
// the logs; no streams given searches them all, an empty list none.
EngineResult<std::vector<SearchFound>> find(Engine& engine, std::string_view query,
                                            const std::optional<std::vector<std::string>>& streams, std::size_t limit);

}  // namespace qv_client_core::history::find
