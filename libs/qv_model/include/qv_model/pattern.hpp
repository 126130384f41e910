#pragma once
// One compiled regular expression (PCRE2, UTF with Unicode classes, JIT where
// the machine has it). Every search runs under match and depth limits, so no
// text can make a pattern run away; a search that reaches them says so.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;

namespace qv_model::pattern {

struct Search {
  enum class Outcome { found, none, limit };
  Outcome outcome = Outcome::none;
  std::size_t begin = 0;  // byte offsets of the match, when found
  std::size_t end = 0;
  // Each capture group's (begin, end) when found; (npos, npos) for a group that took no part.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
};

class Pattern {
 public:
  // The compiler's message and the offset it names when the pattern is refused.
  static std::expected<Pattern, std::string> compile(std::string_view expression, bool ignore_case = false);

  // The leftmost match starting at or after byte `from`. Text that is not valid
  // UTF-8 is searched all the same; no match spans an invalid sequence.
  Search find(std::string_view text, std::size_t from = 0) const;
  // `find`, with the capture groups of the match.
  Search find_groups(std::string_view text, std::size_t from = 0) const;
  // Every match from left to right, none overlapping, with their groups; an
  // empty match moves the next search on by one character. When a search
  // reaches the limits the list ends with that search, marked `limit`.
  std::vector<Search> find_all(std::string_view text) const;
  // The text with every match replaced by `replacement`, in which "$1" or
  // "${1}" stands for a group's text (empty when it took no part) and "$$"
  // for one "$"; any other "$" is itself. None when a search reaches the limits.
  std::optional<std::string> replace_all(std::string_view text, std::string_view replacement) const;

 private:
  explicit Pattern(std::shared_ptr<pcre2_real_code_8> code) : code_(std::move(code)) {}
  std::shared_ptr<pcre2_real_code_8> code_;  // shared read-only by every thread
};

}  // namespace qv_model::pattern
