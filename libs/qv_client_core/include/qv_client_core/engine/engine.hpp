#pragma once
// The engine: the whole client state of the program, one per process, shared
// behind one mutex (the engine lock). Every event recorded on this computer
// goes through `record`: encoded, sealed into its stream's log, saved, indexed
// for search, taken into the log and rendered.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include "qv_client_core/engine/page.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/engine/removal.hpp"
#include "qv_client_core/engine/shown.hpp"
#include "qv_client_core/engine/summary.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/engine/view.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"
#include "qv_sync/wire_account.hpp"

namespace qv_client_core {

using qv_log::StreamLog;
using qv_model::DeviceId;
using qv_model::Event;
using qv_model::StreamId;
using qv_model::TxnId;

class EngineError {
 public:
  enum class Kind {
    UnknownStream, EmptyMessage, NotAWorktree, NothingToShow, OtherProject, Git, NothingToUndo, NoComment,
    NotCommentAuthor, DrivenElsewhere, Refused, Io, Questions, BranchTaken, Codec, Store,
  };

  static EngineError unknown_stream(std::string_view id) { return {Kind::UnknownStream, std::string(id)}; }
  static EngineError empty_message() { return {Kind::EmptyMessage, {}}; }
  static EngineError not_a_worktree(std::string folder, std::string error) {
    return {Kind::NotAWorktree, std::move(folder), std::move(error)};
  }
  static EngineError nothing_to_show(std::string reason) { return {Kind::NothingToShow, std::move(reason)}; }
  static EngineError other_project(std::string folder) { return {Kind::OtherProject, std::move(folder)}; }
  static EngineError git(std::string text) { return {Kind::Git, std::move(text)}; }
  static EngineError git(const qv_git::GitError& error) { return git(error.text()); }
  static EngineError nothing_to_undo() { return {Kind::NothingToUndo, {}}; }
  static EngineError no_comment(std::string id) { return {Kind::NoComment, std::move(id)}; }
  static EngineError not_comment_author() { return {Kind::NotCommentAuthor, {}}; }
  static EngineError driven_elsewhere() { return {Kind::DrivenElsewhere, {}}; }
  static EngineError refused(std::string message) { return {Kind::Refused, std::move(message)}; }
  static EngineError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static EngineError questions(std::string message) { return {Kind::Questions, std::move(message)}; }
  static EngineError branch_taken(std::string branch) { return {Kind::BranchTaken, std::move(branch)}; }
  static EngineError codec(const qv_model::CodecError& error) { return {Kind::Codec, error.text()}; }
  static EngineError store(const qv_store::StoreError& error) { return {Kind::Store, error.text()}; }

  Kind kind() const { return kind_; }
  std::string text() const;

 private:
  EngineError(Kind kind, std::string detail, std::string second = {})
      : kind_(kind), detail_(std::move(detail)), second_(std::move(second)) {}
  Kind kind_;
  std::string detail_;
  std::string second_;
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

// The per-stream summaries, valid for one (device, account, author).
struct Summaries {
  std::map<StreamId, std::pair<std::uint64_t, StreamSummary>> entries;  // by the log's generation
  std::optional<std::tuple<DeviceId, std::optional<std::string>, std::string>> context;
};

// The marks the author set on streams, as stream id texts.
struct StreamMarks {
  std::set<std::string> hidden;
  std::set<std::string> branch_gone;
};

// The first (latest false) or latest readable stream meta of a log.
std::optional<qv_model::StreamMeta> meta_event(const StreamLog& log, bool latest);

// Where the team server is and the token it knows this computer by.
struct SyncConfig {
  std::string server;  // as stored: it may end in "/"
  std::string token;
};

// Whether the installation `device`, with `account` signed in, drives the stream.
bool owned(const StreamLog& log, const DeviceId& device, const std::optional<std::string>& account);

class Engine {
 public:
  Engine(qv_store::Store store, std::string author, std::optional<std::string> account, std::vector<StreamLog> logs);
  Engine(Engine&&) = default;
  ~Engine();

  // Writes the events recorded since the last flush into the search index; every
  // search of the index asks for this first.
  void flush_search_index();

  qv_store::Store& store() { return store_; }
  const qv_store::Store& store() const { return store_; }
  const DeviceId& device() const { return store_.device(); }
  const std::string& author() const { return author_; }
  const std::optional<std::string>& account() const { return account_; }
  void set_identity(std::string author, std::optional<std::string> account);
  const std::optional<std::filesystem::path>& personal_root() const { return personal_root_; }
  void set_personal_root(std::filesystem::path root) { personal_root_ = std::move(root); }
  const std::map<StreamId, StreamLog>& logs() const { return logs_; }
  // The store's commits, then each log's generation: while a loop finds it
  // equal to the one it kept, nothing stored and no log changed.
  std::vector<std::uint64_t> change_mark() const;

  EngineResult<const StreamLog*> log(std::string_view stream) const;
  // The log an area records into or changes; none for a text that is no known stream.
  StreamLog* writable_log(std::string_view stream) { return find(stream); }
  // The stream's log, an empty one held first when the engine has none (a
  // stream of the team that a sync fills).
  StreamLog& held_log(const StreamId& id) { return logs_.try_emplace(id, id).first->second; }

  // What an area keeps across calls for this engine, its caches above all: made
  // on first use and held here without the engine knowing its type. Used under
  // the engine lock, like everything else of the engine. A state with
  // `forget(const StreamId&)` is told of every stream removed from here.
  template <class T>
  T& area_state() const {
    AreaState& slot = area_states_[std::type_index(typeid(T))];
    if (!slot.state) {
      slot.state = std::make_shared<T>();
      if constexpr (requires(T& state, const StreamId& stream) { state.forget(stream); }) {
        slot.forget = [](void* state, const StreamId& stream) { static_cast<T*>(state)->forget(stream); };
      }
    }
    return *static_cast<T*>(slot.state.get());
  }

  // The recording path. The record type fixes the kind.
  template <qv_model::WritableBody R>
  EngineResult<EventView> record(std::string_view stream, const R& body, const TxnId& txn, std::uint64_t now_ms);

  // Whether the store takes writes now. After a save failed, one small write
  // tells whether it does again; the store's error while it does not.
  EngineResult<void> can_write(std::uint64_t now_ms);
  // A turn's end that could not be recorded: once the store writes again it is
  // recorded before anything new, so that the turn does not stay open.
  void end_once_writable(std::string stream, qv_model::TurnEnd end, TxnId txn);

  EngineResult<bool> is_own(std::string_view stream) const;
  EngineResult<std::optional<std::string>> stream_repo(std::string_view stream) const;
  EngineResult<std::optional<std::string>> driver_repo(std::string_view stream) const;

  // Streams and chat
  EngineResult<StreamSummary> create_stream(std::string_view title, std::optional<std::string_view> folder,
                                            std::uint64_t now_ms);
  EngineResult<StreamSummary> new_stream(std::string_view title, std::optional<std::string> repo,
                                         std::optional<std::string> project, std::optional<std::string> remote,
                                         std::uint64_t now_ms);
  EngineResult<EventView> post_chat(std::string_view stream, std::string_view message, std::uint64_t now_ms);

  // Turns
  // Ends as interrupted every turn of this installation left open, but those
  // `leave_open` keeps (a relayed turn its relay may still end); how many.
  EngineResult<std::size_t> close_interrupted_turns(
      std::uint64_t now_ms, const std::function<bool(std::string_view stream, const qv_model::TurnStart&)>& leave_open = nullptr);
  // A turn of the stream as recorded: its start, its transaction and whether it ended.
  struct RecordedTurn {
    qv_model::TurnStart start;
    TxnId txn;
    bool ended = false;
  };
  // The turn `turn_id` of `stream`; none when the stream has no such turn.
  EngineResult<std::optional<RecordedTurn>> recorded_turn(std::string_view stream, std::string_view turn_id) const;
  // Keeps a prompt the author sent in the store before it is answered, so that
  // a stop before its turn records it loses nothing; the key to drop it by once
  // its turn has run or failed where the author sees it.
  EngineResult<std::string> keep_sent_prompt(std::string_view stream, std::string_view text);
  void drop_sent_prompts(const std::vector<std::string>& keys);
  // Each prompt kept by a run that stopped before its turn recorded it becomes a
  // turn that ended without reaching the agent, so that it shows with its
  // failure and can be sent again; how many.
  EngineResult<std::size_t> record_unsent_prompts(std::uint64_t now_ms);
  EngineResult<std::vector<qv_model::ConfigChoice>> last_config(std::string_view stream) const;
  EngineResult<std::optional<qv_model::TurnUsage>> last_usage(std::string_view stream) const;
  // What a new agent session may resume (turn_history.cpp).
  EngineResult<std::optional<qv_model::TurnStart>> last_turn_start(std::string_view stream) const;
  // The newest session fork when no turn started after it.
  EngineResult<std::optional<qv_model::SessionForked>> pending_fork(std::string_view stream) const;


  // Stream metadata (turn_history.cpp).
  EngineResult<qv_model::StreamMeta> meta(std::string_view stream) const;
  // Records `meta` as the stream's metadata; its new entry.
  EngineResult<StreamSummary> write_meta(std::string_view stream, const qv_model::StreamMeta& meta, std::uint64_t now_ms);
  EngineResult<StreamSummary> rename_stream(std::string_view stream, std::string_view title, std::uint64_t now_ms);
  // Gives an untitled stream a title made from a prompt; a titled one is left alone.
  EngineResult<void> title_if_untitled(std::string_view stream, std::string_view text, std::uint64_t now_ms);

  // The project registry (projects.cpp): the projects with a folder on this
  // computer, most recently used first.
  EngineResult<std::vector<engine::project::ProjectView>> projects();
  // Every folder a stream or a project names as its checkout, each once.
  EngineResult<std::vector<std::string>> checkout_folders();
  // Records the checkout that holds `folder` (its top folder, not the folder given) and answers its project.
  EngineResult<engine::project::ProjectView> open_workspace(std::string_view folder, std::uint64_t now_ms);
  // Records the inspected checkout as a folder of its project, last used now.
  EngineResult<void> record_workspace(const engine::project::Inspected& checkout, std::uint64_t now_ms);
  // Gives every stream that names a folder but no project the folder's
  // project; a folder that no longer reads as a checkout is passed over.
  EngineResult<void> link_streams_to_projects(std::uint64_t now_ms);
  // An unknown folder or project changes nothing; neither is an error.
  EngineResult<void> forget_workspace(std::string_view path);
  EngineResult<void> forget_project(std::string_view project);
  // Opens the repository at `folder`, or makes one there: of what the folder
  // holds (create off; what it left out is listed), or of a new or empty folder.
  EngineResult<engine::project::StartedProject> start_project(std::string_view folder, bool create,
                                                              std::uint64_t now_ms);

  // Removal and the marks kept beside a stream (remove.cpp). A mark is a
  // setting whose key ends with the stream id, so removal takes it along.
  EngineResult<RemovalView> removal(std::string_view stream);
  // Takes the stream off this computer: its store rows first, then its refs,
  // its log and its summary; a shared one keeps a "removed:" mark. Answers
  // what `removal` saw at the start.
  EngineResult<RemovalView> remove_stream(std::string_view stream);
  EngineResult<bool> is_removed(std::string_view stream);
  EngineResult<void> set_hidden(std::string_view stream, bool hidden);
  EngineResult<bool> is_hidden(std::string_view stream);
  EngineResult<bool> branch_gone(std::string_view stream);
  EngineResult<void> set_branch_gone(std::string_view stream, bool gone);
  // This device's highest sequence in the stream, and how far the team server acknowledged it.
  EngineResult<std::uint64_t> own_seq(std::string_view stream) const;
  // None while signed out or while the address or the token is missing.
  EngineResult<std::optional<SyncConfig>> sync_config();


  // The stream list
  std::vector<StreamSummary> streams();
  StreamSummary summary(const StreamLog& log);
  StreamMarks stream_marks();


  // Streams and events held, for caches that go stale when either count moves.
  std::pair<std::size_t, std::size_t> stamp() const;

  // The transcript: shown events, pages, and the stream facts they apply
  // (shown.cpp, page.cpp, redact.cpp).
  EngineResult<std::set<std::string>> withheld(std::string_view stream) const;  // payload hashes
  EngineResult<engine::shown::StreamEvents> stream_events(std::string_view stream);
  EngineResult<engine::page::StreamPage> stream_page(std::string_view stream, engine::page::PageQuery query);

  // The core of the recording path, for a log that need not be in the engine yet.
  template <qv_model::WritableBody R>
  EngineResult<Event> record_into(StreamLog& log, const R& body, const TxnId& txn, std::uint64_t now_ms);

 private:
  EngineResult<Event> seal_and_keep(StreamLog& log, qv_model::Payload payload, const qv_model::Kind& kind,
                                    const TxnId& txn, std::uint64_t now_ms);
  StreamLog* find(std::string_view stream);

  static constexpr std::size_t kIndexBatch = 64;

  qv_store::Store store_;
  std::vector<qv_store::SearchEntry> unindexed_;  // recorded, not yet in the search index
  std::string author_;
  std::optional<std::string> account_;
  std::map<StreamId, StreamLog> logs_;
  std::optional<std::filesystem::path> personal_root_;
  std::optional<EngineError> write_failure_;  // of the last failed save, until a write succeeds
  // Ends of turns that a failed write kept out of the store, recorded first once it writes again.
  struct UnrecordedEnd {
    std::string stream;
    qv_model::TurnEnd end;
    TxnId txn;
  };
  std::vector<UnrecordedEnd> unrecorded_ends_;
  Summaries summaries_;
  bool summaries_borrowed_ = false;

  engine::shown::Cache shown_;  // the shown events of the most recently viewed streams
  struct AreaState {
    std::shared_ptr<void> state;
    void (*forget)(void* state, const StreamId& stream) = nullptr;
  };
  mutable std::map<std::type_index, AreaState> area_states_;
};

template <qv_model::WritableBody R>
EngineResult<Event> Engine::record_into(StreamLog& log, const R& body, const TxnId& txn, std::uint64_t now_ms) {
  auto payload = qv_model::to_payload(body);
  if (!payload) return std::unexpected(EngineError::codec(payload.error()));
  return seal_and_keep(log, std::move(*payload), R::KIND, txn, now_ms);
}

template <qv_model::WritableBody R>
EngineResult<EventView> Engine::record(std::string_view stream, const R& body, const TxnId& txn,
                                       std::uint64_t now_ms) {
  StreamLog* log = find(stream);
  if (!log) return std::unexpected(EngineError::unknown_stream(stream));
  auto event = record_into(*log, body, txn, now_ms);
  if (!event) return std::unexpected(event.error());
  return view(*log, *event);
}

}  // namespace qv_client_core
