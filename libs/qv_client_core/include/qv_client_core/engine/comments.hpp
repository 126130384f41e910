#pragma once
// Review comment threads as their `Comment` events leave them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::comments {

// One comment (a thread's first comment or a reply) after every change to it.
struct CommentState {
  std::string author;                      // who added it; only they edit or delete it
  std::string body;                        // after the latest edit
  qv_model::CommentAnchor anchor;
  bool edited = false;
  bool deleted = false;
  bool agent = false;                      // the stream agent's answer
  std::optional<std::string> parent;       // the thread's first comment, on a reply
  std::optional<std::string> asked_by;
  std::optional<std::string> resolved_by;  // kept on a thread's first comment
  std::uint64_t created_ms = 0;            // the wall time of its add
  friend bool operator==(const CommentState&, const CommentState&) = default;
};

// Every comment of the stream by comment id, its events folded in log order.
std::map<std::string, CommentState> states_of(const qv_log::StreamLog& log);

// Where a comment sits, as the window reads it.
struct AnchorView {
  std::string path;
  std::string side;
  std::uint32_t line = 0;
  std::string line_text;
  std::optional<std::string> turn;
  std::optional<std::string> from_snapshot;
  std::optional<std::string> to_snapshot;
  friend bool operator==(const AnchorView&, const AnchorView&) = default;
};

AnchorView anchor_view(const qv_model::CommentAnchor& anchor);

// One live comment as the window and the notices read it.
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

CommentView view(std::string id, const CommentState& state);

// "path", "side", "line", "lineText", "turn", "fromSnapshot", "toSnapshot", absent values as null.
nlohmann::ordered_json to_json(const AnchorView& anchor);

}  // namespace qv_client_core::comments
