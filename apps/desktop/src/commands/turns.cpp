/*
 * Carries prompts, follow-ups, answers, cancels and undos from the page to the agent hub. Starting
 * a turn, following up and answering questions go through static functions that are given the hub
 * handle itself; the other hub commands call the hub directly. Finding the undoable turn is the
 * one command that asks the engine instead.
 */
#include "commands/turns.hpp"

#include <utility>

#include "app_state.hpp"
#include "qv_client_core/review/undo_target.hpp"

namespace quorvell::commands {

Answer prompt_agent(AppState& state, std::string stream, std::string prompt,
                    std::vector<qv_client_core::session::AttachmentInput> attachments) {
  // Prompt and attachments are moved out and must not be used after this. Success means that the
  // turn was started; how it ends is not part of the answer.
  auto started = qv_client_core::AgentHub::start_turn(state.hub, stream, std::move(prompt), std::move(attachments));
  if (!started) return std::unexpected(started.error().text());
  return Json(nullptr);
}

Answer answer_permission(AppState& state, std::string id, std::optional<std::string> option) {
  // A missing option is passed on as it is, not turned into an error. The null answer does not
  // tell whether `id` still named a waiting request.
  state.hub->answer_permission(id, std::move(option));
  return Json(nullptr);
}

Answer cancel_turn(AppState& state, std::string stream) {
  auto cancelled = state.hub->cancel(stream);
  if (!cancelled) return std::unexpected(cancelled.error().text());
  return Json(nullptr);
}

Answer follow_up(AppState& state, std::string stream, std::string text,
                 std::vector<qv_client_core::session::AttachmentInput> attachments) {
  auto followed = qv_client_core::AgentHub::follow_up_with(state.hub, stream, std::move(text), std::move(attachments));
  if (!followed) return std::unexpected(followed.error().text());
  // The text says what became of the message; answer_questions replies in the same form.
  return Json(qv_client_core::to_text(*followed));
}

Answer answer_questions(AppState& state, std::string stream, std::vector<qv_client_core::questions::AnswerInput> answers) {
  auto followed = qv_client_core::AgentHub::answer_questions(state.hub, stream, answers);
  if (!followed) return std::unexpected(followed.error().text());
  return Json(qv_client_core::to_text(*followed));
}

Answer queued_messages(AppState& state, std::string stream) { return Json(state.hub->queued(stream)); }

Answer drop_queued(AppState& state, std::string stream) {
  state.hub->drop_queued(stream);
  return Json(nullptr);
}

Answer undoable_turn(AppState& state, std::string stream) {
  auto turn = qv_client_core::review::undoable_turn(*state.engine->lock(), stream);
  if (!turn) return std::unexpected(turn.error().text());
  // Having no turn to undo is a normal answer, null; an error means that the lookup failed.
  return *turn ? Json(**turn) : Json(nullptr);
}

Answer undo_turn(AppState& state, std::string stream) {
  // Only the stream is named, so the hub picks the turn when this runs, whatever undoable_turn
  // answered earlier.
  auto undone = state.hub->undo_last_turn(stream);
  if (!undone) return std::unexpected(undone.error().text());
  return undone->to_json();
}

Answer agent_activity(AppState& state, std::string stream) { return state.hub->activity(stream).to_json(); }

void add_turn_commands(CommandTable& table) {
  table.add("agent_activity", Runs::task, {"stream"}, &agent_activity);
  table.add("answer_permission", Runs::task, {"id", "option"}, &answer_permission);
  table.add("answer_questions", Runs::pool, {"stream", "answers"}, &answer_questions);
  table.add("cancel_turn", Runs::task, {"stream"}, &cancel_turn);
  table.add("drop_queued", Runs::task, {"stream"}, &drop_queued);
  table.add("follow_up", Runs::pool, {"stream", "text", "attachments"}, &follow_up);
  table.add("prompt_agent", Runs::task, {"stream", "prompt", "attachments"}, &prompt_agent);
  table.add("queued_messages", Runs::task, {"stream"}, &queued_messages);
  table.add("undo_turn", Runs::task, {"stream"}, &undo_turn);
  table.add("undoable_turn", Runs::task, {"stream"}, &undoable_turn);
}

}  // namespace quorvell::commands
