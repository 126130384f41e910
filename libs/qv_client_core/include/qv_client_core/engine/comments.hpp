#pragma once
// Review comment threads as their `Comment` events leave them. Nothing keeps
// a comment's state but the events: it is folded anew whenever it is asked for.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/event.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::engine::comments {

// One comment (a thread's first comment or a reply) after every change to it.
struct CommentState {
  std::string author;                      // who added it; only they edit or delete it
  std::string body;                        // after the latest edit
  qv_model::CommentAnchor anchor;
  std::optional<std::string> resolved_by;  // a thread's first comment's own; a reply shows its thread's
  std::optional<std::string> parent;       // the thread's first comment, on a reply
  std::optional<std::string> asked_by;
  std::uint64_t created_ms = 0;            // the wall time of its add
  bool edited = false;
  bool deleted = false;                    // kept, so that its thread still stands
  bool agent = false;                      // the stream agent's answer
  friend bool operator==(const CommentState&, const CommentState&) = default;
};

// The comments of one stream by comment id.
using CommentStates = std::map<std::string, CommentState>;

// Folds one comment event into the states. Changes that do not apply (an add
// without anchor or of a known id, an edit or delete by someone else, a resolve
// of an unknown comment, an unknown op) are passed over. `author` is the name
// the event is shown under (`Authors`).
void take_comment(CommentStates& states, const qv_model::Event& event, const std::string& author,
                  qv_model::Comment comment);
// Once after the last event: every reply shows its thread's resolution.
void share_thread_states(CommentStates& states);
// Every comment of the stream, its events folded in log order.
CommentStates states_of(const qv_log::StreamLog& log);

// The body of a resolve or a reopen of `comment_id`.
qv_model::Comment action(std::string comment_id, std::string op);

// Where a comment sits, as the window reads it and sends it.
struct AnchorView {
  std::string path;
  std::string side;  // "old" or "new"
  std::uint32_t line = 0;
  std::string line_text;
  std::optional<std::string> turn;
  std::optional<std::string> from_snapshot;
  std::optional<std::string> to_snapshot;
  friend bool operator==(const AnchorView&, const AnchorView&) = default;

  static AnchorView from(const qv_model::CommentAnchor& anchor);
  qv_model::CommentAnchor to_anchor() const;
  // The window's anchor argument; the failure is worded as the JSON reader's.
  // A key given twice the strict reader has refused already.
  static std::expected<AnchorView, std::string> from_json(const nlohmann::ordered_json& value);
};

// One live comment as the window, the notices and agents read it.
struct CommentView {
  std::string id;
  std::string author;
  std::string body;
  AnchorView anchor;
  std::uint64_t created_ms = 0;
  bool edited = false;
  std::optional<std::string> resolved_by;
  std::optional<std::string> parent;
  bool agent = false;
  std::optional<std::string> asked_by;
  friend bool operator==(const CommentView&, const CommentView&) = default;
};

// Does not look at `deleted`: callers pass live comments only.
CommentView view(std::string id, const CommentState& state);

// "path", "side", "line", "lineText", "turn", "fromSnapshot", "toSnapshot", absent values as null.
nlohmann::ordered_json to_json(const AnchorView& anchor);
// "id", "author", "body", "anchor", "createdMs", "edited", "resolvedBy", "parent", "agent", "askedBy".
nlohmann::ordered_json to_json(const CommentView& comment);

// A stream's review comments, as the engine holds them. A comment is changed
// in its home: the first of the stream and its branch chain that holds it live.
EngineResult<CommentStates> comment_states(const Engine& engine, std::string_view stream);

}  // namespace qv_client_core::engine::comments
