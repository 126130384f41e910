/*
 * Applies an author's choice of agent or of session setting to a stream, and tells the sink of the
 * session that results. A setting goes to the live agent when the stream has a slot; with no slot
 * it is checked against the session preview and stored under the stream's pending key. A change of
 * agent is stored first and the slot dropped after, so the two functions meet in the pending
 * choices: one adds to them, the other empties them. The engine lock is held just for the store
 * work and is let go before the preview is made again and the sink is called.
 */
#include "qv_client_core/agent/choices.hpp"

#include <algorithm>

#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/live_runs.hpp"
#include "qv_client_core/agent/slots.hpp"

namespace qv_client_core::agent {
namespace {

using qv_agent::acp::ConfigKind;
using qv_agent::acp::ConfigOption;
using qv_agent::acp::ConfigValue;
using qv_model::ConfigChoice;

// The choice a value makes of an option the stream's next session will have.
HubResult<ConfigChoice> choice_of(const ConfigOption& option, const ConfigValue& value) {
  // The value's type has to fit the option's kind: a select takes a string equal to one of its
  // choices, anything else takes a bool. A select offering value "fast" named "Fast" gives value
  // "fast" and label "Fast"; a true gives value "true" and label "on".
  ConfigChoice choice{.id = option.id, .name = option.name};
  if (const auto* select = std::get_if<ConfigKind::Select>(&option.kind.value)) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text) return std::unexpected(HubError::no_setting(option.id));
    auto offered = std::ranges::find(select->choices, *text, &qv_agent::acp::SelectChoice::value);
    // The refusal names the value as well, as in "mode=quick", while a value of the wrong type is
    // refused with the id alone.
    if (offered == select->choices.end()) return std::unexpected(HubError::no_setting(option.id + "=" + *text));
    choice.value = *text;
    choice.label = offered->name;
    return choice;
  }
  const auto* on = std::get_if<bool>(&value);
  if (!on) return std::unexpected(HubError::no_setting(option.id));
  choice.value = *on ? "true" : "false";
  choice.label = *on ? "on" : "off";
  return choice;
}

bool has_option(const std::vector<ConfigOption>& options, const std::string& id) {
  return std::ranges::any_of(options, [&](const ConfigOption& option) { return option.id == id; });
}

}  // namespace

// An agent that is listed but not available is refused by its name and its note, with an empty
// reason when it has none.
HubResult<void> check_offered(const std::vector<qv_agent::AgentChoice>& choices, const std::string& agent) {
  auto found = std::ranges::find(choices, agent, &qv_agent::AgentChoice::id);
  if (found == choices.end()) return std::unexpected(HubError::agent_missing(agent));
  if (!found->available) return std::unexpected(HubError::cannot_run(found->name, found->note.value_or("")));
  return {};
}

HubResult<SessionView> set_agent(AgentHub& hub, const std::string& stream, const std::string& agent) {
  // Both refusals come before the first write, so a refused change leaves the settings and the
  // slot as they were.
  if (hub.is_busy(stream)) return std::unexpected(HubError::busy());
  if (std::uint32_t running = hub.runs().running_agents(stream); running > 0) {
    return std::unexpected(HubError::subagents_working(running));
  }
  // The scripted agent stands in for every agent, so any id is taken.
  if (!hub.core().fake) {
    if (auto offered = check_offered(agent_choices(hub.core()), agent); !offered) return std::unexpected(offered.error());
  }
  {
    auto engine = hub.core().engine->lock();
    qv_store::Store& store = engine->store();
    // The chosen agent also becomes the default. The pending choices get an empty value because
    // they were made from the options of the agent chosen before. A failed write returns before
    // the slot is dropped.
    for (auto [key, value] : {std::pair{stream_agent_key(stream), std::optional<std::string>(agent)},
                              std::pair{std::string(kDefaultAgentKey), std::optional<std::string>(agent)},
                              std::pair{pending_key(stream), std::optional<std::string>()}}) {
      if (auto written = store.set_setting(key, value); !written) {
        return std::unexpected(HubError(EngineError::store(written.error())));
      }
    }
  }
  // The next turn opens a session of the new agent, told the stream's history.
  hub.slots().drop_slot(stream);
  auto view = session_preview(hub, stream);
  if (!view) return std::unexpected(view.error());
  hub.sink()->session_changed(*view);
  return view;
}

HubResult<SessionView> set_config(AgentHub& hub, const std::string& stream, const std::string& id,
                                  const qv_agent::acp::ConfigValue& value) {
  std::shared_ptr<Slot> slot = hub.slots().of(stream);
  if (slot) {
    if (slot->busy.load()) return std::unexpected(HubError::busy());
    // The id is looked up in the settings the session already holds, so an unknown one is refused
    // without asking the agent.
    if (!has_option(slot->state->lock()->config, id)) return std::unexpected(HubError::no_setting(id));
    // The session lock is let go while the agent answers, so a turn may start meanwhile.
    auto options = slot->client->set_config_option(slot->session, id, value);
    if (!options) return std::unexpected(HubError(options.error()));
    SessionView view;
    {
      auto state = slot->state->lock();
      // An agent that answers with no list keeps the settings it had.
      if (!options->empty()) state->config = std::move(*options);
      // The view is taken under the same lock as the change, so it shows the settings just stored.
      view = state->view(stream);
    }
    hub.sink()->session_changed(view);
    return view;
  }

  auto preview = session_preview(hub, stream);
  if (!preview) return std::unexpected(preview.error());
  auto option = std::ranges::find(preview->config, id, &qv_agent::acp::ConfigOption::id);
  if (option == preview->config.end()) return std::unexpected(HubError::no_setting(id));
  // The choice is checked against the previewed options before anything is stored.
  auto choice = choice_of(*option, value);
  if (!choice) return std::unexpected(choice.error());
  {
    auto engine = hub.core().engine->lock();
    auto pending = pending_choices(engine->store(), stream);
    if (!pending) return std::unexpected(HubError(pending.error()));
    // An option has one pending choice at most, and the newest goes last: with model=a and mode=x
    // pending, setting model to b leaves mode=x, model=b. Reading, changing and writing share one
    // engine lock, so a choice made at the same time is not overwritten.
    std::erase_if(*pending, [&](const qv_model::ConfigChoice& earlier) { return earlier.id == id; });
    pending->push_back(std::move(*choice));
    auto written = engine->store().set_setting(pending_key(stream), qv_model::config_choices_to_json(*pending));
    if (!written) return std::unexpected(HubError(EngineError::store(written.error())));
  }
  // The first preview was made before the choice was written, so it is made again for the sink and
  // the caller.
  auto view = session_preview(hub, stream);
  if (!view) return std::unexpected(view.error());
  hub.sink()->session_changed(*view);
  return view;
}

}  // namespace qv_client_core::agent
