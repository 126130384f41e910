/*
 * Rebuilds the questions of a stream by replaying its agent_question events in log order. A posted
 * record adds questions in the open state, and later moved or answered records change the state of
 * those already listed. An event that cannot be decoded is skipped.
 */
#include "qv_client_core/engine/questions.hpp"

#include <algorithm>

#include "qv_model/payload.hpp"

namespace qv_client_core::engine::questions {

std::vector<Question> questions_of(const qv_log::StreamLog& log) {
  std::vector<Question> questions;
  for (const qv_model::Event* event : log.ordered_of(qv_model::KnownKind::agent_question)) {
    auto record = qv_log::decoded<qv_model::AgentQuestion>(log, *event);
    if (!record) continue;
    if (record->op == "posted") {
      for (qv_model::AskedQuestion& asked : record->questions) {
        questions.push_back(Question{.id = std::move(asked.id),
                                     .text = std::move(asked.text),
                                     .choices = std::move(asked.choices),
                                     .context = std::move(asked.context),
                                     .turn = record->turn_id,
                                     .txn = event->header().txn});
      }
    } else if (record->op == "moved") {
      for (Question& question : questions) {
        bool named = std::ranges::any_of(record->questions, [&](const auto& moved) { return moved.id == question.id; });
        // Moving affects just open questions, so an answer already given stays.
        if (named && question.state == Question::State::open) question.state = Question::State::moved;
      }
    } else if (record->op == "answered") {
      for (qv_model::QuestionAnswer& answer : record->answers) {
        auto first = std::ranges::find(questions, answer.id, &Question::id);
        // An answer to an id not posted so far is ignored.
        if (first == questions.end()) continue;
        // Set whatever the state was: a moved question can still be answered, and a second answer
        // replaces the first.
        first->state = Question::State::answered;
        first->answer = std::move(answer.answer);
      }
    }
  }
  return questions;
}

}  // namespace qv_client_core::engine::questions
