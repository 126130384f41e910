#pragma once
// Reading the members of a query object the window sends: a missing member,
// and null where a member is optional, is none; a value of the wrong type is
// refused naming its key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qv_client_core::engine::query_members {

inline std::string type_error(std::string_view key, std::string_view expected) {
  return fmt::format("invalid type for `{}`: expected {}", key, expected);
}

inline std::expected<std::optional<std::string>, std::string> text_member(const nlohmann::ordered_json& query,
                                                                          std::string_view key) {
  auto found = query.find(key);
  if (found == query.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::unexpected(type_error(key, "a string"));
  return found->get<std::string>();
}

// None when absent, and when null if `nullable`.
inline std::expected<std::optional<std::uint64_t>, std::string> unsigned_member(const nlohmann::ordered_json& query,
                                                                                std::string_view key, bool nullable) {
  auto found = query.find(key);
  if (found == query.end() || (nullable && found->is_null())) return std::nullopt;
  if (!found->is_number_unsigned()) return std::unexpected(type_error(key, "an unsigned integer"));
  return found->get<std::uint64_t>();
}

inline std::expected<std::optional<bool>, std::string> bool_member(const nlohmann::ordered_json& query,
                                                                   std::string_view key) {
  auto found = query.find(key);
  if (found == query.end()) return std::nullopt;
  if (!found->is_boolean()) return std::unexpected(type_error(key, "a boolean"));
  return found->get<bool>();
}

}  // namespace qv_client_core::engine::query_members
