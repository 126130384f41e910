#pragma once
// Reading a tool's arguments: a value of another JSON type than the one asked
// for counts as absent, and so does every argument when the arguments are no
// object at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv_client_core::mcp::args {

inline const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

inline std::optional<std::string> text(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find(args, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer 0 or above; 7.5, 3.0, -1 and "10" are none.
inline std::optional<std::uint64_t> count(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find(args, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

// Only the JSON value true.
inline bool flag(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find(args, key);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace qv_client_core::mcp::args
