// Check turns: a policy check, a landing or a conflict resolution carried out
// by the stream's agent in one turn, which must end with a verdict.

#include <system_error>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/streams.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core {

AgentHub::Checking::~Checking() {
  std::shared_ptr<Slot> ended = hub.streams_->with(stream, [](agent::StreamRecord& record) {
    record.slots.checking = false;
    return std::exchange(record.slots.check, nullptr);  // its agent ends once the lock is let go
  });
}

namespace {

// The verdict of a check turn that ended without one, so the check never stays unanswered.
qv_model::GateResult unreported(const review::CheckRun& run, const TurnOutcome& outcome) {
  std::string reason = outcome.error.value_or("its agent ended the turn without a verdict");
  return qv_model::GateResult{
      .gate = run.rule.name,
      .head = run.head,
      .verdict = "fail",
      .summary = "The check did not report: " + reason + ".",
      .turn_id = outcome.turn.empty() ? std::nullopt : std::optional(outcome.turn),
  };
}

}  // namespace

HubResult<std::shared_ptr<Slot>> AgentHub::check_slot(const std::string& stream, const std::filesystem::path& folder,
                                                      std::shared_ptr<qv_agent::client::Starting> starting) {
  // Taken before the agent starts, so two checks of one stream never both get one.
  bool taken = streams_->with(stream, [](agent::StreamRecord& record) {
    if (record.slots.checking || (record.slots.slot && record.slots.slot->busy.load())) return false;
    record.slots.checking = true;
    return true;
  });
  if (!taken) return std::unexpected(HubError::busy());
  auto made = make_slot(stream, folder, false, std::move(starting));
  streams_->with(stream, [&](agent::StreamRecord& record) {
    if (made) {
      record.slots.check = *made;
    } else {
      record.slots.checking = false;
    }
  });
  return made;
}

HubResult<void> AgentHub::start_check(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                      review::CheckRun run, CheckEnds ends) {
  if (hub->is_busy(stream)) return std::unexpected(HubError::busy());
  try {
    qv_model::spawn_detached("agent-check", [hub, stream, run = std::move(run), ends = std::move(ends)] {
      auto ran = hub->run_check(stream, run, ends);
      // Busy here means another turn came first; the run is dropped without a word.
      if (!ran && ran.error().kind() != HubError::Kind::Busy) {
        hub->sink_->turn_finished(
            TurnOutcome::failed(stream, "check " + run.rule.name + " could not run: " + ran.error().text()));
      }
    });
  } catch (const std::system_error& failure) {
    return std::unexpected(HubError::workspace(failure.code()));
  }
  return {};
}

HubResult<TurnOutcome> AgentHub::run_check(const std::string& stream, const review::CheckRun& run,
                                           const CheckEnds& ends) {
  std::string prompt = review::check_prompt(*engine_->lock(), stream, run);
  auto outcome = run_turn_as(stream, prompt, {}, &run);
  if (!outcome) return outcome;
  if (run.rule.run == "resolve" && ends.resolved) {
    auto turn = outcome->turn.empty() ? std::nullopt : std::optional(outcome->turn);
    if (auto finished = ends.resolved(*engine_, stream, run, turn); !finished) {
      return std::unexpected(HubError(finished.error()));
    }
    sink_->stream_changed(stream);
  }
  bool recorded = false;
  {
    auto engine = engine_->lock();
    auto reported = review::turn_reported(*engine, stream, outcome->turn);
    if (!reported) return std::unexpected(HubError(reported.error()));
    if (!*reported) {
      auto failing = engine->record(stream, unreported(run, *outcome), TxnId::new_(), now_ms());
      if (!failing) return std::unexpected(HubError(failing.error()));
      recorded = true;
    }
  }
  if (recorded) sink_->stream_changed(stream);
  if (run.rule.run == "land" && ends.landed) {
    (void)ends.landed(*engine_, stream);
    sink_->stream_changed(stream);
  }
  return outcome;
}

}  // namespace qv_client_core
