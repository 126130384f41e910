#pragma once
// The commands of teammates' requests to a stream's agent: a question or
// feedback posted, a question about a review comment, and the author's
// sending on or declining of a waiting request.

#include <string>

#include "commands.hpp"

namespace quorvell::commands {

void add_request_commands(CommandTable& table);

// The recorded request event; it travels with the sync, the page reloads the stream itself.
Answer post_request(AppState& state, std::string stream, std::string intent, std::string text);
// Null once the answer's turn has started.
Answer send_request(AppState& state, std::string stream, std::string request);
Answer decline_request(AppState& state, std::string stream, std::string request);
// Null; the stream is told changed, so an idle agent here takes the question up.
Answer ask_about_comment(AppState& state, std::string stream, std::string comment, std::string text);

}  // namespace quorvell::commands
