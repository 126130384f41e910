#pragma once
// The variables of a CMake reading: everything is text, a list is its items
// joined by ";". A reference to an unset variable stays as written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv_arch/readers/cmake/syntax.hpp"
#include "qv_model/pattern.hpp"

namespace qv_arch::readers::cmake {

// A stored value, and the text one expansion makes, are cut off here, so that
// a loop that keeps appending, or a line of references to a long value, stays cheap.
inline constexpr std::size_t value_limit = 1'048'576;
// All the values one `Vars` holds together are kept under this, so that many
// long variables cannot take the memory a few would not.
inline constexpr std::size_t total_limit = 16'777'216;
// The bytes of values one command's expansions may substitute: a command of
// thousands of references to a long value leaves the rest as written.
inline constexpr std::size_t expansion_limit = 67'108'864;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The regular expressions one reading runs (if(MATCHES), string(REGEX
// REPLACE)), each compiled once, up to a number past which each is compiled
// where it is used.
struct Expressions {
  static constexpr std::size_t kept = 1024;
  TextMap<std::optional<qv_model::pattern::Pattern>> compiled;  // none: not a valid expression
};

// The work units a regular expression costs the reading: compiling one, one
// search (and one per 256 bytes searched), and a search that ran into the
// pattern library's limits, which takes as long as thousands of commands.
inline constexpr std::uint64_t compile_units = 1'000;
inline constexpr std::uint64_t runaway_units = 10'000;

struct Assignment {
  std::string name;  // as written; the caller expands it
  std::vector<std::string> values;
  bool append = false;
};

struct Vars {
  TextMap<std::string> table;
  TextSet uncertain;  // assigned under an undecided branch, or dropped for length
  std::size_t bytes = 0;  // of all the values in `table`
  mutable std::uint64_t expanded = 0;  // bytes of values substituted since `take_expanded`, for one command
  mutable bool capped = false;         // a value was left out for its size since `take_capped`
  mutable std::uint64_t worked = 0;    // work units regular expressions took since `take_worked`
  Expressions* expressions = nullptr;  // the reading's, shared by the copies that calls make

  // Every resolvable ${NAME}, innermost first.
  std::string expand(std::string_view text) const;
  // Expanded and split at ";", empty items dropped.
  std::vector<std::string> list(std::string_view text) const;
  // Every argument's items, each with the argument's line.
  std::pair<std::vector<std::string>, std::vector<std::uint32_t>> flat(const Command& command) const;
  // The items of the arguments up to PARENT_SCOPE or CACHE.
  std::vector<std::string> values(std::span<const std::string> arguments) const;
  // A user function's argument values: a quoted argument stays one value.
  std::vector<std::string> call_args(const Command& command) const;
  std::optional<Assignment> assigned(const Command& command) const;
  void assign(const Command& command, bool uncertain);
  void assign(Assignment assignment, bool uncertain);
  std::optional<std::string> known(std::string_view name) const;
  // A certain value; gives the one it replaces.
  std::optional<std::string> insert(const std::string& name, std::string value);
  void remove(std::string_view name);
  // The bytes expansions have substituted since the last call, for the reading's budget.
  std::uint64_t take_expanded() const { return std::exchange(expanded, 0); }
  // The work units regular expressions took since the last call, for the reading's budget.
  std::uint64_t take_worked() const { return std::exchange(worked, 0); }
  // Whether the expression (CMake's syntax, which these patterns read alike)
  // matches somewhere in the text: none when it is no valid expression or the
  // search ran into its limits. Paid for in `worked`.
  std::optional<bool> matches(std::string_view text, std::string_view expression) const;
  // Whether a value was left out for its size since the last call.
  bool take_capped() const { return std::exchange(capped, false); }
  // Puts back what `insert` replaced for a while: the old value, or no variable.
  void restore(const std::string& name, std::optional<std::string> previous);
};

}  // namespace qv_arch::readers::cmake
