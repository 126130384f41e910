/*
 * Records and lists review comments through the engine, which is locked for each call, and answers
 * them as JSON. Adding, editing and deleting touch the stream that was sent and simply answer.
 * Replying and resolving can change a thread held by another step, so they also tell the hub's
 * sink that the stream sent has changed. That notice goes out only after the engine lock is let
 * go.
 */
#include "commands/comments.hpp"

#include <utility>

#include "app_state.hpp"
#include "qv_client_core/review/comments.hpp"

namespace quorvell::commands {

namespace {

using qv_client_core::engine::comments::CommentView;

// For changes that need no notice; the replies and resolutions go through the next helper instead.
Answer answer_of(const qv_client_core::EngineResult<CommentView>& comment) {
  if (!comment) return std::unexpected(comment.error().text());
  return qv_client_core::engine::comments::to_json(*comment);
}

// A thread's change can be another step's: the page of the stream sent reloads it.
Answer told(AppState& state, const std::string& stream, qv_client_core::EngineResult<CommentView> comment) {
  if (!comment) return std::unexpected(comment.error().text());
  // Sent only once the change has succeeded, so a refused one causes no reload.
  state.hub->sink()->stream_changed(stream);
  return qv_client_core::engine::comments::to_json(*comment);
}

}  // namespace

Answer add_comment(AppState& state, std::string stream, qv_client_core::engine::comments::AnchorView anchor,
                   std::string body) {
  auto engine = state.engine->lock();
  return answer_of(qv_client_core::review::add_comment(*engine, stream, anchor, body, qv_client_core::now_ms()));
}

Answer edit_comment(AppState& state, std::string stream, std::string id, std::string body) {
  auto engine = state.engine->lock();
  return answer_of(qv_client_core::review::edit_comment(*engine, stream, id, body, qv_client_core::now_ms()));
}

Answer delete_comment(AppState& state, std::string stream, std::string id) {
  auto engine = state.engine->lock();
  // Success carries no comment to show, hence the null below instead of the shared helper.
  if (auto deleted = qv_client_core::review::delete_comment(*engine, stream, id, qv_client_core::now_ms()); !deleted) {
    return std::unexpected(deleted.error().text());
  }
  return Json(nullptr);
}

Answer list_comments(AppState& state, std::string stream) {
  // The lock is a temporary that ends with this statement; the list is turned into JSON without
  // it.
  auto listed = qv_client_core::review::comments(*state.engine->lock(), stream);
  if (!listed) return std::unexpected(listed.error().text());
  Json out = Json::array();
  for (const CommentView& comment : *listed) out.push_back(qv_client_core::engine::comments::to_json(comment));
  return out;
}

Answer reply_comment(AppState& state, std::string stream, std::string parent, std::string body) {
  // The lambda bounds the lock: it is released when the lambda returns, before the sink is called.
  // With the lock held in the function's own scope, a listener that needs the engine could wait on
  // it forever.
  auto reply = [&] {
    auto engine = state.engine->lock();
    return qv_client_core::review::reply_comment(*engine, stream, parent, body, qv_client_core::now_ms());
  }();
  return told(state, stream, std::move(reply));
}

Answer resolve_comment(AppState& state, std::string stream, std::string id, bool resolved) {
  // Scoped for the same reason as in the reply. `resolved` false reopens the thread.
  auto comment = [&] {
    auto engine = state.engine->lock();
    return qv_client_core::review::resolve_comment(*engine, stream, id, resolved, qv_client_core::now_ms());
  }();
  return told(state, stream, std::move(comment));
}

void add_comment_commands(CommandTable& table) {
  table.add("add_comment", Runs::task, {"stream", "anchor", "body"}, &add_comment);
  table.add("delete_comment", Runs::task, {"stream", "id"}, &delete_comment);
  table.add("edit_comment", Runs::task, {"stream", "id", "body"}, &edit_comment);
  table.add("list_comments", Runs::task, {"stream"}, &list_comments);
  table.add("reply_comment", Runs::task, {"stream", "parent", "body"}, &reply_comment);
  table.add("resolve_comment", Runs::task, {"stream", "id", "resolved"}, &resolve_comment);
}

}  // namespace quorvell::commands
