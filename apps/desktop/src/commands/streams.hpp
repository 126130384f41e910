#pragma once
// The commands of the stream page and of new streams.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "qv_client_core/engine/track.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_stream_commands(CommandTable& table);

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
std::expected<qv_client_core::engine::track::StreamStart, std::string> stream_start_named(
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
// The next branch step of `stream` as a new stream; its list entry.
Answer next_step(AppState& state, std::string stream, std::string title, bool summary, std::optional<std::string> agent);
// Makes the stream the active step of its branch again; null.
Answer take_branch(AppState& state, std::string stream);
// Links two streams of one branch as an earlier and a later step; null.
Answer join_steps(AppState& state, std::string earlier, std::string later);
// The explainer's answer to a question about a change, kept under `target`.
Answer explain_change(AppState& state, std::string stream, std::string target, std::string question);
// Every stream this computer holds, most recently updated first.
Answer list_streams(AppState& state);
// The stream's new list entry; a blank title makes it untitled.
Answer rename_stream(AppState& state, std::string stream, std::string title);
// Moves a stream driven from here into the checkout at `workspace`; its new list entry.
Answer move_stream(AppState& state, std::string stream, std::string workspace);
// Hides or shows the stream in the list; null.
Answer set_hidden(AppState& state, std::string stream, bool hidden);
// What removing the stream would touch, changing nothing.
Answer stream_removal(AppState& state, std::string stream);
// Removes the stream from this computer unless its agent works; what the removal touched.
Answer remove_stream(AppState& state, std::string stream);
// The name this computer's events are authored by.
Answer local_user_name(AppState& state);
// Starts xdg-open with an http or https link, not waiting for it; null.
Answer open_url(std::string url);
// The secrets that sharing the stream would send, one finding each.
Answer share_preview(AppState& state, std::string stream);
// The new chat message as the stream shows it; the page reloads the stream itself.
Answer post_chat(AppState& state, std::string stream, std::string body);

}  // namespace quorvell::commands
