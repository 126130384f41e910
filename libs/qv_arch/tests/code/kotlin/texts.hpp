/*
 * Flattens a Facts value into one list of strings, in the order the facts stand, so that a test
 * can compare a whole result at once. The text after each "name: " comes from the member and
 * supertype helpers in code::testing.
 */
#pragma once
// The Kotlin reader's members and supertypes as short texts, each led by the
// type it belongs to.

#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"

namespace qv_arch::code::kotlin_texts {

inline std::vector<std::string> all_members(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& type : facts.types) {
    for (const auto& member : code::testing::member_texts(type.members)) out.push_back(type.name + ": " + member);
  }
  return out;
}

inline std::vector<std::string> all_supers(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& type : facts.types) {
    for (const auto& super : code::testing::super_texts(type.supers)) out.push_back(type.name + ": " + super);
  }
  return out;
}

// An addition is kept apart from `facts.types` and names its target in `to`, which leads the text
// here. Two additions to one type stay two runs of lines.
inline std::vector<std::string> addition_texts(const Facts& facts) {
  std::vector<std::string> out;
  for (const auto& addition : facts.additions) {
    for (const auto& member : code::testing::member_texts(addition.members)) out.push_back(addition.to + ": " + member);
  }
  return out;
}

}  // namespace qv_arch::code::kotlin_texts
