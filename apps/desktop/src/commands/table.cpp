// The dispatcher's one table: every command group adds its commands, and a
// name added twice stops the program at its start.

#include "commands.hpp"
#include "commands/account.hpp"
#include "commands/agents.hpp"
#include "commands/app.hpp"
#include "commands/architecture.hpp"
#include "commands/comments.hpp"
#include "commands/detours.hpp"
#include "commands/diff.hpp"
#include "commands/files.hpp"
#include "commands/git.hpp"
#include "commands/history.hpp"
#include "commands/ignores.hpp"
#include "commands/landing.hpp"
#include "commands/languages.hpp"
#include "commands/notices.hpp"
#include "commands/personal.hpp"
#include "commands/projects.hpp"
#include "commands/queue.hpp"
#include "commands/requests.hpp"
#include "commands/review.hpp"
#include "commands/sessions.hpp"
#include "commands/streams.hpp"
#include "commands/team.hpp"
#include "commands/turns.hpp"

namespace quorvell::commands {

CommandTable command_table() {
  CommandTable table;
  // Only commands whose bodies are built are added; the rest answer as unknown names.
  add_account_commands(table);
  add_agent_commands(table);
  add_app_commands(table);
  add_architecture_commands(table);
  add_comment_commands(table);
  add_detour_commands(table);
  add_diff_commands(table);
  add_file_commands(table);
  add_git_commands(table);
  add_history_commands(table);
  add_ignore_commands(table);
  add_landing_commands(table);
  add_language_commands(table);
  add_notice_commands(table);
  add_personal_commands(table);
  add_project_commands(table);
  add_queue_commands(table);
  add_request_commands(table);
  add_review_commands(table);
  add_session_commands(table);
  add_stream_commands(table);
  add_team_commands(table);
  add_turn_commands(table);
  return table;
}

}  // namespace quorvell::commands
