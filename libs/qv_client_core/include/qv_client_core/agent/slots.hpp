#pragma once
// A stream's agent lives in its slot: handed out while it works in the same
// folder, made afresh (agent chosen, started, its session opened or resumed,
// the wanted settings applied) when there is none. A check run that looks on
// from a session of its own has a slot apart, held from its agent's start to
// the run's end. This piece changes the slots part of the streams' records.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qv_agent/client.hpp"
#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

struct HubCore;

class Slots {
 public:
  Slots(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // The stream's slot in `folder`, made when there is none there. `starting`,
  // when given, can stop an agent that is being started for the slot.
  HubResult<std::shared_ptr<Slot>> slot(const std::string& stream, const std::filesystem::path& folder,
                                        std::shared_ptr<qv_agent::client::Starting> starting = nullptr);
  // A slot of its own, kept nowhere; `resume` resumes the session of the stream's last turn when its agent can.
  HubResult<std::shared_ptr<Slot>> make_slot(const std::string& stream, const std::filesystem::path& folder, bool resume,
                                             std::shared_ptr<qv_agent::client::Starting> starting = nullptr);
  // Its agent ends once nothing holds the slot any more.
  void drop_slot(const std::string& stream);
  // Drops the stream's slot only while it is `slot`: a newer one made meanwhile stays.
  void drop_if(const std::string& stream, const std::shared_ptr<Slot>& slot);
  // The stream's slot; none without one.
  std::shared_ptr<Slot> of(const std::string& stream);
  std::optional<SessionView> session(const std::string& stream);
  // The stream's session, or its view as far as known while its agent starts on a thread.
  HubResult<SessionView> open_session(const std::string& stream);
  // A turn runs in the stream's slot.
  bool slot_busy(const std::string& stream);
  // The turn in the stream's slot is one its agent started itself.
  bool own_turn(const std::string& stream);
  // The slot of the stream's check run, marked true, else its turn slot; none without either.
  std::pair<std::shared_ptr<Slot>, bool> turn_slot(const std::string& stream);

  // A check run's slot apart, held until this goes, whatever the end of the run.
  class CheckSlot {
   public:
    CheckSlot(Slots& slots, std::string stream, std::shared_ptr<Slot> slot)
        : slots_(slots), stream_(std::move(stream)), slot_(std::move(slot)) {}
    CheckSlot(const CheckSlot&) = delete;
    CheckSlot& operator=(const CheckSlot&) = delete;
    ~CheckSlot();
    const std::shared_ptr<Slot>& slot() const { return slot_; }

   private:
    Slots& slots_;
    std::string stream_;
    std::shared_ptr<Slot> slot_;
  };
  // Busy while the stream's slot or another check holds it.
  HubResult<std::unique_ptr<CheckSlot>> check_slot(const std::string& stream, const std::filesystem::path& folder,
                                                   std::shared_ptr<qv_agent::client::Starting> starting);

 private:
  // The kept slot while its agent lives and works in `canonical`; a slot elsewhere is dropped.
  std::optional<std::shared_ptr<Slot>> fitting_slot(const std::string& stream, const std::filesystem::path& canonical);

  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
