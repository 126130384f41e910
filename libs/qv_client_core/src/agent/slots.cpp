// A stream's agent lives in its slot: handed out while it works in the same
// folder, made afresh (agent chosen, started, its session opened or resumed,
// the wanted settings applied) when there is none.

#include "qv_client_core/agent/slots.hpp"

#include <algorithm>
#include <system_error>

#include "qv_agent/catalog.hpp"
#include "qv_agent/npx_install.hpp"
#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_client_core/agent/briefing.hpp"
#include "qv_client_core/agent/choices.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/live_runs.hpp"
#include "qv_client_core/agent/own_turns.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/agent/turn_places.hpp"
#include "qv_client_core/background/kept.hpp"
#include "qv_client_core/review/personal.hpp"
#include "qv_client_core/review/undo_target.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::agent {

namespace {

// One form for every way of naming a folder: absolute, links resolved where
// the folder exists, and no "." or repeated separators.
std::filesystem::path canonical_form(const std::filesystem::path& folder) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
  if (error) return std::filesystem::absolute(folder).lexically_normal();
  return canonical.lexically_normal();
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto strip = [](std::filesystem::path path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return strip(a) == strip(b);
}

// What a wanted setting changes of the session's options: none when the
// option is missing, already has the value, or does not offer it.
std::optional<qv_agent::acp::ConfigValue> change_for(const std::vector<qv_agent::acp::ConfigOption>& options,
                                                     const qv_model::ConfigChoice& choice) {
  auto option = std::ranges::find(options, choice.id, &qv_agent::acp::ConfigOption::id);
  if (option == options.end()) return std::nullopt;
  auto value = agent::value_for(*option, choice);
  if (!value) return std::nullopt;
  if (const auto* select = std::get_if<qv_agent::acp::ConfigKind::Select>(&option->kind.value)) {
    if (select->current == std::get<std::string>(*value)) return std::nullopt;
  } else if (std::get<qv_agent::acp::ConfigKind::Boolean>(option->kind.value).current == std::get<bool>(*value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::shared_ptr<Slot>> Slots::fitting_slot(const std::string& stream, const std::filesystem::path& canonical) {
  std::shared_ptr<Slot> elsewhere;  // its agent ends after the lock is let go, not under it
  return core_.streams.with(stream, [&](StreamRecord& record) -> std::optional<std::shared_ptr<Slot>> {
    std::shared_ptr<Slot>& slot = record.slots.slot;
    if (!slot) return std::nullopt;
    // An agent that has gone (killed by a cancel's watchdog, or exited) may not
    // have been noticed yet: its slot is never handed to the next turn.
    const bool gone = slot->client && slot->client->connection()->closed();
    if (!gone && same_folder(slot->handler->folder(), canonical)) return slot;
    elsewhere = std::move(slot);
    return std::nullopt;
  });
}

HubResult<std::shared_ptr<Slot>> Slots::slot(const std::string& stream, const std::filesystem::path& folder,
                                                std::shared_ptr<qv_agent::client::Starting> starting) {
  // Compared in the canonical form the handler keeps, so a folder reached
  // through a link or with ".." keeps its agent from turn to turn.
  const std::filesystem::path canonical = canonical_form(folder);
  if (auto fitting = fitting_slot(stream, canonical)) return *fitting;
  auto gate = core_.streams.with(stream, [](StreamRecord& record) {
    if (!record.slots.start_gate) record.slots.start_gate = std::make_shared<qv_model::Locked<std::monostate>>("start gate");
    return record.slots.start_gate;
  });
  auto held = gate->lock();
  if (auto fitting = fitting_slot(stream, canonical)) return *fitting;
  auto made = make_slot(stream, folder, true, std::move(starting));
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<Slot> replaced = core_.streams.with(stream, [&](StreamRecord& record) {
    return std::exchange(record.slots.slot, *made);  // its agent ends once the lock is let go
  });
  {
    auto state = (*made)->state->lock();
    core_.sink->session_changed(state->view(stream));
  }
  return *made;
}

void Slots::drop_slot(const std::string& stream) {
  std::shared_ptr<Slot> dropped = core_.streams.with(stream, [](StreamRecord& record) {
    return std::exchange(record.slots.slot, nullptr);  // its agent ends after the lock is let go
  });
}

void Slots::drop_if(const std::string& stream, const std::shared_ptr<Slot>& slot) {
  std::shared_ptr<Slot> dropped = core_.streams.with(stream, [&](StreamRecord& record) {
    return record.slots.slot == slot ? std::exchange(record.slots.slot, nullptr) : nullptr;
  });
}

std::shared_ptr<Slot> Slots::of(const std::string& stream) {
  return core_.streams.with(stream, [](const StreamRecord& record) { return record.slots.slot; });
}

bool Slots::slot_busy(const std::string& stream) {
  return core_.streams.with(stream, [](const StreamRecord& record) {
    return record.slots.slot && record.slots.slot->busy.load();
  });
}

bool Slots::own_turn(const std::string& stream) {
  return core_.streams.with(stream, [](const StreamRecord& record) {
    return record.slots.slot && record.slots.slot->handler && record.slots.slot->handler->own_turn.load();
  });
}

std::pair<std::shared_ptr<Slot>, bool> Slots::turn_slot(const std::string& stream) {
  return core_.streams.with(stream, [](const StreamRecord& record) {
    if (record.slots.checking) return std::pair(record.slots.check, true);
    return std::pair(record.slots.slot, false);
  });
}

HubResult<std::unique_ptr<Slots::CheckSlot>> Slots::check_slot(const std::string& stream,
                                                               const std::filesystem::path& folder,
                                                               std::shared_ptr<qv_agent::client::Starting> starting) {
  // Taken before the agent starts, so two checks of one stream never both get one.
  bool taken = core_.streams.with(stream, [](StreamRecord& record) {
    if (record.slots.checking || (record.slots.slot && record.slots.slot->busy.load())) return false;
    record.slots.checking = true;
    return true;
  });
  if (!taken) return std::unexpected(HubError::busy());
  auto made = make_slot(stream, folder, false, std::move(starting));
  core_.streams.with(stream, [&](StreamRecord& record) {
    if (made) {
      record.slots.check = *made;
    } else {
      record.slots.checking = false;
    }
  });
  if (!made) return std::unexpected(made.error());
  return std::make_unique<CheckSlot>(*this, stream, std::move(*made));
}

Slots::CheckSlot::~CheckSlot() {
  std::shared_ptr<Slot> ended = slots_.core_.streams.with(stream_, [](StreamRecord& record) {
    record.slots.checking = false;
    return std::exchange(record.slots.check, nullptr);  // its agent ends once the lock is let go
  });
}

std::optional<SessionView> Slots::session(const std::string& stream) {
  std::shared_ptr<Slot> slot = core_.streams.with(stream, [](const StreamRecord& record) { return record.slots.slot; });
  if (!slot) return std::nullopt;
  return slot->state->lock()->view(stream);
}

HubResult<SessionView> Slots::open_session(const std::string& stream) {
  if (auto live = session(stream)) return std::move(*live);
  auto place = hub_.places().turn_place(stream);
  if (!place) return std::unexpected(place.error());
  auto known = session_preview(hub_, stream);
  if (!known) return std::unexpected(known.error());
  // An agent's start can take a minute: the caller has what is known now.
  auto opened = [](StreamRecord& record) { record.slots.opening = false; };
  if (!core_.streams.with(stream, [](StreamRecord& record) { return std::exchange(record.slots.opening, true); })) {
    try {
      qv_model::spawn_detached("agent-open", [hub = hub_.shared_from_this(), stream, folder = place->dir, opened] {
        auto starting = qv_agent::client::Starting::within(hub->core().start_limit.load());
        (void)hub->slots().slot(stream, folder, starting);
        starting->done();
        hub->core().streams.with(stream, opened);
      });
    } catch (const std::system_error&) {
      core_.streams.with(stream, opened);
    }
  }
  return known;
}

HubResult<std::shared_ptr<Slot>> Slots::make_slot(const std::string& stream, const std::filesystem::path& folder,
                                                     bool resume, std::shared_ptr<qv_agent::client::Starting> starting) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) return std::unexpected(HubError::workspace(error));

  auto slot = std::make_shared<Slot>();
  slot->state = std::make_shared<qv_model::Locked<SessionState>>("session lock");
  slot->handler = std::make_shared<TurnHandler>(stream, canonical, core_.engine, core_.sink, core_.permissions, slot->state);
  slot->handler->set_workflows(hub_.runs().followed(stream));
  // Updates between turns start a turn of the agent's own, while the hub lives.
  slot->handler->set_wake([hub = hub_.weak_from_this(), stream] {
    if (auto alive = hub.lock()) alive->own_turns().start(stream);
  });
  // The cancel waits on the agent, which may be waiting on the thread that found the loss.
  slot->handler->set_on_lost([hub = hub_.weak_from_this(), stream] {
    try {
      qv_model::spawn_detached("store-lost", [hub, stream] {
        if (auto alive = hub.lock()) (void)alive->cancel(stream);
      });
    } catch (const std::system_error&) {
      // Without a thread the turn goes on to its end, which says what was lost.
    }
  });

  std::string agent_id = "fake";
  if (!core_.fake) {
    auto engine = core_.engine->lock();
    auto chosen = agent::chosen_agent(engine->store(), stream);
    if (!chosen) return std::unexpected(HubError(chosen.error()));
    agent_id = std::move(*chosen);
  }

  if (core_.fake) {
    auto client = qv_agent::AgentClient::in_process_fake(slot->handler, std::move(starting));
    if (!client) return std::unexpected(HubError(client.error()));
    slot->client = std::move(*client);
  } else {
    std::optional<qv_agent::AgentSpec> start;
    if (auto catalog = core_.given.lock()->catalog) {
      auto found = qv_agent::AgentCatalog{*catalog}.start_spec(agent_id, canonical);
      if (!found) return std::unexpected(HubError::setup_failed(found.error().text()));
      start = std::move(*found);
    } else {
      start = qv_agent::AgentSpec::named(agent_id, canonical);
    }
    if (!start) return std::unexpected(HubError::agent_missing(agent_id));
    start->env.emplace_back("QUORVELL_AGENT_STREAM", stream);
    if (auto package = qv_agent::npx_install::package_of(*start)) {
      // A package npx still has to fetch is fetched first, so that the start's limit is the agent's own.
      if (!qv_agent::npx_install::cached(*package)) {
        auto installing = starting ? starting : std::make_shared<qv_agent::client::Starting>();
        auto choices = agent_choices(core_);
        auto chosen = std::ranges::find(choices, agent_id, &qv_agent::AgentChoice::id);
        // The window reads what the stream does when told; from then on it reads the install's lines as they come.
        auto installed = qv_agent::npx_install::install(*start, *package, chosen != choices.end() ? chosen->name : agent_id,
                                                        *installing, [&] { core_.sink->stream_changed(stream); });
        if (!installed) return std::unexpected(HubError(installed.error()));
      }
      start = qv_agent::npx_install::from_cache(std::move(*start));
    }
    auto client = qv_agent::AgentClient::spawn(*start, slot->handler, std::move(starting));
    if (!client) return std::unexpected(HubError(client.error()));
    slot->client = std::move(*client);
  }
  const qv_agent::AgentInfo& info = slot->client->info();

  std::optional<std::string> candidate;
  {
    auto engine = core_.engine->lock();
    auto log = engine->log(stream);
    if (!log) return std::unexpected(HubError(log.error()));
    std::optional<qv_model::TurnStart> last;
    std::optional<qv_model::SessionForked> fork;
    if (owned(**log, engine->device(), engine->account())) {
      auto started = engine->last_turn_start(stream);
      if (!started) return std::unexpected(HubError(started.error()));
      last = std::move(*started);
      auto forked = engine->pending_fork(stream);
      if (!forked) return std::unexpected(HubError(forked.error()));
      fork = std::move(*forked);
    }
    auto tainted = review::tainted_sessions(*engine, stream);
    if (!tainted) return std::unexpected(HubError(tainted.error()));
    // Only the agent that ran the last turn can resume its session.
    if (last && info.name && last->agent == *info.name) {
      if (fork) {
        candidate = fork->session;
      } else if (last->session && !last->session->starts_with("relay:") && !tainted->contains(*last->session)) {
        candidate = last->session;
      }
    }
  }
  if (!resume || !(info.load_session || info.resume)) candidate.reset();

  qv_agent::session::SessionExtras extras;
  if (auto tools = core_.given.lock()->tools) extras.mcp_servers.push_back((*tools)->server_for(stream));
  if (agent_id == "claude") {
    nlohmann::json plugins = nlohmann::json::array();
    if (auto plugin = core_.given.lock()->plugin) plugins.push_back({{"type", "local"}, {"path", plugin->string()}});
    if (auto own = review::personal::personal_plugin(*core_.engine->lock(), stream)) {
      plugins.push_back({{"type", "local"}, {"path", qv_model::utf8::lossy(own->string())}});
    }
    std::string briefing_text;
    for (const std::string& sentence : briefing(core_, stream, agent_id)) {
      if (!briefing_text.empty()) briefing_text += ' ';
      briefing_text += sentence;
    }
    nlohmann::json claude_code = nlohmann::json::object();
    if (!plugins.empty()) claude_code["options"] = {{"plugins", plugins}};
    extras.meta = nlohmann::json{{"systemPrompt", {{"append", briefing_text}}}, {"claudeCode", claude_code}};
  }

  std::optional<qv_agent::session::Session> opened;
  bool resumed = false;
  if (candidate) {
    if (auto again = slot->client->resume_session_with(*candidate, canonical, extras)) {
      opened = std::move(*again);
      resumed = true;
    }
  }
  if (!opened) {
    auto fresh = slot->client->new_session_with(canonical, extras);
    if (!fresh) return std::unexpected(HubError(fresh.error()));
    opened = std::move(*fresh);
  }
  slot->agent = agent_id;
  slot->session = opened->id;

  std::vector<qv_agent::AgentChoice> choices = agent_choices(core_);
  agent::Profile profile;
  {
    auto state = slot->state->lock();
    state->session = opened->id;
    state->agent_name = info.name;
    state->accepts_images = info.image;
    state->accepts_files = info.embedded_context;
    state->config = opened->config_options;
    state->agent = agent_id;
    state->agents = std::move(choices);
    profile = agent::Profile::of(*state);
  }
  {
    auto engine = core_.engine->lock();
    (void)engine->store().set_setting(agent::profile_key(agent_id), profile.to_text());
  }

  std::vector<qv_model::ConfigChoice> wanted;
  {
    auto engine = core_.engine->lock();
    if (auto found = agent::wanted_choices(*engine, stream)) wanted = std::move(*found);
  }
  for (const qv_model::ConfigChoice& choice : wanted) {
    std::optional<qv_agent::acp::ConfigValue> value;
    {
      auto state = slot->state->lock();
      value = change_for(state->config, choice);
    }
    if (!value) continue;
    auto options = slot->client->set_config_option(slot->session, choice.id, *value);
    if (options && !options->empty()) slot->state->lock()->config = std::move(*options);
  }
  slot->briefed.store(resumed || agent_id == "claude");
  return slot;
}

}  // namespace qv_client_core::agent
