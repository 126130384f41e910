#pragma once
// The brace blocks of a Gradle script with its comments blanked, walked once
// from its start: the statement before each "{" (its head) tells whether the
// block holds dependencies or configures other projects, and which.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "qv_arch/readers/gradle/scan.hpp"

namespace qv_arch::readers::gradle {

// What the blocks open at one offset say of the text there.
struct Around {
  bool top = false;           // inside no block
  bool dependencies = false;  // inside a dependencies block
  bool head = false;          // among the words of a block that picks projects
  std::vector<std::string_view> labels;  // of the open blocks that pick nothing, innermost first
  std::vector<Pick> picked;   // of the innermost block that picks projects; empty for the script's own
};

// What the blocks say at each offset; the offsets ascend.
std::vector<Around> around(std::string_view code, std::span<const std::size_t> offsets);

// The projects a text names (subprojects, [project(':a'), project(':b')],
// subprojects.findAll { ... } - project(':c')): one unknown pick when it
// names anything else.
std::vector<Pick> picks_of(std::string_view text);

}  // namespace qv_arch::readers::gradle
