#pragma once
// The one reader of JSON from outside: like nlohmann's parser, but nesting
// deeper than a fixed limit is refused while reading, before any step that
// recurses over the value (a copy, a dump, a conversion) could exhaust the
// stack; and the strict form refuses a key given twice in one object instead
// of silently replacing the first.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv_model::strict_json {

// Arrays and objects within one another, the outermost counted: one more is refused.
inline constexpr std::size_t kDepthLimit = 256;
// The error of a text nested deeper than that.
inline constexpr std::string_view kTooDeep = "nesting deeper than 256 levels";

// Errors read "duplicate field `key`", "nesting deeper than 256 levels" or the parser's own words.
std::expected<nlohmann::ordered_json, std::string> parse(std::string_view text);
// A message from a peer, read as the JSON library reads it (a key given twice
// keeps its last value), within the same depth limit and with the same errors.
std::expected<nlohmann::json, std::string> parse_message(std::string_view text);
// Every key kept as often and in the order it came, so that a record's
// reader refuses a repeat of a key of its own yet passes over repeats of keys
// it does not know, and a map can keep the last of a repeated name; within
// the same depth limit and with the same errors.
std::expected<nlohmann::ordered_json, std::string> parse_keeping_repeats(std::string_view text);

// The member `member` of the object `text`, with the keys inside it held to
// the strict form while the rest reads as parse_message reads it; none when
// the text is no object or has no such member. For a record that refuses a
// repeated key, arriving inside a call that is read leniently.
std::expected<std::optional<nlohmann::ordered_json>, std::string> parse_member(std::string_view text,
                                                                               std::string_view member);

// How the reader's messages quote a text: the debug form of a string, with
// the quote, the backslash and control characters escaped.
std::string quoted(std::string_view text);
// The reader's words for a value found where another was wanted ("integer `5`", "map").
std::string describe(const nlohmann::json& value);
std::string describe(const nlohmann::ordered_json& value);

}  // namespace qv_model::strict_json
