#pragma once
// The strict reader of records from JSON. Errors are worded as serde's,
// because peers and the page see them as the JSON reader's message: a record
// is an object (unknown keys passed over, a key given twice refused) or an
// array of its field values in order; a wrong type names what was found and
// what was wanted. Works on both kinds of JSON value: an ordered one keeps
// the object's own key order for the order of its errors.

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_model/strict_json.hpp"

namespace qv_model::strict_record {

using Status = std::expected<void, std::string>;

template <class J>
std::unexpected<std::string> invalid_type(const J& found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", strict_json::describe(found), expected));
}

std::unexpected<std::string> invalid_length(std::size_t found, std::string_view expected);
// "1 element", "3 elements".
std::string elements(std::size_t count);
// serde's "unknown variant" text for a tag outside `names`.
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

// How a value of type T is read; specialised per type, also by the readers' users.
template <class T>
struct Value;

template <>
struct Value<std::string> {
  template <class J>
  static Status read(const J& json, std::string& out) {
    if (!json.is_string()) return invalid_type(json, "a string");
    out = json.template get<std::string>();
    return {};
  }
};

template <>
struct Value<bool> {
  template <class J>
  static Status read(const J& json, bool& out) {
    if (!json.is_boolean()) return invalid_type(json, "a boolean");
    out = json.template get<bool>();
    return {};
  }
};

template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>)
struct Value<U> {
  static constexpr std::string_view name = sizeof(U) == 8 ? "u64" : "u32";
  template <class J>
  static Status read(const J& json, U& out) {
    if (json.is_number_unsigned()) {
      auto wide = json.template get<std::uint64_t>();
      if (wide > std::numeric_limits<U>::max()) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", wide, name));
      }
      out = static_cast<U>(wide);
      return {};
    }
    if (json.is_number_integer()) {  // a negative number: right type, wrong value
      return std::unexpected(
          fmt::format("invalid value: integer `{}`, expected {}", json.template get<std::int64_t>(), name));
    }
    return invalid_type(json, name);
  }
};

// Any value at all, kept as it came.
template <>
struct Value<nlohmann::json> {
  static Status read(const nlohmann::json& json, nlohmann::json& out) {
    out = json;
    return {};
  }
};

template <class T>
struct Value<std::optional<T>> {
  template <class J>
  static Status read(const J& json, std::optional<T>& out) {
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
  template <class J>
  static Status read(const J& json, std::vector<T>& out) {
    if (!json.is_array()) return invalid_type(json, "a sequence");
    out.clear();
    for (const J& item : json) {
      T value{};
      if (auto status = Value<T>::read(item, value); !status) return status;
      out.push_back(std::move(value));
    }
    return {};
  }
};

template <class R, class J = nlohmann::json>
struct Field {
  std::string_view key;
  bool required;  // else absent from an object reads as the member's default
  Status (*read)(const J&, R&);
  // An array form must hold it all the same; else it may end before it.
  bool in_arrays = false;
};

template <class M>
struct MemberOf;
template <class Owner, class T>
struct MemberOf<T Owner::*> {
  using owner = Owner;
  using type = T;
};

template <auto Member, class J>
Status read_member(const J& json, typename MemberOf<decltype(Member)>::owner& record) {
  return Value<typename MemberOf<decltype(Member)>::type>::read(json, record.*Member);
}

template <auto Member, class J = nlohmann::json>
constexpr Field<typename MemberOf<decltype(Member)>::owner, J> required(std::string_view key) {
  return {key, true, &read_member<Member, J>};
}
// Absent anywhere, it reads as the member's default.
template <auto Member, class J = nlohmann::json>
constexpr Field<typename MemberOf<decltype(Member)>::owner, J> defaulted(std::string_view key) {
  return {key, false, &read_member<Member, J>};
}
// An object may leave it out; an array holds it.
template <auto Member, class J = nlohmann::json>
constexpr Field<typename MemberOf<decltype(Member)>::owner, J> optional_key(std::string_view key) {
  return {key, false, &read_member<Member, J>, true};
}

// An object of names to texts, held sorted.
template <auto Member, class J = nlohmann::json>
Status read_string_map(const J& json, typename MemberOf<decltype(Member)>::owner& record) {
  if (!json.is_object()) return invalid_type(json, "a map");
  typename MemberOf<decltype(Member)>::type map;
  for (const auto& [name, value] : json.items()) {
    if (!value.is_string()) return invalid_type(value, "a string");
    map[name] = value.template get<std::string>();
  }
  record.*Member = std::move(map);
  return {};
}

// What a record is called in errors, and where its array form sits.
struct Shape {
  std::string_view expecting;  // "struct ToolCall", "struct variant GitChange::Reword"
  std::size_t first = 0;       // the values before it belong to an enclosing tag
  // Read from a tagged enum's buffered content, whose too long array is
  // "N elements in sequence" rather than "fewer elements in array".
  bool in_sequence = false;
};

// The fields of an object in its own key order, keys not listed passed over,
// the missing required ones named afterwards in field order; or of an array
// from `shape.first` on, one value per field in field order.
template <class R, class J>
Status read_fields(const J& json, R& record, std::type_identity_t<std::span<const Field<R, J>>> fields,
                   const Shape& shape) {
  if (json.is_array()) {
    const std::size_t found = json.size() - shape.first;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= found) {
        if (!fields[i].required && !fields[i].in_arrays) continue;
        return invalid_length(found, fmt::format("{} with {}", shape.expecting, elements(fields.size())));
      }
      if (auto status = fields[i].read(json[shape.first + i], record); !status) return status;
    }
    if (found > fields.size()) {
      return invalid_length(found, shape.in_sequence ? elements(fields.size()) + " in sequence"
                                                     : std::string("fewer elements in array"));
    }
    return {};
  }
  if (!json.is_object()) return invalid_type(json, shape.expecting);
  std::vector<bool> seen(fields.size());
  for (const auto& [key, value] : json.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", key));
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

// An object only: the array form reads as the wrong type.
template <class R, class J>
Status read_object(const J& json, R& record, std::type_identity_t<std::span<const Field<R, J>>> fields,
                   std::string_view expecting) {
  if (!json.is_object()) return invalid_type(json, expecting);
  return read_fields<R, J>(json, record, fields, {.expecting = expecting});
}

template <class R, class J>
std::expected<R, std::string> read(const J& json) {
  R record{};
  if (auto status = Value<R>::read(json, record); !status) return std::unexpected(std::move(status.error()));
  return record;
}

}  // namespace qv_model::strict_record
