/*
 * Turns structs into CBOR bytes and back, with the field tables resolved at compile time. encode
 * and decode enter through Codec<R>, which walks the Fields tuple of the record's Schema and hands
 * each member to the Codec of its own type, so records can nest in lists and optionals. One
 * cbor::Reader is passed down through a whole read: a false return means it holds the error, and
 * callers pass that up unchanged until decode wraps it in a CodecError. Values taken from the
 * bytes of a byte string come in through from_int instead of read.
 */
#pragma once
// How a record becomes a CBOR map and back. A record type lists its fields once,
// in writing order, and these templates write and read it by the shared rules:
// keys in declaration order, optional values as null unless marked left out;
// on reading any key order, unknown keys skipped, repeated keys refused, the
// first missing required field reported.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_model/cbor.hpp"
#include "qv_model/event.hpp"
#include "qv_model/hlc.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/kind.hpp"
#include "qv_model/utf8.hpp"

namespace qv_model::record {

// Lets a string literal be a template argument. N counts the closing zero, so "wall_ms" has N = 8
// and view() gives 7 characters.
template <std::size_t N>
struct Name {
  // Has to stay public: a class type can be a template argument only if its members are.
  char text[N];
  constexpr Name(const char (&literal)[N]) { std::copy_n(literal, N, text); }  // NOLINT
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// States when a field's key is dropped from the written map; reading does not consult it.
enum class Omit { never, when_none, when_false, when_empty };

// Extracts the member's type from a member pointer, so that a field list need not repeat it.
template <class T>
struct MemberOf;
template <class Owner, class T>
struct MemberOf<T Owner::*> {
  using type = T;
};

// Carries everything about one field in its type; no object of it is ever made, and its functions
// take the record as an argument.
template <Name Key, auto Member, bool Required, Omit Left = Omit::never>
struct Field {
  using Type = typename MemberOf<decltype(Member)>::type;
  static constexpr std::string_view name = Key.view();
  static constexpr bool required = Required;

  template <class R>
  static Type& get(R& record) { return record.*Member; }
  template <class R>
  static const Type& get(const R& record) { return record.*Member; }
  // write_fields asks this twice, once to count and once to write, so the answer must depend on
  // the record alone.
  template <class R>
  static bool written(const R& record) {
    // Only the chosen branch is compiled for a given field, so a member needs has_value() or
    // empty() only if its Omit value calls for it.
    if constexpr (Left == Omit::when_none) {
      return (record.*Member).has_value();
    } else if constexpr (Left == Omit::when_false) {
      return record.*Member;
    } else if constexpr (Left == Omit::when_empty) {
      return !(record.*Member).empty();
    } else {
      // An empty optional that gets here is still written, as null, by its Codec.
      return true;
    }
  }
};

// A field whose absence fails the record.
template <Name Key, auto Member>
using Req = Field<Key, Member, true>;
// A field that reads as its default (none, false, empty) when absent.
template <Name Key, auto Member, Omit Left = Omit::never>
using Opt = Field<Key, Member, false, Left>;

// Specialised per record: `name` and the tuple of `Fields`.
template <class R>
struct Schema;

// Holds once Schema is specialised for R, and is what selects the record Codec below. The
// specialisation must come before the first use of R with these templates.
template <class R>
concept HasSchema = requires { typename Schema<R>::Fields; };

// Each specialisation offers write, read and from_int. The last takes an integer already read,
// such as one byte of a byte string standing for a list, and either converts it or fails with the
// type that was wanted.
template <class T>
struct Codec;

inline bool fail_integer(cbor::Reader& reader, std::uint64_t value, std::string_view wanted) {
  return reader.fail(fmt::format("invalid type: integer `{}`, expected {}", value, wanted));
}

// A byte string (definite or chunked) or an array of integers from 0 to 255.
inline bool read_byte_sequence(cbor::Reader& reader, Bytes& out, std::string_view wanted) {
  cbor::Head head;
  // Looking at the head first lets both accepted forms share one entry and lets the error name the
  // type that was found.
  if (!reader.peek_untagged(head)) return false;
  if (head.major == cbor::Major::bytes) return reader.read_bytes(out);
  if (head.major != cbor::Major::array) return reader.fail_type(head, wanted);
  cbor::Container items;
  if (!reader.enter(head, items)) return false;
  // Drops what the caller's buffer held, since the items are appended.
  out.clear();
  for (;;) {
    bool more;
    if (!reader.more(items, more)) return false;
    if (!more) break;
    std::uint64_t value;
    if (!reader.read_u64(value)) return false;
    // Checked before the cast, which would otherwise turn 256 into 0.
    if (value > 255) return reader.fail(fmt::format("invalid value: integer `{}`, expected u8", value));
    out.push_back(static_cast<std::uint8_t>(value));
  }
  reader.leave(items);
  return true;
}

// A byte string or integer array of exactly N bytes, read without allocating when
// it is one definite byte string. `size` tells the length found.
template <std::size_t N>
bool read_fixed_bytes(cbor::Reader& reader, std::array<std::uint8_t, N>& out, std::size_t& size,
                      std::string_view wanted) {
  std::string_view view;
  // A false result has two meanings: the value has another form, or the reader failed. The
  // failed() test below tells them apart, so that the slower path is not tried after an error.
  if (reader.take_definite(cbor::Major::bytes, view)) {
    size = view.size();
    // A wrong length still returns true and leaves out untouched; the caller must compare size
    // with N and word its own error.
    if (size == N) std::memcpy(out.data(), view.data(), N);
    return true;
  }
  if (reader.failed()) return false;
  Bytes bytes;
  if (!read_byte_sequence(reader, bytes, wanted)) return false;
  size = bytes.size();
  if (size == N) std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  static void write(cbor::Writer& writer, const std::string& value) { writer.text(value); }
  static bool read(cbor::Reader& reader, std::string& value) { return reader.read_text(value); }
  static bool from_int(cbor::Reader& reader, std::uint64_t value, std::string&) {
    return fail_integer(reader, value, expecting);
  }
};

template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
struct Codec<U> {
  // Named by width, so the error text is the same whichever unsigned type of that size is used.
  static constexpr std::string_view expecting = sizeof(U) == 8 ? "u64" : sizeof(U) == 4 ? "u32" : sizeof(U) == 2 ? "u16" : "u8";
  static void write(cbor::Writer& writer, U value) { writer.uint(value); }
  static bool read(cbor::Reader& reader, U& value) {
    std::uint64_t wide;
    if (!reader.read_u64(wide)) return false;
    return from_int(reader, wide, value);
  }
  static bool from_int(cbor::Reader& reader, std::uint64_t wide, U& value) {
    // For a u8, 255 passes and 256 is refused; for a u64 the test can never hold.
    if (wide > std::numeric_limits<U>::max()) {
      return reader.fail(fmt::format("invalid value: integer `{}`, expected {}", wide, expecting));
    }
    value = static_cast<U>(wide);
    return true;
  }
};

template <>
struct Codec<std::int64_t> {
  static void write(cbor::Writer& writer, std::int64_t value) { writer.sint(value); }
  static bool read(cbor::Reader& reader, std::int64_t& value) { return reader.read_i64(value); }
  static bool from_int(cbor::Reader& reader, std::uint64_t wide, std::int64_t& value) {
    // Compared as unsigned, so that values from 2^63 up are refused instead of turning negative in
    // the cast.
    if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return reader.fail("integer too large");
    }
    value = static_cast<std::int64_t>(wide);
    return true;
  }
};

template <>
struct Codec<bool> {
  static void write(cbor::Writer& writer, bool value) { writer.boolean(value); }
  static bool read(cbor::Reader& reader, bool& value) { return reader.read_bool(value); }
  // No integer stands for a bool, not even 0 or 1, so a byte string cannot be read as a list of
  // them.
  static bool from_int(cbor::Reader& reader, std::uint64_t, bool&) { return reader.fail("expected bool"); }
};

template <>
struct Codec<double> {
  static void write(cbor::Writer& writer, double value) { writer.float64(value); }
  static bool read(cbor::Reader& reader, double& value) { return reader.read_f64(value); }
  static bool from_int(cbor::Reader& reader, std::uint64_t value, double&) { return fail_integer(reader, value, "f64"); }
};

// A byte buffer (an attachment's content), not a list of numbers.
template <>
struct Codec<Bytes> {
  static void write(cbor::Writer& writer, const Bytes& value) { writer.bytes(value); }
  // Shares the byte reader with the fixed-size types, so an array of small integers is accepted
  // here as well, though writing gives a byte string.
  static bool read(cbor::Reader& reader, Bytes& value) { return read_byte_sequence(reader, value, "byte buffer"); }
  static bool from_int(cbor::Reader& reader, std::uint64_t value, Bytes&) {
    return fail_integer(reader, value, "byte buffer");
  }
};

template <>
struct Codec<Hash32> {
  static void write(cbor::Writer& writer, const Hash32& value) { writer.bytes(value.bytes); }
  static bool read(cbor::Reader& reader, Hash32& value) {
    std::size_t size = 0;
    if (!read_fixed_bytes(reader, value.bytes, size, "32 bytes")) return false;
    // read_fixed_bytes reports success for any length, so this test is what refuses a hash of,
    // say, 31 bytes.
    if (size != value.bytes.size()) return reader.fail(fmt::format("invalid length {}, expected 32 bytes", size));
    return true;
  }
  static bool from_int(cbor::Reader& reader, std::uint64_t value, Hash32&) {
    return fail_integer(reader, value, "32 bytes");
  }
};

template <class Tag>
struct Codec<ids::TypedId<Tag>> {
  static void write(cbor::Writer& writer, const ids::TypedId<Tag>& value) { writer.bytes(value.bytes()); }
  static bool read(cbor::Reader& reader, ids::TypedId<Tag>& value) {
    cbor::Head head;
    if (!reader.peek_untagged(head)) return false;
    // Refuses other types up front; what is left for the length check below is a byte string or
    // array of the wrong size.
    if (head.major != cbor::Major::bytes && head.major != cbor::Major::array) return reader.fail_type(head, "bytes");
    // Read into a local array, so value changes only once all 16 bytes are there.
    std::array<std::uint8_t, 16> raw{};
    std::size_t size = 0;
    if (!read_fixed_bytes(reader, raw, size, "bytes")) return false;
    if (size != raw.size()) {
      return reader.fail(fmt::format("UUID parsing failed: invalid length: expected 16 bytes, found {}", size));
    }
    value = ids::TypedId<Tag>(raw);
    return true;
  }
  static bool from_int(cbor::Reader& reader, std::uint64_t value, ids::TypedId<Tag>&) {
    return fail_integer(reader, value, "bytes");
  }
};

template <>
struct Codec<Kind> {
  static void write(cbor::Writer& writer, const Kind& value) { writer.text(value.as_str()); }
  static bool read(cbor::Reader& reader, Kind& value) {
    std::string_view view;
    // A name in one definite string is looked up straight from the input, without building a
    // std::string. The view holds raw bytes, hence the UTF-8 check before use.
    if (reader.take_definite(cbor::Major::text, view)) {
      if (!utf8::valid(view)) return reader.fail("invalid UTF-8 in a text string");
      value = Kind::from_name(view);
      return true;
    }
    if (reader.failed()) return false;
    // Reached for text in chunks, which has to be joined first, and for other types, which
    // read_text is left to refuse.
    std::string name;
    if (!reader.read_text(name)) return false;
    value = Kind::from_name(name);
    return true;
  }
  static bool from_int(cbor::Reader& reader, std::uint64_t value, Kind&) {
    return fail_integer(reader, value, "a string");
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(cbor::Writer& writer, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(writer, *value);
    } else {
      writer.null();
    }
  }
  static bool read(cbor::Reader& reader, std::optional<T>& value) {
    bool was_null;
    // Consumes the value only if it is null; otherwise it is still there for the inner Codec to
    // read.
    if (!reader.take_null(was_null)) return false;
    if (was_null) {
      value.reset();
      return true;
    }
    // The inner value is built apart, so a failed read leaves the optional as it was. T must be
    // default constructible.
    T inner{};
    if (!Codec<T>::read(reader, inner)) return false;
    value = std::move(inner);
    return true;
  }
  // An integer is never null, so it always goes to the inner type.
  static bool from_int(cbor::Reader& reader, std::uint64_t wide, std::optional<T>& value) {
    T inner{};
    if (!Codec<T>::from_int(reader, wide, inner)) return false;
    value = std::move(inner);
    return true;
  }
};

// A list: an array of items, or a byte string whose bytes are taken as integer items.
template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
struct Codec<std::vector<T>> {
  static void write(cbor::Writer& writer, const std::vector<T>& items) {
    // The length is written ahead of the items, so each item's Codec must write exactly one value.
    writer.array(items.size());
    for (const T& item : items) Codec<T>::write(writer, item);
  }
  static bool read(cbor::Reader& reader, std::vector<T>& items) {
    cbor::Head head;
    if (!reader.peek_untagged(head)) return false;
    items.clear();
    if (head.major == cbor::Major::bytes) {
      Bytes bytes;
      if (!reader.read_bytes(bytes)) return false;
      // Bytes 01 02 read as a list of u32 give {1, 2}; for a list of strings the first byte fails
      // with "expected a string". An empty byte string gives an empty list for any T.
      for (std::uint8_t byte : bytes) {
        T item{};
        if (!Codec<T>::from_int(reader, byte, item)) return false;
        items.push_back(std::move(item));
      }
      return true;
    }
    if (head.major != cbor::Major::array) return reader.fail_type(head, "array");
    cbor::Container container;
    if (!reader.enter(head, container)) return false;
    for (;;) {
      bool more;
      if (!reader.more(container, more)) return false;
      if (!more) break;
      // A fresh item per round keeps an optional field that is absent in one record from
      // inheriting the value of the record before it.
      T item{};
      if (!Codec<T>::read(reader, item)) return false;
      items.push_back(std::move(item));
    }
    reader.leave(container);
    return true;
  }
  static bool from_int(cbor::Reader& reader, std::uint64_t value, std::vector<T>&) {
    return fail_integer(reader, value, "array");
  }
};

template <class R, std::size_t... I>
void write_fields(cbor::Writer& writer, const R& record, std::index_sequence<I...>) {
  using Fields = typename Schema<R>::Fields;
  // The map's head states its pair count before any pair, so the fields to be written are counted
  // first: three fields with one left out give 2. A count that differs from the pairs written
  // would corrupt all that follows.
  std::uint64_t pairs = (std::uint64_t{0} + ... + (std::tuple_element_t<I, Fields>::written(record) ? 1 : 0));
  writer.map(pairs);
  // The null pointer only carries the field's type into the lambda and is never dereferenced. The
  // fold over the comma below runs in tuple order, which fixes the key order.
  auto one = [&]<class F>(F*) {
    if (!F::written(record)) return;
    writer.text(F::name);
    Codec<typename F::Type>::write(writer, F::get(record));
  };
  (one(static_cast<std::tuple_element_t<I, Fields>*>(nullptr)), ...);
}

// Gives the key's position in the tuple, or -1 for an unknown key; for Hlc, "counter" gives 1. The
// fold stops at the first match, so two fields sharing a name would leave the second unreachable.
template <class R, std::size_t... I>
int field_index(std::string_view key, std::index_sequence<I...>) {
  using Fields = typename Schema<R>::Fields;
  int index = -1;
  ((key == std::tuple_element_t<I, Fields>::name ? (index = static_cast<int>(I), true) : false) || ...);
  return index;
}

template <class R, std::size_t... I>
bool read_field(cbor::Reader& reader, R& record, int index, std::index_sequence<I...>) {
  using Fields = typename Schema<R>::Fields;
  // Stays false if no position matches, so index has to come from field_index and be at least 0.
  bool ok = false;
  ((index == static_cast<int>(I)
        ? (ok = Codec<typename std::tuple_element_t<I, Fields>::Type>::read(
               reader, std::tuple_element_t<I, Fields>::get(record)),
           true)
        : false) ||
   ...);
  return ok;
}

template <class R, std::size_t... I>
bool check_required(cbor::Reader& reader, const std::array<bool, sizeof...(I)>& seen, std::index_sequence<I...>) {
  using Fields = typename Schema<R>::Fields;
  // The fold ends at the first failure, so with an empty map for Hlc the error names `wall_ms`,
  // the earlier of its two fields, and not `counter`.
  bool ok = true;
  ((ok && std::tuple_element_t<I, Fields>::required && !seen[I]
        ? (ok = reader.fail(fmt::format("missing field `{}`", std::tuple_element_t<I, Fields>::name)), true)
        : false) ||
   ...);
  return ok;
}

template <class R>
bool read_map(cbor::Reader& reader, R& record) {
  using Fields = typename Schema<R>::Fields;
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  using Indices = std::make_index_sequence<count>;
  cbor::Head head;
  if (!reader.peek_untagged(head)) return false;
  if (head.major != cbor::Major::map) return reader.fail_type(head, "map");
  cbor::Container pairs;
  if (!reader.enter(head, pairs)) return false;
  // One flag per declared field serves both the duplicate test and the check for missing ones.
  std::array<bool, count> seen{};
  for (;;) {
    bool more;
    if (!reader.more(pairs, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!reader.read_key(key)) return false;
    int index = field_index<R>(key, Indices{});
    if (index < 0) {
      // The value of an unknown key must still be consumed, or it would be taken for the next key.
      // Such keys have no flag, so their repeats pass unnoticed.
      if (!reader.skip()) return false;
      continue;
    }
    // Tested before the value is read, so a repeat is refused even when its value is the same, and
    // the first value is not overwritten.
    if (seen[static_cast<std::size_t>(index)]) return reader.fail(fmt::format("duplicate field `{}`", key));
    seen[static_cast<std::size_t>(index)] = true;
    if (!read_field(reader, record, index, Indices{})) return false;
  }
  reader.leave(pairs);
  // Only possible after the last pair, as keys may come in any order. Optional fields that were
  // absent keep what the record held on entry.
  return check_required<R>(reader, seen, Indices{});
}

// Makes a record a value like any other, which is how records nest inside fields, lists and
// optionals.
template <HasSchema R>
struct Codec<R> {
  static void write(cbor::Writer& writer, const R& record) {
    write_fields(writer, record, std::make_index_sequence<std::tuple_size_v<typename Schema<R>::Fields>>{});
  }
  static bool read(cbor::Reader& reader, R& record) { return read_map(reader, record); }
  static bool from_int(cbor::Reader& reader, std::uint64_t value, R&) {
    return reader.fail(fmt::format("invalid type: integer `{}`, expected struct {}", value, Schema<R>::name));
  }
};

// The tuple order sets the order of the written bytes: swapping the two fields would change the
// output, while old data would still read.
template <>
struct Schema<Hlc> {
  static constexpr std::string_view name = "Hlc";
  using Fields = std::tuple<Req<"wall_ms", &Hlc::wall_ms>, Req<"counter", &Hlc::counter>>;
};

// Writes into a buffer kept per thread, so that a payload costs one allocation
// of its exact size however often the buffer would have grown.
template <HasSchema R>
Payload encode(const R& record) {
  // Being inside a template, this is one buffer per record type and thread. Nested records go
  // through Codec and not through encode, so nothing clears it halfway.
  thread_local Bytes scratch;
  scratch.clear();
  cbor::Writer writer(scratch);
  Codec<R>::write(writer, record);
  Payload payload{Bytes(scratch.begin(), scratch.end())};
  // clear() keeps the capacity, so a buffer grown past 1,048,576 bytes would otherwise stay until
  // the thread ends; swapping with an empty one frees it.
  if (scratch.capacity() > (std::size_t{1} << 20)) Bytes().swap(scratch);  // do not keep a huge attachment's buffer
  return payload;
}

template <HasSchema R>
std::expected<R, CodecError> decode(ByteView bytes) {
  cbor::Reader reader(bytes);
  // Value-initialised, so that absent optional fields come out as none, zero, false or empty.
  R record{};
  // A record filled in part before the failure is dropped; the caller gets either a whole record
  // or the error.
  if (!Codec<R>::read(reader, record)) return std::unexpected(CodecError::decode(reader.error()));
  return record;
}

}  // namespace qv_model::record
