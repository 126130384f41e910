/*
 * Turns an agent's session updates into recorded events of one stream, and answers the agent's
 * file and permission requests. on_update passes an update to dispatch while a turn is open;
 * between turns it queues those worth a turn and wakes the owner. begin opens a turn and replays
 * the queue, and finish records whatever is still open. Text collects in the turn state until
 * flush writes it as a block, which must happen before any later event is recorded. turn_ stays
 * locked throughout dispatch, and the locks on runs, session and engine are taken briefly inside
 * it.
 */
#include "qv_client_core/agent/turn_handler.hpp"

#include "qv_client_core/engine/now.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <variant>

#include "qv_model/ids.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

namespace {

namespace acp = qv_agent::acp;
namespace fs = std::filesystem;
using Update = acp::SessionUpdate;

constexpr std::string_view kReadOnlyWrite = "this turn answers a teammate's question: files may be read, not written";
// How long a permission request that came between turns waits for the turn it woke.
constexpr std::chrono::seconds kTurnWait{30};
constexpr std::chrono::milliseconds kTurnPoll{20};

template <class T>
bool is(const Update& update) {
  return std::holds_alternative<T>(update.value);
}

// Whether the update shows the agent at work, which answers a nudge.
bool is_activity(const Update& update) {
  return !is<Update::UserMessageChunk>(update) && !is<Update::ConfigOptionUpdate>(update) &&
         !is<Update::UsageUpdate>(update) && !is<Update::Other>(update);
}

// Whether an update that came between turns is worth a turn of the agent's own.
bool wants_turn(const Update& update) {
  // Differs from is_activity in one case: a user message chunk asks for a turn although it does
  // not show the agent at work.
  return !is<Update::ConfigOptionUpdate>(update) && !is<Update::UsageUpdate>(update) && !is<Update::Other>(update);
}

// weakly_canonical also accepts a path whose last parts do not exist yet. If it fails, the folder
// is used as given.
fs::path canonical_or_given(const fs::path& folder) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(folder, error);
  return error ? folder : canonical;
}

// The components that carry meaning: no empty ones from repeated or trailing
// separators, no "." past the first.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    // Iterating "/a/b/" yields an empty part after the last separator; left in, it would keep the
    // root from matching the paths below it. A ".." is kept as it is.
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  return parts;
}

acp::PermissionOutcome cancelled() { return {acp::PermissionOutcome::Cancelled{}}; }

}  // namespace

TurnHandler::TurnHandler(std::string stream, std::filesystem::path canonical_folder, SharedEngine engine,
                         std::shared_ptr<Sink> sink, std::shared_ptr<Permissions> permissions,
                         std::shared_ptr<qv_model::Locked<SessionState>> session, bool relayed)
    : stream_(std::move(stream)),
      workspace_{.root = canonical_or_given(canonical_folder)},
      engine_(std::move(engine)),
      sink_(std::move(sink)),
      permissions_(std::move(permissions)),
      session_(std::move(session)),
      relayed_(relayed) {}

// Only the first non-empty function is accepted: the exchange succeeds while the pointer is still
// null, and later calls return false. The atomic swap keeps two callers from both succeeding.
bool TurnHandler::set_wake(std::function<void()> wake) {
  if (!wake) return false;
  std::shared_ptr<const Wake> unset;
  return wake_.compare_exchange_strong(unset, std::make_shared<const Wake>(std::move(wake)));
}

// The lock is released on return, so the answer may be out of date when the caller uses it.
bool TurnHandler::turn_under_way() { return turn_.lock()->has_value(); }

// Updates

void TurnHandler::on_update(const std::string& session_id, acp::SessionUpdate update) {
  // Noted for every update, including those that are dropped further down.
  heard_ms = now_ms();
  if (is_activity(update)) nudged = false;

  if (is_main_session(session_id)) {
    // Usage and configuration belong to the session, not to a turn, so they are handled with or
    // without one. The view is made under the session lock and sent after it is released. A
    // configuration update without options leaves the state alone.
    std::optional<SessionView> view;
    if (const auto* usage = std::get_if<Update::UsageUpdate>(&update.value)) {
      auto state = session_->lock();
      state->usage = UsageView::from_update(*usage);
      view = state->view(stream_);
    } else if (const auto* config = std::get_if<Update::ConfigOptionUpdate>(&update.value);
               config && !config->options.empty()) {
      auto state = session_->lock();
      state->config = config->options;
      view = state->view(stream_);
    }
    if (view) {
      // A relayed handler keeps the state up to date but does not announce it, and the update ends
      // here either way.
      if (!relayed_) sink_->session_changed(*view);
      return;
    }
  }

  {
    // The lock covers the whole dispatch, so finish cannot take the turn away halfway and updates
    // change the turn state one at a time.
    auto turn = turn_.lock();
    if (*turn) {
      dispatch(**turn, session_id, update);
      return;
    }
  }

  auto wake = this->wake();
  if (!wake || !wants_turn(update)) return;
  between_.lock()->emplace_back(session_id, std::move(update));
  // The update is queued before the wake, so the turn that is woken can find it. The exchange lets
  // one caller through; while the flag stays set, further updates just join the queue.
  if (!wake_pending.exchange(true)) (*wake)();
}

// An empty session id also counts as the main session.
bool TurnHandler::is_main_session(const std::string& session_id) {
  return session_id.empty() || session_->lock()->session == session_id;
}

void TurnHandler::dispatch(TurnState& turn, const std::string& session_id, const acp::SessionUpdate& update) {
  // Starts and ends of subagents come before the session lookup, because a subagent may start
  // another: `session_id` is then the parent's, and the event must not be filed as that parent's
  // ordinary work.
  if (const auto* spawned = std::get_if<Update::SubagentSpawned>(&update.value)) {
    subagent_spawned(turn, session_id, *spawned);
    return;
  }
  if (const auto* ended = std::get_if<Update::SubagentStateUpdate>(&update.value)) {
    subagent_ended(turn, *ended);
    return;
  }
  // A session that matches no run falls through and is treated like the main agent.
  if (auto call = subagent_of(session_id)) {
    from_subagent(turn, *call, session_id, update);
    return;
  }
  if (const auto* chunk = std::get_if<Update::AgentMessageChunk>(&update.value)) {
    text(turn, false, chunk->text, chunk->message_id);
  } else if (const auto* thought = std::get_if<Update::AgentThoughtChunk>(&update.value)) {
    text(turn, true, thought->text, std::nullopt);
  } else if (const auto* call = std::get_if<acp::ToolCall>(&update.value)) {
    tool_called(turn, *call);
  } else if (const auto* changed = std::get_if<acp::ToolCallUpdate>(&update.value)) {
    tool_call_updated(turn, *changed);
  }
}

// Subagents

std::optional<std::string> TurnHandler::subagent_of(const std::string& session_id) {
  // Runs that have ended still match, so a late update is filed under its subagent and not under
  // the main agent.
  auto runs = runs_.lock();
  for (const subagents::Run& run : *runs) {
    if (run.session == session_id) return run.call;
  }
  return std::nullopt;
}

std::uint32_t TurnHandler::running_subagents() {
  auto runs = runs_.lock();
  return static_cast<std::uint32_t>(
      std::count_if(runs->begin(), runs->end(), [](const subagents::Run& run) { return !run.ended; }));
}

// Counts this session's workflows that have no status yet and were not restored, plus the
// subagents still running. The session id is copied first, so its lock is not held during the
// refresh.
std::uint32_t TurnHandler::running_agents() {
  std::string session = session_->lock()->session;
  std::uint32_t working = 0;
  {
    auto list = subagents::refreshed(*workflows_, engine_, *sink_, stream_);
    for (const auto& workflow : *list) {
      if (!workflow.status && !workflow.restored && workflow.session_id == session) ++working;
    }
  }
  return working + running_subagents();
}

void TurnHandler::close_messages_to(TurnState& turn, const std::string& session, const std::string& name) {
  // The ids are collected first because taking a call out of the map during the loop would
  // invalidate the iterator.
  std::vector<std::string> addressed;
  for (const auto& [id, state] : turn.calls) {
    if (state.tool_name == "SendMessage" && subagents::is_message_to(state, session, name)) addressed.push_back(id);
  }
  for (const std::string& id : addressed) {
    auto closed = turn.calls.extract(id);
    record(std::move(closed.mapped()).result(turn.turn_id, id, "completed", std::nullopt), turn.txn);
  }
}

void TurnHandler::subagent_spawned(TurnState& turn, const std::string& session_id,
                                   const Update::SubagentSpawned& spawned) {
  // Order matters in the log: first the text said before the start, then the messages this start
  // answers, then the new call.
  flush(turn);
  close_messages_to(turn, spawned.subagent_session_id, spawned.name);
  // The start brings no call id of its own, so one is made from the session: "s1" becomes
  // "agent:s1". The run keeps it, and the final result is recorded under the same id.
  std::string call = "agent:" + spawned.subagent_session_id;
  std::optional<std::string> parent = subagent_of(session_id);
  // The description goes first, which key order would not keep.
  std::string written = "{\"description\":" + compact(spawned.task) +
                        ",\"prompt\":" + (spawned.prompt ? compact(*spawned.prompt) : "null") + "}";
  record(qv_model::ToolCall{.turn_id = turn.turn_id,
                            .call_id = call,
                            .title = spawned.name,
                            .tool_kind = "think",
                            .input = std::string(cut(written, kToolTextLimit)),
                            .tool_name = "Agent",
                            .parent_call = parent},
         turn.txn);
  std::uint64_t now = now_ms();
  // From here on subagent_of finds the session, and its updates go to from_subagent.
  runs_.lock()->push_back({.session = spawned.subagent_session_id,
                           .name = spawned.name,
                           .task = spawned.task,
                           .call = call,
                           .turn = turn.turn_id,
                           .parent = parent,
                           .started_ms = now,
                           .heard_ms = now});
}

// The result is put together under the runs lock but recorded after it is released, so that lock
// is not held while the engine is written to.
void TurnHandler::subagent_ended(TurnState& turn, const Update::SubagentStateUpdate& ended) {
  qv_model::ToolResult result;
  std::string name;
  {
    auto runs = runs_.lock();
    auto run = std::find_if(runs->begin(), runs->end(), [&](const subagents::Run& run) {
      // Asking for a run that has not ended makes a repeated end update do nothing.
      return run.session == ended.subagent_session_id && !run.ended;
    });
    if (run == runs->end()) return;
    run->ended = std::pair{now_ms(), ended.state};
    result = {.turn_id = turn.turn_id,
              .call_id = run->call,
              .status = ended.state == "completed" ? "completed" : "failed",
              .title = run->name,
              .tool_kind = "think",
              .tool_name = "Agent",
              .parent_call = run->parent};
    if (!run->text.empty()) {
      std::string_view kept = cut(run->text, kToolTextLimit);
      result.truncated = kept.size() < run->text.size();
      result.output = std::string(kept);
    }
    // `run` points into the locked list and must not be used after this block, hence the copy.
    name = run->name;
  }
  flush(turn);
  close_messages_to(turn, ended.subagent_session_id, name);
  record(result, turn.txn);
}

void TurnHandler::from_subagent(TurnState& turn, const std::string& call, const std::string& session_id,
                                const acp::SessionUpdate& update) {
  {
    auto runs = runs_.lock();
    auto run = std::find_if(runs->begin(), runs->end(), [&](const subagents::Run& run) { return run.session == session_id; });
    if (run == runs->end()) return;
    run->heard_ms = now_ms();
    if (const auto* chunk = std::get_if<Update::AgentMessageChunk>(&update.value)) {
      // The limit is tested before the append, so the text can pass it by part of one chunk; the
      // result is cut to its own limit later.
      if (run->text.size() < subagents::kTextLimit) run->text += chunk->text;
    } else if (const auto* called = std::get_if<acp::ToolCall>(&update.value)) {
      // Steps count announced calls; updates to a call change what the run is doing but not the
      // number.
      ++run->steps;
      if (!called->title.empty()) run->doing = called->title;
    } else if (const auto* changed = std::get_if<acp::ToolCallUpdate>(&update.value)) {
      if (changed->title && !changed->title->empty()) run->doing = *changed->title;
    }
  }
  if (is<Update::AgentMessageChunk>(update) || is<Update::AgentThoughtChunk>(update)) {
    // A subagent's text is its result, not a message of the turn.
    moved_on(turn, call, "");
  } else if (const auto* called = std::get_if<acp::ToolCall>(&update.value)) {
    // The update is const, so a copy is marked with the subagent's call and then takes the same
    // path as a call of the main agent.
    acp::ToolCall filed = *called;
    filed.meta = subagents::under(filed.meta, call);
    tool_called(turn, filed);
  } else if (const auto* changed = std::get_if<acp::ToolCallUpdate>(&update.value)) {
    acp::ToolCallUpdate filed = *changed;
    filed.meta = subagents::under(filed.meta, call);
    tool_call_updated(turn, filed);
  }
  // The run's text, steps and title may have changed although nothing was recorded, so the change
  // is announced here too.
  sink_->stream_changed(stream_);
}

// Does nothing when the launch cannot be read from the output and input.
void TurnHandler::follow_launch(const TurnState& turn, const qv_model::ToolResult& result,
                                const std::optional<nlohmann::json>& input) {
  std::string session = session_->lock()->session;
  auto workflow = agent::workflows::Workflow::launched(result.output.value_or(""), input, session, now_ms());
  if (!workflow) return;
  workflow->call_id = result.call_id;
  workflow->turn_id = turn.turn_id;
  auto list = workflows_->lock();
  // Each call id has at most one entry: a workflow already followed under it is replaced.
  std::erase_if(*list, [&](const auto& followed) { return followed.call_id == result.call_id; });
  list->push_back(std::move(*workflow));
}

void TurnHandler::text(TurnState& turn, bool thought, const std::string& piece, const std::optional<std::string>& id) {
  // Thoughts arrive without an id and leave the last message's id in place.
  if (id) *message_id.lock() = *id;
  // This precedes the append: if it closes a message call, the earlier text is flushed first and
  // the new piece opens a fresh block.
  moved_on(turn, std::nullopt, "");
  // A block holds either thoughts or message text, so a change of kind ends it.
  if (turn.text && turn.thought != thought) flush(turn);
  if (!turn.text) {
    turn.thought = thought;
    turn.text.emplace();
  }
  *turn.text += piece;
  // The piece is shown at once under the block number that flush will later record, which lets a
  // listener match the two.
  sink_->agent_delta(stream_, turn.turn_id, turn.block, thought ? "thought" : "message", piece);
}

void TurnHandler::tool_called(TurnState& turn, const acp::ToolCall& call) {
  flush(turn);
  std::optional<std::string> tool_name = call.tool_name();
  std::optional<std::string> parent = call.parent_call();
  // Passing the call's own id keeps a repeated announcement of a SendMessage call from closing
  // itself.
  moved_on(turn, parent, call.tool_call_id);
  // A repeated id finds its earlier state, and the new details are merged into it. The first known
  // tool name and parent are kept.
  CallState& state = turn.calls[call.tool_call_id];
  state.merge(call.title, call.kind, call.raw_input, call.content);
  if (!state.tool_name) state.tool_name = tool_name;
  if (!state.parent_call) state.parent_call = parent;
  record(qv_model::ToolCall{.turn_id = turn.turn_id,
                            .call_id = call.tool_call_id,
                            .title = call.title,
                            .tool_kind = call.kind,
                            .input = input_text(state.input),
                            .tool_name = std::move(tool_name),
                            .parent_call = std::move(parent),
                            .plan = plan_of(state.kind, state.input, state.content)},
         turn.txn);
}

void TurnHandler::tool_call_updated(TurnState& turn, const acp::ToolCallUpdate& update) {
  // An update for an unknown id creates the call, so its result is recorded even if it was never
  // announced.
  CallState& state = turn.calls[update.tool_call_id];
  if (!state.tool_name) state.tool_name = update.tool_name();
  if (!state.parent_call) state.parent_call = update.parent_call();
  // Copies are needed because merge overwrites the state in place, and the comparison further down
  // decides whether there is news.
  std::string noted_title = state.title;
  std::optional<nlohmann::json> noted_input = state.input;
  state.merge(update.title, update.kind, update.raw_input, update.content);

  if (update.status == "completed" || update.status == "failed") {
    flush(turn);
    auto ended = turn.calls.extract(update.tool_call_id);
    // The JSON is copied before the state is spent: the result carries the input only as shortened
    // text, and follow_launch needs the whole value.
    std::optional<nlohmann::json> input = ended.mapped().input;
    qv_model::ToolResult result =
        std::move(ended.mapped()).result(turn.turn_id, update.tool_call_id, *update.status, update.raw_output);
    if (result.status == "completed" && result.tool_name == "Workflow") follow_launch(turn, result, input);
    record(result, turn.txn);
    return;
  }
  // An update that brings only content or a new kind is remembered but writes no event; otherwise
  // each progress report would add one to the log.
  if (state.title == noted_title && state.input == noted_input) return;
  // The call is announced again with what is now known of it.
  flush(turn);
  record(qv_model::ToolCall{.turn_id = turn.turn_id,
                            .call_id = update.tool_call_id,
                            .title = state.title,
                            .tool_kind = state.kind,
                            .input = input_text(state.input),
                            .tool_name = state.tool_name,
                            .parent_call = state.parent_call,
                            .plan = plan_of(state.kind, state.input, state.content)},
         turn.txn);
}

// A `SendMessage` call has its answer once the same agent sends text or starts another call.
void TurnHandler::moved_on(TurnState& turn, const std::optional<std::string>& parent, const std::string& call_id) {
  // The same agent means an equal parent call, with no parent standing for the main agent. A
  // subagent's text thus leaves the main agent's messages open.
  std::vector<std::string> answered;
  for (const auto& [id, state] : turn.calls) {
    if (state.tool_name == "SendMessage" && id != call_id && state.parent_call == parent) answered.push_back(id);
  }
  // Returning before the flush matters, since text calls this for each piece: flushing every time
  // would end the block at every chunk.
  if (answered.empty()) return;
  flush(turn);
  for (const std::string& id : answered) {
    auto closed = turn.calls.extract(id);
    record(std::move(closed.mapped()).result(turn.turn_id, id, "completed", std::nullopt), turn.txn);
  }
}

void TurnHandler::flush(TurnState& turn) {
  // The text is taken out before recording, so a second flush finds nothing and returns without
  // using up a block number.
  std::optional<std::string> text = std::exchange(turn.text, std::nullopt);
  if (!text) return;
  if (turn.thought) {
    record(qv_model::Thought{.turn_id = turn.turn_id, .block = turn.block, .text = std::move(*text)}, turn.txn);
  } else {
    record(qv_model::AgentMessage{.turn_id = turn.turn_id, .block = turn.block, .text = std::move(*text)}, turn.txn);
  }
  ++turn.block;  // a block that failed to record is not written again under its number
}

// The failure text is carried out of the block so that neither lose nor the sink is called with
// the engine locked. Returns false when nothing was written.
template <class R>
bool TurnHandler::record(const R& body, const TxnId& txn) {
  std::optional<std::string> failure;
  {
    auto engine = engine_->lock();
    if (auto recorded = engine->record(stream_, body, txn, now_ms()); !recorded) failure = recorded.error().text();
  }
  if (failure) {
    lose(std::move(*failure));
    return false;
  }
  sink_->stream_changed(stream_);
  return true;
}

void TurnHandler::lose(std::string failure) {
  // The flag lets the callback run after the lock on `lost` is released. Many callers hold turn_
  // at this point, so the callback must not wait for that lock. Later failures are ignored until
  // begin clears the first.
  bool first_loss = false;
  if (auto first = lost.lock(); !*first) {
    *first = std::move(failure);
    first_loss = true;
  }
  // Work that cannot be kept is not worth the agent going on with.
  if (first_loss && on_lost_) on_lost_();
}

// Turns

void TurnHandler::begin(std::string turn_id, TxnId txn, bool read_only) {
  *message_id.lock() = std::nullopt;
  *lost.lock() = std::nullopt;
  nudged = false;
  *turn_.lock() = TurnState{.turn_id = std::move(turn_id), .txn = txn, .read_only = read_only, .started_ms = now_ms()};
  // The queue is swapped out in one step, so between_ is not locked while its updates are
  // dispatched in the order they came.
  auto waiting = std::exchange(*between_.lock(), {});
  auto turn = turn_.lock();
  for (const auto& [session_id, update] : waiting) {
    // turn_ was released after it was set, so the turn is checked again before each update.
    if (*turn) dispatch(**turn, session_id, update);
  }
}

// Without an open turn this returns an empty map. The lock is held to the end, so an update that
// arrives meanwhile waits and then counts as coming between turns.
WrittenFiles TurnHandler::finish() {
  auto guard = turn_.lock();
  if (!*guard) return {};
  TurnState turn = std::move(**guard);
  guard->reset();
  flush(turn);
  // Calls that never reported an end are closed as completed, with whatever output their content
  // held so far. This comes after the flush, so the last text precedes them.
  while (!turn.calls.empty()) {
    auto open = turn.calls.extract(turn.calls.begin());
    record(std::move(open.mapped()).result(turn.turn_id, open.key(), "completed", std::nullopt), turn.txn);
  }
  finished_ms = now_ms();
  return std::move(turn.written);
}

std::optional<std::pair<std::string, TxnId>> TurnHandler::current() {
  auto turn = turn_.lock();
  if (!*turn) return std::nullopt;
  return std::pair{(*turn)->turn_id, (*turn)->txn};
}

bool TurnHandler::updates_waiting() { return !between_.lock()->empty(); }

std::optional<TurnActivity> TurnHandler::activity() {
  auto turn = turn_.lock();
  if (!*turn) return std::nullopt;
  TurnActivity activity{.turn_id = (*turn)->turn_id, .started_ms = (*turn)->started_ms};
  // The calls sit in id order; the first with a title is shown.
  activity.open_calls = (*turn)->calls.size();
  for (const auto& [id, call] : (*turn)->calls) {
    // A single open call of another kind is enough to clear this.
    if (call.tool_name != "SendMessage") activity.only_messages_open = false;
    if (!activity.call && !call.title.empty()) activity.call = call.title;
    // The command comes from the first call that has one as a string, which may be a different
    // call from the one whose title is shown.
    if (!activity.command && call.input && call.input->is_object()) {
      auto command = call.input->find("command");
      if (command != call.input->end() && command->is_string()) activity.command = command->get<std::string>();
    }
  }
  // With no title among the open calls, the id of the first one stands in.
  if (!activity.call && !(*turn)->calls.empty()) activity.call = (*turn)->calls.begin()->first;
  return activity;
}

EngineResult<void> TurnHandler::took_in(const qv_model::Prompt& prompt,
                                        const std::vector<qv_model::Attachment>& attachments, const TxnId& txn) {
  auto turn = turn_.lock();
  // What the agent said before the prompt must stand before it in the log. The prompt is recorded
  // even when no turn is open.
  if (*turn) flush(**turn);
  {
    // One lock spans the prompt and its attachments, so no other event comes between them. The
    // first failure ends the work.
    auto engine = engine_->lock();
    if (auto recorded = engine->record(stream_, prompt, txn, now_ms()); !recorded) {
      lose(recorded.error().text());
      return std::unexpected(recorded.error());
    }
    for (const qv_model::Attachment& attachment : attachments) {
      if (auto recorded = engine->record(stream_, attachment, txn, now_ms()); !recorded) {
        lose(recorded.error().text());
        return std::unexpected(recorded.error());
      }
    }
  }
  sink_->stream_changed(stream_);
  return {};
}

// Compares whole parts, not characters: under "/a/b", "/a/b/c/d" gives "c/d", the root itself
// gives an empty string, and "/a/bc" is outside and gives nothing.
std::optional<std::string> TurnHandler::relative(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::vector<fs::path> base = components(root);
  std::vector<fs::path> parts = components(path);
  // The size is tested first because std::equal reads as many parts as the root has and would run
  // past the end of a shorter path.
  if (parts.size() < base.size() || !std::equal(base.begin(), base.end(), parts.begin())) return std::nullopt;
  std::string joined;
  for (auto part = parts.begin() + static_cast<std::ptrdiff_t>(base.size()); part != parts.end(); ++part) {
    if (!joined.empty()) joined += '/';
    joined += qv_model::utf8::lossy(part->native());
  }
  return joined;
}

// Files

std::expected<std::string, std::string> TurnHandler::read_text_file(const acp::ReadTextFile& request) {
  auto text = workspace_.read(request.path, request.line, request.limit);
  if (!text) return std::unexpected(text.error().text());
  return std::move(*text);
}

void TurnHandler::note_written(const std::filesystem::path& path) {
  // The path comes from the editor: one that climbs out of the root is not the turn's.
  if (!path.is_absolute() || std::ranges::any_of(path, [](const fs::path& part) { return part == ".."; })) return;
  std::optional<std::string> relative_path = relative(workspace_.root, path);
  auto turn = turn_.lock();
  // The value false says the turn did not create the file. emplace leaves an existing entry alone,
  // so a file already noted as created stays so.
  if (*turn && relative_path) (*turn)->written.emplace(std::move(*relative_path), false);
}

std::expected<void, std::string> TurnHandler::write_text_file(const acp::WriteTextFile& request) {
  {
    // The lock is released before the write, so updates are not held up by the disk.
    auto turn = turn_.lock();
    if (*turn && (*turn)->read_only) return std::unexpected(std::string(kReadOnlyWrite));
  }
  // The agent goes on once the file is in place; it reaches the disk meanwhile,
  // and the turn's end waits for that.
  auto written = workspace_.write(request.path, request.content, /*synced=*/false);
  if (!written) return std::unexpected(written.error().text());
  // Both descriptors change owner here; the sync task closes them.
  sync_later(std::move(written->file), std::move(written->replaced));
  std::optional<std::string> path = relative(workspace_.root, written->path);
  auto turn = turn_.lock();
  // A file the turn made stays made by it when the turn writes it again.
  if (*turn && path) (*turn)->written.emplace(std::move(*path), !written->previous);
  return {};
}

void TurnHandler::sync_later(qv_agent::workspace::Fd file, qv_agent::workspace::Fd replaced) {
  // The task must be copyable and closes the descriptors itself, so it gets plain numbers; without
  // the release the Fd objects would close them too.
  int fd = file.release();
  int old = replaced.release();
  // The last close of the replaced file can wait on the disk as long as a sync can.
  auto sync = [fd, old] {
    ::fsync(fd);
    ::close(fd);
    if (old >= 0) ::close(old);
  };
  auto syncing = syncing_.lock();
  // The destructor of a future from std::async waits for its task, so only finished ones are
  // dropped; erasing a running one would block here.
  std::erase_if(*syncing, [](const std::future<void>& done) { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  try {
    syncing->push_back(std::async(std::launch::async, sync));
  } catch (const std::system_error&) {
    sync();  // without a thread to spare the write waits for its sync
  }
}

void TurnHandler::wait_for_disk() {
  std::vector<std::future<void>> pending;
  // Taking the list out frees its lock before the wait, so new writes can still queue their syncs.
  // Those started after this point are not waited for.
  std::swap(pending, *syncing_.lock());
  for (const std::future<void>& sync : pending) sync.wait();
}

// Permissions

acp::PermissionOutcome TurnHandler::request_permission(const acp::PermissionRequest& request) {
  // A request between turns wakes the owner as an update does, then looks every 20 ms, for up to
  // 30 seconds, whether the turn has begun. If none has, the request is cancelled below.
  if (auto wake = this->wake(); wake && !turn_under_way()) {
    if (!wake_pending.exchange(true)) (*wake)();
    auto deadline = std::chrono::steady_clock::now() + kTurnWait;
    while (!turn_under_way() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kTurnPoll);
  }

  // The turn's id and transaction are copied so that turn_ is not locked while someone decides.
  // The decision is recorded under this turn even if it has ended by then.
  std::string turn_id;
  TxnId txn;
  {
    auto turn = turn_.lock();
    if (!*turn) return cancelled();
    if ((*turn)->read_only) {
      // A teammate's question is answered without running what needs consent.
      for (const acp::PermissionOption& option : request.options) {
        // The first option whose kind starts with "reject" is chosen; without one the request is
        // cancelled. Either way nobody is asked and no decision is recorded.
        if (option.kind.starts_with("reject")) return {acp::PermissionOutcome::Selected{option.option_id}};
      }
      return cancelled();
    }
    turn_id = (*turn)->turn_id;
    txn = (*turn)->txn;
  }

  const acp::ToolCallUpdate& call = request.tool_call;
  std::string title = call.title && !call.title->empty() ? *call.title : call.tool_call_id;
  std::optional<std::string> plan =
      plan_of(call.kind, call.raw_input, call.content.value_or(std::vector<nlohmann::json>{}));
  // The request itself may not carry the plan, while the call's earlier updates did, so the state
  // of the open call is tried next.
  if (!plan) {
    auto turn = turn_.lock();
    if (*turn) {
      if (auto open = (*turn)->calls.find(call.tool_call_id); open != (*turn)->calls.end()) {
        plan = plan_of(open->second.kind, open->second.input, open->second.content);
      }
    }
  }

  std::string id = qv_model::Uuid::new_().to_string();
  // Registered before the sink is told, so that an answer given at once finds its request.
  std::future<acp::PermissionOutcome> answer = permissions_->add(id, stream_);
  PermissionView view{.id = id,
                      .stream = stream_,
                      .turn = turn_id,
                      .call_id = call.tool_call_id,
                      .title = title,
                      .tool_kind = call.kind,
                      .plan = std::move(plan)};
  for (const acp::PermissionOption& option : request.options) {
    view.options.push_back({.option_id = option.option_id, .name = option.name, .kind = option.kind});
  }
  sink_->permission_requested(view);

  acp::PermissionOutcome outcome = cancelled();
  try {
    // Blocks this thread until there is an answer. If the promise is dropped, get throws and the
    // outcome stays cancelled.
    outcome = answer.get();
  } catch (const std::future_error&) {
    // The registry dropped the request unanswered.
  }
  // Reached after an answer and after a dropped request alike, so a prompt on screen does not stay
  // open.
  sink_->permission_closed(id);

  qv_model::Permission decided{.turn_id = turn_id, .call_id = call.tool_call_id, .title = title};
  if (const auto* selected = std::get_if<acp::PermissionOutcome::Selected>(&outcome.value)) {
    const acp::PermissionOption* chosen = nullptr;
    for (const acp::PermissionOption& option : request.options) {
      if (option.option_id == selected->option_id) {
        chosen = &option;
        break;
      }
    }
    if (chosen) {
      // The kind and name come from the agent's own option list; the answer supplies only the id.
      // A cancelled request is recorded too, with no decision set here.
      decided.decision = chosen->kind;
      decided.choice = chosen->name;
    } else {
      // An id the agent never offered could mean anything to it; consent is not given by guesswork.
      outcome = cancelled();
    }
  }

  bool recorded = false;
  {
    auto engine = engine_->lock();
    // The author is read under the same lock that records the decision.
    decided.by = engine->author();
    recorded = engine->record(stream_, decided, txn, now_ms()).has_value();
  }
  if (recorded) sink_->stream_changed(stream_);
  return outcome;
}

}  // namespace qv_client_core
