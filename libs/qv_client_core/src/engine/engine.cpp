/*
 * Keeps one event log per stream in memory beside the store, and is the path by which a new local
 * event reaches both. A payload is sealed, saved to the store, queued for the search index and
 * then ingested into its log, in that order, so memory does not run ahead of disk. A failed save
 * is remembered in write_failure_ until a later write succeeds, and turn ends that could not be
 * recorded wait in a queue that can_write empties. The read methods look a stream up through log
 * and report unknown_stream when it is missing.
 */
#include "qv_client_core/engine/engine.hpp"

#include "qv_client_core/engine/words.hpp"

namespace qv_client_core {

// The last five kinds carry their whole message in detail_; second_ is read just for NotAWorktree,
// where it holds the reason.
std::string EngineError::text() const {
  switch (kind_) {
    case Kind::UnknownStream: return "unknown stream " + detail_;
    case Kind::EmptyMessage: return "message is empty";
    case Kind::NotAWorktree: return detail_ + " is not a git worktree: " + second_;
    case Kind::NothingToShow: return "no changes to show: " + detail_;
    case Kind::OtherProject: return detail_ + " is a checkout of a different project";
    case Kind::Git: return "git: " + detail_;
    case Kind::NothingToUndo: return "there is no finished turn to undo";
    case Kind::NoComment: return "no comment " + detail_;
    case Kind::NotCommentAuthor: return "only its author can change a comment";
    case Kind::DrivenElsewhere:
      return "this stream is driven from its author's machine; follow along, comment and chat here";
    case Kind::BranchTaken: return detail_ + " already has a stream; start on a new branch";
    case Kind::Refused:
    case Kind::Io:
    case Kind::Questions:
    case Kind::Codec:
    case Kind::Store: return detail_;
  }
  // Reached only if kind_ holds a value outside the listed enumerators, as the switch has no
  // default.
  return detail_;
}

// Scans from the newest or the oldest stream_meta event and returns the first that decodes, so one
// unreadable record does not hide the others. Empty means none decoded.
std::optional<qv_model::StreamMeta> meta_event(const StreamLog& log, bool latest) {
  auto metas = log.entries_of(qv_model::KnownKind::stream_meta);
  auto decode = [&](qv_log::OrderEntry entry) { return qv_log::decoded<qv_model::StreamMeta>(log, log.at(entry)); };
  if (latest) {
    for (auto it = metas.rbegin(); it != metas.rend(); ++it) {
      if (auto meta = decode(*it)) return meta;
    }
  } else {
    for (auto entry : metas) {
      if (auto meta = decode(entry)) return meta;
    }
  }
  return std::nullopt;
}

// Either the device that wrote the first stream_meta event or the account named as owner in the
// latest one counts as owning. The device test reads just the event header, so it holds even when
// that payload cannot be decoded.
bool owned(const StreamLog& log, const DeviceId& device, const std::optional<std::string>& account) {
  const Event* first = log.ordered_of_at(qv_model::KnownKind::stream_meta, 0);
  if (first && first->header().device == device) return true;
  if (!account) return false;
  auto meta = meta_event(log, true);
  return meta && meta->owner && *meta->owner == *account;
}

Engine::Engine(qv_store::Store store, std::string author, std::optional<std::string> account,
               std::vector<StreamLog> logs)
    : store_(std::move(store)), author_(std::move(author)), account_(std::move(account)) {
  for (StreamLog& log : logs) {
    StreamId id = log.stream();
    // Two logs with the same stream id leave the later one in place.
    logs_.insert_or_assign(id, std::move(log));
  }
}

void Engine::set_identity(std::string author, std::optional<std::string> account) {
  author_ = std::move(author);
  account_ = std::move(account);
}

// Gives null both for text that is no stream id and for an id without a log.
StreamLog* Engine::find(std::string_view stream) {
  auto id = StreamId::parse(stream);
  if (!id) return nullptr;
  auto found = logs_.find(*id);
  return found == logs_.end() ? nullptr : &found->second;
}

// Two equal marks mean nothing counted here has moved. A store at 7 commits with two logs at
// generations 3 and 5 gives 7, 2, 3, 5.
std::vector<std::uint64_t> Engine::change_mark() const {
  std::vector<std::uint64_t> mark{store_.commits(), logs_.size()};
  for (const auto& [id, log] : logs_) mark.push_back(log.generation());
  return mark;
}

EngineResult<const StreamLog*> Engine::log(std::string_view stream) const {
  // The cast lets the const path share find, which changes nothing; the result points into logs_
  // and must not be used once that stream is erased.
  const StreamLog* found = const_cast<Engine*>(this)->find(stream);
  if (!found) return std::unexpected(EngineError::unknown_stream(stream));
  return found;
}

EngineResult<Event> Engine::seal_and_keep(StreamLog& log, qv_model::Payload payload, const qv_model::Kind& kind,
                                          const TxnId& txn, std::uint64_t now_ms) {
  auto sealed = log.seal_next(store_.device(), std::move(payload), kind, author_, txn, now_ms);
  if (!sealed) return std::unexpected(EngineError::codec(sealed.error()));
  auto& [event, body] = *sealed;
  // Saved before the log takes the event: if the store refuses, the log is unchanged and the
  // sealed event is dropped.
  if (auto saved = store_.save(event, &body); !saved) {
    write_failure_ = EngineError::store(saved.error());
    return std::unexpected(*write_failure_);
  }
  write_failure_.reset();
  // The search index takes events in batches: a full-text index written one
  // event per commit costs more than the event itself. Searches flush first,
  // and what a stop leaves unindexed the history indexing of the next start takes.
  unindexed_.push_back(engine::find::entry(event, &body));
  if (unindexed_.size() >= kIndexBatch) flush_search_index();
  // Copied for the caller because ingest takes the event and its body by move; the index entry
  // above reads both for the same reason before this point.
  Event kept = event;
  if (auto ingested = log.ingest(std::move(event), std::move(body)); !ingested) {
    std::fprintf(stderr, "a freshly sealed local event always links: %s\n", ingested.error().debug().c_str());
    std::abort();
  }
  return kept;
}

void Engine::flush_search_index() {
  if (unindexed_.empty()) return;
  (void)store_.index(unindexed_);  // a failure is picked up by the next start's history indexing
  unindexed_.clear();
}

Engine::~Engine() { flush_search_index(); }

// After a failed save, a small setting is written to learn whether the store accepts writes again.
// Then the waiting turn ends are recorded, oldest first.
EngineResult<void> Engine::can_write(std::uint64_t now_ms) {
  if (write_failure_) {
    if (auto written = store_.set_setting("store.checked", std::to_string(now_ms)); !written) {
      write_failure_ = EngineError::store(written.error());
      return std::unexpected(*write_failure_);
    }
    write_failure_.reset();
  }
  while (!unrecorded_ends_.empty()) {
    UnrecordedEnd& next = unrecorded_ends_.front();
    if (auto recorded = record(next.stream, next.end, next.txn, now_ms); !recorded) return std::unexpected(recorded.error());
    // Removed only after it was recorded, so a failure keeps this end and those behind it, in
    // order, for the next call.
    unrecorded_ends_.erase(unrecorded_ends_.begin());
  }
  return {};
}

void Engine::end_once_writable(std::string stream, qv_model::TurnEnd end, TxnId txn) {
  unrecorded_ends_.push_back({std::move(stream), std::move(end), txn});
}

EngineResult<bool> Engine::is_own(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  return owned(**found, device(), account_);
}

// An unknown stream is an error, while a stream without a readable meta, or whose meta names no
// folder, gives an empty optional.
EngineResult<std::optional<std::string>> Engine::stream_repo(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  auto meta = meta_event(**found, true);
  if (!meta) return std::optional<std::string>();
  return meta->repo;
}

// Ownership is checked first, so a stream driven elsewhere is refused even when its meta names a
// folder.
EngineResult<std::optional<std::string>> Engine::driver_repo(std::string_view stream) const {
  auto own = is_own(stream);
  if (!own) return std::unexpected(own.error());
  if (!*own) return std::unexpected(EngineError::driven_elsewhere());
  return stream_repo(stream);
}

// The number of logs and the events in them together: logs of 4 and 6 events give 2 and 10.
std::pair<std::size_t, std::size_t> Engine::stamp() const {
  std::size_t events = 0;
  for (const auto& [id, log] : logs_) events += log.size();
  return {logs_.size(), events};
}

}  // namespace qv_client_core
