#pragma once
// The permission requests of agents that wait for the author: the hub's one
// registry of them, and the view of one request that the window shows.

#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_agent/acp.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core {

// One choice the agent offers, as the agent gave it.
struct PermissionOptionView {
  std::string option_id;
  std::string name;
  std::string kind;  // "allow_once", "reject_once", ... passed through

  friend bool operator==(const PermissionOptionView&, const PermissionOptionView&) = default;
};

// The payload of "permission-request".
struct PermissionView {
  std::string id;  // the request id
  std::string stream;
  std::string turn;
  std::string call_id;
  std::string title;  // the tool call's title, else its id
  std::optional<std::string> tool_kind;
  std::vector<PermissionOptionView> options;  // in the agent's order
  std::optional<std::string> plan;

  friend bool operator==(const PermissionView&, const PermissionView&) = default;
};

// Keys "optionId", "name", "kind", in that order.
nlohmann::ordered_json to_json(const PermissionOptionView& option);
// Keys "id", "stream", "turn", "callId", "title", "toolKind", "options", "plan",
// in that order; none as null.
nlohmann::ordered_json to_json(const PermissionView& view);

// The pending requests of every stream, each waiting for one answer. In memory only.
class Permissions {
 public:
  // Registers a request; its one answer arrives on the returned future. A future
  // whose promise is dropped unanswered (the registry went away) counts as cancelled.
  std::future<qv_agent::acp::PermissionOutcome> add(const std::string& id, std::string stream);
  // Selects `option`, or cancels when there is none. An id not pending is ignored.
  void answer(const std::string& id, std::optional<std::string> option);
  // Cancels every request of the stream.
  void cancel_stream(const std::string& stream);
  // The ids pending for the stream, in no meaningful order.
  std::vector<std::string> pending(const std::string& stream);

 private:
  struct Entry {
    std::string stream;
    std::promise<qv_agent::acp::PermissionOutcome> answer;
  };
  qv_model::Locked<std::map<std::string, Entry>> entries_{"permissions lock"};
};

}  // namespace qv_client_core
