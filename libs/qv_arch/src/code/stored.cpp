// The stored form of a facts record. The bytes come back from the readings
// store and are read as untrusted: the codec checks every length against the
// bytes left before anything is taken, and no value nests deeper than its limit.

#include <fmt/format.h>

#include <array>
#include <limits>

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

// Writing

void put(Writer& out, const std::string& text) { out.text(text); }
void put(Writer& out, std::string_view text) { out.text(text); }
void put(Writer& out, std::uint64_t value) { out.uint(value); }
void put(Writer& out, std::uint32_t value) { out.uint(value); }
void put(Writer& out, bool value) { out.boolean(value); }
void put(Writer& out, UseKind value) { out.text(name(value)); }
void put(Writer& out, TypeKind value) { out.text(name(value)); }
void put(Writer& out, MemberKind value) { out.text(name(value)); }
void put(Writer& out, Visibility value) { out.text(name(value)); }
void put(Writer& out, const SharedText& text);
void put(Writer& out, const Span& span);
void put(Writer& out, const Super& super);
void put(Writer& out, const Member& member);
void put(Writer& out, const TypeFact& type);
void put(Writer& out, const Addition& addition);
void put(Writer& out, const Named& named);
void put(Writer& out, const Import& import);
void put(Writer& out, const Use& use);
void put(Writer& out, const Reach& reach);
void put(Writer& out, const Call& call);
void put(Writer& out, const Arity& arity);
void put(Writer& out, const Binding& binding);
void put(Writer& out, const Through& through);
void put(Writer& out, const functions::FunctionFact& function);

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

void put(Writer& out, const std::set<std::string>& texts) {
  out.array(texts.size());
  for (const std::string& text : texts) out.text(text);
}

void put(Writer& out, const std::map<std::string, std::string>& entries) {
  out.map(entries.size());
  for (const auto& [key, value] : entries) {
    out.text(key);
    out.text(value);
  }
}

template <class T>
void entry(Writer& out, std::string_view key, const T& value) {
  out.text(key);
  put(out, value);
}

void put(Writer& out, const SharedText& text) {
  if (text) {
    out.text(*text);
  } else {
    out.null();
  }
}

void put(Writer& out, const Span& span) {
  out.map(4);
  entry(out, "line", span.line);
  entry(out, "end_line", span.end_line);
  entry(out, "start", span.start);
  entry(out, "end", span.end);
}

void put(Writer& out, const Super& super) {
  out.map(3);
  entry(out, "name", super.name);
  entry(out, "line", super.line);
  entry(out, "implements", super.implements);
}

void put(Writer& out, const Member& member) {
  out.map(5);
  entry(out, "name", member.name);
  entry(out, "kind", member.kind);
  entry(out, "visibility", member.visibility);
  entry(out, "line", member.line);
  entry(out, "abstract_", member.abstract_);
}

void put(Writer& out, const TypeFact& type) {
  out.map(9);
  entry(out, "name", type.name);
  entry(out, "scope", type.scope);
  entry(out, "kind", type.kind);
  entry(out, "word", type.word);
  entry(out, "abstract_", type.abstract_);
  entry(out, "visibility", type.visibility);
  entry(out, "span", type.span);
  entry(out, "supers", type.supers);
  entry(out, "members", type.members);
}

void put(Writer& out, const Addition& addition) {
  out.map(4);
  entry(out, "to", addition.to);
  entry(out, "supers", addition.supers);
  entry(out, "members", addition.members);
  entry(out, "span", addition.span);
}

void put(Writer& out, const Named& named) {
  out.map(2);
  entry(out, "name", named.name);
  entry(out, "alias", named.alias);
}

void put(Writer& out, const Import& import) {
  out.map(4);
  entry(out, "spec", import.spec);
  entry(out, "line", import.line);
  entry(out, "names", import.names);
  entry(out, "exported", import.exported);
}

void put(Writer& out, const Use& use) {
  out.map(4);
  entry(out, "name", use.name);
  entry(out, "by", use.by);
  entry(out, "line", use.line);
  entry(out, "how", use.how);
}

void put(Writer& out, const Reach& reach) {
  out.map(2);
  entry(out, "by", reach.by);
  entry(out, "member", reach.member);
}

void put(Writer& out, const Call& call) {
  out.map(3);
  entry(out, "by", call.by);
  entry(out, "on", call.on);
  entry(out, "member", call.member);
}

void put(Writer& out, const Arity& arity) {
  out.map(4);
  entry(out, "of", arity.of);
  entry(out, "method", arity.method);
  entry(out, "params", arity.params);
  entry(out, "types", arity.types);
}

void put(Writer& out, const Binding& binding) {
  out.map(5);
  entry(out, "by", binding.by);
  entry(out, "name", binding.name);
  entry(out, "type_name", binding.type_name);
  entry(out, "how", binding.how);
  entry(out, "line", binding.line);
}

void put(Writer& out, const Through& through) {
  out.map(4);
  entry(out, "by", through.by);
  entry(out, "import", through.import);
  entry(out, "name", through.name);
  entry(out, "line", through.line);
}

void put(Writer& out, const functions::FunctionFact& function) {
  out.map(5);
  entry(out, "name", function.name);
  entry(out, "start", function.start);
  entry(out, "end", function.end);
  entry(out, "complexity", function.complexity);
  entry(out, "digest", function.digest);
}

// Reading

bool get(Reader& in, std::string& text) { return in.read_text(text); }
bool get(Reader& in, std::uint64_t& value) { return in.read_u64(value); }

bool get(Reader& in, std::uint32_t& value) {
  std::uint64_t wide;
  if (!in.read_u64(wide)) return false;
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    return in.fail(fmt::format("invalid value: integer `{}`, expected u32", wide));
  }
  value = static_cast<std::uint32_t>(wide);
  return true;
}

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
  if (in.take_definite(Major::text, view)) {
    if (!qv_model::utf8::valid(view)) return in.fail("invalid UTF-8 in a text string");
    return true;
  }
  if (in.failed()) return false;
  if (in.take_definite(Major::bytes, view)) return true;
  if (in.failed()) return false;
  Head head;
  if (!in.peek_untagged(head)) return false;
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
  if (!qv_model::utf8::valid(found)) return in.fail(fmt::format("unknown variant, expected one of {}", allowed));
  return in.fail(fmt::format("unknown variant `{}`, expected one of {}", found, allowed));
}

bool get(Reader& in, UseKind& value) {
  return get_enumeration(in, value, std::array{UseKind::field, UseKind::signature, UseKind::construct,
                                               UseKind::code, UseKind::test});
}
bool get(Reader& in, TypeKind& value) {
  return get_enumeration(in, value,
                         std::array{TypeKind::class_, TypeKind::struct_, TypeKind::interface, TypeKind::enum_});
}
bool get(Reader& in, MemberKind& value) {
  return get_enumeration(in, value, std::array{MemberKind::method, MemberKind::field, MemberKind::function});
}
bool get(Reader& in, Visibility& value) {
  return get_enumeration(in, value, std::array{Visibility::public_, Visibility::hidden, Visibility::internal,
                                               Visibility::private_});
}

// A declaring keyword: one copy per distinct word for the whole run.
bool get(Reader& in, std::string_view& word) {
  std::string_view found;
  std::string owned;
  Head head;
  if (!in.peek_untagged(head)) return false;
  if (head.major != Major::text) return in.fail_type(head, "a string");
  if (!get_name(in, found, owned, "a string")) return false;
  word = word::intern(found);
  return true;
}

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

bool get(Reader& in, Span& span);
bool get(Reader& in, Super& super);
bool get(Reader& in, Member& member);
bool get(Reader& in, TypeFact& type);
bool get(Reader& in, Addition& addition);
bool get(Reader& in, Named& named);
bool get(Reader& in, Import& import);
bool get(Reader& in, Use& use);
bool get(Reader& in, Reach& reach);
bool get(Reader& in, Call& call);
bool get(Reader& in, Arity& arity);
bool get(Reader& in, Binding& binding);
bool get(Reader& in, Through& through);
bool get(Reader& in, functions::FunctionFact& function);

template <class T>
bool get(Reader& in, std::optional<T>& value) {
  bool absent;
  if (!in.take_null(absent)) return false;
  if (absent) {
    value.reset();
    return true;
  }
  T inner{};
  if (!get(in, inner)) return false;
  value = std::move(inner);
  return true;
}

// Calls `each` once per item of an array, definite or not.
template <class Each>
bool get_items(Reader& in, Each each) {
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
    entries.insert_or_assign(std::move(key), std::move(value));
  }
  in.leave(pairs);
  return true;
}

struct Key {
  std::string_view name;
  bool required = true;
};

// Reads one record's map: any key order, unknown keys passed over with their
// values, a repeated key refused, and then the first missing required key in
// field order named. `field` reads the value of the key at an index of `keys`.
template <std::size_t N, class Field>
bool get_record(Reader& in, std::string_view what, const std::array<Key, N>& keys, Field field) {
  Head head;
  if (!in.peek_untagged(head)) return false;
  if (head.major != Major::map) return in.fail_type(head, what);
  Container pairs;
  if (!in.enter(head, pairs)) return false;
  std::array<bool, N> seen{};
  for (;;) {
    bool more;
    if (!in.more(pairs, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!in.read_key(key)) return false;
    std::size_t index = 0;
    while (index < N && keys[index].name != key) ++index;
    if (index == N) {
      if (!in.skip()) return false;
      continue;
    }
    if (seen[index]) return in.fail(fmt::format("duplicate field `{}`", keys[index].name));
    seen[index] = true;
    if (!field(index)) return false;
  }
  in.leave(pairs);
  for (std::size_t index = 0; index < N; ++index) {
    if (keys[index].required && !seen[index]) return in.fail(fmt::format("missing field `{}`", keys[index].name));
  }
  return true;
}

constexpr bool kOptional = false;

bool get(Reader& in, Span& span) {
  static constexpr std::array<Key, 4> keys{{{"line"}, {"end_line"}, {"start"}, {"end"}}};
  return get_record(in, "struct Span", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, span.line);
      case 1: return get(in, span.end_line);
      case 2: return get(in, span.start);
      default: return get(in, span.end);
    }
  });
}

bool get(Reader& in, Super& super) {
  static constexpr std::array<Key, 3> keys{{{"name"}, {"line"}, {"implements", kOptional}}};
  return get_record(in, "struct Super", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, super.name);
      case 1: return get(in, super.line);
      default: return get(in, super.implements);
    }
  });
}

bool get(Reader& in, Member& member) {
  static constexpr std::array<Key, 5> keys{{{"name"}, {"kind"}, {"visibility"}, {"line"}, {"abstract_"}}};
  return get_record(in, "struct Member", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, member.name);
      case 1: return get(in, member.kind);
      case 2: return get(in, member.visibility);
      case 3: return get(in, member.line);
      default: return get(in, member.abstract_);
    }
  });
}

bool get(Reader& in, TypeFact& type) {
  static constexpr std::array<Key, 9> keys{{{"name"},
                                            {"scope"},
                                            {"kind"},
                                            {"word"},
                                            {"abstract_"},
                                            {"visibility"},
                                            {"span"},
                                            {"supers"},
                                            {"members"}}};
  return get_record(in, "struct TypeFact", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, type.name);
      case 1: return get(in, type.scope);
      case 2: return get(in, type.kind);
      case 3: return get(in, type.word);
      case 4: return get(in, type.abstract_);
      case 5: return get(in, type.visibility);
      case 6: return get(in, type.span);
      case 7: return get(in, type.supers);
      default: return get(in, type.members);
    }
  });
}

bool get(Reader& in, Addition& addition) {
  static constexpr std::array<Key, 4> keys{{{"to"}, {"supers"}, {"members"}, {"span"}}};
  return get_record(in, "struct Addition", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, addition.to);
      case 1: return get(in, addition.supers);
      case 2: return get(in, addition.members);
      default: return get(in, addition.span);
    }
  });
}

bool get(Reader& in, Named& named) {
  static constexpr std::array<Key, 2> keys{{{"name"}, {"alias"}}};
  return get_record(in, "struct Named", keys, [&](std::size_t index) {
    return index == 0 ? get(in, named.name) : get(in, named.alias);
  });
}

bool get(Reader& in, Import& import) {
  static constexpr std::array<Key, 4> keys{{{"spec"}, {"line"}, {"names"}, {"exported"}}};
  return get_record(in, "struct Import", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, import.spec);
      case 1: return get(in, import.line);
      case 2: return get(in, import.names);
      default: return get(in, import.exported);
    }
  });
}

bool get(Reader& in, Use& use) {
  static constexpr std::array<Key, 4> keys{{{"name"}, {"by", kOptional}, {"line"}, {"how"}}};
  return get_record(in, "struct Use", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, use.name);
      case 1: return get(in, use.by);
      case 2: return get(in, use.line);
      default: return get(in, use.how);
    }
  });
}

bool get(Reader& in, Reach& reach) {
  static constexpr std::array<Key, 2> keys{{{"by", kOptional}, {"member"}}};
  return get_record(in, "struct Reach", keys, [&](std::size_t index) {
    return index == 0 ? get(in, reach.by) : get(in, reach.member);
  });
}

bool get(Reader& in, Call& call) {
  static constexpr std::array<Key, 3> keys{{{"by", kOptional}, {"on"}, {"member"}}};
  return get_record(in, "struct Call", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, call.by);
      case 1: return get(in, call.on);
      default: return get(in, call.member);
    }
  });
}

bool get(Reader& in, Arity& arity) {
  static constexpr std::array<Key, 4> keys{{{"of"}, {"method"}, {"params"}, {"types", kOptional}}};
  return get_record(in, "struct Arity", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, arity.of);
      case 1: return get(in, arity.method);
      case 2: return get(in, arity.params);
      default: return get(in, arity.types);
    }
  });
}

bool get(Reader& in, Binding& binding) {
  static constexpr std::array<Key, 5> keys{{{"by", kOptional}, {"name"}, {"type_name"}, {"how"}, {"line"}}};
  return get_record(in, "struct Binding", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, binding.by);
      case 1: return get(in, binding.name);
      case 2: return get(in, binding.type_name);
      case 3: return get(in, binding.how);
      default: return get(in, binding.line);
    }
  });
}

bool get(Reader& in, Through& through) {
  static constexpr std::array<Key, 4> keys{{{"by", kOptional}, {"import", kOptional}, {"name"}, {"line"}}};
  return get_record(in, "struct Through", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, through.by);
      case 1: return get(in, through.import);
      case 2: return get(in, through.name);
      default: return get(in, through.line);
    }
  });
}

bool get(Reader& in, functions::FunctionFact& function) {
  static constexpr std::array<Key, 5> keys{
      {{"name"}, {"start"}, {"end"}, {"complexity"}, {"digest", kOptional}}};
  function.digest = 0;
  return get_record(in, "struct FunctionFact", keys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, function.name);
      case 1: return get(in, function.start);
      case 2: return get(in, function.end);
      case 3: return get(in, function.complexity);
      default: return get(in, function.digest);
    }
  });
}

// The record's keys in field order; the first twelve are required.
constexpr std::array<Key, 21> kFactsKeys{{{"types"},
                                          {"additions"},
                                          {"imports"},
                                          {"uses"},
                                          {"reached"},
                                          {"loose"},
                                          {"bindings"},
                                          {"calls"},
                                          {"arities"},
                                          {"values"},
                                          {"test_files"},
                                          {"digests"},
                                          {"outside", kOptional},
                                          {"exporters", kOptional},
                                          {"export_macros", kOptional},
                                          {"paths", kOptional},
                                          {"functions", kOptional},
                                          {"loose_names", kOptional},
                                          {"through", kOptional},
                                          {"package", kOptional},
                                          {"looked_in", kOptional}}};

bool get(Reader& in, Facts& facts) {
  return get_record(in, "struct Facts", kFactsKeys, [&](std::size_t index) {
    switch (index) {
      case 0: return get(in, facts.types);
      case 1: return get(in, facts.additions);
      case 2: return get(in, facts.imports);
      case 3: return get(in, facts.uses);
      case 4: return get(in, facts.reached);
      case 5: return get(in, facts.loose);
      case 6: return get(in, facts.bindings);
      case 7: return get(in, facts.calls);
      case 8: return get(in, facts.arities);
      case 9: return get(in, facts.values);
      case 10: return get(in, facts.test_files);
      case 11: return get(in, facts.digests);
      case 12: return get(in, facts.outside);
      case 13: return get(in, facts.exporters);
      case 14: return get(in, facts.export_macros);
      case 15: return get(in, facts.paths);
      case 16: return get(in, facts.functions);
      case 17: return get(in, facts.loose_names);
      case 18: return get(in, facts.through);
      case 19: return get(in, facts.package);
      default: return get(in, facts.looked_in);
    }
  });
}

}  // namespace

std::vector<std::uint8_t> Facts::to_cbor() const {
  std::vector<std::uint8_t> bytes;
  Writer out(bytes);
  std::uint64_t left_out = (exporters.empty() ? 1 : 0) + (export_macros.empty() ? 1 : 0) + (paths.empty() ? 1 : 0) +
                           (loose_names.empty() ? 1 : 0) + (through.empty() ? 1 : 0) + (package.empty() ? 1 : 0) +
                           (looked_in.empty() ? 1 : 0);
  out.map(21 - left_out);
  entry(out, "types", types);
  entry(out, "additions", additions);
  entry(out, "imports", imports);
  entry(out, "uses", uses);
  entry(out, "reached", reached);
  entry(out, "loose", loose);
  entry(out, "bindings", bindings);
  entry(out, "calls", calls);
  entry(out, "arities", arities);
  entry(out, "values", values);
  entry(out, "test_files", test_files);
  entry(out, "digests", digests);
  entry(out, "outside", outside);
  if (!exporters.empty()) entry(out, "exporters", exporters);
  if (!export_macros.empty()) entry(out, "export_macros", export_macros);
  if (!paths.empty()) entry(out, "paths", paths);
  entry(out, "functions", functions);
  if (!loose_names.empty()) entry(out, "loose_names", loose_names);
  if (!through.empty()) entry(out, "through", through);
  if (!package.empty()) entry(out, "package", package);
  if (!looked_in.empty()) entry(out, "looked_in", looked_in);
  return bytes;
}

std::expected<Facts, FactsError> Facts::from_cbor(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  Facts facts;
  if (!get(in, facts)) return std::unexpected(FactsError(in.error()));
  if (!in.at_end()) return std::unexpected(FactsError(fmt::format("trailing data at byte {}", in.offset())));
  return facts;
}

}  // namespace qv_arch::code
