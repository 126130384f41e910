#include "qv_client_core/engine/comments.hpp"

#include <algorithm>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::comments {

using qv_model::Comment;
using qv_model::KnownKind;

namespace {

nlohmann::ordered_json nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void apply(std::map<std::string, CommentState>& states, const qv_model::Event& event, Comment comment) {
  const std::string& author = event.header().author;
  if (comment.op == "add") {
    if (!comment.anchor || states.contains(comment.comment_id)) return;
    states.emplace(comment.comment_id, CommentState{
                                           .author = author,
                                           .body = comment.body.value_or(""),
                                           .anchor = std::move(*comment.anchor),
                                           .agent = comment.agent,
                                           .parent = std::move(comment.parent),
                                           .asked_by = std::move(comment.asked_by),
                                           .created_ms = event.header().hlc.wall_ms,
                                       });
    return;
  }
  auto found = states.find(comment.comment_id);
  if (found == states.end()) return;
  CommentState& state = found->second;
  if (comment.op == "edit" || comment.op == "delete") {
    if (state.author != author) return;
    if (comment.op == "delete") {
      state.deleted = true;
    } else if (comment.body) {
      state.body = std::move(*comment.body);
      state.edited = true;
    }
    return;
  }
  if (comment.op != "resolve" && comment.op != "reopen") return;
  // Resolving acts on the thread, which its first comment stands for.
  if (state.parent) {
    auto first = states.find(*state.parent);
    if (first == states.end()) return;
    found = first;
  }
  if (comment.op == "resolve") {
    found->second.resolved_by = author;
  } else {
    found->second.resolved_by.reset();
  }
}

}  // namespace

std::map<std::string, CommentState> states_of(const qv_log::StreamLog& log) {
  std::map<std::string, CommentState> states;
  for (const qv_model::Event* event : log.ordered_of(KnownKind::comment)) {
    if (auto comment = qv_log::decoded<Comment>(log, *event)) apply(states, *event, std::move(*comment));
  }
  return states;
}

AnchorView anchor_view(const qv_model::CommentAnchor& anchor) {
  return {anchor.path, anchor.side, anchor.line, anchor.line_text, anchor.turn, anchor.from_snapshot,
          anchor.to_snapshot};
}

CommentView view(std::string id, const CommentState& state) {
  return {std::move(id),        state.author,       state.body,   anchor_view(state.anchor), state.created_ms,
          state.edited,         state.resolved_by,  state.parent, state.agent,               state.asked_by};
}

nlohmann::ordered_json to_json(const AnchorView& anchor) {
  nlohmann::ordered_json out;
  out["path"] = anchor.path;
  out["side"] = anchor.side;
  out["line"] = anchor.line;
  out["lineText"] = anchor.line_text;
  out["turn"] = nullable(anchor.turn);
  out["fromSnapshot"] = nullable(anchor.from_snapshot);
  out["toSnapshot"] = nullable(anchor.to_snapshot);
  return out;
}

}  // namespace qv_client_core::comments

namespace qv_client_core {

EngineResult<std::map<std::string, comments::CommentState>> Engine::comment_states(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  return comments::states_of(**found);
}

EngineResult<std::vector<comments::CommentView>> Engine::comments(std::string_view stream) {
  auto own = comment_states(stream);
  if (!own) return std::unexpected(own.error());
  std::vector<std::pair<std::string, comments::CommentState>> all(own->begin(), own->end());
  for (const std::string& step : other_steps(stream)) {
    auto states = comment_states(step);
    if (states) all.insert(all.end(), states->begin(), states->end());
  }
  std::ranges::stable_sort(all, {}, [](const auto& entry) { return entry.second.created_ms; });
  std::vector<comments::CommentView> views;
  for (auto& [id, state] : all) {
    if (!state.deleted) views.push_back(comments::view(std::move(id), state));
  }
  return views;
}

}  // namespace qv_client_core
