/*
 * Works out which agent a stream talks to and with which settings, and builds the view of its
 * session. The store holds, under text keys, a stream's own agent, its pending choices and a saved
 * profile for an agent. When a stream has a live session its view is returned as it is; otherwise
 * one is put together from the agent's saved profile, with the stream's wanted choices laid over
 * the profile's options. Helpers that take a store or engine rely on the caller's lock, while
 * session_preview and agent_of lock the engine themselves.
 */
#include "qv_client_core/agent/agent_choice.hpp"

#include <algorithm>

#include "qv_agent/catalog.hpp"
#include "qv_client_core/agent/choices.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_client_core::agent {
namespace {

using qv_agent::acp::ConfigKind;
using qv_agent::acp::ConfigOption;
using qv_agent::acp::PromptCapabilities;
using qv_model::ConfigChoice;

// A key that was never set is a success holding an empty optional, so callers test twice: first
// for a store error, then for absence.
EngineResult<std::optional<std::string>> read_setting(qv_store::Store& store, const std::string& key) {
  auto value = store.setting(key);
  if (!value) return std::unexpected(EngineError::store(value.error()));
  return std::move(*value);
}

}  // namespace

std::string stream_agent_key(std::string_view stream) { return "agent.stream:" + std::string(stream); }
std::string pending_key(std::string_view stream) { return "agent.pending:" + std::string(stream); }
// Saved profiles are found again by these exact strings: "claude" has the bare key, while "fake"
// gives "agent.profile:fake". A changed format would leave stored profiles unread.
std::string profile_key(std::string_view agent) {
  return agent == "claude" ? std::string("agent.profile") : "agent.profile:" + std::string(agent);
}

// accepts_files is kept as embedded_context here, and session_preview maps it back the same way.
Profile Profile::of(const session::SessionState& state) {
  return Profile{.agent = state.agent_name,
                 .config = state.config,
                 .caps = {.image = state.accepts_images, .embedded_context = state.accepts_files}};
}

std::string Profile::to_text() const {
  // A missing agent is written as an explicit null, which parse reads back as no agent.
  nlohmann::ordered_json json{
      {"agent", agent ? nlohmann::ordered_json(*agent) : nlohmann::ordered_json(nullptr)},
      {"config", ConfigOption::list_to_stored(config)},
      {"caps", PromptCapabilities::to_value(caps)},
  };
  return json.dump();
}

// Accepts an object with named members or an array of exactly three. The agent may be missing or
// null, but config and caps are required, and one unreadable part rejects the whole profile.
std::optional<Profile> Profile::parse(std::string_view text) {
  // The strict reader refuses a member given twice, at every depth.
  auto document = qv_model::strict_json::parse(text);
  if (!document) return std::nullopt;
  // These point into document, so it has to stay alive and unchanged until the last of them is
  // read.
  const nlohmann::ordered_json* agent = nullptr;
  const nlohmann::ordered_json* config = nullptr;
  const nlohmann::ordered_json* caps = nullptr;
  if (document->is_object()) {
    if (auto found = document->find("agent"); found != document->end()) agent = &*found;
    if (auto found = document->find("config"); found != document->end()) config = &*found;
    if (auto found = document->find("caps"); found != document->end()) caps = &*found;
  } else if (document->is_array() && document->size() == 3) {
    // In the array form position alone gives the meaning: agent, config, caps.
    agent = &(*document)[0];
    config = &(*document)[1];
    caps = &(*document)[2];
  }
  // A scalar, or an array of any other length, has set no pointer and ends here as well.
  if (!config || !caps) return std::nullopt;

  Profile profile;
  if (agent && !agent->is_null()) {
    if (!agent->is_string()) return std::nullopt;
    profile.agent = agent->get<std::string>();
  }
  auto options = ConfigOption::list_from_stored(nlohmann::json(*config));
  if (!options) return std::nullopt;
  profile.config = std::move(*options);
  auto capabilities = PromptCapabilities::from_value(nlohmann::json(*caps));
  if (!capabilities) return std::nullopt;
  profile.caps = *capabilities;
  return profile;
}

// The stream's own setting wins, then the default setting, then the built-in constant. Only
// absence moves on to the next step; a store error is returned at once, so a failed read never
// passes for "not chosen".
EngineResult<std::string> chosen_agent(qv_store::Store& store, std::string_view stream) {
  auto own = read_setting(store, stream_agent_key(stream));
  if (!own) return std::unexpected(own.error());
  if (*own) return std::move(**own);
  auto fallback = read_setting(store, std::string(kDefaultAgentKey));
  if (!fallback) return std::unexpected(fallback.error());
  if (*fallback) return std::move(**fallback);
  return std::string(kFallbackAgent);
}

EngineResult<std::vector<ConfigChoice>> pending_choices(qv_store::Store& store, std::string_view stream) {
  auto stored = read_setting(store, pending_key(stream));
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::vector<ConfigChoice>{};
  auto choices = qv_model::config_choices_from_json(**stored);
  // Stored text that does not read counts as nothing pending; only a failing store is an error.
  if (!choices) return std::vector<ConfigChoice>{};
  return std::move(*choices);
}

EngineResult<std::vector<ConfigChoice>> wanted_choices(Engine& engine, std::string_view stream) {
  auto wanted = engine.last_config(stream);
  if (!wanted) return std::unexpected(wanted.error());
  auto pending = pending_choices(engine.store(), stream);
  if (!pending) return std::unexpected(pending.error());
  for (ConfigChoice& choice : *pending) {
    // Erasing comes before the push, or the new entry would be erased too. With last config
    // [model=a, mode=x] and pending [model=b] the result is [mode=x, model=b]; of two pending
    // entries with one id the later wins.
    std::erase_if(*wanted, [&](const ConfigChoice& earlier) { return earlier.id == choice.id; });
    wanted->push_back(std::move(choice));
  }
  return std::move(*wanted);
}

std::vector<ConfigChoice> current_choices(const std::vector<ConfigOption>& options) {
  std::vector<ConfigChoice> choices;
  choices.reserve(options.size());
  for (const ConfigOption& option : options) {
    ConfigChoice choice{.id = option.id, .name = option.name};
    if (const auto* boolean = std::get_if<ConfigKind::Boolean>(&option.kind.value)) {
      // value_for compares with this same "true", so the text must match there; the label is only
      // for display.
      choice.value = boolean->current ? "true" : "false";
      choice.label = boolean->current ? "on" : "off";
    } else {
      // An option that is not a Boolean has to be a Select, since std::get throws on any other
      // alternative.
      const auto& select = std::get<ConfigKind::Select>(option.kind.value);
      choice.value = select.current;
      auto named = std::find_if(select.choices.begin(), select.choices.end(),
                                [&](const auto& offered) { return offered.value == select.current; });
      // A value the agent no longer offers is still shown, by itself.
      choice.label = named != select.choices.end() ? named->name : select.current;
    }
    choices.push_back(std::move(choice));
  }
  return choices;
}

// Turns a stored choice into a value the option can take. Empty means the select does not offer
// it, and with_choices then leaves the option alone.
std::optional<qv_agent::acp::ConfigValue> value_for(const ConfigOption& option, const ConfigChoice& choice) {
  const auto* select = std::get_if<ConfigKind::Select>(&option.kind.value);
  // Only the exact text "true" switches an option on; "on" or an empty value gives false.
  if (!select) return qv_agent::acp::ConfigValue{choice.value == "true"};
  bool offered = std::ranges::any_of(select->choices, [&](const auto& each) { return each.value == choice.value; });
  if (!offered) return std::nullopt;
  return qv_agent::acp::ConfigValue{choice.value};
}

// Wanted ids that match no option are ignored. A select offering a and b with current a stays at a
// when c is wanted.
std::vector<ConfigOption> with_choices(std::vector<ConfigOption> options, const std::vector<ConfigChoice>& wanted) {
  for (ConfigOption& option : options) {
    auto choice = std::ranges::find(wanted, option.id, &ConfigChoice::id);
    if (choice == wanted.end()) continue;
    auto value = value_for(option, *choice);
    if (!value) continue;
    if (auto* select = std::get_if<ConfigKind::Select>(&option.kind.value)) {
      // value_for yields a string for a Select and a bool otherwise, so each std::get here names
      // the alternative that is held.
      select->current = std::get<std::string>(*value);
    } else {
      std::get<ConfigKind::Boolean>(option.kind.value).current = std::get<bool>(*value);
    }
  }
  return options;
}

HubResult<SessionView> session_preview(AgentHub& hub, const std::string& stream) {
  if (auto live = hub.slots().session(stream)) return std::move(*live);
  // The engine stays locked until the return, and agent_choices locks core.given under it. Code
  // holding core.given must therefore not wait for the engine.
  auto engine = hub.core().engine->lock();
  std::string agent_id = "fake";
  if (!hub.core().fake) {
    auto chosen = chosen_agent(engine->store(), stream);
    if (!chosen) return std::unexpected(HubError(chosen.error()));
    agent_id = std::move(*chosen);
  }
  auto stored = engine->store().setting(profile_key(agent_id));
  if (!stored) return std::unexpected(HubError(EngineError::store(stored.error())));
  // A profile never seen, or one that does not read, shows an agent that offers nothing.
  Profile profile;
  if (*stored) {
    if (auto read = Profile::parse(**stored)) profile = std::move(*read);
  }
  auto wanted = wanted_choices(*engine, stream);
  if (!wanted) return std::unexpected(HubError(wanted.error()));
  auto usage = engine->last_usage(stream);
  if (!usage) return std::unexpected(HubError(usage.error()));

  SessionView view{
      .stream = stream,
      .agent = std::move(profile.agent),
      .config = with_choices(std::move(profile.config), *wanted),
      .accepts_images = profile.caps.image,
      .accepts_files = profile.caps.embedded_context,
      .started = false,
      .agent_id = std::move(agent_id),
      .agents = agent_choices(hub.core()),
  };
  // Without recorded usage view.usage keeps its default; when only a count is missing, it is shown
  // as 0.
  if (*usage) {
    const qv_model::TurnUsage& last = **usage;
    view.usage = UsageView{.context_used = last.context_used.value_or(0),
                           .context_size = last.context_size.value_or(0),
                           .cost = last.cost,
                           .currency = last.currency};
  }
  return view;
}

std::vector<qv_agent::AgentChoice> agent_choices(HubCore& core) {
  if (core.fake) {
    return {{.id = "fake", .name = "Test agent", .source = "built-in", .available = true}};
  }
  // The path is copied out, so core.given is unlocked again before the catalog is used.
  std::optional<std::filesystem::path> catalog = core.given.lock()->catalog;
  if (catalog) return qv_agent::AgentCatalog{*catalog}.choices();
  return qv_agent::agents::agents();
}

// A store failure becomes an empty result, without its reason. Otherwise there is an agent,
// because chosen_agent ends in a constant.
std::optional<std::string> agent_of(HubCore& core, const std::string& stream) {
  if (core.fake) return "fake";
  auto engine = core.engine->lock();
  auto chosen = chosen_agent(engine->store(), stream);
  if (!chosen) return std::nullopt;
  return std::move(*chosen);
}

}  // namespace qv_client_core::agent
