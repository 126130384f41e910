#pragma once
// A window that hears nothing, for code that needs a sink but not its reports.

#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/engine/sink.hpp"

namespace qv_client_core::testing {

class QuietSink : public Sink {
 public:
  void stream_changed(const std::string&) override {}
  void agent_delta(const std::string&, const std::string&, std::uint32_t, std::string_view,
                   const std::string&) override {}
  void permission_requested(const PermissionView&) override {}
  void permission_closed(const std::string&) override {}
  void turn_finished(const TurnOutcome&) override {}
  void session_changed(const SessionView&) override {}
  void sync_status(const nlohmann::ordered_json&) override {}
  void workspace_changed(const nlohmann::ordered_json&) override {}
};

}  // namespace qv_client_core::testing
