#pragma once
// Records whose every key is written: a value that is absent reads as JSON null.

#include <optional>

#include <nlohmann/json.hpp>

namespace qv_model {

// `Json` is nlohmann::json, or nlohmann::ordered_json where keys keep the order given.
template <class Json = nlohmann::json, class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace qv_model
