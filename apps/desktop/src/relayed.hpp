#pragma once
// The relay program's requests as this program takes them: observations go
// to the thread "relayed" in the order they came, from the relay route and
// from the spool; the bridge file tells the relay program where to post.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/mcp/server.hpp"
#include "qv_client_core/relay/bridge.hpp"
#include "qv_client_core/relay/records.hpp"
#include "qv_model/channel.hpp"
#include "qv_model/locked.hpp"
#include "startup.hpp"

namespace quorvell {

// Word that a connection of a relay program closed: a relay may have ended,
// killed outright too, and the turns it left under way are ended.
struct RelayConnectionClosed {};
// What the thread "relayed" hears of the relays, in the order it came.
using Heard = std::variant<qv_client_core::relay::Observation, RelayConnectionClosed>;
using Observations = qv_model::Sender<Heard>;

class Relayed : public qv_client_core::mcp::Relays {
 public:
  Relayed(std::shared_ptr<qv_client_core::AgentHub> hub, Observations queue)
      : Relayed(std::move(hub), std::make_shared<qv_model::Locked<Observations>>("queue lock", std::move(queue))) {}
  // Sharing the queue's lock with the thread "relay-spool".
  Relayed(std::shared_ptr<qv_client_core::AgentHub> hub, std::shared_ptr<qv_model::Locked<Observations>> queue)
      : hub_(std::move(hub)), queue_(std::move(queue)) {}

  // Queued for the thread "relayed"; refused once that thread has ended, so
  // that the relay program spools it.
  std::expected<void, std::string> observe(qv_client_core::relay::Observation observation) override;
  std::optional<qv_client_core::relay::SessionAddOns> session(qv_client_core::relay::SessionAsk ask) override;
  std::optional<qv_client_core::relay::PromptAddOns> prompt(qv_client_core::relay::PromptAsk ask) override;
  // Queued for the thread "relayed" behind what the relay posted before.
  void connection_closed() override;

 private:
  std::shared_ptr<qv_client_core::AgentHub> hub_;
  std::shared_ptr<qv_model::Locked<Observations>> queue_;
};

// Records one relayed observation in its stream; the error text otherwise.
std::expected<void, std::string> record_relayed(qv_client_core::AgentHub& hub,
                                               const qv_client_core::relay::Observation& observation);

// The body of the thread "relayed": records each observation until every
// sender is gone, saying on standard error which could not be recorded. It
// looks at the locks in `data_folder` of the relayed turns under way when a
// relay's connection closes and, only while such a turn is under way, when
// one has gone quiet, and ends those whose relay ended without a word.
void relay_observations(const startup::Environment& env, qv_model::Receiver<Heard>& observations,
                        qv_client_core::AgentHub& hub, const std::filesystem::path& data_folder);

// First on the thread "relayed": the spool a relay wrote while this program
// was not running, then the end of the relayed turns an earlier run left open
// that neither the spool nor a running relay takes up.
void take_up_relayed_turns(const startup::Environment& env, qv_client_core::AgentHub& hub,
                           const std::filesystem::path& data_folder);

// One pass of the thread "relay-spool": what the relay program spooled, into
// the queue in file order.
void spool_into(qv_client_core::relay::Spool& spool, const Observations& queue);
// The same holding the queue's lock from taking to sending: a relay posts
// again once its spool is gone, and its next post must not pass what the
// spool held.
void spool_into(qv_client_core::relay::Spool& spool, qv_model::Locked<Observations>& queue);

// With the tool server running: the thread "relayed", the relay handler on
// the server, the bridge file and then the thread "relay-spool"; a bridge
// file that cannot be written is said with `bridge_off` and leaves the spool unread.
void start_relay_intake(const startup::Environment& env, qv_client_core::mcp::ToolServer& server,
                        std::shared_ptr<qv_client_core::AgentHub> hub, const std::filesystem::path& data_folder);

// At the program's clean end: the bridge file goes, when it is still this run's.
void end_relay_intake();

}  // namespace quorvell
