#pragma once
// The kind of an event: 36 named kinds, and an open kind that keeps any other name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_model::kind {

// In the order of the table of names; the position is never stored or sent.
enum class KnownKind : std::uint8_t {
  stream_meta, turn_start, turn_end, turn_reverted, detour, session_forked,
  prompt, attachment, agent_message, thought, tool_call, tool_result,
  permission, file_change, human_edit, head_moved, comment, chat,
  review, gate_result, merge, countersign, commit_observed, rewrite,
  branch_rewritten, lock, queue, landed, redact, annotation,
  context_summary, stream_origin, agent_request, branch_head, land_intent, agent_question,
};

inline constexpr int kKnownKindCount = 36;

std::string_view name_of(KnownKind kind);
std::optional<KnownKind> known_kind(std::string_view name);

class Kind {
 public:
  Kind(KnownKind known) : known_(known) {}  // NOLINT: a named kind is a kind
  // A name of the table gives its named kind; any other text the open kind.
  static Kind from_name(std::string_view name);
  static Kind open(std::string name);

  std::string_view as_str() const { return known_ ? name_of(*known_) : std::string_view(open_name_); }
  std::string into_string() && { return known_ ? std::string(name_of(*known_)) : std::move(open_name_); }
  std::optional<KnownKind> known() const { return known_; }
  bool is(KnownKind kind) const { return known_ == kind; }
  bool is_open() const { return !known_; }

  // An open kind never equals a named one, even when its text is a table name.
  friend bool operator==(const Kind&, const Kind&) = default;
  friend bool operator==(const Kind& kind, KnownKind known) { return kind.known_ == known; }

 private:
  Kind() = default;
  std::optional<KnownKind> known_;
  std::string open_name_;
};

}  // namespace qv_model::kind

namespace qv_model {
using kind::Kind;
using kind::KnownKind;
}
