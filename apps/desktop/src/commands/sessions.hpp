#pragma once
// The commands of agent sessions and the agents the user added.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"

namespace quorvell::commands {

// Registers the group's commands in the dispatcher's table.
void add_session_commands(CommandTable& table);

// The stream's session, its agent started for it when it has none; that may take as long as an agent start.
Answer agent_session(AppState& state, std::string stream);
// The live session, else the one the stream's next session would get; starts nothing.
Answer session_preview(AppState& state, std::string stream);
// Switches the stream to another agent, which its next turn starts afresh with the stream's history.
Answer set_agent(AppState& state, std::string stream, std::string agent);
// One setting of the stream's agent: a text for a choice, true or false for a switch.
Answer set_agent_option(AppState& state, std::string stream, std::string id, Json value);
// The subagents and workflows the stream's agent has run.
Answer stream_agents(AppState& state, std::string stream);
// The agents the user added, as the agent manager shows them; reads one small file.
Answer added_agents(AppState& state);
// The subagents and workflows the stream's agent ran, the recorded ones with the live ones merged in.
Answer stream_agents(AppState& state, std::string stream);

}  // namespace quorvell::commands
