#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "qv_arch/code/digest.hpp"
#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code {

namespace {

// Texts of this size and up parse into trees of tens of MiB.
constexpr std::size_t TRIM_AFTER = 1 << 20;

constexpr std::size_t opener(char c) { return (c == '(') + (c == '[') + (c == '{'); }
constexpr std::size_t closer(char c) { return (c == ')') + (c == ']') + (c == '}'); }

// The openers of the text, summed in runs short enough for a byte to hold
// their count, which the compiler counts many bytes at a time.
std::size_t openers_in(std::string_view text) {
  constexpr std::size_t RUN = 128;
  std::size_t openers = 0;
  std::size_t at = 0;
  for (; at + RUN <= text.size(); at += RUN) {
    std::uint8_t run = 0;
    for (std::size_t i = at; i < at + RUN; ++i) run += static_cast<std::uint8_t>(opener(text[i]));
    openers += run;
  }
  for (; at < text.size(); ++at) openers += opener(text[at]);
  return openers;
}

// Every file is looked at before its parse, so the brackets are counted in
// runs the compiler does many bytes at a time, and only a run that could
// change the answer is stepped through byte by byte.
bool nested_too_deep(std::string_view text) {
  const std::size_t openers = openers_in(text);
  // So few openers cannot nest deeper, whatever the closers do: most files end here.
  if (openers <= NESTING_LIMIT) return false;
  // Closers without an opener are not counted, so a stray one cannot hide a deep run after it.
  std::size_t depth = 0;
  const auto step = [&](char c) {
    if (opener(c) != 0) return ++depth > NESTING_LIMIT;
    if (closer(c) != 0 && depth > 0) --depth;
    return false;
  };
  constexpr std::size_t RUN = 64;
  std::size_t at = 0;
  for (; at + RUN <= text.size(); at += RUN) {
    std::size_t opened = 0;
    std::size_t closed = 0;
    for (std::size_t i = at; i < at + RUN; ++i) {
      opened += opener(text[i]);
      closed += closer(text[i]);
    }
    // Deep enough that no closer in the run meets depth 0, and shallow enough
    // that its openers cannot pass the limit: the run moves the depth by its counts.
    if (closed <= depth && depth + opened <= NESTING_LIMIT) {
      depth = depth + opened - closed;
      continue;
    }
    for (std::size_t i = at; i < at + RUN; ++i)
      if (step(text[i])) return true;
  }
  for (; at < text.size(); ++at)
    if (step(text[at])) return true;
  return false;
}

}  // namespace

void complete(Facts& facts, std::string_view text) {
  // A reader's byte offsets may fall inside a UTF-8 sequence or past the end:
  // such a range reads as the empty text.
  using qv_model::utf8::range;
  std::vector<Span> spans;
  spans.reserve(facts.types.size() + facts.additions.size());
  for (const auto& type : facts.types) spans.push_back(type.span);
  for (const auto& addition : facts.additions) spans.push_back(addition.span);

  facts.digests.clear();
  for (const auto& span : spans) facts.digests.push_back(digest(range(text, span.start, span.end)));

  std::ranges::stable_sort(spans, {}, &Span::start);
  std::vector<std::string_view> outside;
  outside.reserve(spans.size() + 1);
  std::uint64_t cursor = 0;
  for (const auto& span : spans) {
    if (cursor < span.start) outside.push_back(range(text, cursor, span.start));
    cursor = std::max(cursor, span.end);
  }
  outside.push_back(range(text, cursor, text.size()));
  facts.outside = digest(std::span<const std::string_view>(outside));

  facts.share();
}

std::optional<std::string> unreadable_size(std::uint64_t size) {
  if (size > TEXT_LIMIT) return fmt::format("larger than {} MiB", TEXT_LIMIT >> 20);
  return std::nullopt;
}

std::optional<std::string> unreadable(std::string_view text) {
  if (auto why = unreadable_size(text.size())) return why;
  // Only a NUL marks a binary file: a source in Latin-1 or with one stray byte is still read.
  if (text.find('\0') != std::string_view::npos) return "binary";
  if (nested_too_deep(text)) return fmt::format("brackets nested deeper than {}", NESTING_LIMIT);
  return std::nullopt;
}

std::uint64_t parse_budget(std::size_t text_size) {
  return std::clamp<std::uint64_t>(PARSE_BYTES_PER_BYTE * text_size, PARSE_FLOOR, PARSE_CEILING);
}

namespace {

// Qt Linguist writes its translations as XML files ending in ".ts".
bool xml_not_typescript(std::string_view path, std::string_view text) {
  if (!path.ends_with(".ts")) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  return text.starts_with("<?xml") || text.starts_with("<!DOCTYPE");
}

}  // namespace

std::expected<Facts, std::string> read_within_budgets(std::string_view path, std::string_view text) {
  auto index = code_index(path);
  if (!index || xml_not_typescript(path, text)) return Facts{};
  // One file's reading stays bounded in time and memory whatever its text.
  if (auto why = unreadable(text)) return std::unexpected(std::move(*why));
  syntax::ParseBudget budget(parse_budget(text.size()), PARSE_TIME);
  Facts facts = CODE_LANGUAGES[*index].read(path, text);
  // A large tree's memory, freed by now, would otherwise stay with this
  // thread's heap: readers on many threads would each keep their largest.
  if (budget.exceeded() || text.size() >= TRIM_AFTER) ::malloc_trim(0);
  if (budget.late())
    return std::unexpected(fmt::format("its parse takes longer than {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(budget.time()).count()));
  if (budget.exceeded()) return std::unexpected(fmt::format("its syntax tree passes {} MiB", budget.bytes() >> 20));
  complete(facts, text);
  return facts;
}

Facts read(std::string_view path, std::string_view text) { return read_within_budgets(path, text).value_or(Facts{}); }

}  // namespace qv_arch::code
