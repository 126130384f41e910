// The scripted agent's command words and its answers to the desktop
// program's own prompts.

#include <chrono>
#include <map>
#include <thread>

#include "fake_agent.hpp"
#include "fake_flow.hpp"
#include "qv_agent/fake.hpp"

namespace qv_agent::fake {
namespace {

// Blocks without text are skipped, so a position in the result is not a position in the prompt.
// The test is the same as in prompt_text(), and recall() depends on that.
std::vector<std::string> block_texts(const std::vector<Json>& blocks) {
  std::vector<std::string> texts;
  for (const Json& block : blocks) {
    if (block.is_object() && block.contains("text") && block["text"].is_string()) {
      texts.push_back(block["text"].get<std::string>());
    }
  }
  return texts;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> canned_answer(std::string_view prompt_text) {
  // Tested in this order; an answer is fixed or computed from the prompt.
  using Answer = std::string (*)(std::string_view prompt_text);
  static const std::pair<std::string_view, Answer> answers[] = {
      {"Say why this change was made", [](std::string_view) -> std::string { return "fake reason: the turn asked for it"; }},
      {"The turns below, from a recorded stream of work",
       [](std::string_view) -> std::string { return "fake lesson: the first way did not work, the second did"; }},
      {"You explain a code change", fake_whys},
      {"Write a handoff summary", [](std::string_view) -> std::string { return "fake handoff summary"; }},
      {"Write one short line", fake_summaries},
  };
  for (const auto& [opening, answer] : answers) {
    // Only the opening has to match; the whole prompt is passed on, as some answers are computed
    // from it.
    if (prompt_text.starts_with(opening)) return answer(prompt_text);
  }
  return std::nullopt;
}

// Tables are searched in the order listed, so a word in the greeting table hides the same word in
// a later one. Null makes run_turn() answer "unknown command".
Command command_for(std::string_view word) {
  static const CommandTable greeting = {
      {"hello", hello},   {"recall", recall}, {"whoami", whoami},
      {"attachments", attachments}, {"hang", hang},     {"crash", crash},
      {"fail", fail},     {"say", say},
  };
  // Each group of commands keeps its own table, in its own file.
  for (const CommandTable* table : {&greeting, &flow_commands(), &work_commands(), &tool_commands()}) {
    if (auto found = table->find(word); found != table->end()) return found->second;
  }
  return nullptr;
}

std::optional<std::string> hello(Agent& agent, const std::string& session_id, WordPieces&) {
  agent.update(session_id, {{"sessionUpdate", "agent_thought_chunk"},
                            {"content", {{"type", "text"}, {"text", "Planning a greeting"}}}});
  // Sent in two pieces that share one message id, so the client has to join them to show "Hello!".
  agent.say(session_id, "Hel");
  agent.say(session_id, "lo!");
  return "end_turn";
}

std::optional<std::string> say(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  // The pieces are joined back with the spaces they were cut at, so "say a b c" answers "a b c".
  agent.say(session_id, rest_of(pieces));
  return "end_turn";
}

std::optional<std::string> recall(Agent& agent, const std::string& session_id, WordPieces&) {
  std::vector<std::string> texts = block_texts(agent.prompt_blocks);
  // prompt_text() took the command from the last block with text, which is the last entry here. A
  // prompt holding just the command therefore answers "context: none".
  if (!texts.empty()) texts.pop_back();  // the block that holds the command
  std::string context = joined(texts, "\n");
  agent.say(session_id, "context: " + (context.empty() ? std::string("none") : context));
  return "end_turn";
}

std::optional<std::string> whoami(Agent& agent, const std::string& session_id, WordPieces&) {
  // With nothing configured yet this reads "model=fake-fast effort=low fast=false".
  agent.say(session_id,
            "model=" + agent.model + " effort=" + agent.effort + " fast=" + (agent.fast ? "true" : "false"));
  return "end_turn";
}

std::optional<std::string> attachments(Agent& agent, const std::string& session_id, WordPieces&) {
  std::vector<std::string> described;
  for (const Json& block : agent.prompt_blocks) {
    // Blocks that have no description are left out, so a prompt without attachments answers with
    // the label alone.
    if (auto description = describe_attachment(block)) described.push_back(std::move(*description));
  }
  agent.say(session_id, "attachments: " + joined(described, "; "));
  return "end_turn";
}

std::optional<std::string> hang(Agent& agent, const std::string& session_id, WordPieces&) {
  // Said before the endless sleep, so the client has part of an answer when the silence starts.
  // The sleep holds the serving thread, so a cancel has no effect either.
  agent.say(session_id, "almost done");
  // An agent that stops answering: nothing more on this connection is read.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The empty result makes prompt() skip the usage update and the answer, and serve() then returns
// true.
std::optional<std::string> crash(Agent&, const std::string&, WordPieces&) {
  return std::nullopt;  // as an agent process that dies: no answer, the connection closes
}

std::optional<std::string> fail(Agent& agent, const std::string& session_id, WordPieces&) {
  agent.say(session_id, "Trying that way.");
  // prompt() compares against this exact word. The text above has been sent by then, and the turn
  // still counts towards the usage figures.
  return "failed";  // the dispatcher answers with an error
}

}  // namespace qv_agent::fake
