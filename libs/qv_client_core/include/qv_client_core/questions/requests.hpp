#pragma once
// Teammates' requests to a stream's agent, as the engine records them: a
// question or feedback, a question about a review comment, and the author's
// decline. Each runs under the engine lock its caller holds.

#include <cstdint>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/requests.hpp"

namespace qv_client_core::questions {

// The trimmed text as a question, or as feedback when `intent` is exactly "feedback".
EngineResult<EventView> post_request(Engine& engine, std::string_view stream, std::string_view intent,
                                     std::string_view text, std::uint64_t now_ms);
// A question about the thread of `comment`; a text, when given, first joins the
// thread as the author's reply, else the comment's own body is the question.
EngineResult<EventView> ask_about_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                          std::string_view text, std::uint64_t now_ms);
// Only where the stream is driven; the id is not looked up.
EngineResult<void> decline_request(Engine& engine, std::string_view stream, std::string_view request,
                                   std::uint64_t now_ms);
EngineResult<std::vector<engine::requests::RequestView>> requests(const Engine& engine, std::string_view stream);

}  // namespace qv_client_core::questions
