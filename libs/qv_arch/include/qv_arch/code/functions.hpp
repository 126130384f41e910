#pragma once

#include <cstdint>
#include <string>

namespace qv_arch::code::functions {

// The measures of one function of a file.
struct FunctionFact {
  std::string name;              // qualified by its innermost owner, or "(anonymous)"
  std::uint64_t start = 0;       // first line, from 1
  std::uint64_t end = 0;         // last line, from 1
  std::uint32_t complexity = 1;  // 1 plus the decision points inside it
  std::uint64_t digest = 0;      // line digest of the function's text

  friend bool operator==(const FunctionFact&, const FunctionFact&) = default;
};

}  // namespace qv_arch::code::functions
