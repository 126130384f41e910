/*
 * Turns a saved event and its payload into a row for the store's search index, with the searchable
 * text chosen by kind. A failure to index is dropped, so it does not reach the caller that saved
 * the event.
 */
#include "qv_client_core/engine/find.hpp"

#include "qv_client_core/engine/engine.hpp"
#include "qv_sync/search.hpp"

namespace qv_client_core::find {

qv_store::SearchEntry entry_of(const qv_model::Event& event, const qv_model::Payload& payload) {
  const qv_model::Header& header = event.header();
  return qv_store::SearchEntry{
      .kind = std::string(header.kind.as_str()),
      .text = qv_sync::search::indexed(header.kind, payload).text,
      .stream = header.stream,
      .event = event.id(),
      .at = static_cast<std::int64_t>(header.hlc.wall_ms),
      .payload = header.payload_hash,
  };
}

void index_saved(Engine& engine, const qv_model::Event& event, const qv_model::Payload& payload) {
  (void)engine.store().index({entry_of(event, payload)});
}

}  // namespace qv_client_core::find
