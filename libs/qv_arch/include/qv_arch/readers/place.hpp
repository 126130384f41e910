#pragma once
// Where a build file declares something: its path, the line that holds a byte
// offset, and that line trimmed and cut to 160 characters.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qv_arch/graph/graph.hpp"

namespace qv_arch::readers {

// The place of `offset`, which lies on line `line` (from 1) of the text.
graph::Place line_place(std::string_view path, std::string_view text, std::size_t offset, std::uint64_t line);

// Places of ascending offsets in one text, its lines counted once for all of
// them, so that a file of many declarations is not walked once per declaration.
class Lines {
 public:
  Lines(std::string_view path, std::string_view text) : path_(path), text_(text) {}
  graph::Place at(std::size_t offset);

 private:
  std::string_view path_;
  std::string_view text_;
  std::size_t counted_to_ = 0;
  std::uint64_t line_ = 1;
};

}  // namespace qv_arch::readers
