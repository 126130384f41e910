#pragma once
// What a user of an agent gets from it (the `ClientHandler`), how the agent's
// own requests reach that handler (`Dispatch`), and the session records.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_agent/acp.hpp"
#include "qv_agent/acp_config.hpp"
#include "qv_agent/acp_updates.hpp"
#include "qv_agent/rpc.hpp"

namespace qv_agent::session {

struct Session {
  std::string id;
  std::vector<acp::ConfigOption> config_options;
};

// Added to a new or resumed session: tool servers and the agent's session metadata.
struct SessionExtras {
  std::vector<rpc::Json> mcp_servers;  // an entry whose "type" is "http" is an HTTP server
  std::optional<rpc::Json> meta;
};

// Receives everything an agent sends for every session on its client. Called
// from several threads at once: updates on the reader thread in the agent's
// order, each request of the agent on a thread of its own.
class ClientHandler {
 public:
  virtual ~ClientHandler() = default;
  virtual void on_update(const std::string& session_id, acp::SessionUpdate update) = 0;
  virtual std::expected<std::string, std::string> read_text_file(const acp::ReadTextFile& request) = 0;
  virtual std::expected<void, std::string> write_text_file(const acp::WriteTextFile& request) = 0;
  // May block until the author answers.
  virtual acp::PermissionOutcome request_permission(const acp::PermissionRequest& request) = 0;
};

// Routes what the agent sends to the handler.
class Dispatch : public rpc::Incoming {
 public:
  explicit Dispatch(std::shared_ptr<ClientHandler> handler) : handler_(std::move(handler)) {}
  rpc::Answer request(const std::string& method, const rpc::Json& params) override;
  void notification(const std::string& method, const rpc::Json& params) override;

 private:
  std::shared_ptr<ClientHandler> handler_;
};

}  // namespace qv_agent::session

namespace qv_agent {
using session::ClientHandler;
using session::Session;
using session::SessionExtras;
}  // namespace qv_agent
