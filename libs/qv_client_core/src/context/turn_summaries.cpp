#include "qv_client_core/context/turn_summaries.hpp"

namespace qv_client_core::summaries {

void summarize_turns(qv_model::Receiver<FinishedTurn> turns, std::shared_ptr<summarizer::Summarizer>,
                     std::shared_ptr<qv_model::Locked<Engine>>) {
  while (turns.recv()) {
  }
}

}  // namespace qv_client_core::summaries
