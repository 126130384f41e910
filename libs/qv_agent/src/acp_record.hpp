#pragma once
// The strict reader of the protocol's ordinary records. Errors are worded as
// serde's, because the agent sees them as the JSON reader's message: a record
// is an object (unknown keys skipped) or an array of its field values in
// order; a wrong type names what was found and what was wanted.

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_agent::acp::record {

using Json = nlohmann::json;
using Status = std::expected<void, std::string>;

// serde's words for a value found where another was wanted.
std::string describe(const Json& value);

inline std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

template <class T>
struct Value;

template <>
struct Value<std::string> {
  static Status read(const Json& json, std::string& out) {
    if (!json.is_string()) return invalid_type(json, "a string");
    out = json.get<std::string>();
    return {};
  }
};

template <>
struct Value<bool> {
  static Status read(const Json& json, bool& out) {
    if (!json.is_boolean()) return invalid_type(json, "a boolean");
    out = json.get<bool>();
    return {};
  }
};

template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>)
struct Value<U> {
  static constexpr std::string_view name = sizeof(U) == 8 ? "u64" : "u32";
  static Status read(const Json& json, U& out) {
    if (json.is_number_unsigned()) {
      auto wide = json.get<std::uint64_t>();
      if (wide > std::numeric_limits<U>::max()) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", wide, name));
      }
      out = static_cast<U>(wide);
      return {};
    }
    if (json.is_number_integer()) {  // a negative number: right type, wrong value
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", json.get<std::int64_t>(), name));
    }
    return invalid_type(json, name);
  }
};

// Any value at all, kept as it came.
template <>
struct Value<Json> {
  static Status read(const Json& json, Json& out) {
    out = json;
    return {};
  }
};

template <class T>
struct Value<std::optional<T>> {
  static Status read(const Json& json, std::optional<T>& out) {
    if (json.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    if (auto status = Value<T>::read(json, inner); !status) return status;
    out = std::move(inner);
    return {};
  }
};

template <class T>
struct Value<std::vector<T>> {
  static Status read(const Json& json, std::vector<T>& out) {
    if (!json.is_array()) return invalid_type(json, "a sequence");
    out.clear();
    for (const Json& item : json) {
      T value{};
      if (auto status = Value<T>::read(item, value); !status) return status;
      out.push_back(std::move(value));
    }
    return {};
  }
};

template <class R>
struct Field {
  std::string_view key;
  bool required;  // else absent reads as the member's default
  Status (*read)(const Json&, R&);
};

template <class M>
struct MemberOf;
template <class Owner, class T>
struct MemberOf<T Owner::*> {
  using owner = Owner;
  using type = T;
};

template <auto Member>
Status read_member(const Json& json, typename MemberOf<decltype(Member)>::owner& record) {
  return Value<typename MemberOf<decltype(Member)>::type>::read(json, record.*Member);
}

template <auto Member>
constexpr Field<typename MemberOf<decltype(Member)>::owner> required(std::string_view key) {
  return {key, true, &read_member<Member>};
}
template <auto Member>
constexpr Field<typename MemberOf<decltype(Member)>::owner> defaulted(std::string_view key) {
  return {key, false, &read_member<Member>};
}

// An object of names to texts, held sorted; serde's words for what does not fit.
template <auto Member>
Status read_string_map(const Json& json, typename MemberOf<decltype(Member)>::owner& record) {
  if (!json.is_object()) return invalid_type(json, "a map");
  typename MemberOf<decltype(Member)>::type map;
  for (const auto& [name, value] : json.items()) {
    if (!value.is_string()) return invalid_type(value, "a string");
    map[name] = value.template get<std::string>();
  }
  record.*Member = std::move(map);
  return {};
}

// Specialised per record: `name` (as in "struct ToolCall") and `fields`, in order.
template <class R>
struct Schema;

template <class R>
concept HasSchema = requires {
  Schema<R>::name;
  Schema<R>::fields;
};

template <class R>
Status read_record(const Json& json, R& record, std::string_view name, std::span<const Field<R>> fields) {
  if (json.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= json.size()) {
        if (!fields[i].required) continue;
        return std::unexpected(
            fmt::format("invalid length {}, expected struct {} with {} elements", json.size(), name, fields.size()));
      }
      if (auto status = fields[i].read(json[i], record); !status) return status;
    }
    if (json.size() > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", json.size()));
    }
    return {};
  }
  if (!json.is_object()) return invalid_type(json, fmt::format("struct {}", name));
  // Type errors come in the object's order, missing fields afterwards in field order.
  std::vector<bool> seen(fields.size());
  for (const auto& [key, value] : json.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      seen[i] = true;
      if (auto status = fields[i].read(value, record); !status) return status;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
  }
  return {};
}

template <HasSchema R>
struct Value<R> {
  static Status read(const Json& json, R& record) {
    return read_record<R>(json, record, Schema<R>::name, Schema<R>::fields);
  }
};

template <class R>
std::expected<R, std::string> read(const Json& json) {
  R record{};
  if (auto status = Value<R>::read(json, record); !status) return std::unexpected(std::move(status.error()));
  return record;
}

// serde's "unknown variant" text for a tag outside `names`.
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

// The string at `key` of an object, else nothing: the lenient readers' one rule for text.
std::optional<std::string> text_at(const Json& object, std::string_view key);

}  // namespace qv_agent::acp::record
