#pragma once
// What one recorded event gives the full-text search index (history/find.hpp
// keeps the index complete and searches it): its words, and its entry.

#include <optional>
#include <string>

#include "qv_model/event.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"

namespace qv_client_core::engine::find {

// The searchable text of one event: trimmed, at most 20,000 characters; none
// for kinds without words, a nudged prompt, or a payload that does not read.
std::optional<std::string> words_of(const qv_model::Kind& kind, const qv_model::Payload& payload);

// What one event gives the index; without a payload it has no words but is still marked.
qv_store::SearchEntry entry(const qv_model::Event& event, const qv_model::Payload* payload);

}  // namespace qv_client_core::engine::find
