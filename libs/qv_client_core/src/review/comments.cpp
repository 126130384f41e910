/*
 * Reads and changes review comments that may be spread over several streams: the one asked about
 * and those that other_steps gives for it. A change is recorded as an event on the stream that
 * holds the comment, and comment_states gives the state that results. Calls that change an
 * existing comment therefore first find its home and record there, and all but the delete then
 * read the comment back for their answer. Text is trimmed and refused when empty before anything
 * is looked up.
 */
#include "qv_client_core/review/comments.hpp"

#include <algorithm>

#include "qv_client_core/engine/branch_steps.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::review {
namespace {

EngineResult<std::string> trimmed_body(std::string_view body) {
  std::string_view trimmed = qv_model::utf8::trim(body);
  if (trimmed.empty()) return std::unexpected(EngineError::empty_message());
  return std::string(trimmed);
}

std::string new_comment_id() { return TxnId::new_().to_string(); }

}  // namespace

// The stream itself has to stay first: comment_home searches in this order, and comments treats
// the first entry as the one whose failure counts.
std::vector<std::string> comment_streams(Engine& engine, std::string_view stream) {
  std::vector<std::string> streams{std::string(stream)};
  std::ranges::move(engine::branch_steps::other_steps(engine, stream), std::back_inserter(streams));
  return streams;
}

EngineResult<std::string> comment_home(Engine& engine, std::string_view stream, std::string_view id) {
  for (std::string& candidate : review::comment_streams(engine, stream)) {
    auto states = engine::comments::comment_states(engine, candidate);
    // A stream whose states cannot be read is passed over, so it does not hide a comment that
    // lives in another one. When the search finds nothing, the answer is no_comment, whatever was
    // skipped.
    if (!states) continue;
    auto found = states->find(std::string(id));
    if (found != states->end() && !found->second.deleted) return std::move(candidate);
  }
  return std::unexpected(EngineError::no_comment(std::string(id)));
}

namespace {

// The live comment `id` of the stream's states.
EngineResult<const engine::comments::CommentState*> live_in(const engine::comments::CommentStates& states,
                                                            std::string_view id) {
  auto found = states.find(std::string(id));
  if (found == states.end() || found->second.deleted) return std::unexpected(EngineError::no_comment(std::string(id)));
  // The pointer goes into states, so it is good only while the caller keeps that map; homed copies
  // the state out before its own map goes.
  return &found->second;
}

// A live comment where it lives.
struct Homed {
  std::string home;
  engine::comments::CommentState state;
};

EngineResult<Homed> homed(Engine& engine, std::string_view stream, std::string_view id) {
  auto home = review::comment_home(engine, stream, id);
  if (!home) return std::unexpected(home.error());
  auto states = engine::comments::comment_states(engine, *home);
  if (!states) return std::unexpected(states.error());
  auto state = live_in(*states, id);
  if (!state) return std::unexpected(state.error());
  return Homed{std::move(*home), **state};
}

}  // namespace

EngineResult<engine::comments::CommentView> comment(Engine& engine, std::string_view stream, std::string_view id) {
  auto found = homed(engine, stream, id);
  if (!found) return std::unexpected(found.error());
  return engine::comments::view(std::string(id), found->state);
}

EngineResult<std::vector<engine::comments::CommentView>> comments(Engine& engine, std::string_view stream) {
  std::vector<std::pair<std::string, engine::comments::CommentState>> all;
  bool own = true;
  for (const std::string& candidate : review::comment_streams(engine, stream)) {
    auto states = engine::comments::comment_states(engine, candidate);
    // Only the first stream, the one asked for, may fail the whole list; another one that cannot
    // be read is left out of it.
    if (!states && own) return std::unexpected(states.error());
    own = false;
    if (states) all.insert(all.end(), std::make_move_iterator(states->begin()), std::make_move_iterator(states->end()));
  }
  // Sorting by creation time mixes the streams into one sequence. The sort is stable, so comments
  // made in the same millisecond keep the order in which their streams were read.
  std::ranges::stable_sort(all, {}, [](const auto& entry) { return entry.second.created_ms; });
  std::vector<engine::comments::CommentView> views;
  for (auto& [id, state] : all) {
    if (!state.deleted) views.push_back(engine::comments::view(std::move(id), state));
  }
  return views;
}

// Looks only in the stream it is given and does not search the others, so callers pass the home
// found by comment_home. Editing and deleting go through it; replying and resolving do not, and
// are open to others than the comment's author.
EngineResult<void> own_live_comment(const Engine& engine, std::string_view stream, std::string_view id) {
  auto states = engine::comments::comment_states(engine, stream);
  if (!states) return std::unexpected(states.error());
  auto state = live_in(*states, id);
  if (!state) return std::unexpected(state.error());
  if ((*state)->author != engine.author()) return std::unexpected(EngineError::not_comment_author());
  return {};
}

// A new comment goes on the given stream itself, with no search for a home. The comment id is made
// here and is separate from the transaction id of the record, since later edits, replies and
// deletes have to name the comment.
EngineResult<engine::comments::CommentView> add_comment(Engine& engine, std::string_view stream,
                                                        const engine::comments::AnchorView& anchor,
                                                        std::string_view body, std::uint64_t now_ms) {
  auto text = trimmed_body(body);
  if (!text) return std::unexpected(text.error());
  qv_model::Comment added{
      .comment_id = new_comment_id(), .op = "add", .body = std::move(*text), .anchor = anchor.to_anchor()};
  if (auto recorded = engine.record(stream, added, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }
  return review::comment(engine, stream, added.comment_id);
}

EngineResult<engine::comments::CommentView> edit_comment(Engine& engine, std::string_view stream, std::string_view id,
                                                         std::string_view body, std::uint64_t now_ms) {
  auto text = trimmed_body(body);
  if (!text) return std::unexpected(text.error());
  auto home = review::comment_home(engine, stream, id);
  if (!home) return std::unexpected(home.error());
  if (auto own = review::own_live_comment(engine, *home, id); !own) return std::unexpected(own.error());
  qv_model::Comment edit{.comment_id = std::string(id), .op = "edit", .body = std::move(*text)};
  if (auto recorded = engine.record(*home, edit, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }
  return review::comment(engine, *home, id);
}

EngineResult<void> delete_comment(Engine& engine, std::string_view stream, std::string_view id, std::uint64_t now_ms) {
  auto home = review::comment_home(engine, stream, id);
  if (!home) return std::unexpected(home.error());
  if (auto own = review::own_live_comment(engine, *home, id); !own) return std::unexpected(own.error());
  // Its replies stay, and so does its thread's resolution.
  if (auto recorded = engine.record(*home, engine::comments::action(std::string(id), "delete"), TxnId::new_(), now_ms);
      !recorded) {
    return std::unexpected(recorded.error());
  }
  return {};
}

EngineResult<engine::comments::CommentView> reply_comment(Engine& engine, std::string_view stream,
                                                          std::string_view parent, std::string_view body,
                                                          std::uint64_t now_ms) {
  return review::add_to_thread(engine, stream, parent, body, std::nullopt, now_ms);
}

EngineResult<engine::comments::CommentView> add_to_thread(Engine& engine, std::string_view stream,
                                                          std::string_view parent, std::string_view body,
                                                          std::optional<std::string> asked_by, std::uint64_t now_ms) {
  auto text = trimmed_body(body);
  if (!text) return std::unexpected(text.error());
  // Only the comment named as parent has to be live. The thread's first comment is not looked at,
  // so a live reply can still be answered after the first comment was deleted.
  auto replied = homed(engine, stream, parent);
  if (!replied) return std::unexpected(replied.error());
  // Threads are one level deep: a reply to a reply hangs on the thread's first comment.
  qv_model::Comment reply{.comment_id = new_comment_id(),
                          .op = "add",
                          .body = std::move(*text),
                          .anchor = replied->state.anchor,
                          .parent = replied->state.parent.value_or(std::string(parent)),
                          .agent = asked_by.has_value(),
                          .asked_by = std::move(asked_by)};
  // With c1 as first comment and c2 as its reply, answering c2 stores parent c1 and c2's anchor.
  // The record goes to the home of the parent, which may be another stream than the caller's, so
  // the thread stays together.
  if (auto recorded = engine.record(replied->home, reply, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }
  return review::comment(engine, replied->home, reply.comment_id);
}

EngineResult<engine::comments::CommentView> resolve_comment(Engine& engine, std::string_view stream,
                                                            std::string_view id, bool resolve, std::uint64_t now_ms) {
  auto named = homed(engine, stream, id);
  if (!named) return std::unexpected(named.error());
  const std::string& home = named->home;
  // Resolution belongs to the thread, so it is recorded on the first comment even when a reply was
  // named. The answer below is still the view of the comment the caller named.
  qv_model::Comment change =
      engine::comments::action(named->state.parent.value_or(std::string(id)), resolve ? "resolve" : "reopen");
  if (auto recorded = engine.record(home, change, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }
  return review::comment(engine, home, id);
}

}  // namespace qv_client_core::review
