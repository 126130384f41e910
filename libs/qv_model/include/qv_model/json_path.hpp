#pragma once
// Reading a member deep inside a JSON value that may not have the shape asked for.

#include <initializer_list>

#include <nlohmann/json.hpp>

namespace qv_model {

// The member at the end of `keys` through nested objects; none where a step
// is missing or is not an object.
inline const nlohmann::json* at_path(const nlohmann::json& value, std::initializer_list<const char*> keys) {
  const nlohmann::json* at = &value;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

}  // namespace qv_model
