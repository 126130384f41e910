#pragma once
// The patterns of the C and C++ preparation, compiled once per process and
// shared read-only by every reading thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "qv_arch/code/syntax.hpp"
#include "qv_model/pattern.hpp"

namespace qv_arch::code::c {

using qv_model::pattern::Pattern;
using qv_model::pattern::Search;

// LINE, SECTION, QT, DECORATION, TEMPLATE_PARAMETER, PREFIX, DECL and TRY
// begin with "\G": each is tried only at the places where the words or lines
// it begins with stand.
struct Patterns {
  Pattern STRING_PATH;
  Pattern DEFINE;
  Pattern EXPORT;
  Pattern CLASS_HEAD;
  Pattern MEMBER_EXPORT;
  Pattern LINE;
  Pattern CALLED;
  Pattern DECORATION;
  Pattern TEMPLATE_PARAMETER;
  Pattern SECTION;
  Pattern QT;
  Pattern PREFIX;
  Pattern DECL;
  Pattern TRY;
  Pattern HAS_INCLUDE;
  Pattern NAMESPACE;
  Pattern HEAD;  // declares_type's
};

const Patterns& patterns();

// The pattern with its word boundaries, word, space and digit classes made
// ASCII, compiled; a pattern of the program that does not compile stops it.
Pattern regex(std::string_view pattern);

// Every match, left to right. A search that reaches the matcher's limits ends
// the list there, so a text made to backtrack loses that rewrite.
std::vector<Search> matches(const Pattern& pattern, std::string_view text);

// Whether a group took part in the match.
inline bool took_part(const Search& search, std::size_t group) {
  return group >= 1 && group <= search.groups.size() && search.groups[group - 1].first != std::string_view::npos;
}
inline std::string_view group(const Search& search, std::size_t group, std::string_view text) {
  if (!took_part(search, group)) return {};
  const auto [begin, end] = search.groups[group - 1];
  return text.substr(begin, end - begin);
}

// A text without its comments and the class heads with macros in it, which
// the export scan and the preparation both read: found once per file.
struct Uncommented {
  std::optional<std::string> copy;  // none when the text holds no comment to blank
  std::vector<Search> exports;      // EXPORT's matches in `code`

  // The text as the scans read it: `original` itself when it had no comment.
  std::string_view code(std::string_view original) const { return copy ? std::string_view(*copy) : original; }
};
Uncommented uncommented_of(std::string_view text);

// `blank_macros` with the comment-free text found already.
std::optional<std::string> blank_macros(std::string_view text, const Uncommented& uncommented);

// `walked` with the comment-free text found already.
std::optional<std::pair<syntax::Tree, std::string>> walked(std::string_view text, const TSLanguage* language,
                                                           const Uncommented& uncommented);

// Export macro words: "Q_DECL_EXPORT", or a longer word ending in "_EXPORT" or "_API".
bool export_word(std::string_view word);

// Whether a text may name an export macro: every word `export_word` takes
// holds "_EXPORT" or "_API", and most files hold neither.
bool may_name_exporter(std::string_view text);

}  // namespace qv_arch::code::c
