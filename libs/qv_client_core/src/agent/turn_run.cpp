// One whole turn of a stream's agent: the checks before it, the claim of the
// slot, the snapshot and the records of its start, the prompt, and its end.

#include "qv_client_core/agent/turn_run.hpp"

#include <unistd.h>

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "coming_turn.hpp"
#include "nudges.hpp"
#include "turn_start.hpp"
#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_client_core/agent/background_work.hpp"
#include "qv_client_core/agent/choices.hpp"
#include "qv_client_core/agent/continuing.hpp"
#include "qv_client_core/agent/detours.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/open_questions.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/prompting.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/agent/turn_places.hpp"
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

HubResult<TurnOutcome> Turns::run_turn_as(const std::string& stream, const std::string& prompt,
                                          std::vector<session::AttachmentInput> attachments,
                                          const review::CheckRun* check, const engine::requests::RequestView* request) {
  ComingTurn coming(core_, stream);
  return run_turn(coming, stream, prompt, std::move(attachments), check, request);
}

HubResult<TurnOutcome> Turns::run_turn(ComingTurn& coming, const std::string& stream, const std::string& prompt,
                                       std::vector<session::AttachmentInput> attachments, const review::CheckRun* check,
                                       const engine::requests::RequestView* request) {
  // A conflict resolution works in the stream's own session; other checks look on from one of their own.
  Run run{.stream = stream,
          .prompt = std::string(qv_model::utf8::trim(prompt)),
          .check = check,
          .request = request,
          .apart = check && check->rule.run != "resolve"};
  if (run.prompt.empty()) return std::unexpected(HubError::empty_prompt());
  if (auto placed = find_place(run); !placed) return std::unexpected(placed.error());
  auto started = start_agent(run, coming);
  if (!started) return std::unexpected(started.error());
  if (!*started) return stopped_before_start(run, coming);
  if (auto claimed = claim_slot(run, coming); !claimed) return std::unexpected(claimed.error());
  auto blocks = begin_turn(run, std::move(attachments));
  if (!blocks) {
    run.slot->busy.store(false);
    return std::unexpected(blocks.error());
  }
  auto [result, written] = prompt_watched(run, *blocks);
  return end_turn(run, std::move(result), std::move(written));
}

HubResult<void> Turns::find_place(Run& run) {
  {
    auto engine = core_.engine->lock();
    auto log = engine->log(run.stream);
    if (!log) return std::unexpected(HubError(log.error()));
    if (!owned(**log, engine->device(), engine->account())) {
      if (!run.check || !run.check->queue_branch) return std::unexpected(HubError(EngineError::driven_elsewhere()));
      auto workspace = history::diff::review_workspace(*engine, run.stream);
      if (!workspace) return std::unexpected(HubError(workspace.error()));
      run.elsewhere = std::filesystem::path(*workspace);
    }
  }
  // Work that must come first (a stream continued from another) gets four minutes.
  hub_.continuing().wait_prepared(run.stream, std::chrono::steady_clock::now() + 240s);
  // Without a place of the stream's own the turn takes no snapshots.
  if (run.elsewhere) {
    run.place = TurnPlace{.dir = *run.elsewhere};
    return {};
  }
  auto place = hub_.places().turn_place(run.stream);
  if (!place) return std::unexpected(place.error());
  run.place = std::move(*place);
  return {};
}

HubResult<bool> Turns::start_agent(Run& run, ComingTurn& coming) {
  // Every agent start of the turn has the start limit; a cancel stops it too.
  auto starting = qv_agent::client::Starting::within(core_.start_limit.load());
  coming.starts(starting);
  if (!run.check) {
    // A prompt the author sends again after a stop folds the stopped turn
    // away, unless this turn does a detour again; a teammate's request run by
    // the program is not the author sending anything. The lessons of folds
    // then reach the agent from a session that never saw the folded turns.
    if (!run.request && !hub_.detours().redoing(run.stream)) {
      (void)review::detour::fold_retried(*core_.engine->lock(), run.stream, run.prompt, now_ms());
    }
    fork_after_folds(run.stream, run.place.dir, starting);
  }
  HubResult<std::shared_ptr<Slot>> found = nullptr;
  if (run.apart) {
    auto held = hub_.slots().check_slot(run.stream, run.place.dir, starting);
    if (held) {
      run.checking = std::move(*held);
      found = run.checking->slot();
    } else {
      found = std::unexpected(held.error());
    }
  } else {
    found = hub_.slots().slot(run.stream, run.place.dir, starting);
  }
  coming.starts(nullptr);
  starting->done();
  if (starting->ran_out()) {
    // The limit may have passed just as the session opened: its agent is gone all the same.
    if (found) {
      if (!run.apart) hub_.slots().drop_slot(run.stream);
      found = std::unexpected(
          HubError(qv_agent::AgentError::not_started(core_.start_limit.load(), starting->ran_out_signing_in(), {})));
    }
  } else if (!found && starting->stopped()) {
    return false;
  }
  if (!found) return std::unexpected(found.error());
  run.slot = std::move(*found);
  return true;
}

TurnOutcome Turns::stopped_before_start(const Run& run, ComingTurn& coming) {
  // Nothing of the turn was recorded, and the window keeps the prompt.
  coming.arrive();
  TurnOutcome outcome{.stream = run.stream, .stop_reason = "cancelled"};
  if (!run.check && !run.request) {
    outcome.prompt = run.prompt;
    outcome.agent = agent_of(core_, run.stream);
  }
  core_.sink->turn_finished(outcome);
  return outcome;
}

HubResult<void> Turns::claim_slot(Run& run, ComingTurn& coming) {
  Slot& slot = *run.slot;
  if (slot.handler->own_turn.load()) {
    slot.handler->yield_requested.store(true);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (slot.busy.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
  if (!slot.claim(false)) return std::unexpected(HubError::busy());
  // A cancel that came while the turn was on its way stays with it; one that
  // comes from here on finds the slot claimed.
  if (coming.arrive()) slot.cancelled.store(true);
  return {};
}

HubResult<std::vector<qv_agent::acp::PromptBlock>> Turns::begin_turn(
    Run& run, std::vector<session::AttachmentInput> attachments) {
  // An agent inside this program has no processes of its own to watch.
  if (std::uint32_t agent_pid = run.slot->client->pid(); agent_pid != static_cast<std::uint32_t>(::getpid())) {
    std::vector<std::uint32_t> kept;
    for (const background::BackgroundTask& task : hub_.background_work().background(run.stream)) kept.push_back(task.pid);
    run.watch = background::Watch::start(agent_pid, run.stream, kept);
  }
  run.started_ms = now_ms();

  bool accepts_images, accepts_files;
  std::vector<qv_model::ConfigChoice> config;
  {
    auto state = run.slot->state->lock();
    accepts_images = state->accepts_images;
    accepts_files = state->accepts_files;
    config = current_choices(state->config);
  }
  auto prepared = session::prepare(attachments, accepts_images, accepts_files);
  if (!prepared) return std::unexpected(HubError::attachment(prepared.error()));

  run.txn = TxnId::new_();
  run.turn_id = run.txn.to_string();
  // The ref takes the start snapshot while the turn goes on; the end waits for it.
  run.before = hub_.places().snapshot_before(run.stream, run.place.repo, qv_git::snapshot::stream_ref(run.stream),
                                             run.turn_id, run.txn, true);

  std::optional<std::pair<std::string, std::string>> redo;
  if (!run.apart) redo = hub_.detours().take_redo(run.stream);
  if (auto started = record_start(run, std::move(config), redo); !started) return std::unexpected(started.error());
  if (auto prompted = record_prompt(run, *prepared, redo); !prompted) return std::unexpected(prompted.error());
  if (auto settled = settle_prompt(run); !settled) return std::unexpected(settled.error());
  auto blocks = blocks_of(run, *prepared);
  if (!blocks) return std::unexpected(blocks.error());
  core_.sink->stream_changed(run.stream);
  return blocks;
}

HubResult<void> Turns::record_start(Run& run, std::vector<qv_model::ConfigChoice> config,
                                    const std::optional<std::pair<std::string, std::string>>& redo) {
  // What the session does not know yet: the history for a new one, what came
  // since its last turn for one that ran here before.
  context::ContextPlan plan;
  if (!run.apart) {
    auto engine = core_.engine->lock();
    auto told = context::context_for(*engine, run.stream, run.slot->session);
    if (!told) return std::unexpected(HubError(told.error()));
    plan = std::move(*told);
  }
  run.context = std::move(plan.text);
  if (redo) run.context = run.context ? *run.context + "\n\n" + redo->second : redo->second;
  qv_model::TurnStart start =
      turn_start(run.turn_id, *run.slot, run.before, std::move(config), plan.since_last_turn, std::move(plan.through));
  return core_.record(run.stream, start, run.txn);
}

HubResult<void> Turns::record_prompt(const Run& run, const session::PreparedAttachments& prepared,
                                     const std::optional<std::pair<std::string, std::string>>& redo) {
  std::optional<std::pair<std::string, std::string>> woke = hub_.background_work().take_woken(run.stream);
  qv_model::Prompt recorded{.turn_id = run.turn_id, .text = run.prompt, .context = run.context};
  for (const session::Prepared& each : prepared.attachments) recorded.attachments.push_back(each.name);
  if (woke) {
    recorded.woken_by = woke->first;
    recorded.woken_from = woke->second;
  }
  if (redo) recorded.redo_of = redo->first;
  if (run.check) recorded.check = run.check->rule.name;
  if (run.request) {
    recorded.request = run.request->request_id;
    recorded.requested_by = run.request->author;
  }
  return core_.record(run.stream, recorded, run.txn);
}

HubResult<void> Turns::settle_prompt(const Run& run) {
  auto engine = core_.engine->lock();
  if (auto cleared = engine->store().set_setting("agent.pending:" + run.stream, std::nullopt); !cleared) {
    return std::unexpected(HubError(EngineError::store(cleared.error())));
  }
  let_go_of_sent_prompts(engine->store(), run.stream, run.prompt);
  // A prompt while the checkout is still to be made asks for that checkout:
  // it is the program's request, not the work the stream is named after.
  auto waiting = track::pending_checkout(*engine, run.stream);
  if (!waiting) return std::unexpected(HubError(waiting.error()));
  // A teammate's stream is named by its author only.
  if (!*waiting && !run.elsewhere) {
    if (auto titled = engine->title_if_untitled(run.stream, run.prompt, now_ms()); !titled) {
      return std::unexpected(HubError(titled.error()));
    }
  }
  return {};
}

HubResult<std::vector<qv_agent::acp::PromptBlock>> Turns::blocks_of(const Run& run,
                                                                    const session::PreparedAttachments& prepared) {
  auto blocks = hub_.prompts().prompt_blocks(run.stream, *run.slot, run.context, run.prompt + prepared.extra_text,
                                             run.request);
  if (!blocks) return std::unexpected(blocks.error());
  for (const session::Prepared& each : prepared.attachments) {
    qv_model::Attachment attachment{.turn_id = run.turn_id, .name = each.name, .mime = each.mime, .data = each.data};
    if (auto recorded = core_.record(run.stream, attachment, run.txn); !recorded) return std::unexpected(recorded.error());
    if (!session::is_empty_text(each.block)) blocks->push_back(each.block);
  }
  return blocks;
}

std::pair<qv_agent::AgentResult<qv_agent::acp::PromptResult>, WrittenFiles> Turns::prompt_watched(
    Run& run, const std::vector<qv_agent::acp::PromptBlock>& blocks) {
  // A check looking on from its own session is never nudged.
  std::optional<QuietWatch> quiet;
  if (!run.apart) quiet.emplace(hub_, run.stream, *run.slot, run.watch ? &*run.watch : nullptr);
  auto prompted = hub_.prompts().prompt_agent(run.stream, run.slot, run.turn_id, run.txn, blocks, run.request);
  if (quiet) quiet->end();
  return prompted;
}

void Turns::fork_after_folds(const std::string& stream, const std::filesystem::path& folder,
                                std::shared_ptr<qv_agent::client::Starting> starting) {
  auto point = review::detour::fork_point(*core_.engine->lock(), stream);
  if (!point || !*point) return;
  auto found = hub_.slots().slot(stream, folder, std::move(starting));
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
  if (!core_.record(stream, fork, TxnId::new_())) return;
  // The stream's next slot resumes the forked session.
  hub_.slots().drop_slot(stream);
}

Turns::Changes Turns::changes_of(const Run& run, const WrittenFiles& written) {
  Changes changes{.git_failure = run.before.error};
  // A teammate's stream's check has no place of the stream's own to look at.
  if (run.elsewhere) return changes;
  if (run.place.repo && run.before.snapshot) {
    auto finished = hub_.places().finish_turn_with(run.stream, *run.place.repo, qv_git::snapshot::stream_ref(run.stream),
                                                   *run.before.snapshot, run.turn_id, run.txn, written, std::nullopt,
                                                   run.before.ref_moved);
    if (finished) {
      changes.end = std::move(finished->first);
      changes.count = finished->second;
    } else if (!changes.git_failure) {
      changes.git_failure = finished.error().text();
    }
  }
  if (!run.place.repo) {
    // No snapshots outside a repository: what the agent wrote through the
    // client is all that is known of the turn's changes.
    for (const auto& [path, created] : written) {
      qv_model::FileChange change{.turn_id = run.turn_id, .path = path, .op = created ? "A" : "M", .source = "agent"};
      if (auto recorded = core_.record(run.stream, change, run.txn); !recorded) {
        changes.unrecorded = recorded.error().text();
        break;
      }
      ++changes.count;
    }
  }
  return changes;
}

TurnOutcome Turns::end_turn(Run& run, qv_agent::AgentResult<qv_agent::acp::PromptResult> result,
                            WrittenFiles written) {
  const std::string& stream = run.stream;
  Slot& slot = *run.slot;
  Changes changes = changes_of(run, written);
  std::optional<std::string> moved_error;
  if (!run.elsewhere && run.place.outside_repo) moved_error = hub_.places().move_into_checkout(stream);
  if (!moved_error) moved_error = std::move(changes.unrecorded);

  std::optional<std::string> error = result ? moved_error : std::optional(result.error().text());
  if (!error) error = *slot.handler->lost.lock();
  std::optional<UsageView> session_usage = slot.state->lock()->usage;
  auto usage = turn_usage(result ? result->usage : std::nullopt, session_usage ? &*session_usage : nullptr);
  std::optional<std::string> stop_reason = result ? std::optional(result->stop_reason.text()) : std::nullopt;
  std::vector<std::string> skipped = skipped_of(run.before.snapshot, changes.end, changes.git_failure);
  // Once a turn's end is recorded, what its agent wrote is on disk.
  slot.handler->wait_for_disk();
  qv_model::TurnEnd turn_end{
      .turn_id = run.turn_id,
      .snapshot_after = changes.end ? std::optional(changes.end->commit.text()) : std::nullopt,
      .stop_reason = stop_reason,
      .error = error,
      .skipped = skipped,
      .usage = usage,
      .last_message_id = *slot.handler->message_id.lock(),
  };
  bool ended = true;
  if (auto recorded = core_.record(stream, turn_end, run.txn); !recorded) {
    error = recorded.error().text();
    ended = false;
    if (!turn_end.error) turn_end.error = error;
    core_.engine->lock()->end_once_writable(stream, std::move(turn_end), run.txn);
  }
  if (ended && run.watch) {
    hub_.background_work().keep_left_running(stream, std::move(*run.watch), run.started_ms, run.turn_id);
  }
  if (ended) core_.finished(stream, run.turn_id);
  core_.sink->stream_changed(stream);
  slot.busy.store(false);
  hub_.questions().watch_questions(stream);
  // A turn whose end could not be kept still ends and says why; with no end in
  // the transcript to show it on, the window takes it as a turn not recorded.
  TurnOutcome outcome{.stream = stream,
                      .turn = ended ? run.turn_id : std::string(),
                      .stop_reason = std::move(stop_reason),
                      .error = std::move(error),
                      .changed_files = changes.count,
                      .skipped = std::move(skipped)};
  core_.sink->turn_finished(outcome);
  return outcome;
}

}  // namespace agent
}  // namespace qv_client_core
