#pragma once
// Handing recorded events to the store's search index.

#include "qv_model/event.hpp"
#include "qv_store/store.hpp"

namespace qv_client_core {
class Engine;
}

namespace qv_client_core::find {

// What one event gives the search index: its kind, its searchable text, where and when.
qv_store::SearchEntry entry_of(const qv_model::Event& event, const qv_model::Payload& payload);

// Indexes one just-saved event; a failing index is left for the history
// indexing after the next start, which takes every event the index has not seen.
void index_saved(Engine& engine, const qv_model::Event& event, const qv_model::Payload& payload);

}  // namespace qv_client_core::find
