#pragma once
// The one strict JSON reader: like nlohmann's parser, but a key given twice in
// one object is refused instead of silently replacing the first.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv_model::strict_json {

// Errors read "duplicate field `key`" or the parser's own words.
std::expected<nlohmann::ordered_json, std::string> parse(std::string_view text);

// How the reader's messages quote a text: the debug form of a string, with
// the quote, the backslash and control characters escaped.
std::string quoted(std::string_view text);
// The reader's words for a value found where another was wanted ("integer `5`", "map").
std::string describe(const nlohmann::json& value);
std::string describe(const nlohmann::ordered_json& value);

}  // namespace qv_model::strict_json
