#pragma once
// The commands of desktop notices: the page shows each notice it wants on
// screen, and clears a stream's notices whenever the user looks at it.

#include <optional>
#include <string>

#include "commands.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_notice_commands(CommandTable& table);

// Null once the notice is shown; the error is the D-Bus client's text.
Answer show_notice(const App& app, std::string title, std::string body, std::optional<std::string> stream, bool keep);
// Null always: a notice that cannot be closed is left as it is.
Answer clear_notices(const App& app, std::string stream);

}  // namespace quorvell::commands
