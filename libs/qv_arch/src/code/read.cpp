#include <algorithm>
#include <cstdint>
#include <vector>

#include "qv_arch/code/digest.hpp"
#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code {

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
  std::string outside;
  std::uint64_t cursor = 0;
  for (const auto& span : spans) {
    if (cursor < span.start) outside += range(text, cursor, span.start);
    cursor = std::max(cursor, span.end);
  }
  outside += range(text, cursor, text.size());
  facts.outside = digest(outside);

  facts.share();
}

Facts read(std::string_view path, std::string_view text) {
  auto index = code_index(path);
  // A larger text is never read, so that one file's reading stays bounded in time and memory.
  if (!index || text.size() > TEXT_LIMIT) return Facts{};
  Facts facts = CODE_LANGUAGES[*index].read(path, text);
  complete(facts, text);
  return facts;
}

}  // namespace qv_arch::code
