#pragma once
// A sink for the window's events that nobody watches, counting the streams it was told changed.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/sink.hpp"

namespace qv_bench {

class QuietSink : public qv_client_core::Sink {
 public:
  void stream_changed(const std::string&) override { ++changed; }
  void agent_delta(const std::string&, const std::string&, std::uint32_t, std::string_view, const std::string&) override {}
  void permission_requested(const qv_client_core::PermissionView&) override {}
  void permission_closed(const std::string&) override {}
  void turn_finished(const qv_client_core::TurnOutcome&) override {}
  void session_changed(const qv_client_core::SessionView&) override {}
  void sync_status(const nlohmann::ordered_json&) override {}
  void workspace_changed(const nlohmann::ordered_json&) override {}
  std::size_t changed = 0;
};

}  // namespace qv_bench
