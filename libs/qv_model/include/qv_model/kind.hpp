#pragma once
// The kind of an event: 36 named kinds, and an open kind that keeps any other name.

#include <cstdint>
#include <memory>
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

  Kind(const Kind& other)
      : known_(other.known_), open_name_(other.open_name_ ? std::make_unique<std::string>(*other.open_name_) : nullptr) {}
  Kind(Kind&&) noexcept = default;
  Kind& operator=(const Kind& other) {
    if (this != &other) *this = Kind(other);
    return *this;
  }
  Kind& operator=(Kind&&) noexcept = default;
  ~Kind() = default;

  std::string_view as_str() const { return open_name_ ? std::string_view(*open_name_) : name_of(known_); }
  std::string into_string() && { return open_name_ ? std::move(*open_name_) : std::string(name_of(known_)); }
  std::optional<KnownKind> known() const { return open_name_ ? std::nullopt : std::optional<KnownKind>(known_); }
  bool is(KnownKind kind) const { return !open_name_ && known_ == kind; }
  bool is_open() const { return open_name_ != nullptr; }

  // An open kind never equals a named one, even when its text is a table name.
  friend bool operator==(const Kind& a, const Kind& b) {
    if (a.is_open() != b.is_open()) return false;
    return a.is_open() ? *a.open_name_ == *b.open_name_ : a.known_ == b.known_;
  }
  friend bool operator==(const Kind& kind, KnownKind known) { return kind.is(known); }

 private:
  Kind() = default;
  KnownKind known_ = KnownKind::stream_meta;  // unless open
  // An open kind's name, on the heap: every event holds a kind and few have an
  // open one, which inline would more than double what each kind takes.
  std::unique_ptr<std::string> open_name_;
};

}  // namespace qv_model::kind

namespace qv_model {
using kind::Kind;
using kind::KnownKind;
}
