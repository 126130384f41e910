#pragma once
// Hand-made CBOR for reader tests: items that our writer would never produce
// (other key orders, tags, chunked strings, indefinite lengths, wrong types).

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_model/cbor.hpp"
#include "qv_model/ids.hpp"

namespace qv_model::testing {

// "a2 65 74 69 74 6c 65" -> bytes; spaces are optional.
inline Bytes hex(std::string_view digits) {
  Bytes out;
  int high = -1;
  for (char c : digits) {
    int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

struct Item {
  Bytes bytes;
  Item() = default;
  Item(const char* text_value) {  // NOLINT: a bare string is a text item
    cbor::Writer(bytes).text(text_value);
  }
  explicit Item(Bytes raw) : bytes(std::move(raw)) {}
};

inline Item raw(std::string_view digits) { return Item(hex(digits)); }
inline Item text(std::string_view value) {
  Bytes out;
  cbor::Writer(out).text(value);
  return Item(out);
}
inline Item bytes(const Bytes& value) {
  Bytes out;
  cbor::Writer(out).bytes(value);
  return Item(out);
}
inline Item bytes(std::string_view value) { return bytes(Bytes(value.begin(), value.end())); }
inline Item uint(std::uint64_t value) {
  Bytes out;
  cbor::Writer(out).uint(value);
  return Item(out);
}
inline Item sint(std::int64_t value) {
  Bytes out;
  cbor::Writer(out).sint(value);
  return Item(out);
}
inline Item null() { return raw("f6"); }
inline Item undefined() { return raw("f7"); }
inline Item boolean(bool value) { return raw(value ? "f5" : "f4"); }
inline Item float64(double value) {
  Bytes out;
  cbor::Writer(out).float64(value);
  return Item(out);
}
inline Item tag(std::uint64_t number, const Item& inner) {
  Bytes out;
  Item head = uint(number);
  head.bytes[0] |= 0xc0;  // major type 6 over the same argument
  out = head.bytes;
  out.insert(out.end(), inner.bytes.begin(), inner.bytes.end());
  return Item(out);
}

inline Item array(std::initializer_list<Item> items) {
  Bytes out;
  cbor::Writer(out).array(items.size());
  for (const Item& item : items) out.insert(out.end(), item.bytes.begin(), item.bytes.end());
  return Item(out);
}
inline Item indefinite_array(std::initializer_list<Item> items) {
  Bytes out{0x9f};
  for (const Item& item : items) out.insert(out.end(), item.bytes.begin(), item.bytes.end());
  out.push_back(0xff);
  return Item(out);
}

using Pair = std::pair<Item, Item>;

template <class Pairs>
inline Item map_of(const Pairs& pairs) {
  Bytes out;
  cbor::Writer(out).map(pairs.size());
  for (const auto& [key, value] : pairs) {
    out.insert(out.end(), key.bytes.begin(), key.bytes.end());
    out.insert(out.end(), value.bytes.begin(), value.bytes.end());
  }
  return Item(out);
}
inline Item map(std::initializer_list<Pair> pairs) { return map_of(pairs); }
inline Item map(const std::vector<Pair>& pairs) { return map_of(pairs); }

// The pairs of a map (written with map_of), so that a case can start from a valid
// record's pairs and drop, change or add some.
using Fields = std::vector<Pair>;

inline bool has_key(const Pair& pair, std::string_view key) { return pair.first.bytes == text(key).bytes; }

inline Fields without(Fields fields, std::initializer_list<std::string_view> keys) {
  std::erase_if(fields, [&](const Pair& pair) {
    return std::ranges::any_of(keys, [&](std::string_view key) { return has_key(pair, key); });
  });
  return fields;
}

// Replaces the value under `key`, or adds the pair at the end.
inline Fields set(Fields fields, std::string_view key, Item value) {
  auto found = std::ranges::find_if(fields, [&](const Pair& pair) { return has_key(pair, key); });
  if (found == fields.end()) {
    fields.emplace_back(text(key), std::move(value));
  } else {
    found->second = std::move(value);
  }
  return fields;
}

// Appends the pairs as they are, even a key already there: how a duplicate is made.
inline Fields with(Fields fields, std::initializer_list<Pair> more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

inline Item indefinite_map(std::initializer_list<Pair> pairs) {
  Bytes out{0xbf};
  for (const auto& [key, value] : pairs) {
    out.insert(out.end(), key.bytes.begin(), key.bytes.end());
    out.insert(out.end(), value.bytes.begin(), value.bytes.end());
  }
  out.push_back(0xff);
  return Item(out);
}

// A text string sent in chunks (indefinite length).
inline Item chunked_text(std::initializer_list<std::string_view> chunks) {
  Bytes out{0x7f};
  for (std::string_view chunk : chunks) {
    Item part = text(chunk);
    out.insert(out.end(), part.bytes.begin(), part.bytes.end());
  }
  out.push_back(0xff);
  return Item(out);
}
inline Item chunked_bytes(std::initializer_list<std::string_view> chunks) {
  Bytes out{0x5f};
  for (std::string_view chunk : chunks) {
    Item part = bytes(chunk);
    out.insert(out.end(), part.bytes.begin(), part.bytes.end());
  }
  out.push_back(0xff);
  return Item(out);
}

}  // namespace qv_model::testing
