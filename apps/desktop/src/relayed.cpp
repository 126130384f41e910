#include "relayed.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "qv_client_core/relay/bridge.hpp"
#include "qv_model/threads.hpp"

namespace quorvell {

namespace relay = qv_client_core::relay;

std::expected<void, std::string> Relayed::observe(relay::Observation observation) {
  // Without the thread "relayed" nothing records it: the relay program keeps it in its spool.
  if (!queue_->lock()->send(std::move(observation))) return std::unexpected(std::string("relayed turns are not recorded"));
  return {};
}

std::optional<relay::SessionAddOns> Relayed::session(relay::SessionAsk ask) {
  return hub_->relayed_session_addons(ask);
}
std::optional<relay::PromptAddOns> Relayed::prompt(relay::PromptAsk ask) { return hub_->relayed_prompt_addons(ask); }

void Relayed::connection_closed() { queue_->lock()->send(RelayConnectionClosed{}); }

std::expected<void, std::string> record_relayed(qv_client_core::AgentHub& hub, const relay::Observation& observation) {
  if (auto recorded = hub.relayed(observation); !recorded) return std::unexpected(recorded.error().text());
  return {};
}

void relay_observations(const startup::Environment& env, qv_model::Receiver<Heard>& observations,
                        qv_client_core::AgentHub& hub, const std::filesystem::path& data_folder) {
  using Clock = std::chrono::steady_clock;
  auto end_turns_of_ended_relays = [&](Clock::time_point heard_before) {
    if (auto ended = hub.end_relayed_turns_of_ended_relays(data_folder, heard_before); !ended) {
      env.error("a relayed turn was not recorded: " + ended.error().text() + "\n");
    }
  };
  for (;;) {
    // Looks at: what the relays post and spool, and, while a relayed turn is
    // under way, the clock, for a turn whose relay has gone quiet.
    std::optional<Clock::time_point> quiet = hub.relayed_quiet_at(qv_client_core::agent::kRelayQuiet);
    std::optional<Heard> heard = quiet ? observations.recv_until(*quiet) : observations.recv();
    if (!heard && observations.closed()) return;
    if (!heard) {
      end_turns_of_ended_relays(Clock::now() - qv_client_core::agent::kRelayQuiet);
    } else if (const auto* observation = std::get_if<relay::Observation>(&*heard)) {
      if (auto recorded = record_relayed(hub, *observation); !recorded) {
        env.error("a relayed turn was not recorded: " + recorded.error() + "\n");
      }
    } else {
      end_turns_of_ended_relays(Clock::time_point::max());
    }
  }
}

void take_up_relayed_turns(const startup::Environment& env, qv_client_core::AgentHub& hub,
                           const std::filesystem::path& data_folder) {
  relay::Spool spool(data_folder);
  do {
    for (const relay::Observation& observation : spool.take()) {
      if (auto recorded = record_relayed(hub, observation); !recorded) {
        env.error("a relayed turn was not recorded: " + recorded.error() + "\n");
      }
    }
  } while (spool.partway());
  if (auto ended = hub.end_relayed_turns_left_open(data_folder); !ended) {
    env.error("a relayed turn was not recorded: " + ended.error().text() + "\n");
  }
}

void spool_into(relay::Spool& spool, const Observations& queue) {
  // One that cannot be sent is dropped and the rest are still tried.
  for (relay::Observation& observation : spool.take()) queue.send(std::move(observation));
}

namespace {

// The bridge this run published, for its withdrawal at the end.
qv_model::Locked<std::optional<std::pair<qv_client_core::relay::Bridge, std::filesystem::path>>>& published() {
  static qv_model::Locked<std::optional<std::pair<qv_client_core::relay::Bridge, std::filesystem::path>>> bridge(
      "published bridge lock");
  return bridge;
}

}  // namespace

void spool_into(relay::Spool& spool, qv_model::Locked<Observations>& queue) {
  auto held = queue.lock();
  spool_into(spool, *held);
}

void start_relay_intake(const startup::Environment& env, qv_client_core::mcp::ToolServer& server,
                        std::shared_ptr<qv_client_core::AgentHub> hub, const std::filesystem::path& data_folder) {
  auto [queue, observations] = qv_model::channel<Heard>();
  // The spool has one reader at a time: the thread "relay-spool" starts once the first take is done.
  auto first_taken = std::make_shared<std::promise<void>>();
  std::shared_future<void> taken = first_taken->get_future().share();
  try {
    qv_model::spawn_detached("relayed", [env, observations = std::move(observations), hub, data_folder,
                                         first_taken]() mutable {
      take_up_relayed_turns(env, *hub, data_folder);
      first_taken->set_value();
      relay_observations(env, observations, *hub, data_folder);
    });
  } catch (const std::system_error&) {
    // Without the thread the queue has no reader: observations are dropped.
    first_taken->set_value();
  }
  auto shared = std::make_shared<qv_model::Locked<Observations>>("queue lock", Observations(queue));
  qv_client_core::relay::Bridge bridge = server.accept_relays(std::make_unique<Relayed>(hub, shared));
  if (auto published = qv_client_core::relay::publish(bridge, data_folder); !published) {
    env.error(startup::bridge_off(published.error()));
    return;
  }
  *quorvell::published().lock() = std::pair(bridge, data_folder);
  try {
    qv_model::spawn_detached("relay-spool", [data_folder, shared, taken] {
      // Looks at: the spool file relays write while the bridge is away; a
      // pass with no spool renames nothing and reads nothing.
      taken.wait();
      relay::Spool spool(data_folder);
      for (;;) {
        spool_into(spool, *shared);
        std::this_thread::sleep_for(std::chrono::seconds(10));
      }
    });
  } catch (const std::system_error&) {
  }
}

void end_relay_intake() {
  if (auto bridge = *published().lock()) relay::withdraw(bridge->first, bridge->second);
}

}  // namespace quorvell
