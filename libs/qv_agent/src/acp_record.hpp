#pragma once
// The strict reader of the protocol's ordinary records (qv_model's strict
// record reader), with each record's fields given by its `Schema`.

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_model/strict_record.hpp"

namespace qv_agent::acp::record {

using Json = nlohmann::json;
using qv_model::strict_record::defaulted;
using qv_model::strict_record::Field;
using qv_model::strict_record::invalid_type;
using qv_model::strict_record::read;
using qv_model::strict_record::read_string_map;
using qv_model::strict_record::required;
using qv_model::strict_record::Status;
using qv_model::strict_record::unknown_variant;
using qv_model::strict_record::Value;

template <class R>
Status read_record(const Json& json, R& record, std::string_view name, std::span<const Field<R>> fields) {
  const std::string expecting = fmt::format("struct {}", name);
  return qv_model::strict_record::read_fields<R, Json>(json, record, fields, {.expecting = expecting});
}

// Specialised per record: `name` (as in "struct ToolCall") and `fields`, in order.
template <class R>
struct Schema;

template <class R>
concept HasSchema = requires {
  Schema<R>::name;
  Schema<R>::fields;
};

// The string at `key` of an object, else nothing: the lenient readers' one rule for text.
std::optional<std::string> text_at(const Json& object, std::string_view key);

}  // namespace qv_agent::acp::record

template <qv_agent::acp::record::HasSchema R>
struct qv_model::strict_record::Value<R> {
  static qv_model::strict_record::Status read(const nlohmann::json& json, R& record) {
    using qv_agent::acp::record::Schema;
    return qv_agent::acp::record::read_record<R>(json, record, Schema<R>::name, Schema<R>::fields);
  }
};
