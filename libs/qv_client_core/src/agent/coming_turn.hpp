#pragma once
// A turn run of a stream from the moment its message is accepted until it
// claims its slot. The stream counts as busy meanwhile, and a cancel that
// comes is kept for the run, or stops the agent it is starting.

#include <memory>
#include <string>

#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core {

class ComingTurn {
 public:
  // A run of the stream that no other turn holds, or none when the stream is busy.
  static std::unique_ptr<ComingTurn> enter(AgentHub& hub, const std::string& stream);
  ComingTurn(AgentHub& hub, std::string stream);
  ComingTurn(const ComingTurn&) = delete;
  ~ComingTurn() { leave(); }
  // Whether a cancel came while the turn was on its way; the turn is no longer coming after this.
  bool arrive() { return leave(); }
  // The agent the run starts now, which a cancel stops; none once it has started.
  void starts(std::shared_ptr<qv_agent::client::Starting> starting);

 private:
  struct Entered {};
  ComingTurn(AgentHub& hub, std::string stream, Entered) : hub_(hub), stream_(std::move(stream)) {}
  bool leave();
  AgentHub& hub_;
  std::string stream_;
  bool left_ = false;
};

}  // namespace qv_client_core
