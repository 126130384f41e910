#pragma once
// The commands of a stream's turns: prompts, follow-ups, answers, permissions, cancelling and undo.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/questions/questions.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_turn_commands(CommandTable& table);

// Starts the stream's turn on its own thread and answers null once it runs;
// what the turn does reaches the window as events.
Answer prompt_agent(AppState& state, std::string stream, std::string prompt,
                    std::vector<qv_client_core::session::AttachmentInput> attachments);
// Hands the chosen option (none: no option chosen) to the request that waits
// for it; an id no longer pending is ignored. Always null.
Answer answer_permission(AppState& state, std::string id, std::optional<std::string> option);
// Stops the stream's agent; null also when no agent runs for it.
Answer cancel_turn(AppState& state, std::string stream);
// "steered" into the turn under way, "queued" for the next one, or "started" as a turn of its own.
Answer follow_up(AppState& state, std::string stream, std::string text,
                 std::vector<qv_client_core::session::AttachmentInput> attachments);
// Records the answers to the agent's questions, then sends them to the agent
// as a follow-up: "steered", "queued" or "started".
Answer answer_questions(AppState& state, std::string stream, std::vector<qv_client_core::questions::AnswerInput> answers);
// The follow-ups waiting for the next turn, oldest first; empty when none waits.
Answer queued_messages(AppState& state, std::string stream);
// Throws the waiting follow-ups away; a turn that runs already goes on. Always null.
Answer drop_queued(AppState& state, std::string stream);
// The turn an undo would take back now, or null.
Answer undoable_turn(AppState& state, std::string stream);
// Takes back the latest finished turn's files: {turn, restored, kept}.
Answer undo_turn(AppState& state, std::string stream);
// What the stream's agent does now; never an error.
Answer agent_activity(AppState& state, std::string stream);

}  // namespace quorvell::commands
