#pragma once
// The two ways a check run is answered before its agent is asked: the
// architecture judgement of a check that names finding kinds, and the check's
// own `poll` script when a pending verdict is looked at again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_arch/graph/view.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::checks {

// How a judgement or a script ended.
struct Ended {
  enum class Kind { recorded, note, unrecorded } kind = Kind::recorded;
  std::string note;  // for the agent's turn, with `note`
};

// The script's limits; tests lower the time.
struct PollLimits {
  std::chrono::milliseconds time{600'000};
  std::chrono::milliseconds look_every{200};
  // Of a command that has exited, how long its outputs may stay open (a
  // daemon it left holding them) before what was read is taken.
  std::chrono::milliseconds outputs_after_exit{2000};
  // What is kept of standard output (its end, where the verdict is) and of
  // standard error (its start, where the reason is).
  std::size_t output_tail = 1 << 20;
  std::size_t error_head = 64 << 10;
};

// The verdict a script printed last in JSON, or why there is none.
std::expected<review::CheckReport, std::string> polled_verdict(std::string_view command, std::string_view output);
// What a failed script's outputs say: its standard error, else the last line of its output; cut to 300 characters.
std::string failure_detail(std::string_view error, std::string_view output);
// "exit status: 2", "signal: 9 (SIGKILL)".
std::string status_text(const qv_git::process::ExitStatus& status);

// Runs the check's `poll` in the workspace and records its verdict, or gives the note for the agent.
Ended poll(qv_model::Locked<Engine>& engine, Sink& sink, const std::string& stream,
           const std::filesystem::path& workspace, const review::CheckRun& run, const PollLimits& limits = {});

// The summary of the architecture findings the change makes of the listed kinds.
struct Judged {
  std::string message;
  bool any_new = false;
};
Judged judged_findings(const std::vector<const qv_arch::graph::Finding*>& findings,
                       const std::vector<std::string>& kinds);

// Judges the change of the stream's branch and records the verdict, or gives the note for the agent.
Ended judge_architecture(qv_model::Locked<Engine>& engine, Sink& sink, const std::string& stream,
                         const review::CheckRun& run);

// Records a verdict for the head the run looked at; a head that moved since drops it.
bool record_for_run(qv_model::Locked<Engine>& engine, Sink& sink, const std::string& stream,
                    const review::CheckRun& run, const review::CheckReport& report);

}  // namespace qv_client_core::checks
