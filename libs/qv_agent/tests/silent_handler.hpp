#pragma once
// A client handler for tests that need none: it hears updates and forgets
// them, serves empty files, and cancels every permission question.

#include "qv_agent/session.hpp"

namespace qv_agent::testing {

class SilentHandler : public ClientHandler {
 public:
  void on_update(const std::string&, acp::SessionUpdate) override {}
  std::expected<std::string, std::string> read_text_file(const acp::ReadTextFile&) override { return ""; }
  std::expected<void, std::string> write_text_file(const acp::WriteTextFile&) override { return {}; }
  acp::PermissionOutcome request_permission(const acp::PermissionRequest&) override {
    return {acp::PermissionOutcome::Cancelled{}};
  }
};

}  // namespace qv_agent::testing
