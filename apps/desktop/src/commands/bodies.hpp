#pragma once
// The bodies of the stream and agent commands: each decodes nothing itself
// (the dispatcher hands it the page's arguments), calls one engine or hub
// operation and answers its result or the error's text. Engine calls hold the
// engine lock only for the call; JSON is written after it is let go.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/questions/questions.hpp"
#include "qv_client_core/engine/track.hpp"

namespace quorvell::commands {

// Turns (commands_turns.cpp).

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

// Agent sessions (commands_sessions.cpp).

// The stream's session, its agent started for it when it has none; that may take as long as an agent start.
Answer agent_session(AppState& state, std::string stream);
// The live session, else the one the stream's next session would get; starts nothing.
Answer session_preview(AppState& state, std::string stream);

// The stream page and new streams (commands_streams.cpp).

// Every shown event of the stream, in order.
Answer stream_events(AppState& state, std::string stream);
// The recent part of the stream with an outline of what lies before it;
// `query` is the page's query object.
Answer stream_page(AppState& state, std::string stream, Json query);
// Whether the stream's agent works now; an unknown stream is not busy.
Answer stream_busy(AppState& state, std::string stream);
// A new stream, in the repository at `repo` when one is given and not blank.
Answer create_stream(AppState& state, std::string title, std::optional<std::string> repo);
// The page's start names: "later" and "current-branch" (a branch and start
// point are ignored), and "new-branch" with both given; anything else is
// "unknown start " and the name as sent.
std::expected<qv_client_core::track::StreamStart, std::string> stream_start_named(
    const std::string& start, const std::optional<std::string>& branch, const std::optional<std::string>& from);
// A new stream in the checkout at `workspace`, on the branch its start names.
Answer start_stream(AppState& state, std::string workspace, std::string title, std::string start,
                    std::optional<std::string> branch, std::optional<std::string> from);
// A new stream of the project that waits for its checkout at `path`, where its agent is to make it.
Answer start_stream_in_checkout(AppState& state, std::string project, std::string path, std::string title,
                                std::optional<std::string> branch);
// A new stream in any folder, made a project first when it is none: {stream, leftOut}.
Answer start_stream_in_folder(AppState& state, std::string path, std::string title, std::optional<std::string> branch);
// A new stream in the checkout at `workspace` that goes on from a handoff summary of `stream`.
Answer new_stream_from(AppState& state, std::string stream, std::string workspace);
// Every stream this computer holds, most recently updated first.
Answer list_streams(AppState& state);
// The stream's new list entry; a blank title makes it untitled.
Answer rename_stream(AppState& state, std::string stream, std::string title);
// The name this computer's events are authored by.
Answer local_user_name(AppState& state);
// The new chat message as the stream shows it; the page reloads the stream itself.
Answer post_chat(AppState& state, std::string stream, std::string body);

// Projects and their checkouts (commands_projects.cpp).

// Every project with a folder on this computer, with its folders and how many streams name it.
Answer list_projects(AppState& state);
// Records the checkout that holds `path` and answers its project.
Answer open_workspace(AppState& state, std::string path);
// Unknown folders and projects are forgotten all the same: null.
Answer forget_workspace(AppState& state, std::string path);
Answer forget_project(AppState& state, std::string project);
// The checkout's branch, its target, the stream that follows the branch there and a digest of its status.
Answer workspace_state(AppState& state, std::string workspace);
// The git status of the checkout that holds `workspace`: its branch, upstream, how far apart they are, the changed files.
Answer workspace_status(std::string workspace);

}  // namespace quorvell::commands
