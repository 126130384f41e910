/*
 * Builds the agent errors whose wording depends on how the agent ended or how long it was waited
 * for, and turns an error into one message. The factories store finished sentences, and text()
 * picks by kind between those and a prefix put before the detail.
 */
#include "qv_agent/error.hpp"

#include <string.h>

#include <fmt/format.h>

namespace qv_agent {

AgentError AgentError::exited(std::string last_output, std::optional<qv_git::process::ExitStatus> status) {
  AgentError error = exited(std::move(last_output));
  if (!status) {
    error.ending_ = "the agent closed its output while still running";
  } else if (status->code) {
    error.ending_ = fmt::format("the agent exited with status {} and left no output", *status->code);
  } else if (const char* name = ::sigabbrev_np(status->signal)) {
    // sigabbrev_np gives null for a number it has no name for, so the last branch prints the
    // number alone; signal 9 reads "signal 9 (SIGKILL)".
    error.ending_ = fmt::format("the agent was ended by signal {} (SIG{}) and left no output", status->signal, name);
  } else {
    error.ending_ = fmt::format("the agent was ended by signal {} and left no output", status->signal);
  }
  return error;
}

AgentError AgentError::not_started(std::chrono::milliseconds limit, bool signing_in, std::string last_output) {
  // Rounds up, so 1500 ms reads as 2 s and 1 ms as 1 s, not 0.
  auto seconds = (limit.count() + 999) / 1000;
  std::string text = signing_in ? fmt::format("the agent did not finish signing in within {} s", seconds)
                                : fmt::format("the agent did not start within {} s", seconds);
  if (!last_output.empty()) text += "; last output:\n" + last_output;
  return AgentError(Kind::NotStarted, std::move(text));
}

std::string AgentError::text() const {
  switch (kind_) {
    case Kind::Spawn: return "cannot start the agent: " + detail_;
    case Kind::Closed: return "connection to the agent is closed";
    case Kind::Exited:
      // Output the agent left wins over the stored ending, which speaks only of its absence.
      if (detail_.empty() && !ending_.empty()) return ending_;
      return "the agent exited; last output:\n" + detail_;
    case Kind::Rejected: return fmt::format("agent rejected {} ({}): {}", method_, code_, detail_);
    case Kind::Protocol: return "agent protocol error: " + detail_;
    case Kind::NotStarted:
    case Kind::SignIn:
    case Kind::Install: return detail_;
  }
  return detail_;
}

}  // namespace qv_agent
