/*
 * Ties the window's agent commands to the agent catalog kept in the data folder and to the hub. A
 * command that changes the catalog answers the error's text when it fails, else the hub's choices
 * as they stand after the change. The catalog object is built anew for each call, so nothing is
 * held here between commands. Signing in takes another path: it finds a command line and opens it
 * in a terminal.
 */
#include "commands/agents.hpp"

#include <algorithm>
#include <utility>

#include "app_state.hpp"
#include "qv_agent/catalog_registry.hpp"
#include "qv_agent/sign_in.hpp"

namespace quorvell::commands {
namespace {

qv_agent::AgentCatalog catalog_of(const AppState& state) { return qv_agent::AgentCatalog{state.data_folder}; }

Json choices(AppState& state) {
  Json list = Json::array();
  for (const auto& choice : state.hub->agent_choices()) list.push_back(qv_agent::agents::to_json(choice));
  return list;
}

}  // namespace

Answer agent_registry(AppState& state, bool refresh) {
  return to_json(catalog_of(state).registry(refresh, qv_client_core::now_ms()));
}

Answer add_agent(AppState& state, std::string id) {
  // The time is passed in rather than read by the catalog, as for the registry's list.
  auto added = catalog_of(state).add(id, qv_client_core::now_ms());
  if (!added) return std::unexpected(added.error().text());
  return choices(state);
}

Answer add_own_agent(AppState& state, qv_agent::catalog::OwnAgent agent) {
  auto added = catalog_of(state).add_own(agent);
  if (!added) return std::unexpected(added.error().text());
  return choices(state);
}

Answer remove_agent(AppState& state, std::string id) {
  auto removed = catalog_of(state).remove(id);
  if (!removed) return std::unexpected(removed.error().text());
  return choices(state);
}

Answer try_agent(AppState& state, std::optional<std::string> id, std::optional<qv_agent::catalog::OwnAgent> agent) {
  // Both arguments go on as they came, absent ones included; the catalog settles which one counts.
  auto tried = catalog_of(state).try_agent(id, agent);
  if (!tried) return std::unexpected(tried.error().text());
  return to_json(*tried);
}

Answer sign_in_agent(AppState& state, std::string agent) {
  auto offered = state.hub->agent_choices();
  auto choice = std::find_if(offered.begin(), offered.end(), [&](const auto& c) { return c.id == agent; });
  // The name serves the terminal's title alone. An id the hub does not offer is shown as it was
  // sent, and the sign-in still goes on.
  std::string shown = choice != offered.end() ? choice->name : agent;
  std::string line;
  // The built-in line comes first; the catalog is asked only when there is none, so its error is
  // the one an unknown agent gets.
  if (auto built_in = qv_agent::sign_in::sign_in_command(agent)) {
    line = std::move(*built_in);
  } else {
    auto found = catalog_of(state).sign_in_line(agent);
    if (!found) return std::unexpected(found.error().text());
    line = std::move(*found);
  }
  if (auto opened = qv_agent::sign_in::open_in_terminal("Sign in to " + shown, line); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return Json(line);
}

void add_agent_commands(CommandTable& table) {
  // The names in braces stand for the parameters after the state, in the same order.
  table.add("add_agent", Runs::pool, {"id"}, &add_agent);
  table.add("add_own_agent", Runs::pool, {"agent"}, &add_own_agent);
  table.add("agent_registry", Runs::pool, {"refresh"}, &agent_registry);
  table.add("remove_agent", Runs::pool, {"id"}, &remove_agent);
  table.add("sign_in_agent", Runs::pool, {"agent"}, &sign_in_agent);
  table.add("try_agent", Runs::pool, {"id", "agent"}, &try_agent);
}

}  // namespace quorvell::commands
