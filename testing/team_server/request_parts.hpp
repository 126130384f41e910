/*
 * Turns the query and body of a request into checked values, or into a 400 reply that the route
 * can return as it stands. A route reads numbers with number_in, parses the body with body_object
 * and then runs check on it. Once check has returned nothing, the required fields can be read by
 * key without further tests, and text_or_empty covers the optional ones.
 */
#pragma once
// Reading a request's query and body the same way in every route.

#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_server.hpp"
#include "qv_model/strict_json.hpp"

namespace team_server {

using nlohmann::ordered_json;

Reply error_reply(int status, const std::string& text);

// Takes digits alone: "007" gives 7, while "", "-1" and "12abc" give nothing. 18446744073709551616
// is one past the largest 64-bit value, so from_chars reports an error and the result is nothing
// too.
inline std::optional<std::uint64_t> whole_number(const std::string& text) {
  std::uint64_t value = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A query value that must be a whole number when given.
inline std::expected<std::uint64_t, Reply> number_in(const Request& request, const std::string& key, std::uint64_t absent) {
  auto found = request.query.find(key);
  // The default stands in for a missing key only; "limit=" without a value is found and refused.
  if (found == request.query.end()) return absent;
  auto value = whole_number(found->second);
  if (!value) return std::unexpected(error_reply(400, key + " must be a whole number"));
  return *value;
}

inline std::expected<ordered_json, Reply> body_object(const Request& request) {
  auto json = qv_model::strict_json::parse(request.body);
  if (!json) return std::unexpected(error_reply(400, "malformed request: " + json.error()));
  if (!json->is_object())
    return std::unexpected(error_reply(400, "malformed request: invalid type: " +
                                                qv_model::strict_json::describe(*json) + ", expected an object"));
  return *json;
}

// The fields a request record needs, checked in the record's order.
struct Field {
  std::string key;
  enum Type { text, text_or_null, texts } type;
  // A field that is not required may be missing, but once present its type is checked all the
  // same.
  bool required = true;
};

inline std::optional<Reply> check(const ordered_json& body, const std::vector<Field>& fields) {
  for (auto& field : fields) {
    if (!body.contains(field.key)) {
      if (!field.required) continue;
      return error_reply(400, "malformed request: missing field `" + field.key + "`");
    }
    // Reached only after contains, because indexing a const object with a missing key is
    // undefined.
    auto& value = body[field.key];
    bool good = field.type == Field::text           ? value.is_string()
                : field.type == Field::text_or_null ? value.is_string() || value.is_null()
                                                     : value.is_array();
    if (good && field.type == Field::texts)
      for (auto& element : value) good = good && element.is_string();
    if (!good) {
      std::string wanted = field.type == Field::texts ? "a list of strings" : "a string";
      return error_reply(400, "malformed request: invalid type: " + qv_model::strict_json::describe(value) +
                                  " for `" + field.key + "`, expected " + wanted);
    }
  }
  return std::nullopt;
}

inline std::string text_or_empty(const ordered_json& body, const std::string& key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

}  // namespace team_server
