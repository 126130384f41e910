#pragma once
// How a command's argument is read from the page's JSON value. The failure
// texts are worded as the JSON reader's own ("invalid type: integer `5`,
// expected a string"), because the page shows them as they are.
//
// Supported: text, true or false, integers, floating point numbers, optional
// values (null or left out means not given), lists, any JSON value as it is,
// and records that read themselves through a static `from_value(const
// nlohmann::json&)` or `from_json(const nlohmann::ordered_json&)`.

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvell::commands {

// Arguments and answers keep the order of their keys.
using Json = nlohmann::ordered_json;

// The reader's words for a value found where another was wanted.
std::string describe(const Json& value);

inline std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

template <class T>
struct ArgReader;

template <class T>
concept ReadsFromValue = requires(const nlohmann::json& value) {
  { T::from_value(value) } -> std::same_as<std::expected<T, std::string>>;
};

template <class T>
concept ReadsFromJson = requires(const Json& value) {
  { T::from_json(value) } -> std::same_as<std::expected<T, std::string>>;
};

// A record that refuses a key given twice. The call's arguments are read
// leniently, which keeps only the last of two equal keys, so its member is
// read again from the call's text by the strict reader.
template <class T>
concept ReadsStrictly = ReadsFromJson<T> && requires(std::string_view text) {
  { T::from_text(text) } -> std::same_as<std::expected<T, std::string>>;
};

template <class T>
std::expected<T, std::string> read_arg(const Json& value) {
  if constexpr (ReadsFromJson<T>) {
    return T::from_json(value);
  } else if constexpr (ReadsFromValue<T>) {
    return T::from_value(nlohmann::json(value));
  } else {
    return ArgReader<T>::read(value);
  }
}

template <>
struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
  }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct ArgReader<I> {
  static constexpr std::string_view name() {
    if constexpr (std::is_unsigned_v<I>) {
      return sizeof(I) == 8 ? "u64" : sizeof(I) == 4 ? "u32" : sizeof(I) == 2 ? "u16" : "u8";
    } else {
      return sizeof(I) == 8 ? "i64" : sizeof(I) == 4 ? "i32" : sizeof(I) == 2 ? "i16" : "i8";
    }
  }
  static std::unexpected<std::string> out_of_range(const Json& value) {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), name()));
  }
  static std::expected<I, std::string> read(const Json& value) {
    if (value.is_number_unsigned()) {
      auto wide = value.get<std::uint64_t>();
      if (wide > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return out_of_range(value);
      return static_cast<I>(wide);
    }
    if (value.is_number_integer()) {
      auto wide = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        if (wide < 0 || static_cast<std::uint64_t>(wide) > std::numeric_limits<I>::max()) return out_of_range(value);
      } else {
        if (wide < std::numeric_limits<I>::min() || wide > std::numeric_limits<I>::max()) return out_of_range(value);
      }
      return static_cast<I>(wide);
    }
    return invalid_type(value, name());
  }
};

template <>
struct ArgReader<double> {
  static std::expected<double, std::string> read(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
  }
};

// Any JSON value, for a body that reads it itself.
template <>
struct ArgReader<Json> {
  static std::expected<Json, std::string> read(const Json& value) { return value; }
};

template <class T>
struct ArgReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const Json& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = read_arg<T>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct ArgReader<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& item : value) {
      auto read = read_arg<T>(item);
      if (!read) return std::unexpected(std::move(read.error()));
      items.push_back(std::move(*read));
    }
    return items;
  }
};

template <class T>
inline constexpr bool kOptionalArg = false;
template <class T>
inline constexpr bool kOptionalArg<std::optional<T>> = true;

}  // namespace quorvell::commands
