/*
 * Turns requests about a stream's agent session into calls on the shared hub, and the typed
 * results into JSON. A failed call comes back as the error's text on the unexpected side of the
 * Answer. The list of added agents goes past the hub: it is read through a catalog built on the
 * data folder for that one call.
 */
#include "commands/sessions.hpp"

#include <utility>

#include "app_state.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_client_core/agent/runs.hpp"

namespace quorvell::commands {

Answer agent_session(AppState& state, std::string stream) {
  auto opened = state.hub->open_session(stream);
  if (!opened) return std::unexpected(opened.error().text());
  return qv_client_core::session::to_json(*opened);
}

Answer session_preview(AppState& state, std::string stream) {
  auto preview = state.hub->session_preview(stream);
  if (!preview) return std::unexpected(preview.error().text());
  return qv_client_core::session::to_json(*preview);
}

Answer set_agent(AppState& state, std::string stream, std::string agent) {
  auto view = state.hub->set_agent(stream, agent);
  if (!view) return std::unexpected(view.error().text());
  return qv_client_core::session::to_json(*view);
}

Answer set_agent_option(AppState& state, std::string stream, std::string id, Json value) {
  // The JSON type of the value picks the kind of setting, without asking which kind the option
  // `id` takes: "fast" is sent as text, true as a switch, and the text "true" stays text.
  qv_agent::acp::ConfigValue setting;
  if (value.is_string()) {
    setting = value.get<std::string>();
  } else if (value.is_boolean()) {
    setting = value.get<bool>();
  } else {
    // Numbers, null, arrays and objects end here before the hub is asked; 3 gives "unsupported
    // setting value 3".
    return std::unexpected("unsupported setting value " + value.dump());
  }
  auto view = state.hub->set_config(stream, id, setting);
  if (!view) return std::unexpected(view.error().text());
  return qv_client_core::session::to_json(*view);
}

Answer added_agents(AppState& state) {
  // Starting from an array makes the answer [] and not null when no agent was added.
  Json views = Json::array();
  for (const auto& view : qv_agent::AgentCatalog{state.data_folder}.added_views()) views.push_back(to_json(view));
  return views;
}

Answer stream_agents(AppState& state, std::string stream) {
  auto runs = state.hub->stream_agents(stream);
  if (!runs) return std::unexpected(runs.error().text());
  return qv_client_core::agent_runs::to_json(*runs);
}

void add_session_commands(CommandTable& table) {
  table.add("added_agents", Runs::at_once, {}, &added_agents);
  table.add("agent_session", Runs::task, {"stream"}, &agent_session);
  table.add("session_preview", Runs::task, {"stream"}, &session_preview);
  table.add("set_agent", Runs::pool, {"stream", "agent"}, &set_agent);
  table.add("set_agent_option", Runs::task, {"stream", "id", "value"}, &set_agent_option);
  table.add("stream_agents", Runs::pool, {"stream"}, &stream_agents);
}

}  // namespace quorvell::commands
