/*
 * Gives the facts read from source their comparison, their display names and a few ways to build
 * them. The text in a fact's by field is held through a shared pointer that may be null, so the
 * equality operators compare it through same_text, by content, and the other fields directly. Two
 * facts built from separate allocations therefore still compare equal. The name overloads turn
 * each enumerator into a fixed word.
 */
#include "qv_arch/code/facts.hpp"

#include <utility>

namespace qv_arch::code {

SharedText shared_text(std::string_view text) { return std::make_shared<const std::string>(text); }

bool same_text(const SharedText& a, const SharedText& b) {
  // Null equals null alone, so a missing text differs from an empty one. Past this line both
  // pointers can be dereferenced.
  if (!a || !b) return !a && !b;
  // Facts sharing one allocation match on the pointer, without reading the characters.
  return a == b || *a == *b;
}

std::string_view name(UseKind kind) {
  switch (kind) {
    case UseKind::field: return "field";
    case UseKind::signature: return "signature";
    case UseKind::construct: return "construct";
    case UseKind::code: return "code";
    case UseKind::test: return "test";
  }
  // Reached by a value outside the enumerators, which gets an empty view.
  return {};
}

std::string_view name(TypeKind kind) {
  switch (kind) {
    case TypeKind::class_: return "class";
    case TypeKind::struct_: return "struct";
    case TypeKind::interface: return "interface";
    case TypeKind::enum_: return "enum";
  }
  return {};
}

std::string_view name(MemberKind kind) {
  switch (kind) {
    case MemberKind::method: return "method";
    case MemberKind::field: return "field";
    case MemberKind::function: return "function";
  }
  return {};
}

std::string_view name(Visibility visibility) {
  switch (visibility) {
    case Visibility::public_: return "public";
    case Visibility::hidden: return "hidden";
    case Visibility::internal: return "internal";
    case Visibility::private_: return "private";
  }
  return {};
}

// Scope "a.b" and name "C" give "a.b.C"; an empty scope gives plain "C", with no leading dot.
std::string TypeFact::qualified() const { return scope.empty() ? name : scope + "." + name; }

Import Import::new_(std::string specifier, std::uint64_t line) { return Import{std::move(specifier), line, {}, false}; }

Import Import::of(std::string specifier, std::uint64_t line, std::vector<Named> names) {
  return Import{std::move(specifier), line, std::move(names), false};
}

bool operator==(const Use& a, const Use& b) {
  return a.name == b.name && same_text(a.by, b.by) && a.line == b.line && a.how == b.how;
}

bool operator==(const Reach& a, const Reach& b) { return same_text(a.by, b.by) && a.member == b.member; }

bool operator==(const Call& a, const Call& b) { return same_text(a.by, b.by) && a.on == b.on && a.member == b.member; }

bool operator==(const Binding& a, const Binding& b) {
  return same_text(a.by, b.by) && a.name == b.name && a.type_name == b.type_name && a.how == b.how && a.line == b.line;
}

bool operator==(const Through& a, const Through& b) {
  return same_text(a.by, b.by) && a.import == b.import && a.name == b.name && a.line == b.line;
}

}  // namespace qv_arch::code
