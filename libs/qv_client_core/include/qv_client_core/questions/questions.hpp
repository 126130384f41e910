#pragma once
// The questions a stream's agent posted to the author (folded in
// engine/questions.hpp), posting them, and the author's answers as the window
// sends them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/questions.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::questions {

// The text's words joined by single blanks, in lower case: two questions
// with the same words are the same question.
std::string same_words(std::string_view text);
// "q" and 8 hexadecimal digits of a random UUID, among neither `taken` nor `posting`.
std::string fresh_id(const std::set<std::string>& taken, const std::vector<qv_model::AskedQuestion>& posting);
// Trimmed, without empty ones or repeats, at most 8.
std::vector<std::string> tidy_choices(const std::vector<std::string>& choices);
// One line of single blanks, at most 300 characters and "…"; none when empty.
std::optional<std::string> one_line(const std::optional<std::string>& text);

inline constexpr std::size_t kMostQuestions = 10;

// One answer of the author.
struct AnswerInput {
  std::string id;  // the question's id
  std::string answer;

  // An object with "id" and "answer", both text; other keys are ignored.
  static std::expected<AnswerInput, std::string> from_json(const nlohmann::ordered_json& value);
  friend bool operator==(const AnswerInput&, const AnswerInput&) = default;
};

// "My answers to the questions you posted:" and a blank line, then each
// "Q (" + id + "): " + question + "\nA: " + answer, a blank line between two.
inline constexpr std::string_view kAnswersOpening = "My answers to the questions you posted:\n\n";

// Records the author's answers to the agent's questions and gives the one
// message that carries them to the agent.
EngineResult<std::string> answer_questions(Engine& engine, std::string_view stream,
                                           const std::vector<AnswerInput>& answers, std::uint64_t now_ms);
// The turn started and not ended yet, with its TurnStart's transaction.
EngineResult<std::optional<std::pair<std::string, qv_model::TxnId>>> turn_under_way(const Engine& engine,
                                                                                    std::string_view stream);
// Posts the agent's questions in the turn under way; one id per question, an
// open one asked again keeping its id.
EngineResult<std::vector<std::string>> post_questions(Engine& engine, std::string_view stream,
                                                      const std::vector<qv_model::AskedQuestion>& asked,
                                                      std::uint64_t now_ms);
EngineResult<bool> has_open_questions(const Engine& engine, std::string_view stream);
// Once the agent has stopped, the open questions move into the last turn; how many moved.
EngineResult<std::size_t> move_open_questions(Engine& engine, std::string_view stream, std::uint64_t now_ms);

}  // namespace qv_client_core::questions
