#include "acp_record.hpp"

namespace qv_agent::acp::record {
namespace {

// A text as serde quotes it: Rust's debug form of a string.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: {
      std::string number = fmt::format("{}", value.get<double>());
      // serde always shows a float with a decimal point.
      if (number.find_first_of(".e") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case Json::value_t::string: return "string " + quoted(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("expected `{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    expected = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, {}", found, expected);
}

std::optional<std::string> text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace qv_agent::acp::record
