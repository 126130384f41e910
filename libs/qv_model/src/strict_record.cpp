/*
 * Words the messages for a wrong element count and for an unknown variant name, the first wrapped
 * as an unexpected result and the others as plain strings to build on.
 */
#include "qv_model/strict_record.hpp"

namespace qv_model::strict_record {

std::unexpected<std::string> invalid_length(std::size_t found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid length {}, expected {}", found, expected));
}

std::string elements(std::size_t count) { return fmt::format("{} element{}", count, count == 1 ? "" : "s"); }

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("expected `{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    // Three or more names are joined by commas without an `or`: a, b and c give "expected one of
    // `a`, `b`, `c`".
    expected = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, {}", found, expected);
}

}  // namespace qv_model::strict_record
