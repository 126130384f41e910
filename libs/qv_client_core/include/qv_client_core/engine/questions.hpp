#pragma once
// The questions a stream's agent posted to the author, folded from the
// stream's agent_question events.

#include <optional>
#include <string>
#include <vector>

#include "qv_log/stream_log.hpp"
#include "qv_model/ids.hpp"

namespace qv_client_core::engine::questions {

struct Question {
  enum class State { open, moved, answered };
  std::string id;
  std::string text;
  std::vector<std::string> choices;
  std::optional<std::string> context;
  std::string turn;               // the turn it was posted in
  State state = State::open;
  std::optional<std::string> answer;  // of an answered question
  qv_model::TxnId txn;            // of the event that posted it
};

// Every posted question in posting order, each in the state the later events left it.
std::vector<Question> questions_of(const qv_log::StreamLog& log);

}  // namespace qv_client_core::engine::questions
