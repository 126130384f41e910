#pragma once
// The commands of the agent catalog: the registry's list, adding, changing,
// removing, trying and signing in agents.

#include <optional>
#include <string>

#include "commands.hpp"
#include "qv_agent/catalog.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_agent_commands(CommandTable& table);

// The registry's list joined with the added agents; a saved list younger than a day unless `refresh`.
Answer agent_registry(AppState& state, bool refresh);
// Adds a registry agent, downloading it when it comes as an archive; answers the new agent choices.
Answer add_agent(AppState& state, std::string id);
// Adds or changes an agent of the user's own; answers the new agent choices.
Answer add_own_agent(AppState& state, qv_agent::catalog::OwnAgent agent);
// Removes an added agent with its files; an unknown id changes nothing.
Answer remove_agent(AppState& state, std::string id);
// Starts the agent once and answers what it said of itself; `agent` wins over `id`.
Answer try_agent(AppState& state, std::optional<std::string> id, std::optional<qv_agent::catalog::OwnAgent> agent);
// Opens the agent's sign-in in a terminal and answers the line it runs.
Answer sign_in_agent(AppState& state, std::string agent);

}  // namespace quorvell::commands
