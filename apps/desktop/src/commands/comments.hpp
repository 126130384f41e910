#pragma once
// The commands of review comments: lines of a stream's changes commented on,
// answered in threads, the threads resolved and reopened.

#include <string>

#include "commands.hpp"
#include "qv_client_core/review/comments.hpp"

namespace quorvell::commands {

void add_comment_commands(CommandTable& table);

Answer add_comment(AppState& state, std::string stream, qv_client_core::engine::comments::AnchorView anchor,
                   std::string body);
Answer edit_comment(AppState& state, std::string stream, std::string id, std::string body);
// Null once deleted.
Answer delete_comment(AppState& state, std::string stream, std::string id);
// The comments of the stream and of the other steps of its branch, oldest first.
Answer list_comments(AppState& state, std::string stream);
// Recorded in the stream that holds the thread, which may be an earlier step's.
Answer reply_comment(AppState& state, std::string stream, std::string parent, std::string body);
// Resolves or reopens the whole thread; the named comment as it then stands.
Answer resolve_comment(AppState& state, std::string stream, std::string id, bool resolved);

}  // namespace quorvell::commands
