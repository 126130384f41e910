#pragma once
// What the review readers share: an event's time, and records that write
// every key, an absent value as null.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "qv_model/event.hpp"
#include "qv_model/or_null.hpp"

namespace qv_client_core::engine::review {

inline std::uint64_t time_of(const qv_model::Event& event) { return event.header().hlc.wall_ms; }

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return qv_model::or_null<nlohmann::ordered_json>(value);
}

}  // namespace qv_client_core::engine::review
