#pragma once
// A stream that goes on with another's work: a new stream, or the next step of
// its branch, starts from a handoff summary of the old stream's history,
// recorded as its origin; compressing starts the stream's next session from
// such a summary. This piece changes the work in preparation in the streams'
// records, which the stream's next turn waits for.

#include <chrono>
#include <optional>
#include <string>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/context/summarizer.hpp"

namespace qv_client_core::agent {

struct HubCore;

class Continuing {
 public:
  Continuing(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // The stream's latest context summary, else the summarizer's handoff summary of its history.
  HubResult<context::summarizer::Answer> handoff_summary(const std::string& stream);
  HubResult<std::string> compress(const std::string& stream);
  HubResult<StreamSummary> new_stream_from(const std::string& stream, const std::string& workspace);
  HubResult<StreamSummary> next_step(const std::string& stream, const std::string& title, bool summary,
                                     const std::optional<std::string>& agent);

  // Work that must end before the stream's next turn starts, named `what`.
  void begin_preparing(const std::string& stream, std::string what);
  void end_preparing(const std::string& stream);
  // What the stream's work in preparation is named; none without one.
  std::optional<std::string> preparing(const std::string& stream);
  // Returns once the stream has nothing in preparation, or `deadline` has passed.
  void wait_prepared(const std::string& stream, std::chrono::steady_clock::time_point deadline);

 private:
  // The "step-summary" thread's work: the new step's origin, then the end of its preparation.
  void write_step_origin(const std::string& from, const std::string& from_title, const std::string& to);

  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
