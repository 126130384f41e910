#include "qv_client_core/engine/shown.hpp"

#include "single_borrow.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "qv_client_core/engine/comments.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/redact.hpp"
#include "qv_client_core/engine/turn_scans.hpp"

namespace qv_client_core::engine::shown {

using nlohmann::json;
using qv_model::KnownKind;

namespace {


json nullable(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

bool payload_missing(const qv_log::StreamLog& log, const qv_model::Event& event) {
  return event.header().payload_len > 0 && !log.payload(event.header().payload_hash);
}

// A chunk handed out in a result stays as it was; the cache writes to its own copy.
// A result let go on another thread meanwhile only costs a needless copy.
Chunk& writable(std::shared_ptr<Chunk>& chunk) {
  if (chunk.use_count() > 1) {
    auto copy = std::make_shared<Chunk>();
    copy->reserve(kChunkSize);
    *copy = *chunk;
    chunk = std::move(copy);
  }
  return *chunk;
}

void append(Entry& entry, Shown next) {
  if (entry.chunks.empty() || entry.chunks.back()->size() == kChunkSize) {
    entry.chunks.push_back(std::make_shared<Chunk>());
    entry.chunks.back()->reserve(kChunkSize);
  }
  writable(entry.chunks.back()).push_back(std::move(next));
}

// Views of events whose payload came after they were rendered.
void render_arrived(Entry& entry, const qv_log::StreamLog& log) {
  std::erase_if(entry.missing, [&](std::size_t position) {
    const qv_model::Event& event = *log.ordered_at(position);
    if (payload_missing(log, event)) return false;
    writable(entry.chunks[position / kChunkSize])[position % kChunkSize] = shown(log, event, entry.authors);
    return true;
  });
}

struct Facts {
  std::set<std::string> reverted;
  std::map<std::string, comments::CommentState> threads;
  std::map<std::string, qv_model::Redact> redactions;
  std::map<std::string, requests::RequestView> requests;
};

std::map<std::size_t, Override> overrides_of(const std::vector<std::shared_ptr<const Chunk>>& chunks,
                                             const Facts& facts) {
  std::map<std::size_t, Override> overrides;
  std::size_t position = 0;
  for (const auto& chunk : chunks) {
    for (const Shown& s : *chunk) {
      std::size_t at = position++;
      auto redaction = facts.redactions.find(s.payload_hash);
      bool redacted = redaction != facts.redactions.end();
      bool in_reverted = s.view.turn && facts.reverted.contains(*s.view.turn);
      bool comment = s.kind.is(KnownKind::comment);
      bool request = s.kind.is(KnownKind::agent_request);
      if (!comment && !request && !redacted && !in_reverted) continue;
      EventView v = s.view;
      if (redacted) {
        const qv_model::Redact& r = redaction->second;
        v.withheld = true;
        if (!v.data) {
          if (!v.turn) v.turn = r.turn_id;
          if (!v.block) v.block = r.block;
          if (r.call_id) v.data = json{{"callId", *r.call_id}};
        }
      }
      // The event that undid a turn is no part of what it undid.
      v.reverted = v.turn && facts.reverted.contains(*v.turn) && v.kind != "turn_reverted";
      if (comment) {
        overrides.emplace(at, with_comment(std::move(v), s.comment, facts.threads));
      } else if (request) {
        overrides.emplace(at, with_request(std::move(v), facts.requests));
      } else {
        overrides.emplace(at, std::move(v));
      }
    }
  }
  return overrides;
}

}  // namespace

Shown shown(const qv_log::StreamLog& log, const qv_model::Event& event, const Authors& authors) {
  Shown s{.view = view(log, event), .payload_hash = event.header().payload_hash.to_hex(), .kind = event.header().kind};
  s.view.author = authors.of(event.header());
  if (s.kind.is(KnownKind::comment)) {
    if (auto comment = qv_log::decoded<qv_model::Comment>(log, event)) {
      s.comment = CommentOp{std::move(comment->comment_id), std::move(comment->op)};
    }
  }
  return s;
}

Override with_request(EventView view, const std::map<std::string, requests::RequestView>& requests) {
  if (!view.data) return std::nullopt;
  auto id = view.data->find("requestId");
  if (id == view.data->end() || !id->is_string()) return std::nullopt;
  auto request = requests.find(id->get<std::string>());
  if (request == requests.end()) return std::nullopt;
  auto op = view.data->find("op");
  if (op == view.data->end() || *op != "ask") return std::nullopt;
  const requests::RequestView& r = request->second;
  view.data = json{
      {"comment", nullable(r.comment)}, {"intent", r.intent}, {"requestId", r.request_id},
      {"state", r.state},               {"turn", nullable(r.turn)},
  };
  return view;
}

Override with_comment(EventView view, const std::optional<CommentOp>& comment,
                      const std::map<std::string, comments::CommentState>& states) {
  if (!comment) return std::nullopt;
  auto found = states.find(comment->first);
  if (found == states.end()) return std::nullopt;
  const comments::CommentState& state = found->second;
  if (comment->second != "add" || state.deleted) return std::nullopt;
  view.text = state.body;
  view.detail = state.anchor.path + ":" + std::to_string(state.anchor.line);
  view.data = json{
      {"agent", state.agent},
      {"anchor", comments::to_json(comments::AnchorView::from(state.anchor))},
      {"askedBy", nullable(state.asked_by)},
      {"commentId", comment->first},
      {"edited", state.edited},
      {"parent", nullable(state.parent)},
      {"resolvedBy", nullable(state.resolved_by)},
  };
  return view;
}

void refresh(Entry& entry, const qv_log::StreamLog& log) {
  if (entry.generation == log.generation() && !entry.chunks.empty()) return;
  std::size_t covered = entry.covered;
  bool prefix_stands = covered <= log.size() && (covered == 0 || log.ordered_at(covered - 1)->id() == entry.last);
  // A claim names the account behind events shown before it came.
  Authors authors(log);
  if (!(authors == entry.authors)) {
    prefix_stands = false;
    entry.authors = std::move(authors);
  }
  if (prefix_stands) {
    render_arrived(entry, log);
  } else {
    entry.chunks.clear();
    entry.missing.clear();
    covered = 0;
  }
  for (std::size_t position = covered; position < log.size(); ++position) {
    const qv_model::Event& event = *log.ordered_at(position);
    if (payload_missing(log, event)) entry.missing.push_back(position);
    append(entry, shown(log, event, entry.authors));
  }
  entry.covered = log.size();
  entry.last = log.last() ? std::optional(log.last()->id()) : std::nullopt;
  entry.generation = log.generation();
}

StreamEvents::StreamEvents(std::vector<std::shared_ptr<const Chunk>> chunks, std::map<std::size_t, Override> overrides)
    : chunks_(std::move(chunks)), overrides_(std::move(overrides)) {
  for (const auto& chunk : chunks_) covered_ += chunk->size();
}

std::vector<EventView> StreamEvents::into_vec() && {
  std::vector<EventView> views;
  views.reserve(covered_);
  for (const EventView& v : *this) views.push_back(v);
  chunks_.clear();
  overrides_.clear();
  covered_ = 0;
  return views;
}

StreamEvents::iterator::iterator(const StreamEvents* events, std::size_t position)
    : events_(events), position_(position), override_(events->overrides_.lower_bound(position)) {
  skip_hidden();
}

void StreamEvents::iterator::skip_hidden() {
  const auto& overrides = events_->overrides_;
  while (position_ < events_->covered_ && override_ != overrides.end() && override_->first == position_ &&
         !override_->second) {
    ++position_;
    ++override_;
  }
}

const EventView& StreamEvents::iterator::operator*() const {
  if (override_ != events_->overrides_.end() && override_->first == position_) return *override_->second;
  return (*events_->chunks_[position_ / kChunkSize])[position_ % kChunkSize].view;
}

StreamEvents::iterator& StreamEvents::iterator::operator++() {
  if (override_ != events_->overrides_.end() && override_->first == position_) ++override_;
  ++position_;
  skip_hidden();
  return *this;
}

StreamEvents::iterator StreamEvents::iterator::operator++(int) {
  iterator before = *this;
  ++*this;
  return before;
}

}  // namespace qv_client_core::engine::shown

namespace qv_client_core {

EngineResult<engine::shown::StreamEvents> Engine::stream_events(std::string_view stream) {
  using namespace engine::shown;
  Facts facts;
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  facts.reverted =
      engine::turn_scans::collect_reverted(stream_log, stream_log.entries_of(qv_model::KnownKind::turn_reverted));
  facts.threads = engine::comments::states_of(stream_log);
  facts.redactions = engine::redact::collect_redactions(stream_log, stream_log.ordered_of(qv_model::KnownKind::redact));
  for (engine::requests::RequestView& request : engine::requests::requests_of(stream_log)) {
    // Two asks under one id show the first.
    std::string id = request.request_id;
    facts.requests.emplace(std::move(id), std::move(request));
  }

  std::vector<std::shared_ptr<const Chunk>> chunks;
  {
    SingleBorrow borrowed(shown_.borrowed, "shown-events");
    Entry& entry = shown_.entries[stream_log.stream()];
    entry.used = ++shown_.uses;
    refresh(entry, stream_log);
    chunks.assign(entry.chunks.begin(), entry.chunks.end());
    if (shown_.entries.size() > kCachedStreams) {
      auto oldest = std::ranges::min_element(shown_.entries, {}, [](const auto& item) { return item.second.used; });
      shown_.entries.erase(oldest);
    }
  }
  auto overrides = overrides_of(chunks, facts);
  return StreamEvents(std::move(chunks), std::move(overrides));
}

}  // namespace qv_client_core
