#pragma once
// The commands of review and checks: a stream's review status, a reviewer's
// verdict, a check or a conflict resolution run by the stream's agent, and
// the reviewers invited on the team server.

#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"

namespace quorvell::commands {

void add_review_commands(CommandTable& table);

// The review status of the stream's head now.
Answer review_status(AppState& state, std::string stream);
// Records the reviewer's verdict ("approve", "request_changes", "revoke"); the status after it.
Answer review_stream(AppState& state, std::string stream, std::string verdict, std::optional<std::string> note);
// Starts the named check as a turn of the stream's agent; null once it runs.
Answer run_check(AppState& state, std::string stream, std::string check);
// Starts the stream's agent on its conflicts, naming the files to it; null once it runs.
Answer resolve_conflicts(AppState& state, std::string stream, std::vector<std::string> files);
// Invites and uninvites reviewers on the team server; null.
Answer set_reviewers(AppState& state, std::string stream, std::vector<std::string> invite,
                     std::vector<std::string> uninvite);

}  // namespace quorvell::commands
