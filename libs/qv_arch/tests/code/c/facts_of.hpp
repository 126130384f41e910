#pragma once
// What the C and C++ tests look up in a file's facts, beside the record
// texts the Rust tests print.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "qv_arch/code/facts.hpp"

namespace qv_arch::code::c {

inline const TypeFact& type_named(const Facts& facts, std::string_view name) {
  for (const auto& type : facts.types) {
    if (type.name == name) return type;
  }
  static const TypeFact none;
  ADD_FAILURE() << "no type " << name;
  return none;
}

// "Foo: public method bar@2" for each member an addition gives a type.
inline std::vector<std::string> addition_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& addition : facts.additions) {
    for (const auto& text : testing::member_texts(addition.members)) out.push_back(addition.to + ": " + text);
  }
  return out;
}

}  // namespace qv_arch::code::c
