// Compiles PCRE2 patterns and uses them to find, list and replace matches in text that may hold
// invalid UTF-8. A compiled pattern is shared through a shared_ptr, while match limits and scratch
// memory belong to each thread. Plain find reuses the thread's one-pair block; searches that
// report groups allocate a block sized for the pattern. A search cut short is reported as limit,
// which replace_all turns into no result.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "qv_model/pattern.hpp"

#include <pcre2.h>

#include <memory>

#include <fmt/format.h>

namespace qv_model::pattern {
namespace {

// Far above what the linear patterns here take at one starting place, far
// below what would hold a thread for long.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

// Per thread: a match block needs only the whole match's pair, and the context
// carries the limits.
struct Scratch {
  Scratch() : data(pcre2_match_data_create(1, nullptr)), context(pcre2_match_context_create(nullptr)) {
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
  }
  ~Scratch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
  }
  // A copy would free the same two PCRE2 objects a second time.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  pcre2_match_data* data;
  pcre2_match_context* context;
};

// One per thread, because a match writes into its block; threads can then search with the same
// compiled pattern at once.
Scratch& scratch() {
  thread_local Scratch kept;
  return kept;
}

}  // namespace

std::expected<Pattern, std::string> Pattern::compile(std::string_view expression, bool ignore_case) {
  // With MATCH_INVALID_UTF, bad bytes in the text do not fail the search; they just cannot be part
  // of a match. UCP makes classes such as \w and \d follow Unicode.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (ignore_case) options |= PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), options,
                                       &code, &offset, nullptr);
  if (!compiled) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    return std::unexpected(fmt::format("{} at offset {}", reinterpret_cast<const char*>(message), offset));
  }
  // Without JIT on this machine the interpreter runs the same pattern, slower.
  (void)pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  // The last copy of the Pattern to go frees the code.
  return Pattern(std::shared_ptr<pcre2_real_code_8>(compiled, pcre2_code_free));
}

Search Pattern::find(std::string_view text, std::size_t from) const {
  // A start equal to the size is still searched, since a pattern can match the empty end.
  if (from > text.size()) return {};
  Scratch& kept = scratch();
  // The whole text is passed with a start offset, not a cut-off tail, so ^ and lookbehind still
  // see what comes before.
  int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, kept.data,
                       kept.context);
  // Zero: the block held fewer pairs than the pattern's groups, and the whole match is the first.
  if (rc >= 0) {
    const PCRE2_SIZE* pairs = pcre2_get_ovector_pointer(kept.data);
    return {.outcome = Search::Outcome::found, .begin = pairs[0], .end = pairs[1]};
  }
  if (rc == PCRE2_ERROR_NOMATCH) return {};
  // Other errors than no match land here too, so limit means that the search gave no answer.
  return {.outcome = Search::Outcome::limit};
}

namespace {

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// A match block with room for every group of the pattern.
MatchData group_data(const pcre2_code* code, std::uint32_t& count) {
  // Besides sizing the block, count tells the caller how many groups to read; the extra pair is
  // the whole match.
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  return MatchData(pcre2_match_data_create(count + 1, nullptr), pcre2_match_data_free);
}

Search search_groups(const pcre2_code* code, std::string_view text, std::size_t from, pcre2_match_data* data,
                     std::uint32_t count) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data,
                       scratch().context);
  if (rc == PCRE2_ERROR_NOMATCH) return {};
  if (rc < 0) return {.outcome = Search::Outcome::limit};
  const PCRE2_SIZE* pairs = pcre2_get_ovector_pointer(data);
  Search found{.outcome = Search::Outcome::found, .begin = pairs[0], .end = pairs[1]};
  for (std::uint32_t group = 1; group <= count; ++group) {
    // A group in a branch not taken, as the second in (a)|(b) on "a", is kept as npos so that
    // later groups keep their places.
    const bool took_part = pairs[2 * group] != PCRE2_UNSET;
    found.groups.emplace_back(took_part ? pairs[2 * group] : std::string_view::npos,
                              took_part ? pairs[2 * group + 1] : std::string_view::npos);
  }
  return found;
}

}  // namespace

Search Pattern::find_groups(std::string_view text, std::size_t from) const {
  if (from > text.size()) return {};
  std::uint32_t count = 0;
  auto data = group_data(code_.get(), count);
  return search_groups(code_.get(), text, from, data.get(), count);
}

// Lists matches from left to right without overlap. If a search hits a limit, that result comes
// last, after the matches found so far.
std::vector<Search> Pattern::find_all(std::string_view text) const {
  std::uint32_t count = 0;
  auto data = group_data(code_.get(), count);
  std::vector<Search> found;
  for (std::size_t from = 0; from <= text.size();) {
    auto search = search_groups(code_.get(), text, from, data.get(), count);
    if (search.outcome == Search::Outcome::none) break;
    const bool limit = search.outcome == Search::Outcome::limit;
    const bool empty = search.begin == search.end;
    // An empty match would be found again at the same place forever, so the search moves on by
    // one. a* on "aab" gives 0-2, 2-2 and 3-3, then from is 4 and the loop ends.
    from = search.end + (empty ? 1 : 0);
    found.push_back(std::move(search));
    if (limit) break;
    // Never inside a character: the next search starts on a first byte.
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  }
  return found;
}

namespace {

// The group a "$" reference at `at` (just after the "$") names, and where the reference ends.
std::optional<std::pair<std::size_t, std::size_t>> group_reference(std::string_view replacement, std::size_t at) {
  const bool braced = at < replacement.size() && replacement[at] == '{';
  auto digits = braced ? at + 1 : at;
  std::size_t end = digits;
  std::size_t group = 0;
  // At most four digits are read: "$12345" means group 1234 followed by a plain 5, and "${12345}"
  // is no reference because a digit stands where the brace should close.
  while (end < replacement.size() && replacement[end] >= '0' && replacement[end] <= '9' && end - digits < 4)
    group = group * 10 + static_cast<std::size_t>(replacement[end++] - '0');
  if (end == digits) return std::nullopt;
  if (braced) {
    if (end >= replacement.size() || replacement[end] != '}') return std::nullopt;
    ++end;
  }
  return std::pair{group, end};
}

}  // namespace

// Builds the result from the text between matches and the expanded replacement. "$$" gives a
// dollar sign, "$0" the whole match, "$1" or "${1}" a group. The braces matter before a digit:
// "$10" asks for group 10, "${1}0" for group 1 and then a zero.
std::optional<std::string> Pattern::replace_all(std::string_view text, std::string_view replacement) const {
  const auto matches = find_all(text);
  // A partly replaced text would look complete, so a limit gives nothing at all.
  if (!matches.empty() && matches.back().outcome == Search::Outcome::limit) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (const auto& match : matches) {
    out.append(text.substr(copied, match.begin - copied));
    copied = match.end;
    for (std::size_t at = 0; at < replacement.size();) {
      if (replacement[at] != '$') {
        out.push_back(replacement[at++]);
        continue;
      }
      if (at + 1 < replacement.size() && replacement[at + 1] == '$') {
        out.push_back('$');
        at += 2;
        continue;
      }
      const auto reference = group_reference(replacement, at + 1);
      // A "$" with no group number after it, as in "$x" or "${name}", stays as plain text.
      if (!reference) {
        out.push_back(replacement[at++]);
        continue;
      }
      const auto [group, end] = *reference;
      if (group == 0) {
        out.append(text.substr(match.begin, match.end - match.begin));
      } else if (group <= match.groups.size() && match.groups[group - 1].first != std::string_view::npos) {
        const auto [begin, stop] = match.groups[group - 1];
        out.append(text.substr(begin, stop - begin));
      }
      at = end;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace qv_model::pattern
