#pragma once
// The dotted names a Python file imports, read from its text without parsing
// it: string literals and comments are blanked, the text is cut into logical
// lines and simple statements, and import and from-import statements give
// their targets wherever they stand (behind if, try, with and the like too).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_arch::readers::python {

// One dotted name a file imports.
struct Target {
  std::uint64_t line = 0;  // first physical line of the statement's logical line, from 1
  std::string target;      // dotted name, relative imports resolved

  bool operator==(const Target&) const = default;
};

// A logical line, or one simple statement of it, with the number of the
// logical line's first physical line.
struct Line {
  std::uint64_t line = 0;
  std::string text;

  bool operator==(const Line&) const = default;
};

// Every import target of one file's text, in order. `package` is the dotted
// name of the file's package (pkg.sub), against which relative imports are
// resolved; an import that climbs above it, or a relative import when it is
// empty, gives nothing.
std::vector<Target> imported(std::string_view text, std::string_view package);

// The text with every string literal and comment turned into blanks, one per
// character; line breaks stay, so line numbers do not change.
std::string blank(std::string_view text);

// The logical lines of a blanked text: physical lines joined while a bracket is
// open or a line ends in a backslash.
std::vector<Line> logical(std::string_view blanked);

// The simple statements of the logical lines, in order, each cut at ";" and
// freed of the compound-statement headers in front of it (if x:, else:, try:).
std::vector<Line> statements(const std::vector<Line>& lines);

// The dotted names one simple statement imports; none when it is no import.
std::vector<std::string> targets(std::string_view statement, std::string_view package);

// The names of an import's name list, aliases dropped; "*" for a star, which
// the callers leave out.
std::vector<std::string> list(std::string_view names);

}  // namespace qv_arch::readers::python
