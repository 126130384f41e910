#pragma once
// A turn run of a stream from the moment its message is accepted until it
// claims its slot. The stream counts as busy meanwhile, and a cancel that
// comes is kept for the run, or stops the agent it is starting. This piece
// changes the coming part of the streams' records.

#include <memory>
#include <string>

#include "qv_agent/client.hpp"

namespace qv_client_core::agent {
struct HubCore;
}  // namespace qv_client_core::agent

namespace qv_client_core {

class ComingTurn {
 public:
  // A run of the stream that no other turn holds, or none when the stream is busy.
  static std::unique_ptr<ComingTurn> enter(agent::HubCore& core, const std::string& stream);
  ComingTurn(agent::HubCore& core, std::string stream);
  ComingTurn(const ComingTurn&) = delete;
  ~ComingTurn() { leave(); }
  // Whether a cancel came while the turn was on its way; the turn is no longer coming after this.
  bool arrive() { return leave(); }
  // The agent the run starts now, which a cancel stops; none once it has started.
  void starts(std::shared_ptr<qv_agent::client::Starting> starting);
  // Marks the stream's coming runs cancelled; the agent one of them starts, which the caller stops.
  static std::shared_ptr<qv_agent::client::Starting> cancel(agent::HubCore& core, const std::string& stream);

 private:
  struct Entered {};
  ComingTurn(agent::HubCore& core, std::string stream, Entered) : core_(core), stream_(std::move(stream)) {}
  bool leave();
  agent::HubCore& core_;
  std::string stream_;
  bool left_ = false;
};

}  // namespace qv_client_core
