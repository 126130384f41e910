// One whole turn of a stream's agent: the checks before it, the claim of the
// slot, the snapshot and the records of its start, the prompt, and its end.

#include <unistd.h>

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "coming_turn.hpp"
#include "nudges.hpp"
#include "turn_start.hpp"
#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/context/context.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

using namespace std::chrono_literals;

namespace {

// The first line of a text, without its line break.
std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

void let_go_of_sent_prompts(qv_store::Store& store, const std::string& stream, std::string_view recorded) {
  // The prompts kept when they were sent are safe in the stream now; one left over goes at the next start.
  auto kept = store.settings_under("prompt.sent:" + stream + ":");
  if (!kept) return;
  for (const auto& [id, value] : *kept) {
    auto document = nlohmann::json::parse(value, nullptr, false);
    if (document.is_object() && document["text"].is_string() &&
        recorded.find(document["text"].get<std::string>()) != std::string_view::npos) {
      (void)store.set_setting("prompt.sent:" + stream + ":" + id, std::nullopt);
    }
  }
}

}  // namespace

namespace agent {

std::vector<std::string> first_twenty(std::vector<std::string> items) {
  if (items.size() <= 20) return items;
  std::size_t more = items.size() - 20;
  items.resize(20);
  items.push_back("… and " + std::to_string(more) + " more");
  return items;
}

std::vector<std::string> skipped_of(const std::optional<qv_git::snapshot::Snapshot>& start,
                                    const std::optional<qv_git::snapshot::Snapshot>& end,
                                    const std::optional<std::string>& git_failure) {
  std::vector<std::string> out;
  if (git_failure) out.push_back("the turn's files, as git failed: " + first_line(*git_failure));
  std::vector<std::string> files;
  std::set<std::string_view> named;
  // A file the start left out and the turn made small enough for the end is
  // one whose earlier content nothing holds: it is named too.
  for (const auto* snapshot : {end ? &*end : nullptr, start ? &*start : nullptr}) {
    if (!snapshot) continue;
    for (const qv_git::snapshot::Skipped& skipped : snapshot->skipped) {
      if (!named.insert(skipped.path).second) continue;
      if (skipped.reason.kind == qv_git::snapshot::SkipReason::Kind::GitFailed) {
        files.push_back(skipped.path + ", as git failed: " + first_line(skipped.reason.error));
      } else {
        files.push_back(skipped.path);
      }
    }
  }
  for (std::string& text : first_twenty(std::move(files))) out.push_back(std::move(text));
  return out;
}

std::optional<qv_model::TurnUsage> turn_usage(const std::optional<qv_agent::acp::TokenUsage>& prompt,
                                              const UsageView* session) {
  if (!prompt && !session) return std::nullopt;
  qv_model::TurnUsage usage;
  if (prompt) {
    usage.input_tokens = prompt->input_tokens;
    usage.output_tokens = prompt->output_tokens;
    usage.total_tokens = prompt->total_tokens;
    usage.cached_read_tokens = prompt->cached_read_tokens;
  }
  if (session) {
    usage.context_used = session->context_used;
    usage.context_size = session->context_size;
    usage.cost = session->cost;
    usage.currency = session->currency;
  }
  return usage;
}

}  // namespace agent

HubResult<TurnOutcome> AgentHub::run_turn_as(const std::string& stream, const std::string& prompt,
                                             std::vector<session::AttachmentInput> attachments,
                                             const review::CheckRun* check, const requests::RequestView* request) {
  ComingTurn coming(*this, stream);
  return run_turn(coming, stream, prompt, std::move(attachments), check, request);
}

HubResult<TurnOutcome> AgentHub::run_turn(ComingTurn& coming, const std::string& stream, const std::string& prompt,
                                          std::vector<session::AttachmentInput> attachments,
                                          const review::CheckRun* check, const requests::RequestView* request) {
  // A conflict resolution works in the stream's own session; other checks look on from one of their own.
  const bool apart = check && check->rule.run != "resolve";
  const std::string trimmed(qv_model::utf8::trim(prompt));
  if (trimmed.empty()) return std::unexpected(HubError::empty_prompt());
  // A teammate's stream runs only a queue check of the candidate this computer builds, in a checkout of its project here.
  std::optional<std::filesystem::path> elsewhere;
  {
    auto engine = engine_->lock();
    auto log = engine->log(stream);
    if (!log) return std::unexpected(HubError(log.error()));
    if (!owned(**log, engine->device(), engine->account())) {
      if (!check || !check->queue_branch) return std::unexpected(HubError(EngineError::driven_elsewhere()));
      auto workspace = history::diff::review_workspace(*engine, stream);
      if (!workspace) return std::unexpected(HubError(workspace.error()));
      elsewhere = std::filesystem::path(*workspace);
    }
  }
  {
    // Work that must come first (a stream continued from another) gets four minutes.
    auto deadline = std::chrono::steady_clock::now() + 240s;
    auto preparing = preparing_.lock();
    preparing.wait_until(prepared_, deadline, [&](const auto& map) { return !map.contains(stream); });
  }
  // Without a place of the stream's own the turn takes no snapshots.
  HubResult<TurnPlace> place = elsewhere ? HubResult<TurnPlace>(TurnPlace{.dir = *elsewhere}) : turn_place(stream);
  if (!place) return std::unexpected(place.error());
  // Every agent start of the turn has the start limit; a cancel stops it too.
  auto starting = qv_agent::client::Starting::within(start_limit());
  coming.starts(starting);
  if (!check) {
    // A prompt the author sends again after a stop folds the stopped turn
    // away, unless this turn does a detour again; a teammate's request run by
    // the program is not the author sending anything. The lessons of folds
    // then reach the agent from a session that never saw the folded turns.
    if (!request && !redoing_.lock()->contains(stream)) (void)review::detour::fold_retried(*engine_->lock(), stream, trimmed, now_ms());
    fork_after_folds(stream, place->dir, starting);
  }
  // Dropped on every way out of the run, after the turn's end was told.
  auto found = apart ? check_slot(stream, place->dir, starting) : slot(stream, place->dir, starting);
  std::optional<Checking> checking;
  if (apart && found) checking.emplace(*this, stream);
  coming.starts(nullptr);
  starting->done();
  if (starting->ran_out()) {
    // The limit may have passed just as the session opened: its agent is gone all the same.
    if (found) {
      if (!apart) drop_slot(stream);
      found = std::unexpected(HubError(qv_agent::AgentError::not_started(start_limit(), starting->ran_out_signing_in(), {})));
    }
  } else if (!found && starting->stopped()) {
    // Stopped before the agent could take the turn: nothing of it was
    // recorded, and the window keeps the prompt.
    coming.arrive();
    TurnOutcome outcome{.stream = stream, .stop_reason = "cancelled"};
    if (!check && !request) {
      outcome.prompt = trimmed;
      outcome.agent = agent_of(stream);
    }
    sink_->turn_finished(outcome);
    return outcome;
  }
  if (!found) return std::unexpected(found.error());
  std::shared_ptr<Slot> slot = std::move(*found);
  if (slot->handler->own_turn.load()) {
    slot->handler->yield_requested.store(true);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (slot->busy.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }

  if (!slot->claim(false)) return std::unexpected(HubError::busy());
  auto fail = [&](HubError error) -> HubResult<TurnOutcome> {
    slot->busy.store(false);
    return std::unexpected(std::move(error));
  };
  // A cancel that came while the turn was on its way stays with it; one that
  // comes from here on finds the slot claimed.
  if (coming.arrive()) slot->cancelled.store(true);
  // An agent inside this program has no processes of its own to watch.
  std::optional<background::Watch> watch;
  if (std::uint32_t agent_pid = slot->client->pid(); agent_pid != static_cast<std::uint32_t>(::getpid())) {
    std::vector<std::uint32_t> kept;
    for (const background::BackgroundTask& task : background(stream)) kept.push_back(task.pid);
    watch = background::Watch::start(agent_pid, stream, kept);
  }
  const std::uint64_t started_ms = now_ms();

  bool accepts_images, accepts_files;
  std::vector<qv_model::ConfigChoice> config;
  {
    auto state = slot->state->lock();
    accepts_images = state->accepts_images;
    accepts_files = state->accepts_files;
    config = agent::current_choices(state->config);
  }
  auto prepared = session::prepare(attachments, accepts_images, accepts_files);
  if (!prepared) return fail(HubError::attachment(prepared.error()));

  const TxnId txn = TxnId::new_();
  const std::string turn_id = txn.to_string();
  const std::string ref = qv_git::snapshot::stream_ref(stream);
  // The ref takes the start snapshot while the turn goes on; the end waits for it.
  BeforeTurn before = snapshot_before(stream, place->repo, ref, turn_id, txn, true);

  std::optional<std::pair<std::string, std::string>> redo;
  if (!apart) {
    auto redoing = redoing_.lock();
    if (auto entry = redoing->find(stream); entry != redoing->end()) {
      redo = std::move(entry->second);
      redoing->erase(entry);
    }
  }
  // What the session does not know yet: the history for a new one, what came
  // since its last turn for one that ran here before.
  context::ContextPlan plan;
  if (!apart) {
    auto engine = engine_->lock();
    auto told = context::context_for(*engine, stream, slot->session);
    if (!told) return fail(HubError(told.error()));
    plan = std::move(*told);
  }
  std::optional<std::string> context = std::move(plan.text);
  if (redo) context = context ? *context + "\n\n" + redo->second : redo->second;

  qv_model::TurnStart start =
      agent::turn_start(turn_id, *slot, before, std::move(config), plan.since_last_turn, std::move(plan.through));
  if (auto recorded = record(stream, start, txn); !recorded) return fail(recorded.error());

  std::optional<std::pair<std::string, std::string>> woke;
  {
    auto woken = woken_.lock();
    if (auto entry = woken->find(stream); entry != woken->end()) {
      woke = std::move(entry->second);
      woken->erase(entry);
    }
  }
  qv_model::Prompt recorded_prompt{.turn_id = turn_id, .text = trimmed, .context = context};
  for (const session::Prepared& each : prepared->attachments) recorded_prompt.attachments.push_back(each.name);
  if (woke) {
    recorded_prompt.woken_by = woke->first;
    recorded_prompt.woken_from = woke->second;
  }
  if (redo) recorded_prompt.redo_of = redo->first;
  if (check) recorded_prompt.check = check->rule.name;
  if (request) {
    recorded_prompt.request = request->request_id;
    recorded_prompt.requested_by = request->author;
  }
  if (auto recorded = record(stream, recorded_prompt, txn); !recorded) return fail(recorded.error());

  {
    auto engine = engine_->lock();
    if (auto cleared = engine->store().set_setting("agent.pending:" + stream, std::nullopt); !cleared) {
      return fail(HubError(EngineError::store(cleared.error())));
    }
    let_go_of_sent_prompts(engine->store(), stream, trimmed);
    // A prompt while the checkout is still to be made asks for that checkout:
    // it is the program's request, not the work the stream is named after.
    auto waiting = track::pending_checkout(*engine, stream);
    if (!waiting) return fail(HubError(waiting.error()));
    // A teammate's stream is named by its author only.
    if (!*waiting && !elsewhere) {
      if (auto titled = engine->title_if_untitled(stream, trimmed, now_ms()); !titled) {
        return fail(HubError(titled.error()));
      }
    }
  }

  auto blocks = prompt_blocks(stream, *slot, context, trimmed + prepared->extra_text, request);
  if (!blocks) return fail(blocks.error());
  for (const session::Prepared& each : prepared->attachments) {
    qv_model::Attachment attachment{.turn_id = turn_id, .name = each.name, .mime = each.mime, .data = each.data};
    if (auto recorded = record(stream, attachment, txn); !recorded) return fail(recorded.error());
    if (!session::is_empty_text(each.block)) blocks->push_back(each.block);
  }
  sink_->stream_changed(stream);

  std::optional<agent::QuietWatch> quiet;
  if (!apart) quiet.emplace(*this, stream, *slot, watch ? &*watch : nullptr);
  auto [result, written] = prompt_agent(stream, slot, turn_id, txn, *blocks, request);
  if (quiet) quiet->end();
  return end_turn(stream, slot, elsewhere ? std::nullopt : std::optional(*place), before, turn_id, txn, std::move(result),
                  std::move(written), std::move(watch), started_ms);
}

void AgentHub::fork_after_folds(const std::string& stream, const std::filesystem::path& folder,
                                std::shared_ptr<qv_agent::client::Starting> starting) {
  auto point = review::detour::fork_point(*engine_->lock(), stream);
  if (!point || !*point) return;
  auto found = slot(stream, folder, std::move(starting));
  if (!found) return;
  const std::shared_ptr<Slot>& current = *found;
  // A fork would leave the subagents still at work in the old session.
  if (!current->client->info().fork || current->busy.load() || current->handler->running_subagents() > 0) return;
  auto forked = current->client->fork_session((*point)->session, folder, (*point)->message_id);
  if (!forked) return;
  qv_model::SessionForked fork{.session = std::move(*forked),
                               .from_session = (*point)->session,
                               .after_turn = (*point)->after_turn,
                               .message_id = (*point)->message_id,
                               .through = (*point)->through};
  if (!record(stream, fork, TxnId::new_())) return;
  // The stream's next slot resumes the forked session.
  drop_slot(stream);
}

HubResult<TurnOutcome> AgentHub::end_turn(const std::string& stream, const std::shared_ptr<Slot>& slot,
                                          const std::optional<TurnPlace>& place, const BeforeTurn& before,
                                          const std::string& turn_id, const TxnId& txn,
                                          qv_agent::AgentResult<qv_agent::acp::PromptResult> result,
                                          WrittenFiles written, std::optional<background::Watch> watch,
                                          std::uint64_t started_ms) {
  std::optional<qv_git::snapshot::Snapshot> end;
  std::uint64_t changes = 0;
  std::optional<std::string> git_failure = before.error;
  if (place && place->repo && before.snapshot) {
    auto finished = finish_turn_with(stream, *place->repo, qv_git::snapshot::stream_ref(stream), *before.snapshot, turn_id, txn,
                                     written, std::nullopt, before.ref_moved);
    if (finished) {
      end = std::move(finished->first);
      changes = finished->second;
    } else if (!git_failure) {
      git_failure = finished.error().text();
    }
  }
  std::optional<std::string> unrecorded;
  if (place && !place->repo) {
    // No snapshots outside a repository: what the agent wrote through the
    // client is all that is known of the turn's changes.
    for (const auto& [path, created] : written) {
      qv_model::FileChange change{.turn_id = turn_id, .path = path, .op = created ? "A" : "M", .source = "agent"};
      if (auto recorded = record(stream, change, txn); !recorded) {
        unrecorded = recorded.error().text();
        break;
      }
      ++changes;
    }
  }
  std::optional<std::string> moved_error;
  if (place && place->outside_repo) moved_error = move_into_checkout(stream);
  if (!moved_error) moved_error = std::move(unrecorded);

  std::optional<std::string> error = result ? moved_error : std::optional(result.error().text());
  if (!error) error = *slot->handler->lost.lock();
  std::optional<UsageView> session_usage = slot->state->lock()->usage;
  auto usage = agent::turn_usage(result ? result->usage : std::nullopt, session_usage ? &*session_usage : nullptr);
  std::optional<std::string> stop_reason = result ? std::optional(result->stop_reason.text()) : std::nullopt;
  std::vector<std::string> skipped = agent::skipped_of(before.snapshot, end, git_failure);
  // Once a turn's end is recorded, what its agent wrote is on disk.
  slot->handler->wait_for_disk();
  bool ended = true;
  {
    auto message = slot->handler->message_id.lock();
    qv_model::TurnEnd turn_end{
        .turn_id = turn_id,
        .snapshot_after = end ? std::optional(end->commit.text()) : std::nullopt,
        .stop_reason = stop_reason,
        .error = error,
        .skipped = skipped,
        .usage = usage,
        .last_message_id = *message,
    };
    if (auto recorded = record(stream, turn_end, txn); !recorded) {
      error = recorded.error().text();
      ended = false;
      if (!turn_end.error) turn_end.error = error;
      engine_->lock()->end_once_writable(stream, std::move(turn_end), txn);
    }
  }
  if (ended && watch) keep_left_running(stream, std::move(*watch), started_ms, turn_id);
  if (ended) finished(stream, turn_id);
  sink_->stream_changed(stream);
  slot->busy.store(false);
  watch_questions(stream);
  // A turn whose end could not be kept still ends and says why; with no end in
  // the transcript to show it on, the window takes it as a turn not recorded.
  TurnOutcome outcome{.stream = stream,
                      .turn = ended ? turn_id : std::string(),
                      .stop_reason = std::move(stop_reason),
                      .error = std::move(error),
                      .changed_files = changes,
                      .skipped = std::move(skipped)};
  sink_->turn_finished(outcome);
  return outcome;
}

}  // namespace qv_client_core
