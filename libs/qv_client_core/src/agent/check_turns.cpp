// Check turns: a policy check, a landing or a conflict resolution carried out
// by the stream's agent in one turn, which must end with a verdict.

#include "qv_client_core/agent/check_turns.hpp"

#include <system_error>

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/turn_run.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::agent {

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

HubResult<void> CheckTurns::start_check(const std::string& stream, review::CheckRun run, CheckEnds ends) {
  if (hub_.is_busy(stream)) return std::unexpected(HubError::busy());
  try {
    qv_model::spawn_detached("agent-check", [hub = hub_.shared_from_this(), stream, run = std::move(run),
                                             ends = std::move(ends)] {
      auto ran = hub->checks().run_check(stream, run, ends);
      // Busy here means another turn came first; the run is dropped without a word.
      if (!ran && ran.error().kind() != HubError::Kind::Busy) {
        hub->sink()->turn_finished(
            TurnOutcome::failed(stream, "check " + run.rule.name + " could not run: " + ran.error().text()));
      }
    });
  } catch (const std::system_error& failure) {
    return std::unexpected(HubError::workspace(failure.code()));
  }
  return {};
}

HubResult<TurnOutcome> CheckTurns::run_check(const std::string& stream, const review::CheckRun& run,
                                             const CheckEnds& ends) {
  std::string prompt = review::check_prompt(*core_.engine->lock(), stream, run);
  auto outcome = hub_.turns().run_turn_as(stream, prompt, {}, &run);
  if (!outcome) return outcome;
  if (run.rule.run == "resolve" && ends.resolved) {
    auto turn = outcome->turn.empty() ? std::nullopt : std::optional(outcome->turn);
    if (auto finished = ends.resolved(*core_.engine, stream, run, turn); !finished) {
      return std::unexpected(HubError(finished.error()));
    }
    core_.sink->stream_changed(stream);
  }
  bool recorded = false;
  {
    auto engine = core_.engine->lock();
    auto reported = review::turn_reported(*engine, stream, outcome->turn);
    if (!reported) return std::unexpected(HubError(reported.error()));
    if (!*reported) {
      auto failing = engine->record(stream, unreported(run, *outcome), TxnId::new_(), now_ms());
      if (!failing) return std::unexpected(HubError(failing.error()));
      recorded = true;
    }
  }
  if (recorded) core_.sink->stream_changed(stream);
  if (run.rule.run == "land" && ends.landed) {
    (void)ends.landed(*core_.engine, stream);
    core_.sink->stream_changed(stream);
  }
  return outcome;
}

}  // namespace qv_client_core::agent
