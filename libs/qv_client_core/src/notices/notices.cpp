/*
 * Turns what happened in a stream into notices for the person using this client. Read::of takes a
 * snapshot of one stream from the engine, and Notifier::tell compares it with what the notifier
 * remembers: the last review state of each stream and the ids already handled. look_in joins the
 * two and holds the engine's lock only for the snapshot. Because the memory changes with each
 * call, looking at the same snapshot twice tells nothing new the second time.
 */
#include "qv_client_core/notices/notices.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/review/comments.hpp"

namespace qv_client_core::notices {

nlohmann::ordered_json to_json(const Notice& notice) {
  return {{"stream", notice.stream}, {"kind", notice.kind}, {"title", notice.title}, {"body", notice.body}};
}

nlohmann::ordered_json to_json(const std::vector<Notice>& notices) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Notice& notice : notices) list.push_back(to_json(notice));
  return list;
}

// There are three outcomes: an error when a read fails, an empty optional when no stream has this
// id, and otherwise the full snapshot.
EngineResult<std::optional<Read>> Read::of(Engine& engine, std::string_view stream) {
  std::vector<StreamSummary> streams = engine.streams();
  auto found = std::ranges::find(streams, stream, &StreamSummary::id);
  if (found == streams.end()) return std::nullopt;
  Read read{.summary = std::move(*found)};
  // The log is opened only in the case where tell names the owner: someone else's stream that
  // needs this person's review.
  if (!read.summary.own && read.summary.review == "needs_you") {
    auto log = engine.log(stream);
    if (!log) return std::unexpected(log.error());
    read.owner = engine::review::owner_handle(**log);
  }
  auto events = engine.stream_events(stream);
  if (!events) return std::unexpected(events.error());
  read.events = std::move(*events).into_vec();
  auto comments = review::comments(engine, stream);
  if (!comments) return std::unexpected(comments.error());
  read.comments = std::move(*comments);
  read.me = engine.author();
  return read;
}

Notifier Notifier::new_(Engine& engine, std::uint64_t now_ms) {
  Notifier notifier{.since = now_ms};
  // Recording the present review states keeps a review that was already waiting at the start from
  // being told as new. Events and comments from before now_ms are held back by "since".
  for (StreamSummary& summary : engine.streams()) notifier.reviews.emplace(summary.id, std::move(summary.review));
  return notifier;
}

EngineResult<std::vector<Notice>> Notifier::look_in(qv_model::Locked<Engine>& engine, std::string_view stream) {
  std::optional<Read> read;
  {
    // The snapshot owns its data, so the lock can go at the end of this block and tell runs
    // without blocking other users of the engine.
    auto locked = engine.lock();
    auto got = Read::of(*locked, stream);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::vector<Notice>{};
    read = std::move(**got);
  }
  return tell(stream, *read);
}

std::vector<Notice> Notifier::tell(std::string_view stream, const Read& read) {
  const StreamSummary& summary = read.summary;
  const std::string title = summary.title.empty() ? "Untitled stream" : summary.title;
  const bool own = summary.own;
  std::vector<Told> told;

  // A review is asked anew each time the stream moves into needing one.
  std::optional<std::string> before;
  // The stored state is replaced on each call, even if nothing is told, so the next call compares
  // with this one. A stream not met before leaves "before" empty, which counts as a change: if it
  // needs a review, that is told.
  if (auto known = reviews.find(std::string(stream)); known != reviews.end()) {
    before = std::exchange(known->second, summary.review);
  } else {
    reviews.emplace(std::string(stream), summary.review);
  }
  if (!own && summary.review == "needs_you" && !summary.landed && before != "needs_you") {
    std::string text = before == "changes_requested" ? title + " changed since you asked for changes"
                       : before == "approved"        ? title + " changed since you approved it"
                                                     : read.owner.value_or("Someone") + " asks you to review " + title;
    told.push_back({std::move(text), "reviewing", {}});
  }

  const ReaderContext context{title, read.me, read.events};
  // A JSON null stands in for missing data, so readers can take a reference and find every key
  // absent.
  const nlohmann::json none;
  for (const EventView& event : read.events) {
    // The order matters: an event that is too old is not stored in seen, while one on someone
    // else's stream is stored but never reaches a reader.
    if (event.wall_ms < since || !seen.insert(event.id).second || !own) continue;
    auto row = std::ranges::find(READERS, event.kind, &ReaderRow::kind);
    if (row == READERS.end()) continue;
    if (auto notice = row->reader(context, event, event.data ? *event.data : none)) told.push_back(std::move(*notice));
  }

  // The threads the author wrote in: a teammate's reply there is for them.
  std::set<std::string> threads;
  for (const engine::comments::CommentView& comment : read.comments) {
    // A thread goes by the id of its first comment: a reply carries it as its parent, and a
    // comment without a parent is its own thread.
    if (comment.author == read.me && !comment.agent) threads.insert(comment.parent.value_or(comment.id));
  }
  for (const engine::comments::CommentView& comment : read.comments) {
    // The prefix keeps comment ids apart from the event ids in the same set.
    if (comment.created_ms < since || !seen.insert("comment:" + comment.id).second) continue;
    if (comment.agent) {
      if (comment.asked_by == read.me) {
        told.push_back({"The agent answered you on " + title, own ? "review" : "reviewing", comment.body});
      }
    } else if (comment.author != read.me) {
      // On their own stream the person hears of every teammate's comment, on another's only of
      // those in threads they wrote in.
      if (own) {
        told.push_back({comment.author + " commented on " + title, "review", comment.body});
      } else if (threads.contains(comment.parent.value_or(comment.id))) {
        told.push_back({comment.author + " replied on " + title, "reviewing", comment.body});
      }
    }
  }

  std::vector<Notice> notices;
  for (Told& one : told) {
    notices.push_back({std::string(stream), std::string(one.kind), std::move(one.title), clip(one.body)});
  }
  return notices;
}

}  // namespace qv_client_core::notices
