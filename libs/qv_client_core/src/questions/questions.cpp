// The agent's questions as the stream's events leave them, and the author's
// answers: recorded with the questions' turns and carried to the agent as one
// message.

#include "qv_client_core/questions/questions.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"
#include "qv_sync/search.hpp"

namespace qv_client_core::questions {
namespace {

// Tells a missing key from a value of the wrong type, so the caller's message says which of the
// two it was.
std::expected<std::string, std::string> text_field(const nlohmann::ordered_json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!found->is_string()) {
    return std::unexpected("invalid type: " + qv_model::strict_json::describe(*found) + ", expected a string");
  }
  return found->get<std::string>();
}

}  // namespace

// Builds the key by which two questions count as the same: runs of white space become one space
// and case is dropped. "Which  DB?" and "which db?" match, while "Which DB" without the question
// mark does not.
std::string same_words(std::string_view text) {
  std::string joined;
  for (std::string_view word : qv_model::utf8::words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return qv_sync::search::lower(joined);
}

// An id is "q" and 8 hex digits, made from 4 random bytes: 3f 0a 91 c4 gives "q3f0a91c4". It is
// checked against the stream's existing ids and against the batch being built, which is not in the
// log yet; a clash draws again.
std::string fresh_id(const std::set<std::string>& taken, const std::vector<qv_model::AskedQuestion>& posting) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (;;) {
    std::array<std::uint8_t, 4> bytes;
    std::size_t got = 0;
    // getrandom may be interrupted by a signal and return -1, or fill only part of the buffer, so
    // the loop asks for what is still lacking.
    while (got < bytes.size()) {
      ssize_t read = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
      if (read > 0) got += static_cast<std::size_t>(read);
    }
    // The first 8 digits of a version 4 UUID are all random.
    std::string id = "q";
    for (std::uint8_t byte : bytes) {
      id += kDigits[byte >> 4];
      id += kDigits[byte & 0x0f];
    }
    if (taken.contains(id) || std::ranges::any_of(posting, [&](const auto& asked) { return asked.id == id; })) continue;
    return id;
  }
}

// Keeps the first 8 distinct choices in the order given. Blank and repeated ones do not use up a
// place: " yes", "yes", "" and "No" leave "yes" and "No". Case matters here, unlike in
// same_words().
std::vector<std::string> tidy_choices(const std::vector<std::string>& choices) {
  std::vector<std::string> kept;
  for (const std::string& choice : choices) {
    if (kept.size() == 8) break;
    std::string trimmed(qv_model::utf8::trim(choice));
    if (trimmed.empty() || std::ranges::find(kept, trimmed) != kept.end()) continue;
    kept.push_back(std::move(trimmed));
  }
  return kept;
}

// Folds white space into single spaces. Text that is blank comes back as no value, the same as no
// text at all. Anything longer than 300 is cut to its first 300 and gets an ellipsis, so the
// result can be 301 long.
std::optional<std::string> one_line(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string line;
  for (std::string_view word : qv_model::utf8::words(*text)) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (line.empty()) return std::nullopt;
  if (qv_model::utf8::length(line) <= 300) return line;
  return std::string(qv_model::utf8::first(line, 300)) + "…";
}

// Both fields must be strings; other keys are ignored. The answer may be blank here, since
// answer_questions() trims it and skips blank ones.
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

// Finds the newest started turn that has no end event and returns its id with the transaction of
// its start, so that records can be filed in that turn. Ends are matched by id, not by position:
// with starts t1, t2, t3 and ends for t3 and t1, the answer is t2. Events that do not decode are
// passed over.
EngineResult<std::optional<std::pair<std::string, TxnId>>> turn_under_way(const Engine& engine, std::string_view stream) {
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  std::set<std::string> ended;
  for (const Event* event : (*log)->ordered_of(qv_model::KnownKind::turn_end)) {
    if (auto end = qv_log::decoded<qv_model::TurnEnd>(**log, *event)) ended.insert(end->turn_id);
  }
  auto starts = (*log)->ordered_of(qv_model::KnownKind::turn_start);
  for (auto at = starts.rbegin(); at != starts.rend(); ++at) {
    auto start = qv_log::decoded<qv_model::TurnStart>(**log, **at);
    if (start && !ended.contains(start->turn_id)) {
      return std::optional<std::pair<std::string, TxnId>>(std::pair(start->turn_id, (*at)->header().txn));
    }
  }
  return std::nullopt;
}

// Returns one id for each question asked, in the same order. A question that repeats an open one
// gets the open one's id and is not posted again. All checks come before the single record at the
// end, so a refused batch leaves nothing in the log.
EngineResult<std::vector<std::string>> post_questions(Engine& engine, std::string_view stream,
                                                      const std::vector<qv_model::AskedQuestion>& asked,
                                                      std::uint64_t now_ms) {
  StreamLog* log = engine.writable_log(stream);
  if (!log) return std::unexpected(EngineError::unknown_stream(stream));
  if (asked.empty() || asked.size() > questions::kMostQuestions) {
    return std::unexpected(EngineError::questions("post from 1 to " + std::to_string(questions::kMostQuestions) +
                                                  " questions at a time"));
  }
  auto turn = questions::turn_under_way(engine, stream);
  if (!turn) return std::unexpected(turn.error());
  if (!*turn) {
    return std::unexpected(EngineError::questions(
        "no turn is under way: questions are posted while working on one. A subagent or workflow worker ends its "
        "result with its questions instead, and the agent that started it posts them"));
  }
  // Ids of all questions are off limits, whatever their state, but only open ones are matched for
  // repeats: a question that has been answered can be asked again under a new id.
  std::set<std::string> taken;
  std::vector<std::pair<std::string, std::string>> open;  // (same words, id)
  for (const engine::questions::Question& question : engine::questions::questions_of(*log)) {
    taken.insert(question.id);
    if (question.state == engine::questions::Question::State::open)
      open.emplace_back(questions::same_words(question.text), question.id);
  }
  std::vector<std::string> ids;
  std::vector<qv_model::AskedQuestion> posting;
  for (std::size_t number = 1; const qv_model::AskedQuestion& given : asked) {
    std::string text(qv_model::utf8::trim(given.text));
    if (text.empty()) {
      return std::unexpected(EngineError::questions("question " + std::to_string(number) + " has no text"));
    }
    // Counted from 1 and raised after the blank check, so the error names the right question.
    ++number;
    std::string words = questions::same_words(text);
    auto repeat = std::ranges::find(open, words, &std::pair<std::string, std::string>::first);
    if (repeat != open.end()) {
      ids.push_back(repeat->second);
      continue;
    }
    std::string id = questions::fresh_id(taken, posting);
    // Adding the new question here also catches repeats within one batch: "Use X?" and "use x?"
    // post one question and return its id twice. The id is copied here and into ids before it is
    // moved into posting.
    open.emplace_back(std::move(words), id);
    ids.push_back(id);
    posting.push_back(qv_model::AskedQuestion{.id = std::move(id),
                                              .text = std::move(text),
                                              .choices = questions::tidy_choices(given.choices),
                                              .context = questions::one_line(given.context)});
  }
  // When every question repeated an open one there is nothing to record, yet the ids are still
  // returned.
  if (!posting.empty()) {
    qv_model::AgentQuestion record{.op = "posted", .turn_id = (*turn)->first, .questions = std::move(posting)};
    if (auto recorded = engine.record_into(*log, record, (*turn)->second, now_ms); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  return ids;
}

EngineResult<bool> has_open_questions(const Engine& engine, std::string_view stream) {
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  return std::ranges::any_of(engine::questions::questions_of(**log), [](const auto& question) {
    return question.state == engine::questions::Question::State::open;
  });
}

// Refiles questions left open after their turns ended under the newest turn, and returns how many
// were moved. While a turn is under way it does nothing and returns 0.
EngineResult<std::size_t> move_open_questions(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  StreamLog* log = engine.writable_log(stream);
  if (!log) return std::unexpected(EngineError::unknown_stream(stream));
  auto turn = questions::turn_under_way(engine, stream);
  if (!turn) return std::unexpected(turn.error());
  if (*turn) return 0;
  std::vector<engine::questions::Question> open;
  for (engine::questions::Question& question : engine::questions::questions_of(*log)) {
    if (question.state == engine::questions::Question::State::open) open.push_back(std::move(question));
  }
  if (open.empty()) return 0;
  std::optional<std::pair<std::string, TxnId>> target;
  auto starts = log->ordered_of(qv_model::KnownKind::turn_start);
  // Walks back from the newest start and stops at the first one that decodes.
  for (auto at = starts.rbegin(); at != starts.rend() && !target; ++at) {
    if (auto start = qv_log::decoded<qv_model::TurnStart>(*log, **at)) target.emplace(start->turn_id, (*at)->header().txn);
  }
  // With no readable start, the questions go to the turn of the last open one; the list is known
  // not to be empty at this point.
  if (!target) target.emplace(open.back().turn, open.back().txn);
  qv_model::AgentQuestion record{.op = "moved", .turn_id = target->first};
  for (engine::questions::Question& question : open) {
    // The moved record carries each question in full under its old id, so an answer naming that id
    // still finds it.
    record.questions.push_back(qv_model::AskedQuestion{.id = std::move(question.id),
                                                       .text = std::move(question.text),
                                                       .choices = std::move(question.choices),
                                                       .context = std::move(question.context)});
  }
  std::size_t moved = record.questions.size();
  if (auto recorded = engine.record_into(*log, record, target->second, now_ms); !recorded) return std::unexpected(recorded.error());
  return moved;
}

// Works in two passes. The first checks every answer and groups them by turn; the second builds
// the message and records the groups. An unknown id or a conflicting answer therefore stops the
// call before anything is recorded.
EngineResult<std::string> answer_questions(Engine& engine, std::string_view stream,
                                           const std::vector<questions::AnswerInput>& answers,
                                           std::uint64_t now_ms) {
  StreamLog* log = engine.writable_log(stream);
  if (!log) return std::unexpected(EngineError::unknown_stream(stream));
  const std::vector<engine::questions::Question> asked = engine::questions::questions_of(*log);

  // The answers of one turn's questions, recorded together in that turn.
  struct Group {
    std::string turn;
    TxnId txn;
    // Everything that goes into the message, including answers that were recorded earlier.
    std::vector<qv_model::QuestionAnswer> answers;
    // Only the answers that are new to the log.
    std::vector<qv_model::QuestionAnswer> to_record;
  };
  std::vector<Group> groups;
  for (const questions::AnswerInput& input : answers) {
    std::string answer(qv_model::utf8::trim(input.answer));
    // A blank answer means the question was left unanswered; it is skipped before its id is even
    // looked up.
    if (answer.empty()) continue;
    auto question = std::ranges::find(asked, input.id, &engine::questions::Question::id);
    if (question == asked.end()) {
      return std::unexpected(EngineError::questions("the agent asked no question " + input.id + " here"));
    }
    // The same answer again is sent again: its message may never have reached
    // the agent (the follow-up failed after the answer was recorded).
    bool again = question->state == engine::questions::Question::State::answered;
    // A recorded answer is final: only the very same text, after trimming, is let through again.
    if (again && question->answer != answer) {
      return std::unexpected(EngineError::questions("“" + question->text + "” was answered already"));
    }
    auto group = std::ranges::find(groups, question->turn, &Group::turn);
    // Inserting may reallocate the vector, so the iterator is taken from insert() and not reused
    // from before.
    if (group == groups.end()) group = groups.insert(groups.end(), Group{.turn = question->turn, .txn = question->txn});
    qv_model::QuestionAnswer given{.id = question->id, .question = question->text, .answer = std::move(answer)};
    if (!again) group->to_record.push_back(given);
    group->answers.push_back(std::move(given));
  }
  // Reached when every answer was blank or none was given.
  if (groups.empty()) return std::unexpected(EngineError::empty_message());

  std::string message(questions::kAnswersOpening);
  bool first = true;
  for (const Group& group : groups) {
    for (const qv_model::QuestionAnswer& answer : group.answers) {
      if (!first) message += "\n\n";
      first = false;
      // Each pair takes two lines, "Q (q3f0a91c4): Use X?" and "A: yes", with a blank line between
      // pairs.
      message += "Q (" + answer.id + "): " + answer.question + "\nA: " + answer.answer;
    }
    // A group holding only repeated answers adds to the message but writes no second record.
    if (group.to_record.empty()) continue;
    qv_model::AgentQuestion record{.op = "answered", .turn_id = group.turn, .answers = group.to_record};
    // Groups are recorded one at a time. If a later one fails, the earlier ones stay recorded, and
    // sending the same answers again passes them as repeats.
    if (auto recorded = engine.record_into(*log, record, group.txn, now_ms); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  return message;
}

}  // namespace qv_client_core::questions
