/*
 * Rebuilds the comments of a stream from its events and turns them into views and JSON. states_of
 * feeds the decodable comment events in log order through take_comment, which applies one
 * operation to a map keyed by comment id, and then has share_thread_states copy a thread's
 * resolution to its replies. Nothing is kept between calls: comment_states works the map out anew.
 * AnchorView carries a comment's position in and out of JSON.
 */
#include "qv_client_core/engine/comments.hpp"

#include <algorithm>
#include <limits>

#include "engine/reading.hpp"
#include "qv_client_core/engine/authors.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_client_core::engine::comments {

using qv_model::Comment;
using qv_model::KnownKind;
using Json = nlohmann::ordered_json;

using review::or_null;

namespace {

std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return std::unexpected("invalid type: " + qv_model::strict_json::describe(found) + ", expected " +
                         std::string(expected));
}

}  // namespace

void take_comment(CommentStates& states, const qv_model::Event& event, const std::string& author, Comment comment) {
  if (comment.op == "add") {
    // The first add of an id wins.
    if (!comment.anchor || states.contains(comment.comment_id)) return;
    states.emplace(comment.comment_id, CommentState{
                                           .author = author,
                                           .body = comment.body.value_or(""),
                                           .anchor = std::move(*comment.anchor),
                                           .parent = std::move(comment.parent),
                                           .asked_by = std::move(comment.asked_by),
                                           .created_ms = event.header().hlc.wall_ms,
                                           .agent = comment.agent,
                                       });
    return;
  }
  auto found = states.find(comment.comment_id);
  if (found == states.end()) return;
  CommentState& state = found->second;
  if (comment.op == "edit" || comment.op == "delete") {
    // Only the author of a comment may edit or delete it; a try by someone else is dropped without
    // an error.
    if (state.author != author) return;
    if (comment.op == "delete") {
      // The entry stays in the map, so replies still find their thread and a later add with the
      // same id is still refused.
      state.deleted = true;
    } else {
      state.body = comment.body.value_or("");
      state.edited = true;
    }
    return;
  }
  if (comment.op != "resolve" && comment.op != "reopen") return;
  // Anyone may resolve or reopen a thread, which its first comment stands for.
  auto root = states.find(state.parent.value_or(comment.comment_id));
  // For a reply the mark goes on its parent: resolving r2, a reply to r1, sets resolved_by on r1.
  // If the parent is not in the map, nothing changes.
  if (root == states.end()) return;
  if (comment.op == "resolve") {
    root->second.resolved_by = author;
  } else {
    root->second.resolved_by.reset();
  }
}

// Overwrites what a reply holds with its parent's value, copied beforehand from the comments that
// have no parent. A reply whose parent is missing, or is itself a reply, ends up unresolved.
void share_thread_states(CommentStates& states) {
  std::map<std::string, std::optional<std::string>> roots;
  for (const auto& [id, state] : states) {
    if (!state.parent) roots.emplace(id, state.resolved_by);
  }
  for (auto& [id, state] : states) {
    if (!state.parent) continue;
    auto root = roots.find(*state.parent);
    state.resolved_by = root == roots.end() ? std::nullopt : root->second;
  }
}

CommentStates states_of(const qv_log::StreamLog& log) {
  CommentStates states;
  const Authors authors(log);
  for (const qv_model::Event* event : log.ordered_of(KnownKind::comment)) {
    if (auto comment = qv_log::decoded<Comment>(log, *event)) {
      // authors.of gives the owner's handle for what the claiming device wrote before its claim.
      // With the claim at sequence 5, a comment added at 3 belongs to that handle, which can then
      // edit it at 8.
      take_comment(states, *event, authors.of(event->header()), std::move(*comment));
    }
  }
  // Must follow the loop, as a thread can be resolved after its replies were added.
  share_thread_states(states);
  return states;
}

// Carries no body and no anchor, which suits delete, resolve and reopen. take_comment would drop
// an add made this way, and an edit would empty the body.
Comment action(std::string comment_id, std::string op) {
  return Comment{.comment_id = std::move(comment_id), .op = std::move(op)};
}

// Here, in to_anchor and in view, values go in by position, so a change to a struct's field order
// must be followed here; two swapped strings would still compile.
AnchorView AnchorView::from(const qv_model::CommentAnchor& anchor) {
  return {anchor.path, anchor.side, anchor.line, anchor.line_text, anchor.turn, anchor.from_snapshot,
          anchor.to_snapshot};
}

qv_model::CommentAnchor AnchorView::to_anchor() const {
  return {path, side, line, line_text, turn, from_snapshot, to_snapshot};
}

std::expected<AnchorView, std::string> AnchorView::from_json(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct AnchorView");
  AnchorView anchor;
  // Like the reader the other commands use: wrong types in the order the keys
  // came, then the first missing key in the record's order.
  bool seen[4] = {};
  for (const auto& [key, field] : value.items()) {
    if (key == "path" || key == "side" || key == "lineText") {
      if (!field.is_string()) return invalid_type(field, "a string");
      std::string text = field.get<std::string>();
      if (key == "path") {
        anchor.path = std::move(text);
        seen[0] = true;
      } else if (key == "side") {
        anchor.side = std::move(text);
        seen[1] = true;
      } else {
        anchor.line_text = std::move(text);
        seen[3] = true;
      }
    } else if (key == "line") {
      // Floats are refused even when whole: 3.0 is an invalid type, while -1 and 4294967296 are
      // invalid values. 4294967295 is the largest line accepted.
      if (field.is_number_float() || !field.is_number()) return invalid_type(field, "u32");
      bool negative = field.is_number_integer() && !field.is_number_unsigned() && field.get<std::int64_t>() < 0;
      if (negative || field.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected("invalid value: " + qv_model::strict_json::describe(field) + ", expected u32");
      }
      anchor.line = static_cast<std::uint32_t>(field.get<std::uint64_t>());
      seen[2] = true;
    } else if (key == "turn" || key == "fromSnapshot" || key == "toSnapshot") {
      // Null counts as absent for these three fields, whereas a required field refuses it.
      if (field.is_null()) continue;
      if (!field.is_string()) return invalid_type(field, "a string");
      std::optional<std::string>& target =
          key == "turn" ? anchor.turn : key == "fromSnapshot" ? anchor.from_snapshot : anchor.to_snapshot;
      target = field.get<std::string>();
    }
  }
  const char* required[] = {"path", "side", "line", "lineText"};
  // required and seen share their indexes, so both must change together. {"line": 3} reports path,
  // the first one missing.
  for (std::size_t at = 0; at < 4; ++at) {
    if (!seen[at]) return std::unexpected("missing field `" + std::string(required[at]) + "`");
  }
  return anchor;
}

CommentView view(std::string id, const CommentState& state) {
  return {std::move(id), state.author,      state.body,   AnchorView::from(state.anchor), state.created_ms,
          state.edited,  state.resolved_by, state.parent, state.agent,                    state.asked_by};
}

// The key names are the ones from_json reads, so a rename has to be made in both.
Json to_json(const AnchorView& anchor) {
  Json out;
  out["path"] = anchor.path;
  out["side"] = anchor.side;
  out["line"] = anchor.line;
  out["lineText"] = anchor.line_text;
  out["turn"] = or_null(anchor.turn);
  out["fromSnapshot"] = or_null(anchor.from_snapshot);
  out["toSnapshot"] = or_null(anchor.to_snapshot);
  return out;
}

Json to_json(const CommentView& comment) {
  Json out;
  out["id"] = comment.id;
  out["author"] = comment.author;
  out["body"] = comment.body;
  out["anchor"] = to_json(comment.anchor);
  out["createdMs"] = comment.created_ms;
  out["edited"] = comment.edited;
  out["resolvedBy"] = or_null(comment.resolved_by);
  out["parent"] = or_null(comment.parent);
  out["agent"] = comment.agent;
  out["askedBy"] = or_null(comment.asked_by);
  return out;
}

EngineResult<CommentStates> comment_states(const Engine& engine, std::string_view stream) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  return comments::states_of(**found);
}

}  // namespace qv_client_core::engine::comments
