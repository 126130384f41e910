// The agent's questions to the author, posted without stopping its work: the
// questions service decides what may be posted, the window hears of it after
// the engine lock is let go.

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/mcp/server.hpp"

namespace qv_client_core::mcp {

namespace {

constexpr std::string_view kNote =
    "The author sees them on the stream's Questions card and answers when they can. Go on with the work that does "
    "not need the answers, without waiting or asking again: they stay on the card while you, your subagents, "
    "workflows and background commands work, also across turns, and their answers come as a message. Do not post "
    "them again; the same question again gets the id it has. Only when all of your work is done, list the "
    "questions still open at the end of your final answer; Quorvell moves them there, and the author answers by "
    "replying.";

}  // namespace

// Takes an element in either of two shapes, a bare string or an object with a "question" string.
// The bare form returns early with no choices or context; anything else is an error that the
// calling agent gets to read.
std::expected<qv_model::AskedQuestion, std::string> asked_question(const nlohmann::json& element) {
  qv_model::AskedQuestion asked;
  const nlohmann::json* question = nullptr;
  if (element.is_object()) {
    if (auto found = element.find("question"); found != element.end() && found->is_string()) question = &*found;
  } else if (element.is_string()) {
    question = &element;
  }
  if (!question) return std::unexpected(std::string("each question needs its question: the text to ask"));
  asked.text = question->get<std::string>();
  if (!element.is_object()) return asked;
  // Optional parts of the wrong type are dropped, not refused: choices ["a", 2, "b"] keeps "a" and
  // "b", and a context that is no string leaves the question without one.
  if (auto choices = element.find("choices"); choices != element.end() && choices->is_array()) {
    for (const nlohmann::json& choice : *choices) {
      if (choice.is_string()) asked.choices.push_back(choice.get<std::string>());
    }
  }
  if (auto context = element.find("context"); context != element.end() && context->is_string()) {
    asked.context = context->get<std::string>();
  }
  return asked;
}

ToolOutcome ToolServer::post_questions(std::string_view stream, const nlohmann::json& args) {
  const nlohmann::json* list = nullptr;
  if (args.is_object()) {
    if (auto found = args.find("questions"); found != args.end() && found->is_array()) list = &*found;
  }
  if (!list) return ToolOutcome::failure("give questions: a list of {question, choices, context}");
  std::vector<qv_model::AskedQuestion> asked;
  for (const nlohmann::json& element : *list) {
    // The whole list is read before anything is posted, so one bad element refuses the call with
    // no question posted.
    auto question = asked_question(element);
    if (!question) return ToolOutcome::failure(question.error());
    asked.push_back(std::move(*question));
  }
  // The lock is a temporary of this statement: it is held for the whole posting and let go before
  // the sink is called below.
  EngineResult<std::vector<std::string>> posted = questions::post_questions(*engine_->lock(), stream, asked, now_ms());
  if (!posted) return ToolOutcome::failure(posted.error().text());
  // The sink is copied out in the same way, so its own lock is free too while it runs. Without a
  // sink the questions are posted all the same.
  if (std::shared_ptr<Sink> sink = *sink_.lock()) sink->stream_changed(std::string(stream));
  return ToolOutcome::success(pretty({{"note", kNote}, {"posted", *posted}}));
}

}  // namespace qv_client_core::mcp
