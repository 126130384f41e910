// A new stream that goes on with another's work: it starts from a handoff
// summary of the old stream's history, recorded as its origin.

#include "qv_client_core/agent/continuing.hpp"

#include <algorithm>

#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_client_core/agent/choices.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/live_runs.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/context/context.hpp"
#include "qv_client_core/context/summarizer.hpp"
#include "qv_client_core/history/branch_steps.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::agent {

// Gives the text a new stream starts from, and records nothing itself: new_stream_from and
// write_step_origin put the answer into the origin they record.
HubResult<context::summarizer::Answer> Continuing::handoff_summary(const std::string& stream) {
  std::optional<std::string> history;
  {
    auto engine = core_.engine->lock();
    auto current = context::current_summary(*engine, stream);
    if (!current) return std::unexpected(HubError(current.error()));
    // The latest summary stands while nothing but annotations came after it; later
    // turns are summarized with it, so their work is not left out. With one,
    // the history is not needed, and the lock is let go sooner.
    if (*current) return context::summarizer::Answer{.text = (*current)->text, .model = (*current)->model};
    auto plan = context::context_for(*engine, stream, context::kFresh);
    if (!plan) return std::unexpected(HubError(plan.error()));
    history = std::move(plan->text);
  }
  // write_step_origin turns this refusal into a plain sentence in the origin, while
  // new_stream_from passes it on to its caller.
  if (!history) return std::unexpected(HubError::nothing_to_summarize());
  // The summarizer can take minutes, so it is asked with no lock held.
  auto answer = core_.summarizer->handoff(*history);
  if (!answer) return std::unexpected(HubError(answer.error()));
  return std::move(*answer);
}

// Replaces the agent's session with a summary: the history is summarized, the summary recorded in
// the stream, and the slot dropped. It makes its own plan instead of calling handoff_summary,
// which gives back no `through` to record.
HubResult<std::string> Continuing::compress(const std::string& stream) {
  if (hub_.is_busy(stream)) return std::unexpected(HubError::busy());
  // Letting go of the agent would end the subagents and workflows still at work.
  if (std::uint32_t working = hub_.runs().running_agents(stream); working > 0) {
    return std::unexpected(HubError::subagents_working(working));
  }
  context::ContextPlan plan;
  {
    auto engine = core_.engine->lock();
    auto log = engine->log(stream);
    if (!log) return std::unexpected(HubError(log.error()));
    // Whether this device and account drive the stream is tested before the summarizer is asked,
    // so no long wait ends in this refusal.
    if (!owned(**log, engine->device(), engine->account())) {
      return std::unexpected(HubError(EngineError::driven_elsewhere()));
    }
    auto told = context::context_for(*engine, stream, context::kFresh);
    if (!told) return std::unexpected(HubError(told.error()));
    plan = std::move(*told);
  }
  if (!plan.text) return std::unexpected(HubError::nothing_to_summarize());
  auto answer = core_.summarizer->handoff(*plan.text);
  if (!answer) return std::unexpected(HubError(answer.error()));
  // `through` comes from the same plan as the summarized text, so the two belong together even if
  // the stream grew while the summarizer worked. The text is copied here because the answer's own
  // is returned at the end.
  qv_model::ContextSummary summary{.text = answer->text, .through = std::move(plan.through), .model = answer->model};
  if (auto recorded = core_.record(stream, summary, TxnId::new_()); !recorded) return std::unexpected(recorded.error());
  // The slot goes only after the summary is recorded; a failed record returns above and leaves the
  // agent's session in place.
  hub_.slots().drop_slot(stream);
  core_.sink->stream_changed(stream);
  return std::move(answer->text);
}

// The summary is made before the stream, so a summarizer that fails leaves no empty stream behind.
// A stream missing from the list just gives an empty title here.
HubResult<StreamSummary> Continuing::new_stream_from(const std::string& stream, const std::string& workspace) {
  std::string title;
  {
    auto engine = core_.engine->lock();
    auto streams = engine->streams();
    if (auto found = std::ranges::find(streams, stream, &StreamSummary::id); found != streams.end()) {
      title = found->title;
    }
  }
  auto summary = handoff_summary(stream);
  if (!summary) return std::unexpected(std::move(summary.error()));

  // The lock is held from here to the return, so whoever takes the engine next finds the new
  // stream with its origin already recorded.
  auto engine = core_.engine->lock();
  auto made = engine->create_stream("", workspace, now_ms());
  if (!made) return std::unexpected(HubError(made.error()));
  qv_model::StreamOrigin origin{
      .from_stream = stream, .from_title = title, .summary = summary->text, .model = summary->model};
  if (auto recorded = engine->record(made->id, origin, TxnId::new_(), now_ms()); !recorded) {
    return std::unexpected(HubError(recorded.error()));
  }
  if (auto waiting = track::wait_for_branch(*engine, workspace, made->id); !waiting) {
    return std::unexpected(HubError(waiting.error()));
  }
  // The list is read again because `made` dates from before the origin was recorded; it is
  // returned only when the list lacks the new stream.
  auto streams = engine->streams();
  if (auto found = std::ranges::find(streams, made->id, &StreamSummary::id); found != streams.end()) return *found;
  return std::move(*made);
}

// Makes the step and returns without waiting for its summary, which a thread of its own writes as
// the step's origin. Until then the step is marked as preparing, and wait_prepared can wait for
// it.
HubResult<StreamSummary> Continuing::next_step(const std::string& stream, const std::string& title, bool summary,
                                             const std::optional<std::string>& agent) {
  if (agent && !core_.fake) {
    if (auto offered = check_offered(agent_choices(core_), *agent); !offered) return std::unexpected(offered.error());
  }
  std::string old_title;
  StreamSummary made;
  {
    auto engine = core_.engine->lock();
    std::string chosen;
    if (agent) {
      chosen = *agent;
    } else {
      // With no agent named, the new step takes over the one chosen for the old stream, and that
      // one is not checked against the offered agents.
      auto own = chosen_agent(engine->store(), stream);
      if (!own) return std::unexpected(HubError(own.error()));
      chosen = std::move(*own);
    }
    auto meta = engine->meta(stream);
    if (!meta) return std::unexpected(HubError(meta.error()));
    old_title = std::move(meta->title);
    auto next = history::branch_steps::next_step(*engine, stream, title, now_ms());
    if (!next) return std::unexpected(HubError(next.error()));
    made = std::move(*next);
    if (auto kept = engine->store().set_setting(stream_agent_key(made.id), chosen); !kept) {
      return std::unexpected(HubError(EngineError::store(kept.error())));
    }
  }
  if (!summary) return made;
  // The mark is set before the thread starts: a quick thread could otherwise clear it first, and
  // the mark set afterwards would stay.
  begin_preparing(made.id, old_title);
  try {
    // The thread outlives this call, so it holds the hub by a shared pointer and has its own
    // copies of the strings.
    qv_model::threads::spawn_detached(
        "step-summary", [hub = hub_.shared_from_this(), from = stream, from_title = old_title, to = made.id] {
          hub->continuing().write_step_origin(from, from_title, to);
        });
  } catch (const std::system_error& failure) {
    return std::unexpected(HubError::workspace(failure.code()));
  }
  return made;
}

void Continuing::begin_preparing(const std::string& stream, std::string what) {
  core_.streams.with(stream, [&](StreamRecord& record) { record.preparing = std::move(what); });
}

// The mark is cleared before the change is announced, so a waiter that looks again finds it gone.
void Continuing::end_preparing(const std::string& stream) {
  core_.streams.with(stream, [](StreamRecord& record) { record.preparing.reset(); });
  core_.streams.changed();
}

std::optional<std::string> Continuing::preparing(const std::string& stream) {
  return core_.streams.with(stream, [](const StreamRecord& record) { return record.preparing; });
}

// A stream with no mark meets the condition at once. Nothing is returned, so a caller that must
// tell a finished step from a passed deadline has to ask preparing.
void Continuing::wait_prepared(const std::string& stream, std::chrono::steady_clock::time_point deadline) {
  core_.streams.wait_until(stream, deadline, [](const StreamRecord& record) { return !record.preparing; });
}

// Runs on the thread next_step starts, where no caller can take an error, so each outcome of
// handoff_summary becomes text in the origin.
void Continuing::write_step_origin(const std::string& from, const std::string& from_title, const std::string& to) {
  qv_model::StreamOrigin origin{.from_stream = from, .from_title = from_title};
  auto written = handoff_summary(from);
  if (written) {
    origin.summary = std::move(written->text);
    origin.model = std::move(written->model);
  } else if (written.error().kind() == HubError::Kind::NothingToSummarize) {
    origin.summary = "It has no work recorded yet.";
  } else {
    // The failure goes into the origin with the old stream's id, so the step's reader can still
    // look up the work there. The model stays unset, as none wrote this text.
    origin.summary = "No summary could be made (" + written.error().text() + "). Read the stream " + from +
                     " with read_stream.";
  }
  // A failed record leaves the new step without its origin; its turns go on all the same.
  (void)core_.engine->lock()->record(to, origin, TxnId::new_(), now_ms());
  // The mark goes after the attempt to record, so a recorded origin is already in the stream when
  // a waiter goes on.
  end_preparing(to);
  core_.sink->stream_changed(to);
}

}  // namespace qv_client_core::agent
