// The stored form of a facts record. The bytes come back from the readings
// store and are read as untrusted: the codec checks every length against the
// bytes left before anything is taken, and no value nests deeper than its limit.

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <limits>
#include <type_traits>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/word.hpp"
#include "qv_model/cbor.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code {
namespace {

using qv_model::cbor::Container;
using qv_model::cbor::Head;
using qv_model::cbor::Major;
using qv_model::cbor::Reader;
using qv_model::cbor::Writer;

// How a field is written and what its absence means on reading. A required key is written even
// when its value is empty, and a record without it is refused. An optional key is also written
// every time, but may be missing when read. The third kind is skipped while empty, and its absence
// on reading leaves the default.
enum class Need { required, optional, left_out_when_empty };

// Each record lists its keys once, in writing order, for both directions: the
// visitor is called with each key, the field and whether it must come, and
// stops the listing by answering false.
template <class R, class T>
concept Is = std::same_as<std::remove_const_t<R>, T>;

// The name a read error gives a record of the type.
template <class T>
constexpr std::string_view kName = {};

// The name does double duty: a type with a non-empty one satisfies Record below and so gets the
// generic put and get. A new record type needs both this and an `each` overload.
template <>
constexpr std::string_view kName<Span> = "struct Span";
template <>
constexpr std::string_view kName<Super> = "struct Super";
template <>
constexpr std::string_view kName<Member> = "struct Member";
template <>
constexpr std::string_view kName<TypeFact> = "struct TypeFact";
template <>
constexpr std::string_view kName<Addition> = "struct Addition";
template <>
constexpr std::string_view kName<Named> = "struct Named";
template <>
constexpr std::string_view kName<Import> = "struct Import";
template <>
constexpr std::string_view kName<Use> = "struct Use";
template <>
constexpr std::string_view kName<Reach> = "struct Reach";
template <>
constexpr std::string_view kName<Call> = "struct Call";
template <>
constexpr std::string_view kName<Arity> = "struct Arity";
template <>
constexpr std::string_view kName<Binding> = "struct Binding";
template <>
constexpr std::string_view kName<Through> = "struct Through";
template <>
constexpr std::string_view kName<functions::FunctionFact> = "struct FunctionFact";
template <>
constexpr std::string_view kName<Facts> = "struct Facts";

// Const is stripped first, so a record matches whether it is being written from a const object or
// filled in.
template <class R>
concept Record = !kName<std::remove_const_t<R>>.empty();

constexpr Need kRequired = Need::required;
constexpr Need kOptional = Need::optional;
constexpr Need kLeftOut = Need::left_out_when_empty;

// The constrained `auto&` deduces const when writing and non-const when reading, so one listing
// serves both. The && chain is what ends the listing at the first false answer, and a field's
// place in it is also its bit number when the record is read.
bool each(Is<Span> auto& record, auto&& visit) {
  return visit("line", record.line, kRequired) && visit("end_line", record.end_line, kRequired) &&
         visit("start", record.start, kRequired) && visit("end", record.end, kRequired);
}

bool each(Is<Super> auto& record, auto&& visit) {
  return visit("name", record.name, kRequired) && visit("line", record.line, kRequired) &&
         visit("implements", record.implements, kOptional);
}

// The quoted keys are what the stored bytes carry, trailing underscore included. Renaming the C++
// field alone is harmless, but changing the string makes records already stored fail on a missing
// required key.
bool each(Is<Member> auto& record, auto&& visit) {
  return visit("name", record.name, kRequired) && visit("kind", record.kind, kRequired) &&
         visit("visibility", record.visibility, kRequired) && visit("line", record.line, kRequired) &&
         visit("abstract_", record.abstract_, kRequired);
}

bool each(Is<TypeFact> auto& record, auto&& visit) {
  return visit("name", record.name, kRequired) && visit("scope", record.scope, kRequired) &&
         visit("kind", record.kind, kRequired) && visit("word", record.word, kRequired) &&
         visit("abstract_", record.abstract_, kRequired) && visit("visibility", record.visibility, kRequired) &&
         visit("span", record.span, kRequired) && visit("supers", record.supers, kRequired) &&
         visit("members", record.members, kRequired);
}

bool each(Is<Addition> auto& record, auto&& visit) {
  return visit("to", record.to, kRequired) && visit("supers", record.supers, kRequired) &&
         visit("members", record.members, kRequired) && visit("span", record.span, kRequired);
}

bool each(Is<Named> auto& record, auto&& visit) {
  return visit("name", record.name, kRequired) && visit("alias", record.alias, kRequired);
}

bool each(Is<Import> auto& record, auto&& visit) {
  return visit("spec", record.spec, kRequired) && visit("line", record.line, kRequired) &&
         visit("names", record.names, kRequired) && visit("exported", record.exported, kRequired);
}

// `by` may be null, which is written as a CBOR null under its key, so it is listed as optional
// rather than required.
bool each(Is<Use> auto& record, auto&& visit) {
  return visit("name", record.name, kRequired) && visit("by", record.by, kOptional) &&
         visit("line", record.line, kRequired) && visit("how", record.how, kRequired);
}

bool each(Is<Reach> auto& record, auto&& visit) {
  return visit("by", record.by, kOptional) && visit("member", record.member, kRequired);
}

bool each(Is<Call> auto& record, auto&& visit) {
  return visit("by", record.by, kOptional) && visit("on", record.on, kRequired) &&
         visit("member", record.member, kRequired);
}

bool each(Is<Arity> auto& record, auto&& visit) {
  return visit("of", record.of, kRequired) && visit("method", record.method, kRequired) &&
         visit("params", record.params, kRequired) && visit("types", record.types, kOptional);
}

bool each(Is<Binding> auto& record, auto&& visit) {
  return visit("by", record.by, kOptional) && visit("name", record.name, kRequired) &&
         visit("type_name", record.type_name, kRequired) && visit("how", record.how, kRequired) &&
         visit("line", record.line, kRequired);
}

bool each(Is<Through> auto& record, auto&& visit) {
  return visit("by", record.by, kOptional) && visit("import", record.import, kOptional) &&
         visit("name", record.name, kRequired) && visit("line", record.line, kRequired);
}

bool each(Is<functions::FunctionFact> auto& record, auto&& visit) {
  return visit("name", record.name, kRequired) && visit("start", record.start, kRequired) &&
         visit("end", record.end, kRequired) && visit("complexity", record.complexity, kRequired) &&
         visit("digest", record.digest, kOptional);
}

// Seven fields only some readers fill are left out while empty.
bool each(Is<Facts> auto& record, auto&& visit) {
  // There are 21 fields here, taking bits 0 to 20 of the 32-bit mask used on reading. A field
  // added as required makes every record stored before it unreadable, while the other two kinds
  // let such records load with the default. `functions` is optional rather than left out, so an
  // empty list is still written as an empty array.
  return visit("types", record.types, kRequired) && visit("additions", record.additions, kRequired) &&
         visit("imports", record.imports, kRequired) && visit("uses", record.uses, kRequired) &&
         visit("reached", record.reached, kRequired) && visit("loose", record.loose, kRequired) &&
         visit("bindings", record.bindings, kRequired) && visit("calls", record.calls, kRequired) &&
         visit("arities", record.arities, kRequired) && visit("values", record.values, kRequired) &&
         visit("test_files", record.test_files, kRequired) && visit("digests", record.digests, kRequired) &&
         visit("outside", record.outside, kOptional) && visit("exporters", record.exporters, kLeftOut) &&
         visit("export_macros", record.export_macros, kLeftOut) && visit("paths", record.paths, kLeftOut) &&
         visit("functions", record.functions, kOptional) && visit("loose_names", record.loose_names, kLeftOut) &&
         visit("through", record.through, kLeftOut) && visit("package", record.package, kLeftOut) &&
         visit("looked_in", record.looked_in, kLeftOut);
}

// Writing

void put(Writer& out, const std::string& text) { out.text(text); }
void put(Writer& out, std::string_view text) { out.text(text); }
void put(Writer& out, std::uint64_t value) { out.uint(value); }
void put(Writer& out, std::uint32_t value) { out.uint(value); }
// A string literal handed to put would land here, because pointer to bool is a standard conversion
// and beats the conversion to a string type. Pass a std::string or std::string_view instead.
void put(Writer& out, bool value) { out.boolean(value); }
// Enumerations are stored as the words `name` gives and matched against the same words on reading,
// so changing a word cuts off records that already hold the old one.
void put(Writer& out, UseKind value) { out.text(name(value)); }
void put(Writer& out, TypeKind value) { out.text(name(value)); }
void put(Writer& out, MemberKind value) { out.text(name(value)); }
void put(Writer& out, Visibility value) { out.text(name(value)); }

// Null and empty text stay distinct in the stored form: null becomes a CBOR null, an empty text a
// string of length zero, and reading turns each back into what it was.
void put(Writer& out, const SharedText& text) {
  if (text) {
    out.text(*text);
  } else {
    out.null();
  }
}

// A std::set iterates in sorted order, so equal sets give the same bytes whatever order they were
// filled in.
void put(Writer& out, const std::set<std::string>& texts) {
  out.array(texts.size());
  for (const std::string& text : texts) out.text(text);
}

// The map header counts pairs, not items: two entries announce 2 and are followed by four texts,
// in key order.
void put(Writer& out, const std::map<std::string, std::string>& entries) {
  out.map(entries.size());
  for (const auto& [key, value] : entries) {
    out.text(key);
    out.text(value);
  }
}

// Declared ahead because the optional and vector templates below call it for their elements. An
// unqualified call in a template finds earlier declarations or those found through its arguments'
// namespaces, and that second search does not look inside an unnamed namespace.
template <Record R>
void put(Writer& out, const R& record);

// An absent value still takes its place as a null, so the enclosing record's key is never left
// without a value.
template <class T>
void put(Writer& out, const std::optional<T>& value) {
  if (value) {
    put(out, *value);
  } else {
    out.null();
  }
}

template <class T>
void put(Writer& out, const std::vector<T>& items) {
  out.array(items.size());
  for (const T& item : items) put(out, item);
}

// `need` matters only for types that have empty(). A number or bool marked as left out when empty
// would still be written, since zero and false do not count as empty.
template <class T>
bool written(const T& value, Need need) {
  if constexpr (requires { value.empty(); }) {
    return need != Need::left_out_when_empty || !value.empty();
  } else {
    return true;
  }
}

template <Record R>
void put(Writer& out, const R& record) {
  // A definite CBOR map states its size before its first entry, so the fields are walked twice,
  // once to count and once to write. Both walks must ask the same `written`, or the header would
  // disagree with what follows. A Facts whose seven left-out fields are all empty announces 14
  // keys.
  std::uint64_t count = 0;
  each(record, [&](std::string_view, const auto& value, Need need) {
    count += written(value, need) ? 1 : 0;
    return true;
  });
  out.map(count);
  each(record, [&](std::string_view key, const auto& value, Need need) {
    if (written(value, need)) {
      out.text(key);
      put(out, value);
    }
    return true;
  });
}

// Reading

bool get(Reader& in, std::string& text) { return in.read_text(text); }
// Counts, lines and digests: a negative integer is refused naming what it is.
bool get_unsigned(Reader& in, std::uint64_t& value, std::uint64_t largest, std::string_view wanted) {
  Head head;
  if (!in.peek(head)) return false;  // tags stay for the codec, which tells a bignum by its tag
  if (head.major == Major::negative) {
    return in.fail(fmt::format("invalid value: {}, expected {}", Reader::describe(head), wanted));
  }
  std::uint64_t wide;
  if (!in.read_u64(wide)) return false;
  // Compared at full width before any narrowing: with a u32 limit, 4294967296 is refused here
  // instead of wrapping to 0. The caller's value is untouched on every failure.
  if (wide > largest) return in.fail(fmt::format("invalid value: integer `{}`, expected {}", wide, wanted));
  value = wide;
  return true;
}

bool get(Reader& in, std::uint64_t& value) {
  return get_unsigned(in, value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

bool get(Reader& in, std::uint32_t& value) {
  std::uint64_t wide = 0;
  if (!get_unsigned(in, wide, std::numeric_limits<std::uint32_t>::max(), "u32")) return false;
  value = static_cast<std::uint32_t>(wide);
  return true;
}

// The head is only peeked until it proves to be true or false, so a value of another type is
// reported from its own head and `value` keeps what it had.
bool get(Reader& in, bool& value) {
  Head head;
  if (!in.peek_untagged(head)) return false;
  if (head.major != Major::simple || (head.info != qv_model::cbor::kFalse && head.info != qv_model::cbor::kTrue)) {
    return in.fail_type(head, "a boolean");
  }
  in.read_head(head);
  value = head.info == qv_model::cbor::kTrue;
  return true;
}

// A definite string is looked at in place; a chunked one is gathered first.
bool get_name(Reader& in, std::string_view& view, std::string& owned, std::string_view wanted) {
  // On success the view may point into the input or into `owned`, so the caller must keep both
  // alive while using it. Text is checked as UTF-8 here, but a byte string is accepted as it
  // stands, and callers that print the name must check it themselves.
  if (in.take_definite(Major::text, view)) {
    if (!qv_model::utf8::valid(view)) return in.fail("invalid UTF-8 in a text string");
    return true;
  }
  // A false from take_definite means either that the next value is of another form or that reading
  // failed. Only the first may go on to the next attempt.
  if (in.failed()) return false;
  if (in.take_definite(Major::bytes, view)) return true;
  if (in.failed()) return false;
  Head head;
  if (!in.peek_untagged(head)) return false;
  // Definite strings have been dealt with above, so what remains is a chunked text, a chunked byte
  // string or a value of some other type.
  if (head.major == Major::text) {
    if (!in.read_text(owned)) return false;
  } else if (head.major == Major::bytes) {
    qv_model::Bytes bytes;
    if (!in.read_bytes(bytes)) return false;
    owned.assign(bytes.begin(), bytes.end());
  } else {
    return in.fail_type(head, wanted);
  }
  view = owned;
  return true;
}

// Finds the value by comparing words in turn, which suits lists of three to five. The list of
// allowed words is built only once nothing has matched.
template <class E, std::size_t N>
bool get_enumeration(Reader& in, E& value, const std::array<E, N>& values) {
  std::string_view found;
  std::string owned;
  if (!get_name(in, found, owned, "variant identifier")) return false;
  for (E candidate : values) {
    if (name(candidate) == found) {
      value = candidate;
      return true;
    }
  }
  std::string allowed;
  for (E candidate : values) allowed += fmt::format("{}`{}`", allowed.empty() ? "" : ", ", name(candidate));
  // A name that came as a byte string may not be valid UTF-8, so it is quoted in the message only
  // after this check.
  if (!qv_model::utf8::valid(found)) return in.fail(fmt::format("unknown variant, expected one of {}", allowed));
  return in.fail(fmt::format("unknown variant `{}`, expected one of {}", found, allowed));
}

// The array must name every enumerator that can be written. One missing here would still be stored
// by put and then refused when the record is read back.
bool get(Reader& in, UseKind& value) {
  return get_enumeration(
      in, value, std::array{UseKind::field, UseKind::signature, UseKind::construct, UseKind::code, UseKind::test});
}
bool get(Reader& in, TypeKind& value) {
  return get_enumeration(in, value,
                         std::array{TypeKind::class_, TypeKind::struct_, TypeKind::interface, TypeKind::enum_});
}
bool get(Reader& in, MemberKind& value) {
  return get_enumeration(in, value, std::array{MemberKind::method, MemberKind::field, MemberKind::function});
}
bool get(Reader& in, Visibility& value) {
  return get_enumeration(
      in, value, std::array{Visibility::public_, Visibility::hidden, Visibility::internal, Visibility::private_});
}

// A declaring keyword: one copy per distinct word for the whole run.
bool get(Reader& in, std::string_view& word) {
  Head head;
  if (!in.peek_untagged(head)) return false;
  // get_name would accept a byte string too, so this check comes first to hold a keyword to text.
  if (head.major != Major::text) return in.fail_type(head, "a string");
  std::string_view found;
  std::string owned;
  if (!get_name(in, found, owned, "a string")) return false;
  // `found` may point into `owned`, which ends with this function, so the field takes the interned
  // view and not `found` itself.
  word = word::intern(found);
  return true;
}

// Each text read becomes an object of its own, even when equal to the one before. Facts::share is
// what makes equal ones a single object, and from_cbor does not call it.
bool get(Reader& in, SharedText& text) {
  bool absent;
  if (!in.take_null(absent)) return false;
  if (absent) {
    text.reset();
    return true;
  }
  std::string owned;
  if (!in.read_text(owned)) return false;
  text = std::make_shared<const std::string>(std::move(owned));
  return true;
}

template <Record R>
bool get(Reader& in, R& record);

template <class T>
bool get(Reader& in, std::optional<T>& value) {
  bool absent;
  if (!in.take_null(absent)) return false;
  if (absent) {
    value.reset();
    return true;
  }
  // Read into a separate object first, so that a failure part way leaves `value` as it was.
  T inner{};
  if (!get(in, inner)) return false;
  value = std::move(inner);
  return true;
}

// Calls `each` once per item of an array, definite or not.
template <class Each>
bool get_items(Reader& in, Each each) {
  // The callback must read exactly one item per call, since the next `more` looks for the
  // following item where the callback stopped. Inside this function the parameter `each` hides the
  // record listings of that name.
  Head head;
  if (!in.peek_untagged(head)) return false;
  if (head.major != Major::array) return in.fail_type(head, "a sequence");
  Container items;
  if (!in.enter(head, items)) return false;
  for (;;) {
    bool more;
    if (!in.more(items, more)) return false;
    if (!more) break;
    if (!each()) return false;
  }
  in.leave(items);
  return true;
}

template <class T>
bool get(Reader& in, std::vector<T>& items) {
  // Items are appended as they are read, with no space reserved from the length the array claims.
  // After a failure the vector holds the items read before it.
  items.clear();
  return get_items(in, [&] {
    T item{};
    if (!get(in, item)) return false;
    items.push_back(std::move(item));
    return true;
  });
}

bool get(Reader& in, std::set<std::string>& texts) {
  texts.clear();
  return get_items(in, [&] {
    std::string text;
    if (!in.read_text(text)) return false;
    // A text given twice is simply kept once, without an error.
    texts.insert(std::move(text));
    return true;
  });
}

bool get(Reader& in, std::map<std::string, std::string>& entries) {
  Head head;
  if (!in.peek_untagged(head)) return false;
  if (head.major != Major::map) return in.fail_type(head, "a map");
  Container pairs;
  if (!in.enter(head, pairs)) return false;
  entries.clear();
  for (;;) {
    bool more;
    if (!in.more(pairs, more)) return false;
    if (!more) break;
    std::string key, value;
    if (!in.read_text(key) || !in.read_text(value)) return false;
    // A repeated key replaces the earlier value, so the last one wins, unlike a record's map,
    // where a repeated field is an error.
    entries.insert_or_assign(std::move(key), std::move(value));
  }
  in.leave(pairs);
  return true;
}

// A record's map: any key order, unknown keys passed over with their values, a
// repeated key refused, then the first missing required key in field order named.
// Fields not given keep the record's defaults.
template <Record R>
bool get(Reader& in, R& record) {
  Head head;
  if (!in.peek_untagged(head)) return false;
  if (head.major != Major::map) return in.fail_type(head, kName<R>);
  Container pairs;
  if (!in.enter(head, pairs)) return false;
  // The mask limits a record to 32 listed fields, since shifting a 32-bit one by 32 or more is
  // undefined.
  std::uint32_t seen = 0;  // one bit per field, in field order
  for (;;) {
    bool more;
    if (!in.more(pairs, more)) return false;
    if (!more) break;
    std::string_view key;
    Head key_head;
    // Peeking at the key's head lets an overlong key be refused by its stated length before it is
    // read. A chunked key states no length up front and goes straight to read_key.
    if (!in.peek(key_head)) return false;
    if ((key_head.major == Major::text || key_head.major == Major::bytes) && !key_head.indefinite() &&
        key_head.argument > Reader::kKeyLimit) {
      return in.fail(
          fmt::format("a key of {} bytes, more than the {} a key may have", key_head.argument, Reader::kKeyLimit));
    }
    if (!in.read_key(key)) return false;
    int index = -1;
    bool known = false, ok = true;
    // Walks the field listing for each key to find both the field and its number. In a Span,
    // `start` is third, so index is 2 and bit is 4. Answering true moves on to the next name, and
    // false ends the walk once the key is matched.
    each(record, [&](std::string_view name, auto& value, Need) {
      ++index;
      if (name != key) return true;
      known = true;
      std::uint32_t bit = std::uint32_t{1} << index;
      if (seen & bit) {
        ok = in.fail(fmt::format("duplicate field `{}`", name));
      } else {
        seen |= bit;
        ok = get(in, value);
      }
      return false;
    });
    // An unknown key's value must still be consumed, or the next round would take it for a key.
    if (!known && !in.skip()) return false;
    if (!ok) return false;
  }
  in.leave(pairs);
  int index = -1;
  // The index moves on before the need is looked at, so that optional fields use up their bit as
  // they did above. A Span given only `line` and `start` has seen = 0b0101, and `end_line` at
  // index 1 is reported although `end` is missing too.
  each(record, [&](std::string_view name, auto&, Need need) {
    ++index;
    if (need != Need::required || (seen & (std::uint32_t{1} << index))) return true;
    in.fail(fmt::format("missing field `{}`", name));
    return false;
  });
  // The walk's own result says only whether it stopped early, so the outcome is taken from the
  // reader, where a missing field was recorded.
  return !in.failed();
}

}  // namespace

std::vector<std::uint8_t> Facts::to_cbor() const {
  std::vector<std::uint8_t> bytes;
  // Most records take a few KiB: grown from nothing, the bytes would be
  // copied a dozen times on the way.
  bytes.reserve(4096);
  Writer out(bytes);
  put(out, *this);
  return bytes;
}

// The input must be exactly one record: leftover bytes after a complete one are an error that
// gives their offset. On any failure the partly filled Facts is dropped and only the error is
// returned.
std::expected<Facts, FactsError> Facts::from_cbor(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  Facts facts;
  if (!get(in, facts)) return std::unexpected(FactsError(in.error()));
  if (!in.at_end()) return std::unexpected(FactsError(fmt::format("trailing data at byte {}", in.offset())));
  return facts;
}

}  // namespace qv_arch::code
