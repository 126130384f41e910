/*
 * Keeps the store's search index in step with the recorded events and answers word searches over
 * them. Older events go through a backlog held in the engine's area state: the first indexing call
 * builds it, and later calls work it off in batches. A search asks the store only once that
 * backlog exists and is empty. Until then it scans the logs in memory, so events still waiting for
 * the index can be found as well.
 */
#include "qv_client_core/history/find.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"
#include "qv_sync/search.hpp"

namespace qv_client_core::history::find {
namespace {

constexpr std::size_t kScanSnippetWidth = 160;

// Every event of a log, device by device in id order, each device's in sequence order.
template <class Each>
void for_each_event(const StreamLog& log, Each each) {
  for (const auto& [device, last] : log.version_vector()) {
    for (const auto& event : log.chain(device)) each(event);
  }
}

}  // namespace

// Looks at: the events not in the search index yet; it ends once there are none.
void index_backlog(qv_model::Locked<Engine>& engine) {
  while (true) {
    // The lock is a temporary of this statement, so it is released before the sleep and others can
    // use the engine between batches.
    auto left = history::find::index_history(*engine.lock(), kHistoryBatch);
    // An error ends the loop as well, and so does a store whose search is not ready, which is
    // reported as 0.
    if (!left || *left == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kHistoryPauseMs));
  }
}

// The store's result is dropped, so a failed index write does not reach the caller.
void index_saved(qv_store::Store& store, const qv_model::Event& event, const qv_model::Payload& payload) {
  (void)store.index({qv_client_core::engine::find::entry(event, &payload)});
}

// Returns how many events are left, not how many were indexed: a backlog of 250 with a batch of
// 100 gives 150, then 50, then 0.
EngineResult<std::size_t> index_history(Engine& engine, std::size_t batch) {
  if (!engine.store().search_ready()) return 0;
  std::optional<std::vector<std::pair<StreamId, qv_model::Hash32>>>& search_backlog =
      engine.area_state<Backlog>().events;
  // An unset optional means the backlog was never built, an empty one that it is done; `find`
  // relies on the difference.
  if (!search_backlog) {
    // What recording holds back is marked first, so that it does not join the backlog.
    engine.flush_search_index();
    auto seen = engine.store().search_seen();
    if (!seen) return std::unexpected(EngineError::store(seen.error()));
    std::vector<std::pair<StreamId, qv_model::Hash32>> backlog;
    for (const auto& [id, log] : engine.logs()) {
      for_each_event(log, [&](const Event& event) {
        if (!seen->contains(event.id())) backlog.emplace_back(id, event.id());
      });
    }
    search_backlog = std::move(backlog);
  }

  // From the end: the last streams, and their last device's newest events, come first.
  auto& backlog = *search_backlog;
  // Capped by what is there: a batch of 100 on a backlog of 30 takes 30, so the iterator below
  // cannot move before the beginning.
  std::size_t taken = std::min(batch, backlog.size());
  // Grouped by stream, so a log is walked once per batch however many of its events are in it.
  std::map<StreamId, std::set<qv_model::Hash32>> groups;
  for (auto pair = backlog.end() - static_cast<std::ptrdiff_t>(taken); pair != backlog.end(); ++pair) {
    groups[pair->first].insert(pair->second);
  }
  backlog.resize(backlog.size() - taken);

  std::vector<qv_store::SearchEntry> entries;
  for (const auto& [id, events] : groups) {
    auto log = engine.logs().find(id);
    if (log == engine.logs().end()) continue;  // removed since; the next start finds what is left of it
    for_each_event(log->second, [&](const Event& event) {
      if (events.contains(event.id())) {
        entries.push_back(qv_client_core::engine::find::entry(event, log->second.payload(event.header().payload_hash)));
      }
    });
  }
  if (auto indexed = engine.store().index(entries); !indexed) return std::unexpected(EngineError::store(indexed.error()));
  return backlog.size();
}

EngineResult<std::vector<SearchFound>> find(Engine& engine, std::string_view query,
                                            const std::optional<std::vector<std::string>>& streams, std::size_t limit) {
  std::vector<SearchFound> found;
  auto words = qv_sync::search::words(query);
  if (words.empty()) return found;
  // An empty list names no stream: both ways answer nothing, never every stream.
  if (streams && streams->empty()) return found;

  const auto& search_backlog = engine.area_state<Backlog>().events;
  if (engine.store().search_ready() && search_backlog && search_backlog->empty()) {
    // Entries that recording still holds back are written first, or the newest events would be
    // missing from the hits.
    engine.flush_search_index();
    auto hits = engine.store().search(words, streams, limit);
    if (!hits) return std::unexpected(EngineError::store(hits.error()));
    for (auto& hit : *hits) {
      found.push_back({std::move(hit.stream), std::move(hit.event), std::move(hit.kind), hit.at, std::move(hit.snippet)});
    }
    return found;
  }

  std::set<std::string, std::less<>> filter;
  if (streams) filter.insert(streams->begin(), streams->end());
  for (const auto& [id, log] : engine.logs()) {
    std::string id_text = id.to_string();
    if (streams && !filter.contains(id_text)) continue;
    for_each_event(log, [&](const Event& event) {
      const qv_model::Payload* payload = log.payload(event.header().payload_hash);
      // An event without a payload here has no text to search.
      if (!payload) return;
      auto text = qv_client_core::engine::find::words_of(event.header().kind, *payload);
      if (!text || !qv_sync::search::matches(*text, words)) return;
      found.push_back({id_text, event.id().to_hex(), std::string(event.header().kind.as_str()),
                       static_cast<std::int64_t>(event.header().hlc.wall_ms),
                       qv_sync::search::snippet(*text, words, kScanSnippetWidth)});
    });
  }
  // Sorted before the cut, so the limit keeps the newest: times 5, 9, 7 with a limit of 2 leave 9
  // and 7. Equal times keep the order of the scan.
  std::ranges::stable_sort(found, std::greater<>{}, &SearchFound::at);
  if (found.size() > limit) found.resize(limit);
  return found;
}

}  // namespace qv_client_core::history::find
