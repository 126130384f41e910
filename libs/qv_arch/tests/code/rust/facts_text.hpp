/*
 * Turns the lists inside a Facts value into vectors of short strings, one string per record and in
 * the order of the records. The functions only read the Facts or member list they are given and
 * keep no state; those whose records have an owner write it through by_text. Tests compare the
 * strings literally, so a change to a format here changes what every expectation using it must
 * say.
 */
#pragma once
// The Rust reader's records as short texts, so that a test names what it
// expects in one line per record.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "qv_arch/code/facts.hpp"

namespace qv_arch::code::testing {

// A record without an owner is written with "-", so code in a free function reads as "- through
// from_str of serde_json".
inline std::string by_text(const SharedText& by) { return by ? *by : std::string("-"); }

// The first type of that simple name, none when the file declares none.
inline const TypeFact* type_named(const Facts& facts, std::string_view name) {
  // The pointer points into facts.types, so the Facts must outlive it; calling this on a temporary
  // Facts would leave it dangling.
  for (const auto& type : facts.types) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

inline std::vector<std::string> use_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& use : facts.uses)
    out.push_back(fmt::format("{} uses {} as {}", by_text(use.by), use.name, name(use.how)));
  return out;
}
inline std::vector<std::string> reach_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& reach : facts.reached) out.push_back(fmt::format("{} reaches {}", by_text(reach.by), reach.member));
  return out;
}
inline std::vector<std::string> call_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& call : facts.calls)
    out.push_back(fmt::format("{} calls {}.{}", by_text(call.by), call.on, call.member));
  return out;
}
inline std::vector<std::string> binding_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& binding : facts.bindings)
    out.push_back(
        fmt::format("{} binds {}: {} as {}", by_text(binding.by), binding.name, binding.type_name, name(binding.how)));
  return out;
}
inline std::vector<std::string> import_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& import : facts.imports) {
    std::string names;
    // A plain import has one name, as in "a.b b as c"; with no names, the specifier stands alone.
    for (const auto& named : import.names) names += fmt::format(" {} as {}", named.name, named.alias);
    out.push_back(fmt::format("{}{}{}", import.spec, names, import.exported ? " exported" : ""));
  }
  return out;
}
inline std::vector<std::string> through_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& through : facts.through) {
    // The import is an optional index into facts.imports. When it is unset or past the end, "?" is
    // written instead of reading outside the vector.
    const std::string specifier = through.import && *through.import < facts.imports.size()
                                 ? facts.imports[*through.import].spec
                                 : std::string("?");
    out.push_back(fmt::format("{} through {} of {}", by_text(through.by), through.name, specifier));
  }
  return out;
}
inline std::vector<std::string> arity_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& arity : facts.arities) out.push_back(fmt::format("{}.{}/{}", arity.of, arity.method, arity.params));
  return out;
}
inline std::vector<std::string> type_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& type : facts.types)
    out.push_back(fmt::format("{} {} {}", name(type.visibility), type.word, type.qualified()));
  return out;
}
inline std::vector<std::string> member_texts(const std::vector<Member>& members) {
  std::vector<std::string> out;
  // The mark " abstract" stands between name and line, as in "public method area abstract@10".
  for (const auto& member : members)
    out.push_back(fmt::format("{} {} {}{}@{}", name(member.visibility), name(member.kind), member.name,
                              member.abstract_ ? " abstract" : "", member.line));
  return out;
}
inline std::vector<std::string> super_texts(const std::vector<Super>& supers) {
  std::vector<std::string> out;
  // The flag has three states: unset adds nothing, true adds " implements" and false adds "
  // extends".
  for (const auto& super : supers)
    out.push_back(fmt::format("{}@{}{}", super.name, super.line,
                              super.implements ? (*super.implements ? " implements" : " extends") : ""));
  return out;
}

}  // namespace qv_arch::code::testing
