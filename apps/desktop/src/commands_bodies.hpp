#pragma once
// The bodies of the stream and agent commands: each decodes nothing itself
// (the dispatcher hands it the page's arguments), calls one engine or hub
// operation and answers its result or the error's text. Engine calls hold the
// engine lock only for the call; JSON is written after it is let go.

#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "qv_client_core/prepare.hpp"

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

}  // namespace quorvell::commands
