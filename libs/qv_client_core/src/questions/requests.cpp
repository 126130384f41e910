/*
 * Records the author's requests to the agent in a stream and reads them back. post_request() and
 * ask_about_comment() both end in ask(), which writes an "ask" event under a fresh id;
 * decline_request() later writes a second event carrying that same id. Nothing is kept in memory
 * here: requests() works the list out from the stream's log.
 */
#include "qv_client_core/questions/requests.hpp"

#include "qv_client_core/engine/token.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::questions {

namespace {

// A random (version 4) UUID, hyphenated: request ids say nothing of when they were made.
std::string new_request_id() { return qv_model::Uuid::parse(new_token())->to_string(); }

// Each request gets its own id and its own transaction, so it stands apart from any turn in the
// log.
EngineResult<EventView> ask(Engine& engine, std::string_view stream, std::string intent, std::string text,
                            std::optional<std::string> comment, std::uint64_t now_ms) {
  qv_model::AgentRequest request{.request_id = new_request_id(),
                                 .op = "ask",
                                 .intent = std::move(intent),
                                 .text = std::move(text),
                                 .comment = std::move(comment)};
  return engine.record(stream, request, TxnId::new_(), now_ms);
}

}  // namespace

EngineResult<EventView> post_request(Engine& engine, std::string_view stream, std::string_view intent,
                                     std::string_view text, std::uint64_t now_ms) {
  std::string trimmed(qv_model::utf8::trim(text));
  if (trimmed.empty()) return std::unexpected(EngineError::empty_message());
  // Any intent other than "feedback" is recorded as "question", so an unknown word is not refused.
  return ask(engine, stream, intent == "feedback" ? "feedback" : "question", std::move(trimmed), std::nullopt, now_ms);
}

EngineResult<EventView> ask_about_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                          std::string_view text, std::uint64_t now_ms) {
  auto states = engine::comments::comment_states(engine, stream);
  if (!states) return std::unexpected(states.error());
  auto found = states->find(std::string(comment));
  // A deleted comment still has a state, so it is tested for and reported just like an unknown
  // one.
  if (found == states->end() || found->second.deleted) {
    return std::unexpected(EngineError::no_comment(std::string(comment)));
  }
  // The request points at the thread's first comment: asking about a reply whose parent is c1
  // gives c1, and a comment without a parent stands for itself.
  std::string thread = found->second.parent.value_or(std::string(comment));
  std::string question(qv_model::utf8::trim(text));
  // With no text the comment's own body becomes the question and no reply is added. Otherwise the
  // text is first added to the thread as a reply, and the request is made only if that succeeded.
  if (question.empty()) {
    question = found->second.body;
  } else if (auto replied = review::add_to_thread(engine, stream, thread, question, std::nullopt, now_ms); !replied) {
    return std::unexpected(replied.error());
  }
  return ask(engine, stream, "question", std::move(question), std::move(thread), now_ms);
}

// Allowed only on the engine's own streams. The decline reuses the request's id, which is what
// ties it to the earlier "ask"; whether such a request exists is not checked here.
EngineResult<void> decline_request(Engine& engine, std::string_view stream, std::string_view request,
                                   std::uint64_t now_ms) {
  auto own = engine.is_own(stream);
  if (!own) return std::unexpected(own.error());
  if (!*own) return std::unexpected(EngineError::driven_elsewhere());
  qv_model::AgentRequest decline{.request_id = std::string(request), .op = "decline"};
  if (auto recorded = engine.record(stream, decline, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }
  return {};
}

EngineResult<std::vector<engine::requests::RequestView>> requests(const Engine& engine, std::string_view stream) {
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  return engine::requests::requests_of(**log);
}

}  // namespace qv_client_core::questions
