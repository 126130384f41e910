#pragma once
// The facts one code reader gives for one source file of one git blob, and the
// CBOR form in which the readings store keeps them.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/functions.hpp"

namespace qv_arch::code {

// An immutable text whose reference count is changed atomically, so that equal
// texts of one record share one copy across threads. An optional one is null
// when absent.
using SharedText = std::shared_ptr<const std::string>;

SharedText shared_text(std::string_view text);
// Equal when both are absent or both hold the same bytes.
bool same_text(const SharedText& a, const SharedText& b);

enum class UseKind : std::uint8_t { field, signature, construct, code, test };
enum class TypeKind : std::uint8_t { class_, struct_, interface, enum_ };
enum class MemberKind : std::uint8_t { method, field, function };
enum class Visibility : std::uint8_t { public_, hidden, internal, private_ };

// The value names, as stored and as shown.
std::string_view name(UseKind kind);
std::string_view name(TypeKind kind);
std::string_view name(MemberKind kind);
std::string_view name(Visibility visibility);

struct Span {
  std::uint64_t line = 0;      // first line, from 1
  std::uint64_t end_line = 0;  // last line, from 1
  std::uint64_t start = 0;     // byte offset of the first byte
  std::uint64_t end = 0;       // byte offset just past the last byte

  friend bool operator==(const Span&, const Span&) = default;
};

struct Super {
  std::string name;
  std::uint64_t line = 0;
  std::optional<bool> implements;  // true implemented, false extended, absent when the reader cannot tell

  friend bool operator==(const Super&, const Super&) = default;
};

struct Member {
  std::string name;
  MemberKind kind = MemberKind::method;
  Visibility visibility = Visibility::public_;
  std::uint64_t line = 0;
  bool abstract_ = false;

  friend bool operator==(const Member&, const Member&) = default;
};

struct TypeFact {
  std::string name;
  std::string scope;  // enclosing names joined by "."; empty at the top level
  TypeKind kind = TypeKind::class_;
  // A literal of the reader's or a text of `word::WORDS`: it outlives every record.
  std::string_view word;
  bool abstract_ = false;
  Visibility visibility = Visibility::public_;
  Span span;
  std::vector<Super> supers;
  std::vector<Member> members;

  // `scope` and `name` joined by ".", or `name` alone at the top level.
  std::string qualified() const;

  friend bool operator==(const TypeFact&, const TypeFact&) = default;
};

// Members and supertypes added to a type outside its declaration.
struct Addition {
  std::string to;
  std::vector<Super> supers;
  std::vector<Member> members;
  Span span;

  friend bool operator==(const Addition&, const Addition&) = default;
};

struct Named {
  std::string name;   // in the imported module
  std::string alias;  // in this file; equal to `name` when the import gives no other

  friend bool operator==(const Named&, const Named&) = default;
};

struct Import {
  std::string spec;
  std::uint64_t line = 0;
  std::vector<Named> names;  // empty when it imports the module itself
  bool exported = false;

  // What an import names, at a line, with no names brought and not exported.
  static Import new_(std::string specifier, std::uint64_t line);
  // What an import names, at a line, with the names it brings, not exported.
  static Import of(std::string specifier, std::uint64_t line, std::vector<Named> names);

  friend bool operator==(const Import&, const Import&) = default;
};

struct Use {
  std::string name;
  SharedText by;
  std::uint64_t line = 0;
  UseKind how = UseKind::code;

  friend bool operator==(const Use& a, const Use& b);
};

struct Reach {
  SharedText by;
  std::string member;

  friend bool operator==(const Reach& a, const Reach& b);
};

struct Call {
  SharedText by;
  std::string on;
  std::string member;

  friend bool operator==(const Call& a, const Call& b);
};

struct Arity {
  std::string of;
  std::string method;
  std::uint64_t params = 0;
  std::optional<std::string> types;  // "(int,String)" where the reader records them

  friend bool operator==(const Arity&, const Arity&) = default;
};

struct Binding {
  SharedText by;
  std::string name;
  std::string type_name;
  UseKind how = UseKind::code;
  std::uint64_t line = 0;

  friend bool operator==(const Binding& a, const Binding& b);
};

struct Through {
  SharedText by;
  std::optional<std::uint64_t> import;  // position in `imports`, from 0
  std::string name;
  std::uint64_t line = 0;

  friend bool operator==(const Through& a, const Through& b);
};

// A stored record that cannot be read; its text says what was wrong.
class FactsError {
 public:
  explicit FactsError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

  friend bool operator==(const FactsError&, const FactsError&) = default;

 private:
  std::string text_;
};

struct Facts {
  std::vector<TypeFact> types;
  std::vector<Addition> additions;
  std::vector<Import> imports;
  std::vector<Use> uses;
  std::vector<Reach> reached;
  bool loose = false;
  std::vector<Binding> bindings;
  std::vector<Call> calls;
  std::vector<Arity> arities;
  std::set<std::string> values;
  std::vector<std::string> test_files;
  std::vector<std::uint64_t> digests;
  std::uint64_t outside = 0;
  std::map<std::string, std::string> exporters;
  std::vector<std::string> export_macros;
  std::vector<std::string> paths;
  std::vector<functions::FunctionFact> functions;
  std::vector<std::string> loose_names;
  std::vector<Through> through;
  std::string package;
  std::vector<std::string> looked_in;

  std::vector<std::uint8_t> to_cbor() const;
  static std::expected<Facts, FactsError> from_cbor(std::span<const std::uint8_t> bytes);

  // Makes equal `by` texts one copy and drops repeated uses, reaches, calls and throughs.
  void share();
  // The approximate bytes the record occupies, by fixed constants per element.
  std::uint64_t weight() const;
  // What the record owns on the heap, by the same constants.
  std::uint64_t heap() const;

  friend bool operator==(const Facts&, const Facts&) = default;
};

std::uint64_t heap(const std::vector<TypeFact>& types);
std::uint64_t heap(const std::vector<Addition>& additions);

}  // namespace qv_arch::code
