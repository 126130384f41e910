#pragma once
// Searching event texts in memory, without the store's index: query words,
// matching, snippets, and what one event offers to a search.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_model/event.hpp"
#include "qv_model/kind.hpp"

namespace qv_sync::search {

// What one event contributes to an in-memory search.
struct Indexed {
  std::vector<std::string> commits;  // commit ids the event names, and an observed commit's authorship key
  std::string label;                 // "title", "prompt", "agent_message", "comment" or "chat"; empty for other kinds
  std::optional<std::string> text;   // the searchable text, untrimmed; none when blank or absent
  friend bool operator==(const Indexed&, const Indexed&) = default;
};

// The full, language-independent lower-case mapping (final sigma included).
std::string lower(std::string_view text);

// The query cut at every non-alphanumeric character, each piece in lower case;
// query order and duplicates are kept.
std::vector<std::string> words(std::string_view query);

// True when every word (already in lower case) occurs in the lower-cased text.
bool matches(std::string_view text, std::span<const std::string> words);

// About `width` characters of the white-space-collapsed text, the first match a
// third of the way in, with "…" where text was left out.
std::string snippet(std::string_view text, std::span<const std::string> words, std::size_t width);

// An undecodable payload contributes nothing.
Indexed indexed(const qv_model::Kind& kind, const qv_model::Payload& payload);

}  // namespace qv_sync::search

namespace qv_sync {
using search::Indexed;
}
