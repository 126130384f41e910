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

}  // namespace qv_model::strict_json
