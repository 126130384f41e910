/*
 * Translates between known kinds and their names, and keeps a name outside the table as an open
 * kind that owns its text.
 */
#include "qv_model/kind.hpp"

#include <array>

namespace qv_model::kind {
namespace {

// Indexed by the enum's value, so the order must match KnownKind. Too few names would still
// compile and leave empty ones at the end.
constexpr std::array<std::string_view, kKnownKindCount> kNames = {
    "stream_meta", "turn_start", "turn_end", "turn_reverted", "detour", "session_forked",
    "prompt", "attachment", "agent_message", "thought", "tool_call", "tool_result",
    "permission", "file_change", "human_edit", "head_moved", "comment", "chat",
    "review", "gate_result", "merge", "countersign", "commit_observed", "rewrite",
    "branch_rewritten", "lock", "queue", "landed", "redact", "annotation",
    "context_summary", "stream_origin", "agent_request", "branch_head", "land_intent", "agent_question",
};

}  // namespace

std::string_view name_of(KnownKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<KnownKind> known_kind(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<KnownKind>(i);
  }
  return std::nullopt;
}

Kind Kind::from_name(std::string_view name) {
  if (auto known = known_kind(name)) return Kind(*known);
  return open(std::string(name));
}

// Does not look the name up; from_name does that first, so that a known name becomes a known kind.
Kind Kind::open(std::string name) {
  Kind kind;
  kind.open_name_ = std::make_unique<std::string>(std::move(name));
  return kind;
}

}  // namespace qv_model::kind
