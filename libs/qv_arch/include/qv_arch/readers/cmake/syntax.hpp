#pragma once
// A CMake file cut into its commands, forgivingly: damaged text still gives
// every command that can be recognised, and nothing here fails.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_arch::readers::cmake {

struct Command {
  std::string name;                  // lower case
  std::vector<std::string> args;     // quotes and escapes removed, references left as written
  std::vector<std::uint32_t> lines;  // of each argument's first character (a quoted one's opening quote)
  std::vector<bool> quoted;          // whether each argument was quoted
  std::uint32_t line = 1;            // of the name's first character
  // The parentheses inside the list, which are no arguments: each with the
  // index of the argument it stands before, `in_word` when it is part of one.
  std::vector<std::pair<std::size_t, char>> parens;
  static constexpr std::size_t in_word = static_cast<std::size_t>(-1);
};

// The commands of a whole file, in file order.
std::vector<Command> commands(std::string_view text);

// The index of the command that closes the block opened at `start`, or the
// number of commands when nothing closes it.
std::size_t block_end(std::span<const Command> commands, std::size_t start,
                      std::initializer_list<std::string_view> openers,
                      std::initializer_list<std::string_view> closers);

}  // namespace qv_arch::readers::cmake
