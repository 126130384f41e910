#include "acp_record.hpp"

#include "qv_model/strict_json.hpp"

namespace qv_agent::acp::record {

std::string describe(const Json& value) { return qv_model::strict_json::describe(value); }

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
