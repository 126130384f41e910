// The agent's questions as the stream's events leave them, and the author's
// answers: recorded with the questions' turns and carried to the agent as one
// message.

#include "qv_client_core/questions/questions.hpp"

#include <algorithm>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

namespace questions {
namespace {

std::expected<std::string, std::string> text_field(const nlohmann::ordered_json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!found->is_string()) {
    return std::unexpected("invalid type: " + qv_model::strict_json::describe(*found) + ", expected a string");
  }
  return found->get<std::string>();
}

}  // namespace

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
        if (named && question.state == Question::State::open) question.state = Question::State::moved;
      }
    } else if (record->op == "answered") {
      for (qv_model::QuestionAnswer& answer : record->answers) {
        auto first = std::ranges::find(questions, answer.id, &Question::id);
        if (first == questions.end()) continue;
        first->state = Question::State::answered;
        first->answer = std::move(answer.answer);
      }
    }
  }
  return questions;
}

std::expected<AnswerInput, std::string> AnswerInput::from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + qv_model::strict_json::describe(value) + ", expected struct AnswerInput");
  }
  auto id = text_field(value, "id");
  if (!id) return std::unexpected(id.error());
  auto answer = text_field(value, "answer");
  if (!answer) return std::unexpected(answer.error());
  return AnswerInput{.id = std::move(*id), .answer = std::move(*answer)};
}

}  // namespace questions

EngineResult<std::string> Engine::answer_questions(std::string_view stream,
                                                   const std::vector<questions::AnswerInput>& answers,
                                                   std::uint64_t now_ms) {
  StreamLog* log = find(stream);
  if (!log) return std::unexpected(EngineError::unknown_stream(stream));
  const std::vector<questions::Question> asked = questions::questions_of(*log);

  // The answers of one turn's questions, recorded together in that turn.
  struct Group {
    std::string turn;
    TxnId txn;
    std::vector<qv_model::QuestionAnswer> answers;
    std::vector<qv_model::QuestionAnswer> to_record;
  };
  std::vector<Group> groups;
  for (const questions::AnswerInput& input : answers) {
    std::string answer(qv_model::utf8::trim(input.answer));
    if (answer.empty()) continue;
    auto question = std::ranges::find(asked, input.id, &questions::Question::id);
    if (question == asked.end()) {
      return std::unexpected(EngineError::questions("the agent asked no question " + input.id + " here"));
    }
    // The same answer again is sent again: its message may never have reached
    // the agent (the follow-up failed after the answer was recorded).
    bool again = question->state == questions::Question::State::answered;
    if (again && question->answer != answer) {
      return std::unexpected(EngineError::questions("“" + question->text + "” was answered already"));
    }
    auto group = std::ranges::find(groups, question->turn, &Group::turn);
    if (group == groups.end()) group = groups.insert(groups.end(), Group{.turn = question->turn, .txn = question->txn});
    qv_model::QuestionAnswer given{.id = question->id, .question = question->text, .answer = std::move(answer)};
    if (!again) group->to_record.push_back(given);
    group->answers.push_back(std::move(given));
  }
  if (groups.empty()) return std::unexpected(EngineError::empty_message());

  std::string message(questions::kAnswersOpening);
  bool first = true;
  for (const Group& group : groups) {
    for (const qv_model::QuestionAnswer& answer : group.answers) {
      if (!first) message += "\n\n";
      first = false;
      message += "Q (" + answer.id + "): " + answer.question + "\nA: " + answer.answer;
    }
    if (group.to_record.empty()) continue;
    qv_model::AgentQuestion record{.op = "answered", .turn_id = group.turn, .answers = group.to_record};
    if (auto recorded = record_into(*log, record, group.txn, now_ms); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  return message;
}

}  // namespace qv_client_core
