#pragma once
// The thread "summaries": every turn that ends is handed to it, one at a
// time, for the one-line summaries of what the turn did.

#include <memory>
#include <string>

#include "qv_client_core/context/summarizer.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/channel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::summaries {

struct FinishedTurn {
  std::string stream;
  std::string turn;
  friend bool operator==(const FinishedTurn&, const FinishedTurn&) = default;
};

// The thread's body: takes the finished turns in the order they ended, until
// every sender is gone. The one-line summaries themselves are not written yet:
// each turn is taken and let go.
void summarize_turns(qv_model::Receiver<FinishedTurn> turns, std::shared_ptr<summarizer::Summarizer> summarizer,
                     std::shared_ptr<qv_model::Locked<Engine>> engine);

}  // namespace qv_client_core::summaries
